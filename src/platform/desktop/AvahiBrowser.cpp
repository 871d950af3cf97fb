#include "platform/desktop/AvahiBrowser.h"

#include "platform/desktop/Avahi.h"
#include "platform/desktop/FoundCopies.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QVariantList>

namespace {

// Avahi marks what this program's own connection to the daemon announced.
constexpr uint OurOwn = 16;

// Bounds on what a flood of announcements can make this program hold and
// ask the daemon at once.
constexpr int MaxPresent = 4 * FoundCopies::Bound;
constexpr int MaxResolving = 16;

QString keyOf(int interface, int protocol, const QString& name, const QString& domain)
{
    return QStringLiteral("%1/%2/%3/%4").arg(interface).arg(protocol).arg(domain, name);
}

}  // namespace

AvahiBrowser::AvahiBrowser(FoundCopies* found, QObject* parent)
    : QObject(parent)
    , found(found)
{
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
    if (!avahi::bus().isConnected())
        return;
    QDBusMessage prepare
        = avahi::call(QStringLiteral("/"), avahi::Server2Interface, QStringLiteral("ServiceBrowserPrepare"));
    prepare << avahi::AnyInterface << avahi::Ipv4 << avahi::ServiceType << QString() << uint(0);
    avahi::ask(this, prepare, [this, asked = generation](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || asked != generation)
            return;
        browser = reply.arguments().value(0).value<QDBusObjectPath>().path();
        // Subscribed before the browser starts, so no announcement is missed.
        QDBusConnection bus = avahi::bus();
        bus.connect(avahi::Service, browser, avahi::ServiceBrowserInterface, QStringLiteral("ItemNew"), this,
                    SLOT(itemNew(int, int, QString, QString, QString, uint, QDBusMessage)));
        bus.connect(avahi::Service, browser, avahi::ServiceBrowserInterface, QStringLiteral("ItemRemove"), this,
                    SLOT(itemRemove(int, int, QString, QString, QString, uint, QDBusMessage)));
        bus.send(avahi::call(browser, avahi::ServiceBrowserInterface, QStringLiteral("Start")));
    });
}

void AvahiBrowser::stop()
{
    ++generation;
    if (!browser.isEmpty()) {
        QDBusConnection bus = avahi::bus();
        bus.disconnect(avahi::Service, browser, avahi::ServiceBrowserInterface, QStringLiteral("ItemNew"), this,
                       SLOT(itemNew(int, int, QString, QString, QString, uint, QDBusMessage)));
        bus.disconnect(avahi::Service, browser, avahi::ServiceBrowserInterface, QStringLiteral("ItemRemove"), this,
                       SLOT(itemRemove(int, int, QString, QString, QString, uint, QDBusMessage)));
        browser.clear();
    }
    present.clear();
    waiting.clear();
    resolving = 0;
    found->clear();
}

void AvahiBrowser::itemNew(int interface, int protocol, const QString& name, const QString&, const QString& domain,
                           uint flags, const QDBusMessage& message)
{
    if (message.path() != browser || (flags & OurOwn) != 0)
        return;
    const QString key = keyOf(interface, protocol, name, domain);
    if (present.contains(key) || present.size() >= MaxPresent)
        return;
    present.insert(key, Item{interface, protocol, name, domain});
    waiting.append(key);
    resolveWaiting();
}

void AvahiBrowser::itemRemove(int interface, int protocol, const QString& name, const QString&, const QString& domain,
                              uint, const QDBusMessage& message)
{
    if (message.path() != browser)
        return;
    const QString key = keyOf(interface, protocol, name, domain);
    if (!present.remove(key))
        return;
    waiting.removeOne(key);
    found->lost(key);
    resolveWaiting();
}

void AvahiBrowser::resolveWaiting()
{
    while (resolving < MaxResolving && !waiting.isEmpty() && !found->full()) {
        const QString key = waiting.takeFirst();
        const Item item = present.value(key);
        QDBusMessage resolve = avahi::serverCall(QStringLiteral("ResolveService"));
        resolve << item.interface << item.protocol << item.name << avahi::ServiceType << item.domain << avahi::Ipv4
                << uint(0);
        ++resolving;
        avahi::ask(this, resolve, [this, key, asked = generation](const QDBusMessage& reply) {
            if (asked != generation)
                return;
            --resolving;
            resolved(key, reply);
            resolveWaiting();
        });
    }
}

void AvahiBrowser::resolved(const QString& key, const QDBusMessage& reply)
{
    // Withdrawn meanwhile, or not resolvable: not listed.
    if (reply.type() != QDBusMessage::ReplyMessage || !present.contains(key))
        return;
    const QVariantList answer = reply.arguments();
    if (answer.size() < 9)
        return;
    found->found(key, answer[2].toString(), answer[7].toString(), answer[8].value<quint16>());
}
