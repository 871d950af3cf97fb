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

std::optional<QString> IncomingText::take(const QByteArray& bytes, qint64 now)
{
    // Only the unfinished character and the new bytes need decoding: what
    // came before is valid UTF-8 and decoded already.
    const QByteArray fresh = held.isEmpty() ? bytes : held.sliced(tailStart) + bytes;
    // A NUL ends what the read shows, so nothing after it waits.
    const bool ended = fresh.contains('\0');
    const qsizetype tail = ended ? 0 : incompleteUtf8Tail(fresh);
    const std::optional<QString> decoded
        = ended || (tail == 0 && held.isEmpty()) ? std::nullopt : utf8Text(QByteArrayView(fresh).chopped(tail));
    if (!decoded) {
        const QByteArray read = held + bytes;
        clear();
        return receivedText(read);
    }
    if (tail == 0) {
        QString text = heldText + *decoded;
        clear();
        return text;
    }
    if (held.isEmpty()) {
        since = now;
        firstReadSize = bytes.size();
    }
    // The unfinished character began in this read, or goes on from before.
    if (tail <= bytes.size())
        tailSince = now;
    held += bytes;
    heldText += *decoded;
    tailStart = held.size() - tail;
    return std::nullopt;
}

bool IncomingText::holdsBytes() const
{
    return !held.isEmpty();
}

qint64 IncomingText::heldSince() const
{
    return since;
}

qint64 IncomingText::holdLeft(qint64 now) const
{
    return qMax<qint64>(0, HoldMs - (now - heldSince()));
}

QString IncomingText::expire()
{
    if (tailStart < firstReadSize)
        return flush();
    QString text = std::exchange(heldText, {});
    held.remove(0, tailStart);
    tailStart = 0;
    firstReadSize = held.size();
    since = tailSince;
    return text;
}

QString IncomingText::flush()
{
    const QByteArray read = std::exchange(held, {});
    clear();
    return receivedText(read);
}

void IncomingText::clear()
{
    held.clear();
    heldText.clear();
    tailStart = 0;
    firstReadSize = 0;
    since = 0;
    tailSince = 0;
}

}  // namespace wire
