#pragma once

#include <QByteArray>
#include <QString>

namespace wire {

// Turns the bytes of one read into the text the history shows. A NUL ends
// the text. Bytes that are valid UTF-8 are read as UTF-8; anything else as
// Windows-1252, the 8-bit code page of older peers, so no byte is dropped.
QString receivedText(const QByteArray& bytes);

}  // namespace wire
