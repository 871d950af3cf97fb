#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wire {

// Turns the bytes of one read into the text the history shows. A NUL ends
// the text. Bytes that are valid UTF-8 are read as UTF-8; anything else as
// Windows-1252, the 8-bit code page of older peers, so no byte is dropped.
QString receivedText(const QByteArray& bytes);

// The bytes as text when they are valid UTF-8, all of them kept (a byte
// order mark too); nothing otherwise.
std::optional<QString> utf8Text(QByteArrayView bytes);

}  // namespace wire
