#include "platform/widgets/RowCuts.h"

#include "platform/widgets/CharacterWidth.h"

#include <QTextBoundaryFinder>

namespace {

// Up to this length Qt lays out a line, or wraps a stretch without a break
// opportunity, quickly enough.
constexpr qsizetype LongestUncut = 1024;

// A row leaves room for two characters, and holds at least eight.
qreal rowLimit(qreal rowWidth, qreal character)
{
    return qMax(rowWidth - 2 * character, 8 * character);
}

}  // namespace

RowCuts::RowCuts(const QFont& font, qreal rowWidth)
    : metrics(font)
    , limit(rowLimit(rowWidth, typicalCharacterWidth(metrics)))
{
}

QList<qsizetype> RowCuts::of(QStringView line, QStringView rowSoFar)
{
    QList<qsizetype> cuts;
    if (line.size() <= LongestUncut)
        return cuts;
    qreal width = widthOf(rowSoFar);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line);
    qsizetype start = 0;
    for (qsizetype next = breaks.toNextBoundary(); next != -1; next = breaks.toNextBoundary()) {
        if (next - start > LongestUncut)
            width = cutRun(line, start, next, width, cuts);
        else if (next > start)
            width = placeWord(line, start, next, width, cuts);
        start = next;
    }
    return cuts;
}

QList<qsizetype> RowCuts::ofLines(QStringView text, QStringView rowSoFar)
{
    QList<qsizetype> cuts;
    for (qsizetype lineStart = 0; lineStart <= text.size();) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        for (const qsizetype cut : of(text.sliced(lineStart, lineEnd - lineStart), rowSoFar))
            cuts << lineStart + cut;
        lineStart = lineEnd + 1;
        rowSoFar = {};
    }
    return cuts;
}

RowCuts::Tail RowCuts::ofNewest(QStringView text, qsizetype rows)
{
    // A short newest line is one row, found without measuring anything: a
    // flood of short lines comes through here once a line.
    const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n')) + 1;
    if (text.size() - lineStart <= LongestUncut)
        return {lineStart, {}};
    // Cut from a little before where the rows are likely to begin, as wide
    // as the newest characters are, and from further back while that falls
    // short.
    const QStringView newest = text.last(qMin<qsizetype>(text.size(), 4096));
    const qreal newestWidth = widthOf(newest);
    const qreal likely = newestWidth > 0 ? rows * limit / newestWidth * newest.size() * 9 / 8 : text.size();
    for (qsizetype tail = static_cast<qsizetype>(qMin<qreal>(likely, text.size())) + LongestUncut;; tail *= 2) {
        qsizetype from = qMax<qsizetype>(0, text.size() - tail);
        const qsizetype lineBreak = text.sliced(from).lastIndexOf(QLatin1Char('\n'));
        if (lineBreak >= 0)
            from += lineBreak + 1;
        const bool wholeLine = from == 0 || text[from - 1] == QLatin1Char('\n');
        if (!wholeLine && text[from].isLowSurrogate())
            ++from;
        const QList<qsizetype> cuts = of(text.sliced(from), {});
        // The first row of a part that starts inside the line starts at no
        // row's start: it is always among those left out.
        if (cuts.size() >= rows) {
            const qsizetype first = cuts.size() - rows;
            Tail newest{from + cuts[first], {}};
            for (qsizetype i = first + 1; i < cuts.size(); ++i)
                newest.cuts << from + cuts[i];
            return newest;
        }
        if (wholeLine) {
            Tail newest{from, {}};
            for (const qsizetype cut : cuts)
                newest.cuts << from + cut;
            return newest;
        }
    }
}

// A word and the spaces after it, which may stand beyond the row's end.
qreal RowCuts::placeWord(QStringView line, qsizetype start, qsizetype end, qreal width, QList<qsizetype>& cuts)
{
    qreal visible = 0;
    qreal whole = 0;
    for (qsizetype i = start; i < end;) {
        const qsizetype length = clusterLength(line.first(end), i);
        whole += advanceOf(line.sliced(i, length));
        if (!line[i].isSpace())
            visible = whole;
        i += length;
    }
    if (width > 0 && width + visible > limit) {
        cuts << start;
        width = 0;
    }
    return width + whole;
}

qreal RowCuts::cutRun(QStringView line, qsizetype start, qsizetype end, qreal width, QList<qsizetype>& cuts)
{
    if (width > 0) {
        cuts << start;
        width = 0;
    }
    for (qsizetype i = start; i < end;) {
        const qsizetype length = clusterLength(line.first(end), i);
        const qreal advance = advanceOf(line.sliced(i, length));
        if (width + advance > limit && width > 0) {
            cuts << i;
            width = 0;
        }
        width += advance;
        i += length;
    }
    return width;
}

qreal RowCuts::widthOf(QStringView text)
{
    qreal width = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = clusterLength(text, i);
        width += advanceOf(text.sliced(i, length));
        i += length;
    }
    return width;
}

qsizetype RowCuts::characterLength(QStringView text, qsizetype at)
{
    return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
}

char32_t RowCuts::characterAt(QStringView text, qsizetype at)
{
    return characterLength(text, at) == 2 ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
}

qsizetype RowCuts::clusterLength(QStringView text, qsizetype at)
{
    qsizetype end = at + characterLength(text, at);
    // No mark lies below U+0300, which spares most text the look-up.
    while (end < text.size() && text[end].unicode() >= 0x300 && QChar::isMark(characterAt(text, end)))
        end += characterLength(text, end);
    return end - at;
}

qreal RowCuts::advanceOf(QStringView cluster)
{
    const qsizetype first = characterLength(cluster, 0);
    if (cluster.size() > first) {
        const QString text = cluster.toString();
        auto known = clusterAdvances.constFind(text);
        if (known == clusterAdvances.cend())
            known = clusterAdvances.insert(text, metrics.horizontalAdvance(text));
        return *known;
    }
    const char32_t code = characterAt(cluster, 0);
    auto known = advances.constFind(code);
    if (known == advances.cend())
        known = advances.insert(code, metrics.horizontalAdvance(cluster.toString()));
    return *known;
}
