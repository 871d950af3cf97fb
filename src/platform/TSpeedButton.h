#pragma once

#include <QToolButton>

#include <functional>

// A button that never takes the keyboard focus and has no shortcut. It acts
// when the left mouse button is released over it after being pressed on it.
class TSpeedButton final : public QToolButton {
    Q_OBJECT

public:
    TSpeedButton(const QString& caption, QWidget* parent);

    std::function<void()> OnClick;
};
