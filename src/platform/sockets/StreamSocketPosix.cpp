#include "platform/sockets/StreamSocket.h"

#include "conversation/Wire.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/PortHelper.h"

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The longest interval between retransmissions and between probes of a
// closed window: Linux 6.15 and later, whose headers older systems lack.
#ifndef TCP_RTO_MAX_MS
#define TCP_RTO_MAX_MS 44
#endif

namespace streams {

namespace {

int fdOf(qintptr descriptor)
{
    return static_cast<int>(descriptor);
}

void setOption(qintptr descriptor, int level, int name, int value)
{
    ::setsockopt(fdOf(descriptor), level, name, &value, sizeof value);
}

// What binds or connects a new socket to its address: it returns the name
// of the call that failed, with errno set, or nothing.
template <typename SetUp>
Descriptor open(quint32 ipv4Address, quint16 port, const SetUp& setUp)
{
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw ESocketError::systemCall(errno, "socket");
    // Urgent bytes come inline, as ordinary text: out of band they would
    // leave a stream that polls readable with nothing to read, and a second
    // one would drop the first. Set before any byte can come, and taken
    // over by the connections a listening socket accepts.
    setOption(fd.get(), SOL_SOCKET, SO_OOBINLINE, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4Address);
    if (const char* failedCall = setUp(fdOf(fd.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
        const int code = errno;
        fd.reset();
        throw ESocketError::systemCall(code, failedCall);
    }
    return fd;
}

}  // namespace

int lastError()
{
    return errno;
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}

bool interrupted(int code)
{
    return code == EINTR;
}

int timedOut()
{
    return ETIMEDOUT;
}

int addressNotAvailable()
{
    return EADDRNOTAVAIL;
}

int protocolError()
{
    return EPROTO;
}

void close(qintptr descriptor)
{
    ::close(fdOf(descriptor));
}

Descriptor listening(quint32 ipv4Address, quint16 port, int queue)
{
    bool refused = false;
    try {
        return open(ipv4Address, port, [&](int fd, const sockaddr* address, socklen_t length) -> const char* {
            // A copy that was a client may take the server role again at
            // once, while its old connections still wait out their time on
            // the port; a port another socket listens on stays refused.
            setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
            const char* failedCall = nullptr;
            if (::bind(fd, address, length) != 0)
                failedCall = "bind";
            else if (::listen(fd, queue) != 0)
                failedCall = "listen";
            refused = failedCall && errno == EACCES;
            return failedCall;
        });
    } catch (const ESocketError&) {
        // Without the right to bind the standard port, the port helper,
        // which holds it, makes the standard listener.
        if (!refused || ipv4Address != AnyIpv4Address || port != wire::Port || queue != wire::ListenQueue)
            throw;
        Descriptor fd = portHelper::listener();
        if (!fd.valid())
            throw;
        return fd;
    }
}

Descriptor connecting(quint32 ipv4Address, quint16 port)
{
    return open(ipv4Address, port, [](int fd, const sockaddr* address, socklen_t length) -> const char* {
        return ::connect(fd, address, length) != 0 && errno != EINPROGRESS ? "connect" : nullptr;
    });
}

std::optional<int> attemptResult(qintptr descriptor)
{
    // SO_ERROR is 0 while the attempt is under way too; the socket polls
    // writable once the attempt has ended, either way.
    pollfd ended{fdOf(descriptor), POLLOUT, 0};
    if (::poll(&ended, 1, 0) <= 0)
        return std::nullopt;
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fdOf(descriptor), SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        code = errno;
    if (code == EINPROGRESS || code == EALREADY)
        return std::nullopt;
    return code;
}

Descriptor accept(qintptr listener, NextAccept& next)
{
    Descriptor fd(::accept4(fdOf(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.valid() || errno == EINTR || errno == ECONNABORTED)
        next = NextAccept::Continue;
    else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        next = NextAccept::Pause;
    else
        next = NextAccept::Stop;
    return fd;
}

quint16 localPort(qintptr descriptor)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fdOf(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void setUpConnection(qintptr descriptor, int idleS, int intervalS, int probes)
{
    setOption(descriptor, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, idleS);
    setOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, intervalS);
    setOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, probes);
}

qint64 sendSome(qintptr descriptor, const char* data, std::size_t size)
{
    return ::send(fdOf(descriptor), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

qint64 receive(qintptr descriptor, char* data, std::size_t size)
{
    ssize_t got = -1;
    do
        got = ::recv(fdOf(descriptor), data, size, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return got;
}

void discardInput(qintptr descriptor)
{
    for (qsizetype unread = bytesWaiting(descriptor); unread > 0;) {
        char discarded[4096];
        const ssize_t got = ::recv(fdOf(descriptor), discarded, sizeof discarded, MSG_DONTWAIT);
        if (got <= 0)
            break;
        unread -= got;
    }
}

void setResetOnClose(qintptr descriptor)
{
    const linger now{1, 0};
    ::setsockopt(fdOf(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

qsizetype bytesWaiting(qintptr descriptor)
{
    int count = 0;
    return ::ioctl(fdOf(descriptor), FIONREAD, &count) == 0 ? count : 0;
}

qint64 bytesUnacknowledged(qintptr descriptor)
{
    int count = 0;
    return ::ioctl(fdOf(descriptor), SIOCOUTQ, &count) == 0 ? count : 0;
}

void capProbeInterval(qintptr descriptor, int milliseconds)
{
    setOption(descriptor, IPPROTO_TCP, TCP_RTO_MAX_MS, milliseconds);
}

std::optional<qint64> unansweredFor(qintptr descriptor)
{
    // Either count returns to zero with the peer's next acknowledgement.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fdOf(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || (info.tcpi_probes == 0 && info.tcpi_retransmits == 0))
        return std::nullopt;
    return info.tcpi_last_ack_recv;
}

}  // namespace streams
