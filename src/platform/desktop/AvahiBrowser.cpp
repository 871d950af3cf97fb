#include "platform/desktop/AvahiBrowser.h"

#include "platform/desktop/Avahi.h"
#include "platform/desktop/FoundCopies.h"

#include <QByteArrayList>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QVariantList>

#include <algorithm>

namespace {

// Avahi marks what this program's own connection to the daemon announced.
constexpr uint OurOwn = 16;

// Bounds on what a flood of announcements can make this program hold and
// ask the daemon at once: every copy tracked can be kept by the list.
constexpr int MaxPresent = FoundCopies::Kept;
// A copy on the network resolves in milliseconds from the daemon's cache.
// The next name is taken once one of the resolves waited for is answered,
// or has gone unanswered for Patience: it is left running, unwaited for,
// until its deadline, so names that never resolve keep a copy back by half
// a second rather than by the whole deadline. A name left unanswered that
// long is tried again later rather than held for Avahi's own five seconds.
constexpr int MaxWaitedFor = 16;
constexpr int Patience = 500;
constexpr int ResolveDeadline = 2000;
// Every resolve waited for can go unanswered: the daemon is asked no more
// at once than this.
constexpr int MaxInFlight = MaxWaitedFor * ResolveDeadline / Patience;
// Failed resolves are tried again after 1, 2, 4, 8 and 16 s, then no more.
constexpr int FirstRetry = 1000;
constexpr int MaxFailures = 6;
// Browsing anew has the daemon report every announcement again: at most
// once a second, and only once half of what is tracked has gone.
constexpr int BrowseInterval = 1000;

QString keyOf(int interface, int protocol, const QString& name, const QString& domain)
{
    return QStringLiteral("%1/%2/%3/%4").arg(interface).arg(protocol).arg(domain, name);
}

// A resolve's TXT record, a list of byte strings; whatever else a daemon
// answers there counts as an empty record.
QByteArrayList txtOf(const QVariant& answer)
{
    if (answer.metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    const auto argument = answer.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("aay"))
        return {};
    QByteArrayList txt;
    argument >> txt;
    return txt;
}

}  // namespace

AvahiBrowser::AvahiBrowser(FoundCopies* found, QObject* parent)
    : QObject(parent)
    , found(found)
{
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &AvahiBrowser::resolveWaiting);
    browseAgain.setSingleShot(true);
    connect(&browseAgain, &QTimer::timeout, this, &AvahiBrowser::browse);
    clock.start();
    // Connecting to the system bus takes round trips the first window need
    // not wait for: the bus is first used once the event loop runs.
    QMetaObject::invokeMethod(this, &AvahiBrowser::watchDaemon, Qt::QueuedConnection);
}

void AvahiBrowser::watchDaemon()
{
    auto* daemon
        = new QDBusServiceWatcher(avahi::Service, avahi::bus(), QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(daemon, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                stop();
                if (!owner.isEmpty())
                    start();
            });
    start();
}

void AvahiBrowser::start()
{
    if (avahi::bus().isConnected())
        browse();
}

// A new browser reports every current announcement; the one it replaces
// is heard until then, so nothing withdrawn meanwhile stays listed.
void AvahiBrowser::browse()
{
    browsing = true;
    missed = false;
    sinceBrowsed.start();
    QDBusMessage prepare
        = avahi::call(QStringLiteral("/"), avahi::Server2Interface, QStringLiteral("ServiceBrowserPrepare"));
    prepare << avahi::AnyInterface << avahi::Ipv4 << avahi::ServiceType << QString() << uint(0);
    avahi::ask(this, prepare, [this, asked = generation](const QDBusMessage& reply) {
        if (asked != generation)
            return;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            browsing = false;
            return;
        }
        previous = browser;
        browser = reply.arguments().value(0).value<QDBusObjectPath>().path();
        // Subscribed before the browser starts, so no announcement is missed.
        subscribe(browser, true);
        const QDBusMessage startIt = avahi::call(browser, avahi::ServiceBrowserInterface, QStringLiteral("Start"));
        avahi::ask(this, startIt, [this, asked](const QDBusMessage&) {
            if (asked != generation)
                return;
            browsing = false;
            if (previous.isEmpty())
                return;
            subscribe(previous, false);
            avahi::bus().send(avahi::call(previous, avahi::ServiceBrowserInterface, QStringLiteral("Free")));
            previous.clear();
        });
    });
}

void AvahiBrowser::subscribe(const QString& path, bool on)
{
    QDBusConnection bus = avahi::bus();
    const QString& interface = avahi::ServiceBrowserInterface;
    if (on) {
        bus.connect(avahi::Service, path, interface, QStringLiteral("ItemNew"), this,
                    SLOT(itemNew(int, int, QString, QString, QString, uint, QDBusMessage)));
        bus.connect(avahi::Service, path, interface, QStringLiteral("ItemRemove"), this,
                    SLOT(itemRemove(int, int, QString, QString, QString, uint, QDBusMessage)));
    } else {
        bus.disconnect(avahi::Service, path, interface, QStringLiteral("ItemNew"), this,
                       SLOT(itemNew(int, int, QString, QString, QString, uint, QDBusMessage)));
        bus.disconnect(avahi::Service, path, interface, QStringLiteral("ItemRemove"), this,
                       SLOT(itemRemove(int, int, QString, QString, QString, uint, QDBusMessage)));
    }
}

bool AvahiBrowser::fromOurs(const QDBusMessage& message) const
{
    return message.path() == browser || (!previous.isEmpty() && message.path() == previous);
}

void AvahiBrowser::stop()
{
    ++generation;
    for (const QString& path : {browser, previous}) {
        if (!path.isEmpty())
            subscribe(path, false);
    }
    browser.clear();
    previous.clear();
    present.clear();
    fresh.clear();
    again.clear();
    waitedFor.clear();
    inFlight = 0;
    retry.stop();
    missed = false;
    browsing = false;
    browseAgain.stop();
    found->clear();
}

void AvahiBrowser::itemNew(int interface, int protocol, const QString& name, const QString&, const QString& domain,
                           uint flags, const QDBusMessage& message)
{
    if (!fromOurs(message) || (flags & OurOwn) != 0)
        return;
    const QString key = keyOf(interface, protocol, name, domain);
    if (present.contains(key))
        return;
    if (present.size() >= MaxPresent) {
        missed = true;
        return;
    }
    Item item{interface, protocol, name, domain};
    item.place = ++arrivals;
    fresh.insert(item.place, key);
    present.insert(key, item);
    resolveWaiting();
}

void AvahiBrowser::itemRemove(int interface, int protocol, const QString& name, const QString&, const QString& domain,
                              uint, const QDBusMessage& message)
{
    if (!fromOurs(message))
        return;
    const QString key = keyOf(interface, protocol, name, domain);
    const auto item = present.constFind(key);
    if (item == present.constEnd())
        return;
    unqueue(key, *item);
    present.erase(item);
    found->lost(key);
    if (missed && present.size() <= MaxPresent / 2)
        browseAgainSoon();
}

void AvahiBrowser::browseAgainSoon()
{
    if (browsing || browseAgain.isActive())
        return;
    browseAgain.start(int(std::max<qint64>(0, BrowseInterval - sinceBrowsed.elapsed())));
}

void AvahiBrowser::unqueue(const QString& key, const Item& item)
{
    if (item.place < 0)
        return;
    if (item.failures == 0)
        fresh.remove(item.place);
    else
        again.remove(item.place, key);
}

bool AvahiBrowser::roomToResolve() const
{
    return waitedFor.size() < MaxWaitedFor && inFlight < MaxInFlight;
}

void AvahiBrowser::resolveWaiting()
{
    while (roomToResolve()) {
        const QString key = nextToResolve();
        if (key.isEmpty())
            break;
        resolve(key);
    }
    if (roomToResolve() && !again.isEmpty())
        retry.start(int(std::max<qint64>(0, again.firstKey() - clock.elapsed())));
}

// Names never tried come first, the newest and the oldest in turn: neither
// a long queue ahead of a new copy nor a stream of newer names behind an
// old one keeps it waiting for long. Failed ones follow once they are due.
QString AvahiBrowser::nextToResolve()
{
    QString key;
    if (!fresh.isEmpty()) {
        const auto next = newestNext ? std::prev(fresh.end()) : fresh.begin();
        newestNext = !newestNext;
        key = next.value();
        fresh.erase(next);
    } else if (!again.isEmpty() && again.firstKey() <= clock.elapsed()) {
        key = again.first();
        again.erase(again.begin());
    } else {
        return {};
    }
    present[key].place = -1;
    return key;
}

void AvahiBrowser::resolve(const QString& key)
{
    const Item item = present.value(key);
    QDBusMessage resolve = avahi::serverCall(QStringLiteral("ResolveService"));
    // With its TXT record, which tells the private port.
    resolve << item.interface << item.protocol << item.name << avahi::ServiceType << item.domain << avahi::Ipv4
            << uint(0);
    const quint64 call = ++calls;
    waitedFor.insert(call);
    ++inFlight;
    QTimer::singleShot(Patience, this, [this, call, asked = generation] {
        if (asked == generation && waitedFor.remove(call))
            resolveWaiting();
    });
    avahi::ask(
        this, resolve,
        [this, key, call, asked = generation](const QDBusMessage& reply) {
            if (asked != generation)
                return;
            --inFlight;
            waitedFor.remove(call);
            resolved(key, reply);
            resolveWaiting();
        },
        ResolveDeadline);
}

void AvahiBrowser::resolved(const QString& key, const QDBusMessage& reply)
{
    // Withdrawn meanwhile, or announced anew and queued again.
    const auto item = present.find(key);
    if (item == present.end() || item->place >= 0)
        return;
    const QVariantList answer = reply.arguments();
    if (reply.type() == QDBusMessage::ReplyMessage && answer.size() >= 10) {
        found->found(key, answer[2].toString(), answer[7].toString(), answer[8].value<quint16>(), txtOf(answer[9]));
        return;
    }
    if (++item->failures >= MaxFailures)
        return;
    item->place = clock.elapsed() + (qint64(FirstRetry) << (item->failures - 1));
    again.insert(item->place, key);
}
