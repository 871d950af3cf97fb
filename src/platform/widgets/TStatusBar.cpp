#include "platform/widgets/TStatusBar.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSizeGrip>

#include <algorithm>
#include <cmath>

namespace {

// Exposed as what it is, so that screen readers offer it as the window's
// status; a plain QWidget would be an anonymous filler.
QAccessibleInterface* accessibleStatusBar(const QString& className, QObject* object)
{
    if (className == QLatin1String("TStatusBar"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    return nullptr;
}

// The least contrast at which text reads well (WCAG's level AA).
constexpr double ReadableContrast = 4.5;

double luminance(const QColor& colour)
{
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrast(const QColor& one, const QColor& other)
{
    const auto [dark, light] = std::minmax({luminance(one), luminance(other)});
    return (light + 0.05) / (dark + 0.05);
}

QColor readableOn(const QColor& background, const QColor& preferred)
{
    if (contrast(preferred, background) >= ReadableContrast)
        return preferred;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return contrast(black, background) >= contrast(white, background) ? black : white;
}

}  // namespace

TStatusBar::TStatusBar(int panelCount, int panelWidth, const QColor& colour, QWidget* parent)
    : QWidget(parent)
    , colour(colour)
{
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(accessibleStatusBar), true);
    // The system's status-bar font, not the window's.
    setFont(QApplication::font("QStatusBar"));
    applyColours();
    // Stated here, since a widget otherwise takes its parent's role.
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < panelCount; ++i) {
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
        panel->setTextInteractionFlags(Qt::NoTextInteraction);
        const bool last = i + 1 == panelCount;
        if (last)
            // Long text is cut off rather than widening the window.
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        else
            panel->setFixedWidth(panelWidth);
        row->addWidget(panel, last ? 1 : 0);
        panels.push_back(panel);
    }
    row->addWidget(new QSizeGrip(this), 0, Qt::AlignBottom | Qt::AlignRight);
}

QString TStatusBar::panelText(int index) const
{
    return panels.at(static_cast<std::size_t>(index))->text();
}

void TStatusBar::setPanelText(int index, const QString& text)
{
    panels.at(static_cast<std::size_t>(index))->setText(text);
}

void TStatusBar::setPanelDescription(int index, const QString& description)
{
    panels.at(static_cast<std::size_t>(index))->setAccessibleDescription(description);
}

void TStatusBar::applyColours()
{
    // Where the palette's text would not read well on the fixed colour,
    // black or white does: on the layout's grey, black.
    const QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    QPalette tones = palette();
    tones.setColor(QPalette::Window, colour);
    tones.setColor(QPalette::WindowText, readableOn(colour, around.color(QPalette::WindowText)));
    setPalette(tones);
}
