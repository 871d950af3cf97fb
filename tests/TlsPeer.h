#pragma once

// A peer that speaks TLS 1.3 to a private copy with OpenSSL directly, over a
// loopback QTcpSocket, and can then break the code exchange as no copy does.
// Steps return false until the bytes they wait for have come, and may be
// called again once done: call them in QTRY_VERIFY.

#include "platform/sockets/TlsSession.h"

#include <QByteArray>
#include <QTcpSocket>

#include <openssl/ssl.h>

#include <memory>

class TlsPeer final {
public:
    TlsPeer(QTcpSocket* stream, bool server)
        : socket(stream)
        , ssl(SSL_new(TlsSession::context()))
    {
        SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        BIO_set_mem_eof_return(SSL_get_rbio(ssl.get()), -1);
        if (server)
            SSL_set_accept_state(ssl.get());
        else
            SSL_set_connect_state(ssl.get());
    }

    bool handshake()
    {
        pump();
        const bool done = SSL_do_handshake(ssl.get()) == 1;
        pump();
        return done;
    }

    // A server that sends chat bytes before it has the client's Finished
    // (TLS 1.3's 0.5-RTT data), so before it can have seen anything the
    // client sent inside the channel.
    bool writeBeforeTheClientFinished(const QByteArray& plain)
    {
        pump();
        char unused[16];
        std::size_t got = 0;
        if (!wroteEarly && SSL_read_early_data(ssl.get(), unused, sizeof unused, &got) == SSL_READ_EARLY_DATA_FINISH) {
            std::size_t written = 0;
            wroteEarly = SSL_write_early_data(ssl.get(), plain.constData(), plain.size(), &written) == 1;
            pump();
        }
        return wroteEarly;
    }

    void write(const QByteArray& plain)
    {
        SSL_write(ssl.get(), plain.constData(), static_cast<int>(plain.size()));
        pump();
    }

    // The chat bytes received so far.
    QByteArray read()
    {
        pump();
        char piece[4096];
        int got = 0;
        while ((got = SSL_read(ssl.get(), piece, sizeof piece)) > 0)
            received.append(piece, got);
        return received;
    }

    // Asks the other end to change its sending key, as TLS 1.3 lets either
    // end ask at any time; this end changes its own at once.
    void requestKeyUpdate()
    {
        SSL_key_update(ssl.get(), SSL_KEY_UPDATE_REQUESTED);
        SSL_do_handshake(ssl.get());
        pump();
    }

    // Bytes straight onto the stream, outside any record.
    void writeRaw(const QByteArray& bytes)
    {
        socket->write(bytes);
        socket->flush();
    }

private:
    struct Free {
        void operator()(SSL* session) const { SSL_free(session); }
    };

    void pump()
    {
        const QByteArray in = socket->readAll();
        if (!in.isEmpty())
            BIO_write(SSL_get_rbio(ssl.get()), in.constData(), static_cast<int>(in.size()));
        BIO* out = SSL_get_wbio(ssl.get());
        QByteArray pending(static_cast<qsizetype>(BIO_ctrl_pending(out)), Qt::Uninitialized);
        if (!pending.isEmpty() && BIO_read(out, pending.data(), static_cast<int>(pending.size())) > 0)
            writeRaw(pending);
    }

    QTcpSocket* socket = nullptr;
    std::unique_ptr<SSL, Free> ssl;
    QByteArray received;
    bool wroteEarly = false;
};
