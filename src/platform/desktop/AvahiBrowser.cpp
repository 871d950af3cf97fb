#include "platform/desktop/AvahiBrowser.h"

#include "platform/desktop/Avahi.h"
#include "platform/desktop/FoundCopies.h"

#include <QByteArrayList>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QVariantList>

namespace {

// Avahi marks what this program's own connection to the daemon announced.
constexpr uint OurOwn = 16;

// A copy on the network resolves in milliseconds from the daemon's cache.
// A name left unanswered for half a second no longer keeps the next one
// back, and one unanswered for the queue's deadline is tried again later rather
// than held for Avahi's own five seconds.
constexpr ResolveQueue::Bounds Bounds{.patience = 500};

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
    , queue(Bounds, this)
{
    connect(&queue, &ResolveQueue::resolveDue, this, &AvahiBrowser::resolve);
    connect(&queue, &ResolveQueue::browseDue, this, &AvahiBrowser::browse);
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
    queue.browseBegun();
    QDBusMessage prepare
        = avahi::call(QStringLiteral("/"), avahi::Server2Interface, QStringLiteral("ServiceBrowserPrepare"));
    prepare << avahi::AnyInterface << avahi::Ipv4 << avahi::ServiceType << QString() << uint(0);
    avahi::ask(this, prepare, [this, asked = generation](const QDBusMessage& reply) {
        if (asked != generation)
            return;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            queue.browseSettled();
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
            queue.browseSettled();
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
    queue.clear();
    present.clear();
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
    // Known before the queue, which may have it resolved at once.
    present.insert(key, Item{interface, protocol, name, domain});
    if (!queue.add(key))
        present.remove(key);
}

void AvahiBrowser::itemRemove(int interface, int protocol, const QString& name, const QString&, const QString& domain,
                              uint, const QDBusMessage& message)
{
    if (!fromOurs(message))
        return;
    const QString key = keyOf(interface, protocol, name, domain);
    if (!queue.remove(key))
        return;
    present.remove(key);
    found->lost(key);
}

void AvahiBrowser::resolve(const QString& key, ResolveQueue::Ticket ticket)
{
    const Item item = present.value(key);
    QDBusMessage resolve = avahi::serverCall(QStringLiteral("ResolveService"));
    // With its TXT record, which tells the private port.
    resolve << item.interface << item.protocol << item.name << avahi::ServiceType << item.domain << avahi::Ipv4
            << uint(0);
    avahi::ask(
        this, resolve, [this, ticket](const QDBusMessage& reply) { resolved(ticket, reply); }, Bounds.deadline);
}

void AvahiBrowser::resolved(ResolveQueue::Ticket ticket, const QDBusMessage& reply)
{
    const QVariantList answer = reply.arguments();
    const bool ok = reply.type() == QDBusMessage::ReplyMessage && answer.size() >= 10;
    const QString key = queue.finished(ticket, ok);
    if (!key.isEmpty())
        found->found(key, answer[2].toString(), answer[7].toString(), answer[8].value<quint16>(), txtOf(answer[9]));
}
