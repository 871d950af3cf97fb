#include "platform/sockets/PrivateChannel.h"

#include "platform/sockets/CodeExchange.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/SocketNotifier.h"
#include "platform/sockets/StreamSocket.h"
#include "platform/sockets/TlsSession.h"

#include <QTimer>

#include <openssl/rand.h>

namespace privateChannel {

namespace {

// Handshake messages are small; a read takes at most this much.
constexpr qsizetype HandshakeRead = 16 * 1024;
// A read notice that finds nothing to read rests this long.
constexpr int EmptyNoticeRestMs = 20;

QByteArray randomValue()
{
    QByteArray value(CodeExchange::ValueSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(value.data()), static_cast<int>(value.size())) != 1)
        throw ESocketError(QStringLiteral("The private channel could not be set up"));
    return value;
}

class Cipher final : public ChannelCipher {
public:
    Cipher(std::unique_ptr<TlsSession> up, QByteArray firstText, QString theCode)
        : session(std::move(up))
        , held(std::move(firstText))
        , shown(std::move(theCode))
    {
    }

    QByteArray seal(QByteArrayView plain) override
    {
        session->write(plain);
        return session->output();
    }

    QByteArray open(const QByteArray& received) override
    {
        session->receive(received);
        return std::exchange(held, {}) + session->read();
    }

    bool holdsText() const override { return !held.isEmpty(); }
    QByteArray answer() override { return session->output(); }
    bool broken() const override { return session->broken(); }
    QString code() const override { return shown; }

private:
    std::unique_ptr<TlsSession> session;
    QByteArray held;
    QString shown;
};

class Handshake final : public QObject {
public:
    Handshake(Descriptor stream, Side side, QObject* parent, Up whenUp, Failed whenFailed)
        : QObject(parent)
        , fd(std::move(stream))
        , client(side == Side::Client)
        , session(std::make_unique<TlsSession>(!client))
        , exchange(client ? CodeExchange::Side::Client : CodeExchange::Side::Server, randomValue())
        , up(std::move(whenUp))
        , failed(std::move(whenFailed))
    {
        readNotifier = notifiers::watch(fd.get(), QSocketNotifier::Read, this, [this] { readable(); });
        writeNotifier = notifiers::watch(fd.get(), QSocketNotifier::Write, this, [this] { flush(); });
        writeNotifier->setEnabled(false);
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this,
                [this] { handlerGuard::run([this] { fail(streams::timedOut()); }); });
        deadline.start(DeadlineMs);
        // The client speaks first; either side reports only from the loop.
        QTimer::singleShot(0, this, [this] { handlerGuard::run([this] { advance(); }); });
    }

private:
    void readable()
    {
        QByteArray bytes(HandshakeRead, Qt::Uninitialized);
        const qint64 got = streams::receive(fd.get(), bytes.data(), static_cast<std::size_t>(bytes.size()));
        if (got > 0) {
            received += got;
            if (received > MostBytesBeforeUp) {
                fail(streams::protocolError());
                return;
            }
            session->receive(QByteArrayView(bytes).first(static_cast<qsizetype>(got)));
            advance();
            return;
        }
        const int code = got < 0 ? streams::lastError() : streams::protocolError();
        if (streams::wouldBlock(code))
            notifiers::rest(readNotifier, EmptyNoticeRestMs);
        else
            fail(code);
    }

    void advance()
    {
        if (!fd.valid())
            return;
        const bool wasUp = tlsUp;
        tlsUp = tlsUp || session->handshake();
        QByteArray answer;
        if (tlsUp) {
            answer = exchange.take(session->read());
            // The commitment goes out only now, so that whatever came with
            // the end of the handshake counts as sent before it.
            if (client && !wasUp)
                answer += exchange.opening();
            session->write(answer);
        }
        if (session->broken() || exchange.failed()) {
            fail(streams::protocolError());
            return;
        }
        pending += session->output();
        flush();
    }

    void flush()
    {
        while (!pending.isEmpty()) {
            const qint64 sent
                = streams::sendSome(fd.get(), pending.constData(), static_cast<std::size_t>(pending.size()));
            if (sent < 0) {
                const int code = streams::lastError();
                if (streams::interrupted(code))
                    continue;
                if (!streams::wouldBlock(code)) {
                    fail(code);
                    return;
                }
                writeNotifier->setEnabled(true);
                return;
            }
            pending.remove(0, static_cast<qsizetype>(sent));
        }
        writeNotifier->setEnabled(false);
        if (exchange.done())
            finish();
    }

    void finish()
    {
        const QString code = exchange.code(session->channelBinding());
        if (code.isEmpty()) {
            fail(streams::protocolError());
            return;
        }
        stop();
        auto cipher = std::make_unique<Cipher>(std::move(session), exchange.rest(), code);
        up(std::move(fd), std::move(cipher));
    }

    void fail(int code)
    {
        if (!fd.valid())
            return;
        stop();
        // A peer that broke the rules hears no more: the close is a reset.
        streams::setResetOnClose(fd.get());
        fd.reset();
        failed(code);
    }

    void stop()
    {
        deadline.stop();
        notifiers::retire(readNotifier);
        notifiers::retire(writeNotifier);
    }

    Descriptor fd;
    bool client = false;
    std::unique_ptr<TlsSession> session;
    CodeExchange exchange;
    Up up;
    Failed failed;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    QTimer deadline;
    QByteArray pending;
    qint64 received = 0;
    bool tlsUp = false;
};

}  // namespace

QObject* start(Descriptor stream, Side side, QObject* parent, Up up, Failed failed)
{
    return new Handshake(std::move(stream), side, parent, std::move(up), std::move(failed));
}

}  // namespace privateChannel
