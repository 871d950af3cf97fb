#pragma once

#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QStringView>

// Where the rows of a line's long stretches without a break opportunity
// end, for a box that lays such a stretch out in rows of its own (Qt wraps
// it in time that grows with the square of its length). Each stretch starts
// a row, as Qt puts a word that does not fit on a row of its own, and each
// row is filled to a little short of the width, so that Qt need not wrap it
// again. Shorter stretches are left to Qt.
class RowCuts final {
public:
    RowCuts(const QFont& font, qreal rowWidth);

    // Offsets in the line before which a new row begins; atRowStart tells
    // whether the line starts a row.
    QList<qsizetype> of(QStringView line, bool atRowStart);

private:
    void cutStretch(QStringView line, qsizetype from, qsizetype to, bool atRowStart, QList<qsizetype>& cuts);
    void cutRun(QStringView line, qsizetype start, qsizetype end, bool newRow, QList<qsizetype>& cuts);
    qreal advanceOf(QStringView character);

    QFontMetricsF metrics;
    qreal limit;
    QHash<char32_t, qreal> advances;
};
