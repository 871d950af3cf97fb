#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct ssl_st;
struct ssl_ctx_st;

// One side of a TLS 1.3 session over two memory buffers, through OpenSSL:
// the socket classes carry its bytes on their own non-blocking stream, with
// their own bounds. Every session of a run uses the same Ed25519 key and
// self-signed certificate, made at the first session and valid for a day,
// kept in memory only. No session tickets and no resumption: each
// connection has a handshake of its own. No certificate is checked; the
// code the two people compare does that.
class TlsSession final {
public:
    explicit TlsSession(bool server);
    ~TlsSession();

    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Bytes that came from the peer, for the next handshake step or read.
    void receive(QByteArrayView bytes);

    // Goes on with the handshake as far as the bytes received allow: true
    // once it is done. A failure leaves the session broken.
    bool handshake();

    // The chat bytes of every whole record received; a record cut short
    // waits for its rest. Whatever no honest peer sends (a record too long,
    // a forged one, an alert, the end of the session) leaves the session
    // broken, and nothing more is read from it.
    QByteArray read();

    // Seals the bytes into records, for output().
    void write(QByteArrayView plain);

    // What the session has for the peer, taken out of it.
    QByteArray output();

    bool broken() const;

    // RFC 9266's channel binding: the exporter "EXPORTER-Channel-Binding",
    // 32 bytes, no context. Both ends of one session get the same bytes.
    QByteArray channelBinding() const;

    // The context every session of this run is made from, made at its first
    // use: for tests that speak TLS to a copy with OpenSSL directly.
    static ssl_ctx_st* context();

private:
    struct Free {
        void operator()(ssl_st* ssl) const;
    };

    // Moves what the session has for the peer into sealed.
    void takeOutput();

    std::unique_ptr<ssl_st, Free> ssl;
    QByteArray sealed;
    bool failed = false;
};
