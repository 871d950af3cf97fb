#include "platform/widgets/RowText.h"

#include "platform/widgets/RowCuts.h"

#include <QTextDocument>

namespace {

constexpr int ContinuesPreviousRow = QTextFormat::UserProperty + 1;

QTextBlockFormat rowFormat(bool continues)
{
    QTextBlockFormat format;
    if (continues)
        format.setProperty(ContinuesPreviousRow, true);
    return format;
}

// Inserts lines that need no cuts. A block made inside a row would take the
// row's mark, so the first line break there starts an unmarked block.
void insertLines(QTextCursor& at, QStringView text)
{
    if (rowText::continuesPreviousRow(at.block())) {
        const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
        if (lineBreak >= 0) {
            at.insertText(text.first(lineBreak).toString());
            at.insertBlock(rowFormat(false));
            text = text.sliced(lineBreak + 1);
        }
    }
    if (!text.isEmpty())
        at.insertText(text.toString());
}

}  // namespace

namespace rowText {

bool continuesPreviousRow(const QTextBlock& block)
{
    return block.blockFormat().boolProperty(ContinuesPreviousRow);
}

void insert(QTextCursor& at, const QString& text, RowCuts& rowCuts)
{
    at.beginEditBlock();
    // Lines that need no cuts go in together, which is far quicker.
    qsizetype uncut = 0;
    QString rowSoFar = at.block().text().first(at.positionInBlock());
    for (qsizetype lineStart = 0; lineStart < text.size();) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = QStringView(text).sliced(lineStart, lineEnd - lineStart);
        const QList<qsizetype> cuts = rowCuts.of(line, rowSoFar);
        if (!cuts.isEmpty()) {
            insertLines(at, QStringView(text).sliced(uncut, lineStart - uncut));
            qsizetype piece = 0;
            for (const qsizetype cut : cuts) {
                at.insertText(line.sliced(piece, cut - piece).toString());
                at.insertBlock(rowFormat(true));
                piece = cut;
            }
            at.insertText(line.sliced(piece).toString());
            uncut = lineEnd;
        }
        lineStart = lineEnd + 1;
        rowSoFar.clear();
    }
    insertLines(at, QStringView(text).sliced(uncut));
    at.endEditBlock();
}

QString between(const QTextDocument& document, int from, int to)
{
    QString text;
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        if (block.position() > from && !continuesPreviousRow(block))
            text += QLatin1Char('\n');
        const int start = qMax(from, block.position()) - block.position();
        const int end = qMin(to, block.position() + block.length() - 1) - block.position();
        if (end > start)
            text += QStringView(block.text()).sliced(start, end - start);
    }
    return text;
}

void startLine(QTextCursor& at)
{
    if (continuesPreviousRow(at.block()))
        at.setBlockFormat(rowFormat(false));
}

bool stepOverRowBreak(QTextCursor& at, bool backward)
{
    if (at.hasSelection())
        return false;
    if (backward && at.atBlockStart() && continuesPreviousRow(at.block()) && at.block().previous().length() > 1)
        return at.movePosition(QTextCursor::PreviousCharacter);
    if (!backward && at.atBlockEnd() && continuesPreviousRow(at.block().next()) && at.block().next().length() > 1)
        return at.movePosition(QTextCursor::NextCharacter);
    return false;
}

}  // namespace rowText
