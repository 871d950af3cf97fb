#include "platform/TSpeedButton.h"

#include "platform/DefaultDisplay.h"

TSpeedButton::TSpeedButton(const QString& caption, QWidget* parent)
    : QToolButton(parent)
{
    // The caption goes in verbatim: an '&' would otherwise make a shortcut.
    setText(QString(caption).replace(QLatin1Char('&'), QLatin1String("&&")));
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAccessibleName(caption);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            DefaultDisplay::guard(OnClick);
    });
}
