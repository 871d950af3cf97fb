#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wire {

// The text of one connection's reads. A read that ends inside a UTF-8
// character is held whole until a later read completes it, so the character
// shows whole and on one line with the rest; expire() gives out what is
// held when no such read comes in time. A Windows-1252 text that merely
// ends in a byte like a UTF-8 lead byte is so still shown on one line.
// While text is held, each read decodes only its own bytes and the
// unfinished character before them; only held text that turns out not to be
// UTF-8 is decoded again, once, as Windows-1252.
class IncomingText final {
public:
    // How long a split character waits for the read that completes it.
    static constexpr qint64 HoldMs = 200;

    // The text of the reads held so far and this one, or nothing while the
    // last character is not complete. now stamps the read's arrival.
    std::optional<QString> take(const QByteArray& bytes, qint64 now = 0);

    bool holdsBytes() const;
    // When the oldest byte that is still held arrived.
    qint64 heldSince() const;
    // How long from now until the oldest held byte is due to be shown.
    qint64 holdLeft(qint64 now) const;

    // The held text whose time is up. When later reads completed the
    // characters the first one split, the complete text comes out and the
    // unfinished character that the last read began stays held, stamped
    // with that read; otherwise all that is held comes out, read as one.
    QString expire();

    // All held bytes as text, now; nothing stays held.
    QString flush();

private:
    void clear();

    QByteArray held;
    // The decoded text of held up to tailStart: always valid UTF-8.
    QString heldText;
    qsizetype tailStart = 0;
    qsizetype firstReadSize = 0;
    qint64 since = 0;
    qint64 tailSince = 0;
};

// How many bytes at the end start a UTF-8 sequence that is not complete yet.
qsizetype incompleteUtf8Tail(QByteArrayView bytes);

}  // namespace wire
