#include "platform/desktop/Attention.h"

#include "platform/desktop/Notification.h"
#include "platform/desktop/ShortText.h"

#include <QApplication>
#include <QWidget>

namespace {

constexpr int ShownCharacters = 120;

// The beginning of what arrived, as far as the history box shows it.
QString beginning(const QString& text)
{
    return shortText(text.left(text.indexOf(QChar::Null)), ShownCharacters);
}

}  // namespace

Attention::Attention(QWidget* window)
    : QObject(window)
    , window(window)
    , notification(systemNotification(window, this))
{
    notification->OnClick.set(this, [this] { raiseWindow(); });
    // Qt ends the window's own request when it is activated.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState now) {
        if (now == Qt::ApplicationActive)
            notification->withdraw();
    });
}

void Attention::ask(const QString& text)
{
    // A user who is in this program, in its window or in one of its prompts,
    // sees the text already.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return;
    QApplication::alert(window);
    notification->show(window->windowTitle(), beginning(text));
}

void Attention::raiseWindow()
{
    // An open prompt stands above the window and is what takes the keyboard.
    QWidget* target = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    target->raise();
    target->activateWindow();
}
