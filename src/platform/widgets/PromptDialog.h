#pragma once

#include <QDialog>

// A prompt's dialog, which never stays minimised. Some window managers give
// every dialog a minimise button whatever its hints ask (openbox does, and
// it minimises the main window with its dialog); a modal prompt hidden so
// would leave the program with no window that takes input. So when the
// prompt is minimised, it is shown again at once, and with it its owner.
class PromptDialog final : public QDialog {
    Q_OBJECT

public:
    PromptDialog(QWidget* owner, Qt::WindowFlags flags);

protected:
    void changeEvent(QEvent* e) override;

private:
    void showAgain();
};
