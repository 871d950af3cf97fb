#include "platform/widgets/Scrollback.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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

QString Scrollback::within(QString text)
{
    qsizetype from = 0;
    if (lines > 0) {
        int counted = 0;
        for (qsizetype i = text.size() - 1; i >= 0 && from == 0; --i)
            if (text[i] == QLatin1Char('\n') && ++counted > lines)
                from = i + 1;
    }
    if (characters > 0)
        from = qMax(from, text.size() - characters + 1);
    if (from == 0)
        return text;
    if (text[from].isLowSurrogate())
        ++from;
    document.clear();
    return text.sliced(from);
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
