#pragma once

// The client end of a private channel on a blocking descriptor, for a
// thread of the benchmark: TLS 1.3 from the run's own context, then the
// code exchange of CodeExchange.h, then chat bytes in records. It stands
// where a raw peer stands beside a plain copy.

#include "BenchSupport.h"
#include "platform/sockets/CodeExchange.h"
#include "platform/sockets/TlsSession.h"

#include <QByteArray>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <memory>

namespace bench {

class PrivatePeer final {
public:
    // Connects to port on loopback; up() tells whether the channel came up.
    // Given a patience, no send or receive on it blocks longer.
    explicit PrivatePeer(quint16 port, std::chrono::milliseconds patience = {})
        : fd(connectTo(port))
        , ssl(SSL_new(TlsSession::context()))
    {
        if (fd >= 0 && patience.count() > 0) {
            setTimeout(fd, SO_RCVTIMEO, patience);
            setTimeout(fd, SO_SNDTIMEO, patience);
        }
        if (fd < 0 || !ssl || SSL_set_fd(ssl.get(), fd) != 1)
            return;
        // A copy takes up to 64 KiB that wait in one read and opens every
        // record in it; without read-ahead this peer would read each
        // record's header and body apart, two calls a record.
        SSL_set_read_ahead(ssl.get(), 1);
        SSL_set_default_read_buffer_len(ssl.get(), 64 * 1024);
        if (SSL_connect(ssl.get()) != 1)
            return;
        QByteArray own(CodeExchange::ValueSize, Qt::Uninitialized);
        RAND_bytes(reinterpret_cast<unsigned char*>(own.data()), static_cast<int>(own.size()));
        CodeExchange exchange(CodeExchange::Side::Client, own);
        if (!send(exchange.opening()))
            return;
        char piece[256];
        while (!exchange.done() && !exchange.failed()) {
            const int got = SSL_read(ssl.get(), piece, sizeof piece);
            if (got <= 0 || !send(exchange.take(QByteArrayView(piece, got))))
                return;
        }
        isUp = exchange.done();
    }
    ~PrivatePeer()
    {
        ssl.reset();
        if (fd >= 0)
            ::close(fd);
    }
    PrivatePeer(const PrivatePeer&) = delete;
    PrivatePeer& operator=(const PrivatePeer&) = delete;

    bool up() const { return isUp; }

    // A thread's first call into OpenSSL sets up its state there (its error
    // queue); a copy's thread did so long before its partner's line comes,
    // so a thread made for one read does it before it waits.
    static void prepareThread() { ERR_clear_error(); }

    // Seals the bytes and sends them whole; false once the stream failed.
    bool send(const QByteArray& plain)
    {
        return plain.isEmpty() || SSL_write(ssl.get(), plain.constData(), static_cast<int>(plain.size())) > 0;
    }

    // Opens records until count chat bytes are there or the stream ends;
    // how many came. kept, if given, gets the bytes.
    qsizetype receive(qsizetype count, QByteArray* kept = nullptr)
    {
        return receivePieces(count, kept, [this](char* into, qsizetype most) {
            return SSL_read(ssl.get(), into, static_cast<int>(most));
        });
    }

    // The chat bytes of one record or more, as they come; empty once the
    // stream ended or a timeout of the descriptor passed.
    QByteArray receiveSome()
    {
        char buffer[16 * 1024];
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

private:
    struct Free {
        void operator()(SSL* session) const { SSL_free(session); }
    };

    int fd = -1;
    std::unique_ptr<SSL, Free> ssl;
    bool isUp = false;
};

}  // namespace bench
