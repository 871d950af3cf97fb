#include "platform/desktop/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

}  // namespace

Notification* systemNotification(const QWidget*, QObject* parent)
{
    return new DesktopNotification(parent);
}

DesktopNotification::DesktopNotification(QObject* parent)
    : Notification(parent)
{
    // Subscribing asks the session bus and waits for its answers, which the
    // first window need not do; nothing can be shown before the event loop
    // runs, and what it shows first is subscribed to by then.
    QMetaObject::invokeMethod(this, &DesktopNotification::subscribe, Qt::QueuedConnection);
}

void DesktopNotification::subscribe()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void DesktopNotification::show(const QString& summary, const QString& body)
{
    if (state != State::None)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        state = State::Refused;
        return;
    }
    state = State::Asking;
    withdrawn = false;
    // A service that takes markup in the body would read '<' and '&' in it
    // as markup; it gets the text escaped, any other gets it as it is.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary, body] {
        watcher->deleteLater();
        // Withdrawn while the service was being asked: nothing to show.
        if (withdrawn) {
            state = State::None;
            return;
        }
        const QDBusPendingReply<QStringList> capabilities = *watcher;
        if (capabilities.isError()) {
            refuse();
            return;
        }
        notify(summary, body, capabilities.value().contains(QStringLiteral("body-markup")));
    });
}

void DesktopNotification::notify(const QString& summary, const QString& body, bool bodyIsMarkup)
{
    QDBusMessage message = call(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()}};
    message << summary << uint(0) << QGuiApplication::desktopFileName() << summary
            << (bodyIsMarkup ? body.toHtmlEscaped() : body) << QStringList{DefaultAction, summary} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            refuse();
            return;
        }
        id = reply.value();
        state = State::Shown;
        // Withdrawn while it was on its way.
        if (withdrawn)
            close();
    });
}

void DesktopNotification::refuse()
{
    // No service, or one that failed: quiet until the next withdraw(), so a
    // stream of messages does not turn into a stream of calls.
    state = withdrawn ? State::None : State::Refused;
}

void DesktopNotification::withdraw()
{
    if (state == State::Asking) {
        withdrawn = true;
        return;
    }
    if (state == State::Shown)
        close();
    state = State::None;
}

void DesktopNotification::close()
{
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    QDBusConnection::sessionBus().asyncCall(message);
    id = 0;
    state = State::None;
}

void DesktopNotification::actionInvoked(uint notification, const QString& action)
{
    if (state == State::Shown && notification == id && action == DefaultAction)
        OnClick();
}

void DesktopNotification::notificationClosed(uint notification, uint)
{
    if (state == State::Shown && notification == id) {
        id = 0;
        state = State::None;
    }
}
