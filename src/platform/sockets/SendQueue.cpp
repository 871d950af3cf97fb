#include "platform/sockets/SendQueue.h"

#include "platform/sockets/StreamSocket.h"

#include <algorithm>
#include <limits>

namespace {

// A long text is sealed this much at a time, a whole number of records,
// and at most SealedPerFlush in one flush: a few milliseconds.
constexpr qsizetype SealPiece = 256 * 1024;
constexpr qsizetype SealedPerFlush = 16 * SealPiece;
// The end of a text not yet sealed whole, beyond any acknowledgement.
constexpr qint64 NotYetKnown = std::numeric_limits<qint64>::max();

}  // namespace

void SendQueue::sealWith(Seal sealing)
{
    seal = std::move(sealing);
}

void SendQueue::push(const QByteArray& bytes, Event<void()> undelivered)
{
    queued += bytes.size();
    if (seal) {
        texts.push_back({{}, 0, bytes, 0, NotYetKnown, std::move(undelivered)});
        return;
    }
    streamed += bytes.size();
    texts.push_back({bytes, 0, {}, 0, streamed, std::move(undelivered)});
}

void SendQueue::pushAhead(const QByteArray& bytes)
{
    queued += bytes.size();
    streamed += bytes.size();
    // Only the first text still being sealed can be sealed in part; the
    // bytes join what of it is sealed already.
    const auto sealing = std::find_if(texts.begin(), texts.end(), [](const Outgoing& text) { return text.sealing(); });
    if (sealing == texts.end()) {
        texts.push_back({bytes, 0, {}, 0, streamed, {}});
        return;
    }
    sealing->unsent = sealing->unsent.sliced(sealing->from) + bytes;
    sealing->from = 0;
}

bool SendQueue::sealMore(Outgoing& next)
{
    const qsizetype piece = qMin(SealPiece, next.plain.size() - next.sealedTo);
    QByteArray sealed = seal(QByteArrayView(next.plain).sliced(next.sealedTo, piece));
    if (sealed.isEmpty())
        return false;
    next.sealedTo += piece;
    queued += sealed.size() - piece;
    streamed += sealed.size();
    next.unsent = std::move(sealed);
    next.from = 0;
    if (!next.sealing()) {
        next.end = streamed;
        next.plain = QByteArray();
        next.sealedTo = 0;
    }
    return true;
}

int SendQueue::flush(const Send& send)
{
    qsizetype sealed = 0;
    for (Outgoing& next : texts) {
        while (next.pending()) {
            if (next.from == next.unsent.size()) {
                if (sealed >= SealedPerFlush)
                    return Paused;
                sealed += SealPiece;
                if (!sealMore(next))
                    return streams::protocolError();
                continue;
            }
            const qint64 sent
                = send(next.unsent.constData() + next.from, static_cast<std::size_t>(next.unsent.size() - next.from));
            if (sent >= 0) {
                next.from += sent;
                handedOver += sent;
                queued -= sent;
                continue;
            }
            const int code = streams::lastError();
            if (!streams::interrupted(code))
                return code;
        }
        // The system holds all of it now; only the record waits for the
        // peer's acknowledgement.
        next.unsent = QByteArray();
        next.from = 0;
    }
    return 0;
}

bool SendQueue::waiting() const
{
    return queued > 0;
}

bool SendQueue::full() const
{
    return queued > Limit;
}

bool SendQueue::empty() const
{
    return texts.empty();
}

void SendQueue::forgetAcknowledged(qint64 unacknowledged)
{
    const qint64 acknowledged = handedOver - unacknowledged;
    while (!texts.empty() && texts.front().end <= acknowledged)
        texts.pop_front();
}

std::vector<Event<void()>> SendQueue::undelivered(bool evenHandedOver, bool exceptNewest)
{
    std::vector<Event<void()>> lost;
    const auto newest = texts.rbegin() + (exceptNewest && !texts.empty() ? 1 : 0);
    for (auto it = newest; it != texts.rend(); ++it)
        if (it->undelivered && (evenHandedOver || it->pending()))
            lost.push_back(std::move(it->undelivered));
    return lost;
}

void SendQueue::clear()
{
    // The channel's keys go with the connection.
    seal = {};
    texts.clear();
    streamed = 0;
    handedOver = 0;
    queued = 0;
}
