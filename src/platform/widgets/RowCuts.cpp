#include "platform/widgets/RowCuts.h"

#include <QTextBoundaryFinder>

namespace {

// Up to this length Qt's own wrapping is quick enough.
constexpr qsizetype LongestUnbrokenRun = 1024;

}  // namespace

RowCuts::RowCuts(const QFont& font, qreal rowWidth)
    : metrics(font)
    , limit(qMax(rowWidth - 2 * metrics.averageCharWidth(), 8 * metrics.averageCharWidth()))
{
}

QList<qsizetype> RowCuts::of(QStringView line, bool atRowStart)
{
    QList<qsizetype> cuts;
    if (line.size() <= LongestUnbrokenRun)
        return cuts;
    // A line may break after a space nearly always, so only a long stretch
    // without one is searched for break opportunities; in most text there is
    // none.
    qsizetype stretchStart = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != QLatin1Char(' ') && line[i] != QLatin1Char('\t'))
            continue;
        if (i - stretchStart > LongestUnbrokenRun)
            cutStretch(line, stretchStart, i, atRowStart, cuts);
        stretchStart = i + 1;
    }
    return cuts;
}

void RowCuts::cutStretch(QStringView line, qsizetype from, qsizetype to, bool atRowStart, QList<qsizetype>& cuts)
{
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line.sliced(from, to - from));
    qsizetype runStart = from;
    for (qsizetype next = breaks.toNextBoundary(); next != -1; next = breaks.toNextBoundary()) {
        if (from + next - runStart > LongestUnbrokenRun)
            cutRun(line, runStart, from + next, runStart > 0 || !atRowStart, cuts);
        runStart = from + next;
    }
}

void RowCuts::cutRun(QStringView line, qsizetype start, qsizetype end, bool newRow, QList<qsizetype>& cuts)
{
    if (newRow)
        cuts << start;
    qreal width = 0;
    for (qsizetype i = start; i < end;) {
        const qsizetype length = line[i].isHighSurrogate() && i + 1 < end ? 2 : 1;
        const qreal advance = advanceOf(line.sliced(i, length));
        // A combining mark stays with the character it marks.
        if (width + advance > limit && width > 0 && !line[i].isMark()) {
            cuts << i;
            width = 0;
        }
        width += advance;
        i += length;
    }
}

qreal RowCuts::advanceOf(QStringView character)
{
    const char32_t code
        = character.size() == 2 ? QChar::surrogateToUcs4(character[0], character[1]) : character[0].unicode();
    auto known = advances.constFind(code);
    if (known == advances.cend())
        known = advances.insert(code, metrics.horizontalAdvance(character.toString()));
    return *known;
}
