#include "platform/sockets/TClientWinSocket.h"

#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/SocketNotifier.h"
#include "platform/sockets/StreamSocket.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

TClientWinSocket::TClientWinSocket(QObject* parent)
    : TCustomWinSocket(parent)
{
    attemptLimit.setSingleShot(true);
    attemptLimit.setInterval(AttemptLimitMs);
    connect(&attemptLimit, &QTimer::timeout, this, [this] { handlerGuard::run([this] { attemptFailed(ETIMEDOUT); }); });
}

TClientWinSocket::~TClientWinSocket()
{
    cancel();
}

bool TClientWinSocket::connecting() const
{
    return attempt.valid();
}

void TClientWinSocket::open(quint32 ipv4Address, quint16 port)
{
    attempt = streams::open(ipv4Address, port, [](int fd, const sockaddr* address, socklen_t length) -> const char* {
        return ::connect(fd, address, length) != 0 && errno != EINPROGRESS ? "connect" : nullptr;
    });
    // Even a connection made at once is reported from the event loop.
    attemptNotifier = notifiers::watch(attempt.get(), QSocketNotifier::Write, this, [this] { attemptEnded(); });
    attemptLimit.start();
}

void TClientWinSocket::cancel()
{
    if (!connecting())
        return;
    attemptLimit.stop();
    notifiers::retire(attemptNotifier);
    attempt.reset();
}

void TClientWinSocket::attemptEnded()
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(attempt.get(), SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        code = errno;
    if (code == EINPROGRESS || code == EALREADY)
        return;

    if (code != 0) {
        attemptFailed(code);
        return;
    }
    Descriptor made = std::move(attempt);
    attemptLimit.stop();
    notifiers::retire(attemptNotifier);
    adopt(std::move(made));
    connectionMade();
}

void TClientWinSocket::attemptFailed(int code)
{
    cancel();
    reportError(TErrorEvent::eeConnect, code);
}
