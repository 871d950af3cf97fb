#pragma once

class QKeyEvent;
class QPlainTextEdit;

// The copy key (Ctrl+C) in a text box without a selection copies another
// box's selection instead, if it has one.
class CopyFallback final {
public:
    void setOther(QPlainTextEdit* box);

    // Whether the key was the copy key and the other box copied for it.
    bool copies(const QKeyEvent& key, const QPlainTextEdit& box) const;

private:
    QPlainTextEdit* other = nullptr;
};
