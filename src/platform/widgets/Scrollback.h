#pragma once

#include "platform/widgets/RowText.h"

#include <QString>

class QTextDocument;
class RowCuts;

// A text box's budget of lines (rows of a long line count one each) and
// characters: whole oldest lines go first, or the oldest characters of a
// line larger than what must go. 0 is no limit.
class Scrollback final {
public:
    explicit Scrollback(QTextDocument& document);

    void set(int lines, qsizetype characters);

    // A text about to be added at the start of a line, a line break after
    // it, cut to its newest part if it alone exceeds the budget (then
    // nothing the document held before stays either), in the rows it
    // stands in. Only rows that stay are cut.
    rowText::Rows within(const QString& text, RowCuts& rowCuts);

    // Drops the oldest text beyond the budget.
    void keep();

private:
    QTextDocument& document;
    int lines = 0;
    qsizetype characters = 0;
};
