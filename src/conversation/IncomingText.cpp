#include "conversation/IncomingText.h"

#include "conversation/ReceivedText.h"

namespace wire {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length a lead byte announces, or 0 for a byte no sequence starts with.
int sequenceLength(unsigned char byte)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        return 2;
    if ((byte & 0xF0) == 0xE0)
        return 3;
    if (byte >= 0xF0 && byte <= 0xF4)
        return 4;
    return 0;
}

}  // namespace

qsizetype incompleteUtf8Tail(QByteArrayView bytes)
{
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (isContinuation(byte))
            continue;
        return sequenceLength(byte) > back ? back : 0;
    }
    return 0;
}

std::optional<QString> IncomingText::take(const QByteArray& bytes)
{
    QByteArray read = std::exchange(held, {}) + bytes;
    // A NUL ends what the read shows, so nothing after it waits.
    const qsizetype tail = read.contains('\0') ? 0 : incompleteUtf8Tail(read);
    if (tail > 0 && utf8Text(QByteArrayView(read).chopped(tail))) {
        held = std::move(read);
        return std::nullopt;
    }
    return receivedText(read);
}

bool IncomingText::holdsBytes() const
{
    return !held.isEmpty();
}

QString IncomingText::flush()
{
    return receivedText(std::exchange(held, {}));
}

}  // namespace wire
