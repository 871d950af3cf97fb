#include "platform/sockets/TCustomWinSocket.h"

#include "platform/sockets/ESocketError.h"
#include "platform/sockets/Farewell.h"
#include "platform/sockets/GiveBack.h"
#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/SocketNotifier.h"
#include "platform/sockets/StreamSocket.h"

#include <QScopedValueRollback>

namespace {

// One read takes at most this much, so a flood comes in turn by turn of
// the event loop and each turn's line lays out quickly.
constexpr qsizetype LargestRead = 64 * 1024;
// A notice for which the system counts nothing still reads, up to this
// much: the read tells the stream's end or error, or takes what the count
// missed, so no notice passes without progress.
constexpr qsizetype UncountedRead = 4 * 1024;
// A read notice that finds nothing to read rests this long.
constexpr int EmptyNoticeRestMs = 20;
// A peer that vanishes (a pulled cable, a suspended machine) from an idle
// connection is noticed within about a minute: probes after 20 s of
// silence, every 5 s, and the connection is given up after five unanswered.
// With text on its way, the silence watch notices it instead.
constexpr int KeepAliveIdleS = 20;
constexpr int KeepAliveIntervalS = 5;
constexpr int KeepAliveProbes = 5;

}  // namespace

TCustomWinSocket::TCustomWinSocket(QObject* parent)
    : QObject(parent)
{
    heldTextTimer.setSingleShot(true);
    connect(&heldTextTimer, &QTimer::timeout, this, [this] { handlerGuard::run([this] { heldTextDue(); }); });
    sealingPaused.setSingleShot(true);
    connect(&sealingPaused, &QTimer::timeout, this, [this] {
        handlerGuard::run([this] {
            if (connected())
                flush();
        });
    });
}

TCustomWinSocket::~TCustomWinSocket()
{
    release();
}

bool TCustomWinSocket::connected() const
{
    return fd.valid();
}

bool TCustomWinSocket::isPrivate() const
{
    return !code.isEmpty();
}

QString TCustomWinSocket::privateCode() const
{
    return code;
}

void TCustomWinSocket::adopt(Descriptor descriptor, std::unique_ptr<ChannelCipher> channel)
{
    fd = std::move(descriptor);
    cipher = std::move(channel);
    code = cipher ? cipher->code() : QString();
    // The queue seals as it sends, and goes on doing so in a farewell, when
    // this socket has let go of the channel.
    if (cipher)
        outgoing.sealWith([channel = cipher](QByteArrayView plain) { return channel->seal(plain); });
    // Each message is one send: it goes out at once.
    streams::setUpConnection(fd.get(), KeepAliveIdleS, KeepAliveIntervalS, KeepAliveProbes);
    silence.watch(fd.get(), [this] { streamEnded(streams::timedOut()); });
    clock.start();
    readNotifier = notifiers::watch(fd.get(), QSocketNotifier::Read, this, [this] { readable(); });
    writeNotifier = notifiers::watch(fd.get(), QSocketNotifier::Write, this, [this] { flush(); });
    writeNotifier->setEnabled(false);
    // Chat that came with the end of the code exchange shows as a read does,
    // once the connection has been reported.
    if (cipher && cipher->holdsText())
        QTimer::singleShot(0, this, [this] {
            handlerGuard::run([this] {
                if (connected() && !announced && !readingEnded)
                    takeOpened({});
            });
        });
}

SendOutcome TCustomWinSocket::sendText(const QByteArray& bytes, QObject* owner, std::function<void()> undelivered)
{
    if (!connected() || bytes.isEmpty())
        return SendOutcome::Sent;
    // A channel the peer broke seals nothing more: the send fails.
    if (cipher && cipher->broken()) {
        reportError(TErrorEvent::eeSend, streams::protocolError());
        return SendOutcome::FailedAndTold;
    }
    outgoing.forgetAcknowledged(streams::bytesUnacknowledged(fd.get()));
    Event<void()> giveBack;
    giveBack.set(owner, std::move(undelivered));
    outgoing.push(bytes, std::move(giveBack));
    const QScopedValueRollback<bool> now(sending, true);
    flush();
    // A failed send ends the connection.
    return connected() ? SendOutcome::Sent : SendOutcome::FailedAndTold;
}

void TCustomWinSocket::sendAndClose(const QByteArray& bytes)
{
    if (!connected())
        return;
    const QByteArray sealed = cipher ? cipher->seal(bytes) : bytes;
    static_cast<void>(streams::sendSome(fd.get(), sealed.constData(), static_cast<std::size_t>(sealed.size())));
    end();
}

bool TCustomWinSocket::sendQueueFull() const
{
    return outgoing.full();
}

void TCustomWinSocket::flush()
{
    silence.sending();
    const int code = outgoing.flush(
        [this](const char* data, std::size_t size) { return streams::sendSome(fd.get(), data, size); });
    if (code == SendQueue::Paused) {
        writeNotifier->setEnabled(false);
        sealingPaused.start();
        return;
    }
    const bool blocked = streams::wouldBlock(code);
    if (code != 0 && !blocked) {
        reportError(TErrorEvent::eeSend, code);
        return;
    }
    writeNotifier->setEnabled(blocked);
}

void TCustomWinSocket::giveBackUndelivered(bool evenHandedOver)
{
    // The text of a send that fails right now is its caller's to keep.
    giveBack::unacknowledged(outgoing, fd.get(), evenHandedOver, sending, parent());
}

QString TCustomWinSocket::receiveText()
{
    // The next notice comes once the handler has taken this one's text, so
    // a handler that does not read cannot make the loop spin.
    const QString text = std::exchange(announced, std::nullopt).value_or(QString());
    if (readNotifier && !readingEnded)
        notifiers::resume(readNotifier, [this] { return !readingEnded && !announced; });
    return text;
}

void TCustomWinSocket::readable()
{
    const qsizetype counted = streams::bytesWaiting(fd.get());
    QByteArray bytes;
    const qint64 got = receive(counted > 0 ? counted : UncountedRead, bytes);
    if (got > 0) {
        takeOpened(bytes);
        return;
    }
    const int code = got < 0 ? streams::lastError() : 0;
    if (streams::wouldBlock(code)) {
        notifiers::rest(readNotifier, EmptyNoticeRestMs);
        return;
    }
    streamEnded(code);
}

qint64 TCustomWinSocket::receive(qsizetype most, QByteArray& bytes)
{
    bytes.resize(qMin(most, LargestRead));
    const qint64 got = streams::receive(fd.get(), bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.truncate(static_cast<qsizetype>(qMax<qint64>(got, 0)));
    return got;
}

QByteArray TCustomWinSocket::opened(const QByteArray& bytes)
{
    return cipher ? cipher->open(bytes) : bytes;
}

void TCustomWinSocket::takeOpened(const QByteArray& bytes)
{
    // A read that completes no record shows nothing and waits for more.
    const QByteArray text = opened(bytes);
    if (!text.isEmpty())
        take(text);
    if (!cipher || !connected())
        return;
    // What the channel sealed of its own accord while opening goes out
    // ahead of text still to be sealed (OpenSSL answers a peer's key update
    // with the next text it seals, ahead of it). A peer that makes it answer
    // more than a reading peer would leave waiting, or that sends what no
    // honest peer sends, has broken the channel: it ends as a reset.
    const QByteArray answer = cipher->answer();
    if (!answer.isEmpty())
        outgoing.pushAhead(answer);
    if (cipher->broken() || (!answer.isEmpty() && outgoing.full())) {
        streams::setResetOnClose(fd.get());
        streamEnded(streams::protocolError());
        return;
    }
    if (!answer.isEmpty())
        flush();
}

// Bounded by what had arrived when it was asked for.
void TCustomWinSocket::showWhatArrived()
{
    if (!connected() || readingEnded)
        return;
    QByteArray bytes;
    for (qsizetype left = streams::bytesWaiting(fd.get()); left > 0 && connected() && !announced;
         left -= bytes.size()) {
        if (receive(left, bytes) <= 0)
            break;
        if (const QByteArray text = opened(bytes); !text.isEmpty())
            take(text);
    }
    if (connected() && !announced && incoming.holdsBytes())
        announce(incoming.flush());
}

// A failed read never loses bytes that came before the failure: the system
// hands them over first, and reports the error at the next notice.
void TCustomWinSocket::streamEnded(int code)
{
    // Held bytes show first; then the end is what it is without them.
    readingEnded = true;
    readNotifier->setEnabled(false);
    if (incoming.holdsBytes())
        announce(incoming.flush());
    if (!connected())
        return;
    if (code == 0) {
        // What the system holds still goes out as the stream closes.
        giveBackUndelivered(false);
        outgoing.clear();
        end();
        return;
    }
    outgoing.forgetAcknowledged(streams::bytesUnacknowledged(fd.get()));
    if (!outgoing.empty()) {
        // Texts on their way cannot arrive any more: their send has failed.
        reportError(TErrorEvent::eeSend, code);
        return;
    }
    // The connection stays counted as connected until a send on it fails,
    // but there is nothing more to read from it.
    reportError(TErrorEvent::eeDisconnect, code);
}

void TCustomWinSocket::take(const QByteArray& bytes)
{
    std::optional<QString> text = incoming.take(bytes, clock.elapsed());
    if (!text) {
        holdUntilDue();
        return;
    }
    heldTextTimer.stop();
    announce(*text);
}

void TCustomWinSocket::holdUntilDue()
{
    // Counted from the first held byte, so a trickle of split characters
    // cannot keep its text out of sight.
    if (!heldTextTimer.isActive())
        heldTextTimer.start(static_cast<int>(incoming.holdLeft(clock.elapsed())));
}

void TCustomWinSocket::heldTextDue()
{
    if (!connected() || !incoming.holdsBytes())
        return;
    const QString text = incoming.expire();
    if (incoming.holdsBytes())
        holdUntilDue();
    announce(text);
}

void TCustomWinSocket::announce(const QString& text)
{
    readNotifier->setEnabled(false);
    announced = text;
    readyToRead();
}

void TCustomWinSocket::reportError(TErrorEvent event, int code)
{
    // A failed send ends the connection, and is raised as the call it is.
    const bool sendFailed = event == TErrorEvent::eeSend;
    if (sendFailed) {
        showWhatArrived();
        giveBackUndelivered(true);
    }
    failed(event, code);
    // The stream is broken: what waits here has been given back.
    if (sendFailed) {
        outgoing.clear();
        end();
    }
    if (code != 0)
        throw sendFailed ? ESocketError::systemCall(code, "send") : ESocketError::asynchronous(code);
}

void TCustomWinSocket::close()
{
    showWhatArrived();
    end();
}

void TCustomWinSocket::end()
{
    if (!connected())
        return;
    release();
    ended();
}

void TCustomWinSocket::closeSilently()
{
    release();
}

void TCustomWinSocket::release()
{
    if (!connected())
        return;
    notifiers::retire(readNotifier);
    notifiers::retire(writeNotifier);
    streams::discardInput(fd.get());
    silence.stop();
    // Ended by the program while text waits here: it goes on out for a while.
    if (outgoing.waiting())
        farewell::keepSending(std::move(fd), std::exchange(outgoing, {}));
    fd.reset();
    heldTextTimer.stop();
    sealingPaused.stop();
    incoming = {};
    announced.reset();
    outgoing.clear();
    cipher.reset();
    readingEnded = false;
}
