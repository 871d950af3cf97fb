#include "platform/TClientWinSocket.h"

#include "platform/ESocketError.h"
#include "platform/SocketNotifier.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TClientWinSocket::TClientWinSocket(QObject* parent)
    : TCustomWinSocket(parent)
{
}

TClientWinSocket::~TClientWinSocket()
{
    cancel();
}

bool TClientWinSocket::connecting() const
{
    return attempt >= 0;
}

void TClientWinSocket::open(quint32 ipv4Address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError::systemCall(errno, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4Address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        && errno != EINPROGRESS) {
        const int code = errno;
        ::close(fd);
        throw ESocketError::systemCall(code, "connect");
    }
    // Even a connection made at once is reported from the event loop.
    attempt = fd;
    attemptNotifier = watch(fd, QSocketNotifier::Write, this, [this] { attemptEnded(); });
}

void TClientWinSocket::cancel()
{
    if (!connecting())
        return;
    retire(attemptNotifier);
    ::close(attempt);
    attempt = -1;
}

void TClientWinSocket::attemptEnded()
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(attempt, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        code = errno;
    if (code == EINPROGRESS || code == EALREADY)
        return;

    const int fd = std::exchange(attempt, -1);
    retire(attemptNotifier);
    if (code != 0) {
        ::close(fd);
        error(TErrorEvent::eeConnect, code);
        return;
    }
    adopt(fd);
    if (onConnect)
        onConnect();
}
