#include "platform/TStatusBar.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSizeGrip>

namespace {

// Exposed as what it is, so that screen readers offer it as the window's
// status; a plain QWidget would be an anonymous filler.
QAccessibleInterface* accessibleStatusBar(const QString& className, QObject* object)
{
    if (className == QLatin1String("TStatusBar"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    return nullptr;
}

}  // namespace

TStatusBar::TStatusBar(int panelCount, int panelWidth, const QColor& colour, QWidget* parent)
    : QWidget(parent)
{
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(accessibleStatusBar), true);
    // The system's status-bar font, not the window's.
    setFont(QApplication::font("QStatusBar"));
    QPalette tones = palette();
    tones.setColor(QPalette::Window, colour);
    setPalette(tones);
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
