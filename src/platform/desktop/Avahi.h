#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>

class QObject;

// What the announcer and the browser share of the Avahi daemon's D-Bus
// interface on the system bus.
namespace avahi {

inline const QString Service = QStringLiteral("org.freedesktop.Avahi");
inline const QString ServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
// Where Avahi 0.8 offers the browsers that start only when asked, so that
// no announcement comes before the signals are subscribed to.
inline const QString Server2Interface = QStringLiteral("org.freedesktop.Avahi.Server2");
inline const QString EntryGroupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
inline const QString ServiceBrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");

// The service type this program announces and looks for.
inline const QString ServiceType = QStringLiteral("_quillory._tcp");

// Any interface, IPv4 only: the program connects to dotted IPv4 addresses.
constexpr int AnyInterface = -1;
constexpr int Ipv4 = 0;

// A method call that never starts the daemon: a user who stopped it, to
// stay unlisted, keeps it stopped.
inline QDBusMessage call(const QString& path, const QString& interface, const QString& method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, path, interface, method);
    message.setAutoStartService(false);
    return message;
}

inline QDBusMessage serverCall(const QString& method)
{
    return call(QStringLiteral("/"), ServerInterface, method);
}

inline QDBusConnection bus()
{
    return QDBusConnection::systemBus();
}

// Sends the call and hands its reply, or its error, to then, on context's
// thread; nothing is waited for. Without a reply within timeout
// milliseconds (-1: D-Bus's own default) then gets an error.
void ask(QObject* context, const QDBusMessage& call, std::function<void(const QDBusMessage& reply)> then,
         int timeout = -1);

}  // namespace avahi
