#include "platform/desktop/DnsSdBrowser.h"

#include "platform/desktop/DnsSdAnnouncer.h"
#include "platform/desktop/FoundCopies.h"

#include <QtEndian>

#include <algorithm>

namespace {

// A copy on the network resolves in milliseconds; a resolve unanswered
// for the deadline is cancelled and tried again later.
constexpr ResolveQueue::Bounds Bounds{};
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
    , queue(Bounds, this)
{
    connect(&queue, &ResolveQueue::resolveDue, this, &DnsSdBrowser::resolve);
    connect(&queue, &ResolveQueue::abandoned, this, &DnsSdBrowser::abandon);
    connect(&queue, &ResolveQueue::browseDue, this, &DnsSdBrowser::browse);
    dropPrevious.setSingleShot(true);
    connect(&dropPrevious, &QTimer::timeout, this, [this] { stopBrowsing(previous); });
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
    // Taken or refused at once.
    queue.browseBegun();
    queue.browseSettled();
    stopBrowsing(previous);
    previous = std::move(browser);
    dropPrevious.start(Bounds.browseInterval);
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
    // Known before the queue, which may have it resolved at once.
    present.insert(key, Item{instance, name});
    if (!queue.add(key))
        present.remove(key);
}

void DnsSdBrowser::disappeared(const QString& instance)
{
    const QString key = instance.toLower();
    if (!queue.remove(key))
        return;
    present.remove(key);
    found->lost(key);
}

void DnsSdBrowser::resolve(const QString& key, ResolveQueue::Ticket ticket)
{
    auto running = std::make_unique<Resolve>();
    running->ticket = ticket;
    running->name = present.value(key).instance.toStdWString();
    const dnssd::Context context = dnssd::open(api, this);
    DNS_SERVICE_RESOLVE_REQUEST request{};
    request.Version = DNS_QUERY_REQUEST_VERSION1;
    request.QueryName = running->name.data();
    request.pResolveCompletionCallback = &DnsSdBrowser::onResolved;
    request.pQueryContext = context;
    if (api.resolve(&request, &running->cancel) != dnssd::Pending) {
        dnssd::close(context);
        queue.finished(ticket, false);
        return;
    }
    resolves.emplace(context, std::move(running));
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

// Only IPv4 addresses are listed: an answer without one counts as failed.
void DnsSdBrowser::resolved(dnssd::Context context, const Answer& answer)
{
    const auto running = resolves.find(context);
    if (running == resolves.end())
        return;
    const ResolveQueue::Ticket ticket = running->second->ticket;
    dnssd::close(context);
    resolves.erase(running);
    const QString key = queue.finished(ticket, answer.ok);
    if (!key.isEmpty())
        found->found(key, present.value(key).name, answer.address, answer.port, answer.txt);
}

// Cancelled, the resolve holds no place among those running.
void DnsSdBrowser::abandon(ResolveQueue::Ticket ticket)
{
    const auto running = std::find_if(resolves.begin(), resolves.end(),
                                      [ticket](const auto& resolve) { return resolve.second->ticket == ticket; });
    if (running == resolves.end())
        return;
    cancelResolve(running->first);
    queue.finished(ticket, false);
}

void DnsSdBrowser::cancelResolve(dnssd::Context context)
{
    const auto running = resolves.find(context);
    dnssd::close(context);
    api.resolveCancel(&running->second->cancel);
    resolves.erase(running);
}
