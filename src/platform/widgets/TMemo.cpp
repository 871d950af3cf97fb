#include "platform/widgets/TMemo.h"

#include "platform/widgets/DefaultDisplay.h"
#include "platform/widgets/PagedPaste.h"
#include "platform/widgets/RowCuts.h"
#include "platform/widgets/RowText.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextCursor>

namespace {

// Longer pastes go in piece by piece: a mebi-character at once took 70 to
// 110 ms, a quarter of it 15 to 30 ms (bench/README.md).
constexpr qsizetype LongestPasteAtOnce = 256 * 1024;

// The same line breaks in all the ways text comes in.
QString withLineFeeds(QString text)
{
    // Looking for a CR alone is far quicker, and most text has none.
    if (!text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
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
    // Presses inside the frame land on the viewport, not on the box itself.
    viewport()->installEventFilter(this);
    paged = new PagedPaste(
        this,
        [this](QTextCursor& at, const QString& piece) {
            insertRows(at, piece);
            setTextCursor(at);
            ensureCursorVisible();
        },
        [this] { undo.release(); });
}

void TMemo::clear()
{
    paged->drop();
    QPlainTextEdit::clear();
    undo.release();
}

bool TMemo::continuesPreviousRow(const QTextBlock& block)
{
    return rowText::continuesPreviousRow(block);
}

void TMemo::enableUndo()
{
    undo.turnOn();
}

void TMemo::setCopyFallback(TMemo* other)
{
    copyFallback.setOther(other);
}

void TMemo::setScrollback(int lines, qsizetype characters)
{
    scrollback.set(lines, characters);
}

void TMemo::addLine(const QString& text)
{
    paged->finish();
    const qsizetype nul = text.indexOf(QChar::Null);
    RowCuts rowCuts = rowCutsOfWidth();
    const rowText::Rows rows = scrollback.within(withLineFeeds(nul < 0 ? text : text.first(nul)), rowCuts);

    // Set, not moved, to the end: moving starts by laying out the line the
    // cursor stands in, the oldest.
    QTextCursor end(document());
    end.setPosition(document()->characterCount() - 1);
    end.beginEditBlock();
    // Text typed into the box without a line break keeps its own line.
    if (!end.atBlockStart())
        rowText::breakLine(end);
    rowText::insert(end, rows);
    rowText::breakLine(end);
    end.endEditBlock();
    undo.dropSteps();
    scrollback.keep();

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
    undo.dropSteps();
}

void TMemo::insertRows(QTextCursor& at, const QString& text)
{
    RowCuts rowCuts = rowCutsOfWidth();
    rowText::insert(at, text, rowCuts);
}

RowCuts TMemo::rowCutsOfWidth() const
{
    return RowCuts(font(), contentsRect().width() - 2 * document()->documentMargin() - cursorWidth());
}

QString TMemo::text() const
{
    return rowText::between(*document(), 0, document()->characterCount() - 1);
}

QString TMemo::lastLine() const
{
    return lastLineOf(text());
}

QString TMemo::lastLineOf(const QString& text)
{
    const qsizetype end = text.endsWith(QLatin1Char('\n')) ? text.size() - 1 : text.size();
    const qsizetype start = QStringView(text).first(end).lastIndexOf(QLatin1Char('\n')) + 1;
    // A text of one line is its own last line, and is not copied.
    return start == 0 && end == text.size() ? text : text.sliced(start, end - start);
}

QMimeData* TMemo::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(rowText::between(*document(), selection.selectionStart(), selection.selectionEnd()));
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
        undo.holdOff();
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
    if (copyFallback.copies(*e, *this)) {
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
        rowText::startLine(at);
        return;
    }
    // Where a row ends, Backspace and Delete take the character beyond the
    // row's end, as they do where a line wraps.
    const bool backspace = e->key() == Qt::Key_Backspace;
    QTextCursor at = textCursor();
    if ((backspace || e->key() == Qt::Key_Delete) && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        && rowText::stepOverRowBreak(at, backspace))
        setTextCursor(at);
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
