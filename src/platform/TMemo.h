#pragma once

#include <QPlainTextEdit>

#include <functional>

// A multi-line plain-text box: wraps at its width, has no scroll bars, takes
// Enter as text and leaves Tab to move the focus.
class TMemo final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent);

    // Raised for a press of any mouse button inside the box.
    std::function<void()> OnMouseDown;

    // Puts the text and a line break at the end. A NUL ends what is put in;
    // CR LF, a lone LF and a lone CR each break the line.
    void addLine(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};
