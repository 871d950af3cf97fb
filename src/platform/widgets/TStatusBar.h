#pragma once

#include <QWidget>

#include <vector>

class QLabel;

// A bar of plain text panels with lowered bevels and a size grip. Every panel
// but the last has a fixed width; the last reaches to the end of the bar.
// The bar keeps its own colour under every palette; its text takes the
// palette's colour of the moment it is made where that reads well on it,
// else black or white.
class TStatusBar final : public QWidget {
    Q_OBJECT

public:
    TStatusBar(int panelCount, int panelWidth, const QColor& colour, QWidget* parent);

    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    // What the panel is for, for assistive tools; they read its text as its name.
    void setPanelDescription(int index, const QString& description);

private:
    void applyColours();

    QColor colour;
    std::vector<QLabel*> panels;
};
