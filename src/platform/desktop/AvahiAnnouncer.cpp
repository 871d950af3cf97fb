#include "platform/desktop/AvahiAnnouncer.h"

#include "platform/desktop/Avahi.h"
#include "platform/desktop/TxtRecord.h"

#include <QByteArrayList>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

#include <pwd.h>
#include <unistd.h>

namespace {

// The states of an Avahi entry group.
constexpr int Collision = 3;

const QString CollisionError = QStringLiteral("org.freedesktop.Avahi.CollisionError");

QString userName()
{
    const passwd* user = ::getpwuid(::getuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::getuid());
}

bool isReply(const QDBusMessage& message)
{
    return message.type() == QDBusMessage::ReplyMessage;
}

// Asks the entry group at path to do something, without waiting for it.
void tellGroup(const QString& path, const QString& method)
{
    avahi::bus().send(avahi::call(path, avahi::EntryGroupInterface, method));
}

}  // namespace

AvahiAnnouncer::AvahiAnnouncer(quint16 port, QObject* parent)
    : Announcer(parent)
    , port(port)
{
    // Connecting to the system bus takes round trips the first window need
    // not wait for: the bus is first used once the event loop runs.
    QMetaObject::invokeMethod(this, &AvahiAnnouncer::start, Qt::QueuedConnection);
}

void AvahiAnnouncer::start()
{
    started = true;
    auto* daemon
        = new QDBusServiceWatcher(avahi::Service, avahi::bus(), QDBusServiceWatcher::WatchForOwnerChange, this);
    // The announcement's TXT record is a list of byte strings.
    qDBusRegisterMetaType<QByteArrayList>();
    connect(daemon, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                // A daemon that went away took the announcement with it.
                forgetGroup();
                if (wanted && !owner.isEmpty())
                    publish();
            });
    if (wanted)
        publish();
}

void AvahiAnnouncer::announce(quint16 offered)
{
    if (wanted && offered == privatePort)
        return;
    withdraw();
    privatePort = offered;
    wanted = true;
    if (started)
        publish();
}

void AvahiAnnouncer::withdraw()
{
    if (!wanted)
        return;
    wanted = false;
    if (!group.isEmpty())
        tellGroup(group, QStringLiteral("Free"));
    forgetGroup();
}

void AvahiAnnouncer::publish()
{
    if (!avahi::bus().isConnected())
        return;
    avahi::ask(this, avahi::serverCall(QStringLiteral("GetHostName")),
               [this, asked = generation](const QDBusMessage& host) {
                   if (!isReply(host) || asked != generation)
                       return;
                   name = userName() + QLatin1Char('@') + host.arguments().value(0).toString();
                   makeGroup();
               });
}

void AvahiAnnouncer::makeGroup()
{
    avahi::ask(
        this, avahi::serverCall(QStringLiteral("EntryGroupNew")), [this, asked = generation](const QDBusMessage& made) {
            if (!isReply(made))
                return;
            const QString path = made.arguments().value(0).value<QDBusObjectPath>().path();
            // Withdrawn while the group was being made.
            if (asked != generation) {
                tellGroup(path, QStringLiteral("Free"));
                return;
            }
            group = path;
            avahi::bus().connect(avahi::Service, group, avahi::EntryGroupInterface, QStringLiteral("StateChanged"),
                                 this, SLOT(groupStateChanged(int, QString, QDBusMessage)));
            addService();
        });
}

void AvahiAnnouncer::addService()
{
    QDBusMessage add = avahi::call(group, avahi::EntryGroupInterface, QStringLiteral("AddService"));
    add << avahi::AnyInterface << avahi::Ipv4 << uint(0) << name << avahi::ServiceType << QString() << QString()
        << QVariant::fromValue(port) << QVariant::fromValue(txtRecord::offering(privatePort));
    avahi::ask(this, add, [this, asked = generation](const QDBusMessage& added) {
        if (asked != generation)
            return;
        // Another program on this host holds the name already.
        if (added.type() == QDBusMessage::ErrorMessage && added.errorName() == CollisionError) {
            takeAlternativeName();
            return;
        }
        if (isReply(added))
            tellGroup(group, QStringLiteral("Commit"));
    });
}

void AvahiAnnouncer::groupStateChanged(int state, const QString&, const QDBusMessage& message)
{
    // Another host on the network announced the name first.
    if (message.path() != group || state != Collision)
        return;
    tellGroup(group, QStringLiteral("Reset"));
    takeAlternativeName();
}

void AvahiAnnouncer::takeAlternativeName()
{
    QDBusMessage alternative = avahi::serverCall(QStringLiteral("GetAlternativeServiceName"));
    alternative << name;
    avahi::ask(this, alternative, [this, asked = generation](const QDBusMessage& reply) {
        if (!isReply(reply) || asked != generation)
            return;
        name = reply.arguments().value(0).toString();
        addService();
    });
}

void AvahiAnnouncer::forgetGroup()
{
    ++generation;
    if (group.isEmpty())
        return;
    avahi::bus().disconnect(avahi::Service, group, avahi::EntryGroupInterface, QStringLiteral("StateChanged"), this,
                            SLOT(groupStateChanged(int, QString, QDBusMessage)));
    group.clear();
}
