#include "platform/widgets/RowText.h"

#include "platform/widgets/RowCuts.h"

#include <QTextDocument>

#include <algorithm>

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
            rowText::breakLine(at);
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
    insert(at, {text, rowCuts.ofLines(text, at.block().text().first(at.positionInBlock()))});
}

void insert(QTextCursor& at, const Rows& rows)
{
    at.beginEditBlock();
    const QStringView text(rows.text);
    const QList<qsizetype>& cuts = rows.cuts;
    qsizetype piece = 0;
    for (qsizetype i = 0; i < cuts.size();) {
        // Lines that need no cuts go in together, which is far quicker; so
        // do the rows after a line's first, since a block made in a row
        // takes its mark.
        insertLines(at, text.sliced(piece, cuts[i] - piece));
        at.insertBlock(rowFormat(true));
        QString rowsOfTheLine;
        for (piece = cuts[i++]; i < cuts.size() && !text.sliced(piece, cuts[i] - piece).contains(QLatin1Char('\n'));
             piece = cuts[i++]) {
            rowsOfTheLine += text.sliced(piece, cuts[i] - piece);
            rowsOfTheLine += QChar::ParagraphSeparator;
        }
        at.insertText(rowsOfTheLine);
    }
    insertLines(at, text.sliced(piece));
    at.endEditBlock();
}

void breakLine(QTextCursor& at)
{
    at.insertBlock(rowFormat(false));
}

QString between(const QTextDocument& document, int from, int to)
{
    if (to <= from)
        return {};
    // The raw text at once, its positions those of the document, and block
    // by block only where a block begins: far quicker for a long line in
    // many rows than each block's text or a cursor's selection.
    QString text = document.toRawText();
    QTextBlock block = document.findBlock(from);
    // Rows share a format, and lines another: it is looked at once a run.
    int formatIndex = -1;
    bool row = false;
    QChar* data = text.data();
    qsizetype kept = 0;
    for (qsizetype at = from;;) {
        qsizetype blockEnd = text.indexOf(QChar::ParagraphSeparator, at);
        if (blockEnd < 0 || blockEnd > to)
            blockEnd = to;
        std::copy(data + at, data + blockEnd, data + kept);
        kept += blockEnd - at;
        if (blockEnd == to)
            break;
        block = block.next();
        if (block.blockFormatIndex() != formatIndex) {
            formatIndex = block.blockFormatIndex();
            row = continuesPreviousRow(block);
        }
        if (!row)
            data[kept++] = QLatin1Char('\n');
        at = blockEnd + 1;
    }
    text.truncate(kept);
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
