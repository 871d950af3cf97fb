#include "platform/widgets/Scrollback.h"

#include "platform/widgets/RowCuts.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

Scrollback::Scrollback(QTextDocument& kept)
    : document(kept)
{
}

void Scrollback::set(int lineBudget, qsizetype characterBudget)
{
    lines = lineBudget;
    characters = characterBudget;
    keep();
}

rowText::Rows Scrollback::within(const QString& text, RowCuts& rowCuts)
{
    // The document counts one character more than its text.
    qsizetype from = characters > 0 ? qBound<qsizetype>(0, text.size() + 2 - characters, text.size()) : 0;
    if (from < text.size() && text[from].isLowSurrogate())
        ++from;
    QList<qsizetype> cuts;
    if (lines == 0) {
        for (const qsizetype cut : rowCuts.ofLines(QStringView(text).sliced(from), {}))
            cuts << from + cut;
    } else {
        // From the newest line back until its lines and rows fill the
        // budget; the line break after the text leaves an empty line.
        int blocks = 1;
        for (qsizetype lineEnd = text.size();;) {
            if (blocks == lines) {
                from = qMin(lineEnd + 1, text.size());
                break;
            }
            const RowCuts::Tail tail = rowCuts.ofNewest(QStringView(text).sliced(from, lineEnd - from), lines - blocks);
            blocks += 1 + static_cast<int>(tail.cuts.size());
            for (auto cut = tail.cuts.crbegin(); cut != tail.cuts.crend(); ++cut)
                cuts << from + *cut;
            const qsizetype lineStart = from + tail.from;
            if (lineStart == from || text[lineStart - 1] != QLatin1Char('\n')) {
                from = lineStart;
                break;
            }
            lineEnd = lineStart - 1;
        }
        std::reverse(cuts.begin(), cuts.end());
    }
    if (from == 0)
        return {text, cuts};
    document.clear();
    for (qsizetype& cut : cuts)
        cut -= from;
    return {text.sliced(from), cuts};
}

void Scrollback::keep()
{
    qsizetype cut = 0;
    if (const int excessLines = document.blockCount() - lines; lines > 0 && excessLines > 0)
        cut = document.findBlockByNumber(excessLines).position();
    const qsizetype excess = document.characterCount() - characters;
    if (characters > 0 && excess > cut) {
        const QTextBlock cutBlock = document.findBlock(static_cast<int>(excess));
        cut = cutBlock.position();
        if (cut < excess) {
            // Whole lines go, unless that would take much more than must go.
            const qsizetype blockEnd = cutBlock.position() + cutBlock.length();
            cut = cutBlock.next().isValid() && blockEnd - excess <= characters / 16 ? blockEnd : excess;
            if (document.characterAt(static_cast<int>(cut)).isLowSurrogate())
                ++cut;
        }
    }
    if (cut == 0)
        return;
    // As an edit of its own: after a plain removal the cursor would lay out
    // the oldest line left, and one edit with the newest line would lay out
    // again the lines in sight. (Qt's own limit on blocks lays out every
    // block it drops.)
    QTextCursor oldest(&document);
    oldest.beginEditBlock();
    oldest.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
    oldest.endEditBlock();
}
