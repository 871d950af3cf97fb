#include "platform/sockets/TClientWinSocket.h"

#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/PrivateChannel.h"
#include "platform/sockets/SocketNotifier.h"
#include "platform/sockets/StreamSocket.h"

#include <optional>

TClientWinSocket::TClientWinSocket(QObject* parent)
    : TCustomWinSocket(parent)
{
    attemptLimit.setSingleShot(true);
    attemptLimit.setInterval(AttemptLimitMs);
    connect(&attemptLimit, &QTimer::timeout, this,
            [this] { handlerGuard::run([this] { attemptFailed(streams::timedOut()); }); });
    attemptCheck.setInterval(notifiers::AttemptCheckMs);
    connect(&attemptCheck, &QTimer::timeout, this, [this] { handlerGuard::run([this] { attemptEnded(); }); });
}

TClientWinSocket::~TClientWinSocket()
{
    cancel();
}

bool TClientWinSocket::connecting() const
{
    return attempt.valid() || handshake;
}

void TClientWinSocket::setPrivate(bool value)
{
    privately = value;
}

void TClientWinSocket::setAttemptLimit(int ms)
{
    attemptLimit.setInterval(ms);
}

void TClientWinSocket::open(quint32 ipv4Address, quint16 port)
{
    reached = false;
    attempt = streams::connecting(ipv4Address, port);
    // Even a connection made at once is reported from the event loop.
    attemptNotifier = notifiers::watch(attempt.get(), QSocketNotifier::Write, this, [this] { attemptEnded(); });
    attemptLimit.start();
    if (notifiers::AttemptCheckMs > 0)
        attemptCheck.start();
}

void TClientWinSocket::cancel()
{
    attemptLimit.stop();
    attemptCheck.stop();
    delete std::exchange(handshake, nullptr);
    if (!attempt.valid())
        return;
    notifiers::retire(attemptNotifier);
    attempt.reset();
}

void TClientWinSocket::attemptEnded()
{
    const std::optional<int> code = streams::attemptResult(attempt.get());
    if (!code)
        return;
    if (*code != 0) {
        attemptFailed(*code);
        return;
    }
    Descriptor made = std::move(attempt);
    reached = true;
    attemptCheck.stop();
    notifiers::retire(attemptNotifier);
    // The limit runs on through the private channel's handshake.
    if (privately) {
        startHandshake(std::move(made));
        return;
    }
    attemptLimit.stop();
    adopt(std::move(made));
    connectionMade();
}

void TClientWinSocket::startHandshake(Descriptor made)
{
    handshake = privateChannel::start(
        std::move(made), privateChannel::Side::Client, this,
        [this](Descriptor stream, std::unique_ptr<ChannelCipher> channel) {
            handshakeEnded();
            adopt(std::move(stream), std::move(channel));
            connectionMade();
        },
        [this](int code) {
            handshakeEnded();
            reportError(TErrorEvent::eeConnect, code);
        });
}

// Called by the handshake as the last thing it does: deleted later.
void TClientWinSocket::handshakeEnded()
{
    attemptLimit.stop();
    std::exchange(handshake, nullptr)->deleteLater();
}

void TClientWinSocket::attemptFailed(int code)
{
    cancel();
    reportError(TErrorEvent::eeConnect, code);
}
