#include "platform/desktop/Notification.h"

#include <QSystemTrayIcon>
#include <QWidget>

namespace {

// Windows shows a notification as a message from an icon in the taskbar's
// notification area, in plain text; the icon, the window's own, stands there
// while the notification is shown.
class TrayNotification final : public Notification {
public:
    TrayNotification(const QWidget* window, QObject* parent)
        : Notification(parent)
        , window(window)
        , icon(new QSystemTrayIcon(this))
    {
        connect(icon, &QSystemTrayIcon::messageClicked, this, [this] { OnClick(); });
        connect(icon, &QSystemTrayIcon::activated, this, [this] { OnClick(); });
    }

    void show(const QString& summary, const QString& body) override
    {
        if (icon->isVisible())
            return;
        icon->setIcon(window->windowIcon());
        icon->setToolTip(summary);
        icon->show();
        icon->showMessage(summary, body, QSystemTrayIcon::NoIcon);
    }

    void withdraw() override { icon->hide(); }

private:
    const QWidget* window = nullptr;
    QSystemTrayIcon* icon = nullptr;
};

}  // namespace

Notification* systemNotification(const QWidget* window, QObject* parent)
{
    return new TrayNotification(window, parent);
}
