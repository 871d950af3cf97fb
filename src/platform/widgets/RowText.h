#pragma once

#include <QString>
#include <QTextBlock>
#include <QTextCursor>

class QTextDocument;
class RowCuts;

// A text box's document in which a long line may stand in rows of its own:
// each row after the first is a block marked as continuing the one before.
// The rows are for the eye only; reading the text back leaves their breaks
// out.
namespace rowText {

// Whether the block is a row of the line before it rather than a line.
bool continuesPreviousRow(const QTextBlock& block);

// A text whose line breaks are '\n', and the offsets in it before which a
// row of a long line begins.
struct Rows {
    QString text;
    QList<qsizetype> cuts;
};

// Inserts text whose line breaks are '\n' at the cursor, which ends after
// it, the long lines in the rows the cuts give.
void insert(QTextCursor& at, const QString& text, RowCuts& cuts);
// Inserts text already cut into rows.
void insert(QTextCursor& at, const Rows& rows);

// Breaks the line at the cursor; the new line is no row, even where the
// cursor stands in one.
void breakLine(QTextCursor& at);

// The text between two positions, its line breaks as '\n'.
QString between(const QTextDocument& document, int from, int to);

// Makes the cursor's block a line of its own, as after a line break typed
// inside a row.
void startLine(QTextCursor& at);

// Where a row ends, moves the cursor over the row's break, so that
// Backspace (backward) or Delete takes the character beyond it, as it does
// where a line wraps. Whether it moved.
bool stepOverRowBreak(QTextCursor& at, bool backward);

}  // namespace rowText
