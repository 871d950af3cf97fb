#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The exchange inside a private channel, right after its TLS handshake,
// that gives both people the same six-digit code. The server picks its TLS
// key share after it has seen the client's, so a code taken from the
// channel alone could be ground by someone in the middle until both sides
// match. Here the client commits to its random value before it sees the
// server's, so each attempt in the middle has one chance in a million:
//
//   client -> server   SHA-256(nc)    32 bytes, the commitment
//   server -> client   ns             32 bytes
//   client -> server   nc             32 bytes, the reveal
//
// code = the first 4 bytes of HMAC-SHA256(key = the channel binding,
// message = nc || ns) read big-endian, modulo 10^6, as six digits with
// leading zeros. The channel binding is TLS's exporter "EXPORTER-Channel-
// Binding", 32 bytes, no context. Every message has its size; whatever
// comes too early, too much, or does not match ends the exchange as failed.
// Bytes, no sockets: the channel feeds it what it decrypts.
class CodeExchange final {
public:
    enum class Side { Client, Server };

    static constexpr qsizetype ValueSize = 32;

    // ownValue is this side's ValueSize random bytes: nc or ns.
    CodeExchange(Side side, QByteArray ownValue);

    // For the client once its handshake is done: the commitment to send.
    // Anything taken before it is a server value sent before the commitment.
    QByteArray opening();

    // Takes the decrypted bytes of one read and returns what to send in
    // answer. Bytes after the last message (the client's first chat text,
    // on the server) are kept for rest().
    QByteArray take(QByteArrayView bytes);

    bool done() const;
    bool failed() const;

    // The chat bytes that came after the exchange, once done.
    QByteArray rest() const;

    // The code, once done.
    QString code(QByteArrayView channelBinding) const;

private:
    enum class Step { Opening, AwaitValue, AwaitCommitment, AwaitReveal, Done, Failed };

    Side side = Side::Client;
    Step step = Step::Opening;
    QByteArray own;
    QByteArray commitment;
    QByteArray peerValue;
    QByteArray buffer;
};
