#pragma once

#include "platform/Event.h"
#include "platform/widgets/CopyFallback.h"
#include "platform/widgets/Scrollback.h"
#include "platform/widgets/UndoPolicy.h"

#include <QPlainTextEdit>
#include <QTextBlock>

class PagedPaste;
class RowCuts;

// The key code the key-down event gives for Enter, on the main keyboard or
// the keypad; other keys come with Qt's own codes.
inline constexpr int VK_RETURN = 13;
using TShiftState = Qt::KeyboardModifiers;

// A multi-line plain-text box: wraps at its width, has no scroll bars, takes
// Enter as text and leaves Tab to move the focus.
//
// Qt lays out a line again whenever it changes, in time that grows with its
// length, and wraps a stretch in which no line may break in time that grows
// with the square of its length, so a long line is laid out in rows of its
// own (RowCuts, RowText). The rows are for the eye only: text(), lastLine()
// and whatever is copied or dragged out of the box leave their breaks out.
//
// A paste of more than 256 Ki characters goes in piece by piece (PagedPaste);
// a key, a click, input-method text, another paste, or a line the program
// puts in first puts the rest in at once, so each of them finds the paste
// whole.
class TMemo final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent);

    // Raised for a press of any mouse button anywhere in the box, its frame
    // included, and for each press of a double or triple click.
    Event<void()> OnMouseDown;
    // Raised for a key before the box itself acts on it, so an Enter's line
    // break arrives after the handler has run. A handler that sets Key to 0
    // keeps the box from acting on the key at all.
    Event<void(int& Key, TShiftState Shift)> OnKeyDown;

    // Puts the text and a line break at the end. A NUL ends what is put in;
    // CR LF, a lone LF and a lone CR each break the line. The caret moves to
    // the end and the view scrolls to it.
    void addLine(const QString& text);

    // Puts the text and a line break at the start; the caret stays in the
    // text it was in.
    void insertLineAtStart(const QString& text);

    // The text after the last line break, however many rows it wraps into.
    // An empty last line does not count: after "abc" and a line break the
    // last line is "abc"; an empty box has the empty line.
    QString lastLine() const;
    // The last line of a text as lastLine() reads the box's.
    static QString lastLineOf(const QString& text);

    // The box's text as it was put in, its line breaks as '\n'.
    QString text() const;

    // Keeps at most this many lines (rows of a long line count one each)
    // and characters, dropping whole oldest lines, or the oldest characters
    // of a line larger than what must go. 0 is no limit. A line added that
    // alone exceeds it is cut into rows only where they stay.
    void setScrollback(int lines, qsizetype characters);

    // Removes all text, and what is left of a paste going in.
    void clear();

    // Turns undo and redo on (off at first). A paste that goes in piece by
    // piece, and a line put in by addLine() or insertLineAtStart(), are not
    // kept for undo, and the steps before them are dropped (UndoPolicy).
    void enableUndo();

    // The copy key (Ctrl+C) without a selection in this box copies the
    // other box's selection, if it has one.
    void setCopyFallback(TMemo* other);

    // Whether the block is a row of the line before it rather than a line.
    static bool continuesPreviousRow(const QTextBlock& block);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void pressed(const QMouseEvent& press);
    // Inserts text whose line breaks are '\n', long stretches cut into rows.
    void insertRows(QTextCursor& at, const QString& text);
    // Rows as wide as the box's text.
    RowCuts rowCutsOfWidth() const;

    CopyFallback copyFallback;
    Scrollback scrollback{*document()};
    UndoPolicy undo{*document()};
    PagedPaste* paged = nullptr;
};
