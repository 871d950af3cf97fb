#pragma once

// A peer of the tests' own that speaks the private channel as a copy does,
// over a raw socket (SupportSystem.h): the TLS handshake and the code
// exchange, then chat bytes sealed and opened. Nothing in it waits for the
// copy, so a copy in the same loop answers meanwhile. Once it is up, its
// socket may also be read on a thread of its own, and what was read opened
// afterwards.

#include "SupportSystem.h"
#include "platform/sockets/CodeExchange.h"
#include "platform/sockets/TlsSession.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <optional>
#include <utility>

namespace support {

class PrivatePeer final {
public:
    // The socket stays the caller's; server is the side this peer takes.
    PrivatePeer(qintptr socket, bool server)
        : fd(socket)
        , session(server)
        , exchange(server ? CodeExchange::Side::Server : CodeExchange::Side::Client, ownValue())
    {
    }

    // Goes on with the handshake and the exchange as far as what has
    // arrived allows; true once both are done. Call it until then.
    bool establish()
    {
        takeIn();
        if (!handshaken && session.handshake()) {
            handshaken = true;
            session.write(exchange.opening());
        }
        if (handshaken && !exchange.done()) {
            session.write(exchange.take(session.read()));
            if (exchange.done())
                text = exchange.rest();
        }
        sendOut();
        return exchange.done();
    }

    // The channel broke, the exchange failed, or the stream ended first.
    bool failed() const { return session.broken() || exchange.failed() || (ended && !exchange.done()); }

    // The six digits, once up.
    QString code() const { return exchange.code(session.channelBinding()); }

    // Seals the chat bytes and sends them, waiting for room.
    bool send(QByteArrayView plain)
    {
        session.write(plain);
        return sendOut();
    }

    // Adds the chat bytes of what has arrived without waiting; false once
    // the stream has ended, as support::takeArrived.
    bool takeArrived(QByteArray& plain)
    {
        takeIn();
        plain += std::exchange(text, {}) + session.read();
        sendOut();
        return !ended;
    }

    // The chat bytes of what was read from the socket elsewhere.
    QByteArray open(QByteArrayView sealed)
    {
        session.receive(sealed);
        return std::exchange(text, {}) + session.read();
    }

private:
    static QByteArray ownValue()
    {
        QByteArray value(CodeExchange::ValueSize, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(value.data()),
                                              CodeExchange::ValueSize / sizeof(quint32));
        return value;
    }

    void takeIn()
    {
        char piece[65536];
        for (int reads = 0; reads < 1024 && !ended; ++reads) {
            const std::optional<qint64> got = receiveArrived(fd, piece, sizeof piece);
            if (!got)
                return;
            ended = *got <= 0;
            session.receive(QByteArrayView(piece, qMax<qint64>(*got, 0)));
        }
    }

    bool sendOut()
    {
        const QByteArray sealed = session.output();
        return sealed.isEmpty() || sendRaw(fd, sealed) == sealed.size();
    }

    qintptr fd = -1;
    TlsSession session;
    CodeExchange exchange;
    bool handshaken = false;
    bool ended = false;
    QByteArray text;
};

}  // namespace support
