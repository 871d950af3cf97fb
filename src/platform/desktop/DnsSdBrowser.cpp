#include "platform/desktop/DnsSdBrowser.h"

#include "platform/desktop/DnsSdAnnouncer.h"
#include "platform/desktop/FoundCopies.h"

#include <QtEndian>

#include <algorithm>

namespace {

// Bounds on what a flood of announcements can make this program hold and
// ask the system at once: every copy tracked can be kept by the list.
constexpr int MaxPresent = FoundCopies::Kept;
// A copy on the network resolves in milliseconds; a resolve unanswered
// for ResolveDeadline is cancelled and tried again later.
constexpr int MaxResolving = 16;
constexpr int ResolveDeadline = 2000;
// Failed resolves are tried again after 1, 2, 4, 8 and 16 s, then no more.
constexpr int FirstRetry = 1000;
constexpr int MaxFailures = 6;
// Browsing anew has the system report every announcement again: at most
// once a second, and only once half of what is tracked has gone.
constexpr int BrowseInterval = 1000;
// No name on the network is longer.
constexpr int MaxInstanceLength = 255;

// The instance's TXT record as its strings: a key without a value is the
// key alone. The system took the record apart from one DNS message, which
// bounds how many there are.
QByteArrayList txtOf(const DNS_SERVICE_INSTANCE& instance)
{
    QByteArrayList txt;
    if (!instance.keys)
        return txt;
    for (DWORD at = 0; at < instance.dwPropertyCount; ++at) {
        if (!instance.keys[at])
            continue;
        QByteArray string = QString::fromWCharArray(instance.keys[at]).toUtf8();
        if (instance.values && instance.values[at])
            string += '=' + QString::fromWCharArray(instance.values[at]).toUtf8();
        txt << string;
    }
    return txt;
}

const QString TypeSuffix = QLatin1Char('.') + QString::fromWCharArray(dnssd::ServiceType);

// The instance's own label, as text, from its full name in DNS's text
// form; empty for anything that is not an instance of this program's type.
QString labelOf(QString instance)
{
    if (instance.endsWith(QLatin1Char('.')))
        instance.chop(1);
    if (instance.size() > MaxInstanceLength || !instance.endsWith(TypeSuffix, Qt::CaseInsensitive))
        return {};
    const QString escaped = instance.left(instance.size() - TypeSuffix.size());
    QString label;
    for (qsizetype at = 0; at < escaped.size(); ++at) {
        if (escaped[at] == QLatin1Char('.'))
            return {};
        if (escaped[at] == QLatin1Char('\\') && at + 1 < escaped.size())
            ++at;
        label += escaped[at];
    }
    return label;
}

QString dotted(IP4_ADDRESS address)
{
    // In network order, as it came.
    const quint32 ipv4 = qFromBigEndian(quint32(address));
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ipv4 >> 24)
        .arg((ipv4 >> 16) & 0xff)
        .arg((ipv4 >> 8) & 0xff)
        .arg(ipv4 & 0xff);
}

}  // namespace

DnsSdBrowser::DnsSdBrowser(const DnsSdApi& api, FoundCopies* found, QObject* parent)
    : QObject(parent)
    , api(api)
    , found(found)
{
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &DnsSdBrowser::resolveWaiting);
    browseAgain.setSingleShot(true);
    connect(&browseAgain, &QTimer::timeout, this, &DnsSdBrowser::browse);
    dropPrevious.setSingleShot(true);
    connect(&dropPrevious, &QTimer::timeout, this, [this] { stopBrowsing(previous); });
    clock.start();
    QMetaObject::invokeMethod(this, &DnsSdBrowser::browse, Qt::QueuedConnection);
}

DnsSdBrowser::~DnsSdBrowser()
{
    stopBrowsing(browser);
    stopBrowsing(previous);
    while (!resolves.empty())
        cancelResolve(resolves.begin()->first);
}

// A new browse reports every current announcement; the one it replaces is
// heard for a while beside it, so nothing withdrawn meanwhile stays listed.
void DnsSdBrowser::browse()
{
    if (!api.available())
        return;
    missed = false;
    sinceBrowsed.start();
    stopBrowsing(previous);
    previous = std::move(browser);
    dropPrevious.start(BrowseInterval);
    browser = std::make_unique<Browse>();
    browser->context = dnssd::open(api, this);
    DNS_SERVICE_BROWSE_REQUEST request{};
    request.Version = DNS_QUERY_REQUEST_VERSION1;
    request.QueryName = dnssd::ServiceType;
    request.pBrowseCallback = &DnsSdBrowser::onBrowsed;
    request.pQueryContext = browser->context;
    if (api.browse(&request, &browser->cancel) == dnssd::Pending)
        return;
    // Refused: the browse it was to replace goes on.
    dnssd::close(browser->context);
    browser = std::move(previous);
    dropPrevious.stop();
}

void DnsSdBrowser::stopBrowsing(std::unique_ptr<Browse>& browse)
{
    if (!browse)
        return;
    dnssd::close(browse->context);
    api.browseCancel(&browse->cancel);
    browse.reset();
}

void WINAPI DnsSdBrowser::onBrowsed(DWORD status, void* context, PDNS_RECORD records)
{
    QList<Change> changes;
    for (const DNS_RECORD* record = records; status == ERROR_SUCCESS && record; record = record->pNext) {
        if (record->wType == DNS_TYPE_PTR && record->Data.PTR.pNameHost)
            changes.append({QString::fromWCharArray(record->Data.PTR.pNameHost), record->dwTtl == 0});
    }
    if (records)
        dnssd::apiOf(context).free(records, DnsFreeRecordList);
    if (changes.isEmpty())
        return;
    dnssd::hand(context, [changes](QObject* receiver) { static_cast<DnsSdBrowser*>(receiver)->browsed(changes); });
}

void DnsSdBrowser::browsed(const QList<Change>& changes)
{
    for (const Change& change : changes) {
        if (change.gone)
            disappeared(change.instance);
        else
            appeared(change.instance);
    }
}

void DnsSdBrowser::appeared(const QString& instance)
{
    const QString name = labelOf(instance);
    const QString key = instance.toLower();
    if (name.isEmpty() || DnsSdAnnouncer::isOwn(instance) || present.contains(key))
        return;
    if (present.size() >= MaxPresent) {
        missed = true;
        return;
    }
    present.insert(key, Item{instance, name});
    fresh.append(key);
    resolveWaiting();
}

void DnsSdBrowser::disappeared(const QString& instance)
{
    const QString key = instance.toLower();
    const auto item = present.constFind(key);
    if (item == present.constEnd())
        return;
    if (item->resolving)
        cancelResolve(item->resolving);
    else if (item->due >= 0)
        again.remove(item->due, key);
    else
        fresh.removeOne(key);
    present.erase(item);
    found->lost(key);
    if (missed && present.size() <= MaxPresent / 2)
        browseAgainSoon();
}

void DnsSdBrowser::browseAgainSoon()
{
    if (browseAgain.isActive())
        return;
    browseAgain.start(int(std::max<qint64>(0, BrowseInterval - sinceBrowsed.elapsed())));
}

void DnsSdBrowser::resolveWaiting()
{
    while (int(resolves.size()) < MaxResolving) {
        const QString key = nextToResolve();
        if (key.isEmpty())
            break;
        resolve(key);
    }
    if (int(resolves.size()) < MaxResolving && !again.isEmpty())
        retry.start(int(std::max<qint64>(0, again.firstKey() - clock.elapsed())));
}

// Names never tried come first, the newest and the oldest in turn: neither
// a long queue ahead of a new copy nor a stream of newer names behind an
// old one keeps it waiting for long. Failed ones follow once they are due.
QString DnsSdBrowser::nextToResolve()
{
    if (!fresh.isEmpty()) {
        const QString key = newestNext ? fresh.takeLast() : fresh.takeFirst();
        newestNext = !newestNext;
        return key;
    }
    if (again.isEmpty() || again.firstKey() > clock.elapsed())
        return {};
    const QString key = again.first();
    again.erase(again.begin());
    present[key].due = -1;
    return key;
}

void DnsSdBrowser::resolve(const QString& key)
{
    Item& item = present[key];
    auto running = std::make_unique<Resolve>();
    running->key = key;
    running->name = item.instance.toStdWString();
    const dnssd::Context context = dnssd::open(api, this);
    DNS_SERVICE_RESOLVE_REQUEST request{};
    request.Version = DNS_QUERY_REQUEST_VERSION1;
    request.QueryName = running->name.data();
    request.pResolveCompletionCallback = &DnsSdBrowser::onResolved;
    request.pQueryContext = context;
    if (api.resolve(&request, &running->cancel) != dnssd::Pending) {
        dnssd::close(context);
        failed(key);
        return;
    }
    item.resolving = context;
    resolves.emplace(context, std::move(running));
    QTimer::singleShot(ResolveDeadline, this, [this, context] {
        const auto unanswered = resolves.find(context);
        if (unanswered == resolves.end())
            return;
        const QString key = unanswered->second->key;
        cancelResolve(context);
        failed(key);
        resolveWaiting();
    });
}

void WINAPI DnsSdBrowser::onResolved(DWORD status, void* context, PDNS_SERVICE_INSTANCE instance)
{
    Answer answer;
    if (instance) {
        answer.ok = status == ERROR_SUCCESS && instance->ip4Address;
        if (answer.ok)
            answer.address = dotted(*instance->ip4Address);
        answer.port = instance->wPort;
        answer.txt = txtOf(*instance);
        dnssd::apiOf(context).freeInstance(instance);
    }
    dnssd::hand(context, [context, answer](QObject* receiver) {
        static_cast<DnsSdBrowser*>(receiver)->resolved(context, answer);
    });
}

void DnsSdBrowser::resolved(dnssd::Context context, const Answer& answer)
{
    const auto running = resolves.find(context);
    if (running == resolves.end())
        return;
    const QString key = running->second->key;
    dnssd::close(context);
    resolves.erase(running);
    Item& item = present[key];
    item.resolving = nullptr;
    if (answer.ok)
        found->found(key, item.name, answer.address, answer.port, answer.txt);
    else
        failed(key);
    resolveWaiting();
}

// Only IPv4 addresses are listed: an answer without one counts as failed.
void DnsSdBrowser::failed(const QString& key)
{
    Item& item = present[key];
    if (++item.failures >= MaxFailures)
        return;
    item.due = clock.elapsed() + (qint64(FirstRetry) << (item.failures - 1));
    again.insert(item.due, key);
}

void DnsSdBrowser::cancelResolve(dnssd::Context context)
{
    const auto running = resolves.find(context);
    dnssd::close(context);
    api.resolveCancel(&running->second->cancel);
    const auto item = present.find(running->second->key);
    if (item != present.end())
        item->resolving = nullptr;
    resolves.erase(running);
}
