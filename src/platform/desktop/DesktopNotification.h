#pragma once

#include "platform/Event.h"

#include <QObject>
#include <QString>

// One notification at a time through the desktop's notification service
// (the freedesktop Notifications interface on the session bus). Its texts
// are always shown as plain text. Without a service nothing is shown and
// nothing is said.
class DesktopNotification final : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotification(QObject* parent);

    // Shows the notification, unless one is already on its way or shown.
    void show(const QString& summary, const QString& body);
    // Takes the notification away; the next show() makes a new one.
    void withdraw();

    // Raised when the user clicks the notification.
    Event<void()> OnClick;

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    enum class State { None, Asking, Shown, Refused };

    void subscribe();
    void notify(const QString& summary, const QString& body, bool bodyIsMarkup);
    void close();
    void refuse();

    State state = State::None;
    uint id = 0;
    bool withdrawn = false;
};
