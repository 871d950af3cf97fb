#pragma once

#include "platform/Event.h"

#include <QObject>
#include <QString>

class QWidget;

// One notification at a time, in each system's own way and always as plain
// text: through the desktop's notification service on Linux
// (DesktopNotification.cpp), as a message from an icon in the taskbar's
// notification area on Windows (TrayNotification.cpp).
class Notification : public QObject {
public:
    using QObject::QObject;

    // Shows the notification, unless one is already on its way or shown.
    virtual void show(const QString& summary, const QString& body) = 0;
    // Takes the notification away; the next show() makes a new one.
    virtual void withdraw() = 0;

    // Raised when the user clicks the notification.
    Event<void()> OnClick;
};

// The system's notification on behalf of window, for as long as parent
// lives.
Notification* systemNotification(const QWidget* window, QObject* parent);
