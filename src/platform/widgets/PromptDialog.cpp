#include "platform/widgets/PromptDialog.h"

#include <QEvent>
#include <QTimer>

PromptDialog::PromptDialog(QWidget* owner, Qt::WindowFlags flags)
    : QDialog(owner, flags)
{
}

void PromptDialog::changeEvent(QEvent* e)
{
    // After the change has been handled: the state is the window manager's.
    if (e->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, &PromptDialog::showAgain);
    QDialog::changeEvent(e);
}

void PromptDialog::showAgain()
{
    if (!isVisible() || !isMinimized())
        return;
    if (QWidget* owner = parentWidget(); owner && owner->isMinimized())
        owner->showNormal();
    showNormal();
    activateWindow();
}
