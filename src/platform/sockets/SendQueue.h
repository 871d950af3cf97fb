#pragma once

#include "platform/Event.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

// The texts handed to one connection, in order: first those the system
// holds until the peer acknowledges them, then those still waiting here
// because the system took no more. It frees what was sent as it goes, and
// it knows which texts the peer will not get whole when the connection
// fails or ends.
class SendQueue final {
public:
    // More than this waiting here means the peer has stopped reading: a peer
    // that reads never leaves that much behind. Enter is refused meanwhile.
    static constexpr qint64 Limit = 4 * 1024 * 1024;

    // Hands bytes to the system, as far as it takes them: what
    // streams::sendSome returns.
    using Send = std::function<qint64(const char* data, std::size_t size)>;
    // The bytes that carry a piece of text over the stream (a private
    // channel's records); empty once the channel can seal no more.
    using Seal = std::function<QByteArray(QByteArrayView plain)>;

    // Texts are sealed with seal as they go out, a piece at a time, so the
    // first bytes leave while the rest is still being sealed; without one
    // they go as they are.
    void sealWith(Seal seal);

    void push(const QByteArray& bytes, Event<void()> undelivered);

    // Bytes of the channel's own, already sealed: they go out ahead of any
    // text still to be sealed, as they were sealed before it.
    void pushAhead(const QByteArray& bytes);

    // What flush returns once it has sealed a few MiB, though the system
    // may take more: one turn of the loop never seals all of a long text,
    // and the caller flushes again from the loop.
    static constexpr int Paused = -1;

    // Sends what waits, in order, until the system takes no more. Returns 0
    // when everything is with the system, Paused, or the error code of the
    // send that stopped: one for which streams::wouldBlock holds when the
    // rest must wait for room, streams::protocolError when a text could not
    // be sealed.
    int flush(const Send& send);

    bool waiting() const;
    bool full() const;
    bool empty() const;

    // Forgets the texts the peer has acknowledged; unacknowledged is what the
    // system still holds unacknowledged of what it was given.
    void forgetAcknowledged(qint64 unacknowledged);

    // The give-back callbacks of the texts the peer will not get whole,
    // newest first: those not yet with the system, or also those the system
    // holds unacknowledged. The newest text is left out when its send fails
    // right now, since its caller keeps it.
    std::vector<Event<void()>> undelivered(bool evenHandedOver, bool exceptNewest);

    // Forgets every text, and the seal with them: the connection is over.
    void clear();

private:
    struct Outgoing {
        // Bytes for the stream, sent up to from.
        QByteArray unsent;
        qsizetype from = 0;
        // A text to be sealed, sealed up to sealedTo.
        QByteArray plain;
        qsizetype sealedTo = 0;
        // Where its last byte stands in the stream, once all of it is sealed.
        qint64 end = 0;
        Event<void()> undelivered;

        bool sealing() const { return sealedTo < plain.size(); }
        bool pending() const { return from < unsent.size() || sealing(); }
    };

    // Seals the next piece of next's text into its unsent bytes.
    bool sealMore(Outgoing& next);

    Seal seal;
    std::deque<Outgoing> texts;
    // Bytes made for the stream so far, sealed or as they came.
    qint64 streamed = 0;
    qint64 handedOver = 0;
    // Waiting here: bytes for the stream, and the texts still to be sealed.
    qint64 queued = 0;
};
