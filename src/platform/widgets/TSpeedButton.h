#pragma once

#include "platform/Event.h"

#include <QToolButton>

// A button that never takes the keyboard focus. It acts when the left mouse
// button is released over it after being pressed on it, or on its keyboard
// shortcut, if it has one.
class TSpeedButton final : public QToolButton {
    Q_OBJECT

public:
    TSpeedButton(const QString& caption, QWidget* parent);

    Event<void()> OnClick;

    // The keys in portable form ("Ctrl+O"); the tooltip and the description
    // for assistive tools name them.
    void setShortcutKeys(const QString& keys);
};
