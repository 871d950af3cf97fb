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
    // Lines that need no cuts go in together, which is far quicker.
    const QStringView text(rows.text);
    qsizetype piece = 0;
    for (const qsizetype cut : rows.cuts) {
        insertLines(at, text.sliced(piece, cut - piece));
        at.insertBlock(rowFormat(true));
        piece = cut;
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
    // The raw text at once, block by block only where a block begins: far
    // quicker for a long line in many rows.
    const QTextBlock first = document.findBlock(from);
    QTextCursor range(first);
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    QString text = range.selectedText();
    QTextBlock block = first;
    // Rows share a format, and lines another: it is looked at once a run.
    int formatIndex = -1;
    bool row = false;
    QChar* kept = text.data();
    for (const QChar c : QStringView(text)) {
        if (c != QChar::ParagraphSeparator) {
            *kept++ = c;
            continue;
        }
        block = block.next();
        if (block.blockFormatIndex() != formatIndex) {
            formatIndex = block.blockFormatIndex();
            row = continuesPreviousRow(block);
        }
        if (!row)
            *kept++ = QLatin1Char('\n');
    }
    text.truncate(kept - text.constData());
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
