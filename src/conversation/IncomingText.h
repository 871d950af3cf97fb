#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wire {

// The text of one connection's reads. A read that ends inside a UTF-8
// character is held whole until the next read completes it, so the
// character shows whole and on one line with the rest; flush() gives out
// what is held when no such read comes. A Windows-1252 text that merely
// ends in a byte like a UTF-8 lead byte is so still shown on one line.
class IncomingText final {
public:
    // The text of the reads held so far and this one, or nothing while
    // the last character is not complete.
    std::optional<QString> take(const QByteArray& bytes);

    bool holdsBytes() const;
    // The held bytes as text, now; nothing stays held.
    QString flush();

private:
    QByteArray held;
};

// How many bytes at the end start a UTF-8 sequence that is not complete yet.
qsizetype incompleteUtf8Tail(QByteArrayView bytes);

}  // namespace wire
