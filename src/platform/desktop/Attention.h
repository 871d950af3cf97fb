#pragma once

#include <QObject>

class Notification;
class QWidget;

// Asks for the user's attention when something arrives while the program
// is in the background: the window asks in the desktop's way (urgency on
// X11, whatever the compositor offers on Wayland, the taskbar's flash on
// Windows) and one notification stands for the whole burst. Both end when the program is
// activated; clicking the notification activates it.
class Attention final : public QObject {
    Q_OBJECT

public:
    explicit Attention(QWidget* window);

    // text is shown in the notification as plain text, its beginning only.
    void ask(const QString& text);

private:
    void raiseWindow();

    QWidget* window = nullptr;
    Notification* notification = nullptr;
};
