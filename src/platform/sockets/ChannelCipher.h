#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The records of a private connection once it is up: what a socket's queue
// seals as it sends a text, and what the socket opens after each read. The
// queue's give-back and farewell count the sealed bytes, as they are what
// goes over the stream.
class ChannelCipher {
public:
    virtual ~ChannelCipher() = default;

    // The bytes that carry plain to the peer.
    virtual QByteArray seal(QByteArrayView plain) = 0;

    // The chat bytes of what arrived: every whole record, with any chat
    // that came along with the end of the code exchange. A record cut short
    // waits for its rest.
    virtual QByteArray open(const QByteArray& received) = 0;

    // Chat bytes are waiting to be opened without any read.
    virtual bool holdsText() const = 0;

    // What the channel itself must send after an open (its answer to the
    // peer's key update), taken out of it.
    virtual QByteArray answer() = 0;

    // The peer sent what no honest peer sends: the connection is broken.
    virtual bool broken() const = 0;

    // The six digits both people compare.
    virtual QString code() const = 0;
};
