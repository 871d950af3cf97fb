#pragma once

#include "platform/desktop/Notification.h"

// The notification through the desktop's notification service (the
// freedesktop Notifications interface on the session bus). Without a
// service nothing is shown and nothing is said.
class DesktopNotification final : public Notification {
    Q_OBJECT

public:
    explicit DesktopNotification(QObject* parent);

    void show(const QString& summary, const QString& body) override;
    void withdraw() override;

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
