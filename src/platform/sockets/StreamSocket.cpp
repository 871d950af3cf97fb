#include "platform/sockets/StreamSocket.h"

#include "platform/sockets/ESocketError.h"

#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

namespace streams {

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
    if (const char* failedCall = setUp(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
        const int code = errno;
        fd.reset();
        throw ESocketError::systemCall(code, failedCall);
    }
    return fd;
}

void setOption(int descriptor, int level, int name, int value)
{
    ::setsockopt(descriptor, level, name, &value, sizeof value);
}

quint16 localPort(int descriptor)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

ssize_t sendSome(int descriptor, const char* data, size_t size)
{
    return ::send(descriptor, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void discardInput(int descriptor)
{
    for (qsizetype unread = bytesWaiting(descriptor); unread > 0;) {
        char discarded[4096];
        const ssize_t got = ::recv(descriptor, discarded, sizeof discarded, MSG_DONTWAIT);
        if (got <= 0)
            break;
        unread -= got;
    }
}

void setResetOnClose(int descriptor)
{
    const linger now{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

qsizetype bytesWaiting(int descriptor)
{
    int count = 0;
    return ::ioctl(descriptor, FIONREAD, &count) == 0 ? count : 0;
}

qint64 bytesUnacknowledged(int descriptor)
{
    int count = 0;
    return ::ioctl(descriptor, SIOCOUTQ, &count) == 0 ? count : 0;
}

}  // namespace streams
