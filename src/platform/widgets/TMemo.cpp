#include "platform/widgets/TMemo.h"

#include "platform/widgets/DefaultDisplay.h"
#include "platform/widgets/PagedPaste.h"
#include "platform/widgets/RowCuts.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextCursor>

namespace {

constexpr int ContinuesPreviousRow = QTextFormat::UserProperty + 1;

// Longer pastes go in piece by piece: a mebi-character at once took 70 to
// 110 ms, a quarter of it 15 to 30 ms (bench/README.md).
constexpr qsizetype LongestPasteAtOnce = 256 * 1024;

QTextBlockFormat rowFormat(bool continues)
{
    QTextBlockFormat format;
    if (continues)
        format.setProperty(ContinuesPreviousRow, true);
    return format;
}

// The same line breaks in all the ways text comes in.
QString withLineFeeds(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Inserts lines that need no cuts. A block made inside a row would take the
// row's mark, so the first line break there starts an unmarked block.
void insertLines(QTextCursor& at, QStringView text)
{
    if (TMemo::continuesPreviousRow(at.block())) {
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

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
    // Presses inside the frame land on the viewport, not on the box itself.
    viewport()->installEventFilter(this);
    paged = new PagedPaste(
        this,
        [this](QTextCursor& at, const QString& piece) {
            insertRows(at, piece);
            setTextCursor(at);
            ensureCursorVisible();
        },
        [this] { setUndoRedoEnabled(undo); });
}

void TMemo::clear()
{
    paged->drop();
    QPlainTextEdit::clear();
    setUndoRedoEnabled(undo);
}

bool TMemo::continuesPreviousRow(const QTextBlock& block)
{
    return block.blockFormat().boolProperty(ContinuesPreviousRow);
}

void TMemo::enableUndo()
{
    undo = true;
    setUndoRedoEnabled(!paged->pending());
}

void TMemo::setCopyFallback(TMemo* other)
{
    copyFallback = other;
}

void TMemo::setScrollback(int lines, qsizetype characters)
{
    scrollbackLines = lines;
    scrollbackCharacters = characters;
    keepScrollback();
}

void TMemo::addLine(const QString& text)
{
    paged->finish();
    const qsizetype nul = text.indexOf(QChar::Null);
    QString line = withinScrollback(withLineFeeds(nul < 0 ? text : text.first(nul)) + QLatin1Char('\n'));

    // Set, not moved, to the end: moving starts by laying out the line the
    // cursor stands in, the oldest.
    QTextCursor end(document());
    end.setPosition(document()->characterCount() - 1);
    // Text typed into the box without a line break keeps its own line.
    if (!end.atBlockStart())
        line.prepend(QLatin1Char('\n'));
    insertRows(end, line);
    keepScrollback();
    // As in any text box, the caret follows what was put in and the view
    // scrolls to it, so the newest line is in sight.
    setTextCursor(end);
    ensureCursorVisible();
}

void TMemo::insertLineAtStart(const QString& text)
{
    paged->finish();
    QTextCursor start(document());
    insertRows(start, withLineFeeds(text) + QLatin1Char('\n'));
}

// A text with more lines or characters than the box keeps: only its newest
// part, and nothing of what the box held before.
QString TMemo::withinScrollback(QString text)
{
    qsizetype from = 0;
    if (scrollbackLines > 0) {
        int lines = 0;
        for (qsizetype i = text.size() - 1; i >= 0 && from == 0; --i)
            if (text[i] == QLatin1Char('\n') && ++lines > scrollbackLines)
                from = i + 1;
    }
    if (scrollbackCharacters > 0)
        from = qMax(from, text.size() - scrollbackCharacters + 1);
    if (from == 0)
        return text;
    if (text[from].isLowSurrogate())
        ++from;
    document()->clear();
    return text.sliced(from);
}

void TMemo::keepScrollback()
{
    qsizetype cut = 0;
    if (const int lines = document()->blockCount() - scrollbackLines; scrollbackLines > 0 && lines > 0)
        cut = document()->findBlockByNumber(lines).position();
    const qsizetype excess = document()->characterCount() - scrollbackCharacters;
    if (scrollbackCharacters > 0 && excess > cut) {
        const QTextBlock cutBlock = document()->findBlock(static_cast<int>(excess));
        cut = cutBlock.position();
        if (cut < excess) {
            // Whole lines go, unless that would take much more than must go.
            const qsizetype blockEnd = cutBlock.position() + cutBlock.length();
            cut = cutBlock.next().isValid() && blockEnd - excess <= scrollbackCharacters / 16 ? blockEnd : excess;
            if (document()->characterAt(static_cast<int>(cut)).isLowSurrogate())
                ++cut;
        }
    }
    if (cut == 0)
        return;
    // As an edit of its own: after a plain removal the cursor would lay out
    // the oldest line left, and one edit with the newest line would lay out
    // again the lines in sight. (Qt's own limit on blocks lays out every
    // block it drops.)
    QTextCursor oldest(document());
    oldest.beginEditBlock();
    oldest.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
    oldest.endEditBlock();
}

void TMemo::insertRows(QTextCursor& at, const QString& text)
{
    RowCuts rowCuts(font(), contentsRect().width() - 2 * document()->documentMargin() - cursorWidth());
    at.beginEditBlock();
    // Lines that need no cuts go in together, which is far quicker.
    qsizetype uncut = 0;
    bool rowStart = at.atBlockStart();
    for (qsizetype lineStart = 0; lineStart < text.size();) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = QStringView(text).sliced(lineStart, lineEnd - lineStart);
        const QList<qsizetype> cuts = rowCuts.of(line, rowStart);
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
        rowStart = true;
    }
    insertLines(at, QStringView(text).sliced(uncut));
    at.endEditBlock();
}

QString TMemo::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

QString TMemo::textBetween(int from, int to) const
{
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !continuesPreviousRow(block))
            text += QLatin1Char('\n');
        const int start = qMax(from, block.position()) - block.position();
        const int end = qMin(to, block.position() + block.length() - 1) - block.position();
        if (end > start)
            text += QStringView(block.text()).sliced(start, end - start);
    }
    return text;
}

QString TMemo::lastLine() const
{
    return lastLineOf(text());
}

QString TMemo::lastLineOf(QStringView text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.sliced(text.lastIndexOf(QLatin1Char('\n')) + 1).toString();
}

QMimeData* TMemo::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(textBetween(selection.selectionStart(), selection.selectionEnd()));
    return data;
}

// Pasting, dropping and the middle button all come here. Qt 6.4 crashes on
// an empty clipboard or selection, which has nothing to insert anyway.
void TMemo::insertFromMimeData(const QMimeData* source)
{
    if (!source || source->formats().isEmpty())
        return;
    paged->finish();
    if (!source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = withLineFeeds(source->text());
    QTextCursor at = textCursor();
    if (text.size() > LongestPasteAtOnce) {
        // Its pieces would be undone one by one.
        setUndoRedoEnabled(false);
        at.removeSelectedText();
        paged->start(at, text);
        return;
    }
    at.beginEditBlock();
    at.removeSelectedText();
    insertRows(at, text);
    at.endEditBlock();
    setTextCursor(at);
    ensureCursorVisible();
}

void TMemo::inputMethodEvent(QInputMethodEvent* e)
{
    paged->finish();
    QPlainTextEdit::inputMethodEvent(e);
}

void TMemo::keyPressEvent(QKeyEvent* e)
{
    paged->finish();
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    int key = enter ? VK_RETURN : e->key();
    if (OnKeyDown)
        defaultDisplay::guard([this, &key, shift = e->modifiers()] { OnKeyDown(key, shift); });
    // A handler that set the key to 0 has taken it: the box does not act on it.
    if (key == 0) {
        e->accept();
        return;
    }
    if (copyFallback && e->matches(QKeySequence::Copy) && !textCursor().hasSelection()) {
        copyFallback->copy();
        e->accept();
        return;
    }
    if (enter) {
        // Enter with any shift state breaks the line the same way; Qt would
        // make Shift+Enter a soft break inside the line.
        QKeyEvent plain(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QPlainTextEdit::keyPressEvent(&plain);
        e->setAccepted(plain.isAccepted());
        // A line broken inside a row starts a line, not a row.
        QTextCursor at = textCursor();
        if (continuesPreviousRow(at.block()))
            at.setBlockFormat(rowFormat(false));
        return;
    }
    // Where a row ends, Backspace and Delete take the character beyond the
    // row's end, as they do where a line wraps.
    QTextCursor at = textCursor();
    if (!at.hasSelection() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        if (e->key() == Qt::Key_Backspace && at.atBlockStart() && continuesPreviousRow(at.block())
            && at.block().previous().length() > 1) {
            at.movePosition(QTextCursor::PreviousCharacter);
            setTextCursor(at);
        } else if (e->key() == Qt::Key_Delete && at.atBlockEnd() && continuesPreviousRow(at.block().next())
                   && at.block().next().length() > 1) {
            at.movePosition(QTextCursor::NextCharacter);
            setTextCursor(at);
        }
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TMemo::pressed(const QMouseEvent& press)
{
    paged->finish();
    if (!OnMouseDown)
        return;
    defaultDisplay::guard(OnMouseDown);
    // A handler that sent the focus elsewhere wants the box's text left
    // alone: a press on its selection starts no drag that would move it.
    if (!hasFocus() && press.button() == Qt::LeftButton && textCursor().hasSelection()) {
        QTextCursor caret = textCursor();
        caret.clearSelection();
        setTextCursor(caret);
    }
}

// Presses on the frame come to the box itself; so do those the viewport
// passed on, which it has seen already.
bool TMemo::event(QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
        const auto& press = static_cast<const QMouseEvent&>(*e);
        if (!viewport()->geometry().contains(press.position().toPoint()))
            pressed(press);
    }
    return QPlainTextEdit::event(e);
}

bool TMemo::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == viewport()) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            pressed(static_cast<const QMouseEvent&>(*e));
            break;
        case QEvent::MouseButtonRelease:
            // The middle button pastes only into the box that has the focus.
            if (static_cast<const QMouseEvent*>(e)->button() == Qt::MiddleButton && !hasFocus())
                return true;
            break;
        default:
            break;
        }
    }
    return QPlainTextEdit::eventFilter(watched, e);
}
