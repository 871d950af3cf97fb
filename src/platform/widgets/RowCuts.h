#pragma once

#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

// Where the rows of a long line end, for a box that lays such a line out in
// rows of its own: Qt lays out a line (a block) again whenever it changes,
// in time that grows with its length, and wraps a stretch without a break
// opportunity in time that grows with the square of its length. Rows end
// at break opportunities, each filled to a little short of the width so
// that Qt need not wrap it again; a long stretch without one starts a row,
// as Qt puts a word that does not fit on a row of its own, and is cut
// between characters. Shorter lines are left to Qt.
class RowCuts final {
public:
    RowCuts(const QFont& font, qreal rowWidth);

    // Offsets in the line before which a new row begins; rowSoFar is what
    // stands before the line in the row it starts in.
    QList<qsizetype> of(QStringView line, QStringView rowSoFar);
    // The same for each line of a text whose line breaks are '\n', as
    // offsets in the text.
    QList<qsizetype> ofLines(QStringView text, QStringView rowSoFar);

    // The newest part of the last line of a text ('\n' between its lines)
    // that stands in at most the given number of rows (one or more), and
    // where its rows after the first begin, as offsets in the text. Only
    // that part is cut, and the line's start is looked for only as far
    // back: a long line's oldest rows cost nothing when they would be
    // dropped at once.
    struct Tail {
        qsizetype from = 0;
        QList<qsizetype> cuts;
    };
    Tail ofNewest(QStringView text, qsizetype rows);

private:
    // Each returns the width of the row it leaves open.
    qreal placeWord(QStringView line, qsizetype start, qsizetype end, qreal width, QList<qsizetype>& cuts);
    qreal cutRun(QStringView line, qsizetype start, qsizetype end, qreal width, QList<qsizetype>& cuts);
    qreal widthOf(QStringView text);
    qreal advanceOf(QStringView cluster);
    static qsizetype characterLength(QStringView text, qsizetype at);
    static char32_t characterAt(QStringView text, qsizetype at);
    // A character and the combining marks after it, measured and cut as
    // one, as Qt lays them out: a mark on its own is measured as wide as
    // the stand-in for a glyph the font lacks, beside its character it
    // may take no room at all.
    static qsizetype clusterLength(QStringView text, qsizetype at);

    QFontMetricsF metrics;
    qreal limit;
    QHash<char32_t, qreal> advances;
    QHash<QString, qreal> clusterAdvances;
};
