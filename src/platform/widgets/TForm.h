#pragma once

#include "platform/Event.h"

#include <QWidget>

class QScrollArea;

// A top-level window laid out in design pixels: its controls stand at fixed
// places on a client area that scrolls when the window is made smaller than
// they need, and controls aligned to the bottom edge follow it and the width.
// The scrolled view follows the control that has the focus.
class TForm : public QWidget {
    Q_OBJECT

public:
    // The font's measured height scales every design pixel by
    // measured / designTextHeight, so the layout fits the text at any density.
    TForm(const QFont& font, int designTextHeight);
    ~TForm() override;

    Event<void()> OnActivate;
    Event<void()> OnClose;

    // The parent for controls that keep their place and size.
    QWidget* clientArea() const;
    double scale() const;
    int scaled(int designPixels) const;

    // Outer position and client size, in design pixels; on Windows the
    // outer size of that client area in the designed frame holds instead
    // (WindowFrame.h). Where they do not fit the screen's available area,
    // the window is moved, and made smaller only if it must, so that all of
    // it, frame included, is seen.
    void setBounds(int left, int top, int clientWidth, int clientHeight);
    void place(QWidget* control, int left, int top, int width, int height) const;
    void alignBottom(QWidget* control, int height);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void keepOnScreen();
    void showFocused();

    QMetaObject::Connection followingFocus;
    QScrollArea* scroller = nullptr;
    QWidget* canvas = nullptr;
    double factor = 1.0;
    bool activated = false;
};
