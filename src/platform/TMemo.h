#pragma once

#include <QPlainTextEdit>

#include <functional>

// The key code the key-down event gives for Enter, on the main keyboard or
// the keypad; other keys come with Qt's own codes.
inline constexpr int VK_RETURN = 13;
using TShiftState = Qt::KeyboardModifiers;

// A multi-line plain-text box: wraps at its width, has no scroll bars, takes
// Enter as text and leaves Tab to move the focus.
class TMemo final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent);

    // Raised for a press of any mouse button inside the box.
    std::function<void()> OnMouseDown;
    // Raised for a key before the box itself acts on it, so an Enter's line
    // break arrives after the handler has run. A handler that sets Key to 0
    // keeps the box from acting on the key at all.
    std::function<void(int& Key, TShiftState Shift)> OnKeyDown;

    // Puts the text and a line break at the end. A NUL ends what is put in;
    // CR LF, a lone LF and a lone CR each break the line, and so does every
    // 1024th character of a stretch in which the line could not break.
    // The caret moves to the end and the view scrolls to it.
    void addLine(const QString& text);

    // Puts the text and a line break at the start; the caret stays in the
    // text it was in.
    void insertLineAtStart(const QString& text);

    // The text after the last line break, however many rows it wraps into.
    // An empty last line does not count: after "abc" and a line break the
    // last line is "abc"; an empty box has the empty line.
    QString lastLine() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
};
