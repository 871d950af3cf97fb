#include "platform/sockets/StreamSocket.h"

#include "platform/sockets/ESocketError.h"

// Winsock's headers come before the rest of Windows'.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

// The number of keepalive probes: Windows 10 1703 and later, whose value
// MinGW's headers lack.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace streams {

namespace {

SOCKET socketOf(qintptr descriptor)
{
    return static_cast<SOCKET>(descriptor);
}

void setOption(qintptr descriptor, int level, int name, int value)
{
    ::setsockopt(socketOf(descriptor), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Winsock is set up once, before the first socket, and stays set up until
// the process ends.
void startWinsock()
{
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    static_cast<void>(started);
}

bool setNonBlocking(qintptr descriptor)
{
    u_long on = 1;
    return ::ioctlsocket(socketOf(descriptor), FIONBIO, &on) == 0;
}

std::optional<TCP_INFO_v0> tcpInfo(qintptr descriptor)
{
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD length = 0;
    if (::WSAIoctl(socketOf(descriptor), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &length, nullptr,
                   nullptr)
        != 0)
        return std::nullopt;
    return info;
}

// What binds or connects a new socket to its address: it returns the name
// of the call that failed, with the last error set, or nothing.
template <typename SetUp>
Descriptor open(quint32 ipv4Address, quint16 port, const SetUp& setUp)
{
    startWinsock();
    // Not inherited by programs the process starts.
    const SOCKET made = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (made == INVALID_SOCKET)
        throw ESocketError::systemCall(lastError(), "socket");
    Descriptor fd(static_cast<qintptr>(made));
    if (!setNonBlocking(fd.get())) {
        const int code = lastError();
        fd.reset();
        throw ESocketError::systemCall(code, "ioctlsocket");
    }
    // Urgent bytes come inline, as ordinary text (see StreamSocketPosix.cpp).
    setOption(fd.get(), SOL_SOCKET, SO_OOBINLINE, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4Address);
    if (const char* failedCall = setUp(made, reinterpret_cast<const sockaddr*>(&address), int{sizeof address})) {
        const int code = lastError();
        fd.reset();
        throw ESocketError::systemCall(code, failedCall);
    }
    return fd;
}

}  // namespace

int lastError()
{
    return ::WSAGetLastError();
}

QString errorText(int code)
{
    wchar_t* text = nullptr;
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The system's texts end with a line break, which the message has not.
    const QString message = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    ::LocalFree(text);
    // A system without a text for the code (wine lacks most of Winsock's)
    // still says whose code it is.
    return message.isEmpty() ? QStringLiteral("Windows Sockets error %1").arg(code) : message;
}

bool wouldBlock(int code)
{
    return code == WSAEWOULDBLOCK;
}

bool interrupted(int code)
{
    return code == WSAEINTR;
}

int timedOut()
{
    return WSAETIMEDOUT;
}

int addressNotAvailable()
{
    return WSAEADDRNOTAVAIL;
}

// Winsock has no protocol error of its own: the connection was aborted.
int protocolError()
{
    return WSAECONNABORTED;
}

void close(qintptr descriptor)
{
    ::closesocket(socketOf(descriptor));
}

// Windows keeps no ports for an administrator, so there is no port helper:
// the bind works, or the port is taken and the copy takes the client role.
Descriptor listening(quint32 ipv4Address, quint16 port, int queue)
{
    return open(ipv4Address, port, [queue](SOCKET fd, const sockaddr* address, int length) -> const char* {
        // On Windows SO_REUSEADDR would let this socket take a port another
        // one listens on; exclusive use makes a second copy's bind fail.
        setOption(static_cast<qintptr>(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
        if (::bind(fd, address, length) != 0)
            return "bind";
        if (::listen(fd, queue) != 0)
            return "listen";
        return nullptr;
    });
}

Descriptor connecting(quint32 ipv4Address, quint16 port)
{
    return open(ipv4Address, port, [](SOCKET fd, const sockaddr* address, int length) -> const char* {
        return ::connect(fd, address, length) != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK ? "connect" : nullptr;
    });
}

std::optional<int> attemptResult(qintptr descriptor)
{
    // SO_ERROR is 0 while the attempt is under way too; once it has ended,
    // select finds the socket writable, or failed.
    fd_set made;
    fd_set failed;
    FD_ZERO(&made);
    FD_ZERO(&failed);
    FD_SET(socketOf(descriptor), &made);
    FD_SET(socketOf(descriptor), &failed);
    timeval now{};
    if (::select(0, nullptr, &made, &failed, &now) <= 0)
        return std::nullopt;
    int code = 0;
    int length = sizeof code;
    if (::getsockopt(socketOf(descriptor), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
        code = lastError();
    if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS || code == WSAEALREADY)
        return std::nullopt;
    return code;
}

Descriptor accept(qintptr listener, NextAccept& next)
{
    const SOCKET made = ::accept(socketOf(listener), nullptr, nullptr);
    if (made == INVALID_SOCKET) {
        const int code = lastError();
        // A peer that gave up while it waited leaves WSAECONNRESET.
        if (code == WSAEINTR || code == WSAECONNRESET)
            next = NextAccept::Continue;
        else if (code == WSAEMFILE || code == WSAENOBUFS)
            next = NextAccept::Pause;
        else
            next = NextAccept::Stop;
        return {};
    }
    Descriptor fd(static_cast<qintptr>(made));
    next = NextAccept::Continue;
    if (!setNonBlocking(fd.get()))
        fd.reset();
    return fd;
}

quint16 localPort(qintptr descriptor)
{
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(socketOf(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void setUpConnection(qintptr descriptor, int idleS, int intervalS, int probes)
{
    setOption(descriptor, IPPROTO_TCP, TCP_NODELAY, 1);
    tcp_keepalive values{1, static_cast<ULONG>(idleS) * 1000, static_cast<ULONG>(intervalS) * 1000};
    DWORD length = 0;
    ::WSAIoctl(socketOf(descriptor), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &length, nullptr, nullptr);
    // Older systems refuse the count and give up after ten probes.
    setOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, probes);
}

// Windows raises no signal for a send on a broken connection, and the
// socket never waits.
qint64 sendSome(qintptr descriptor, const char* data, std::size_t size)
{
    const int length = static_cast<int>(qMin<std::size_t>(size, INT_MAX));
    const int sent = ::send(socketOf(descriptor), data, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

qint64 receive(qintptr descriptor, char* data, std::size_t size)
{
    const int length = static_cast<int>(qMin<std::size_t>(size, INT_MAX));
    int got = SOCKET_ERROR;
    do
        got = ::recv(socketOf(descriptor), data, length, 0);
    while (got == SOCKET_ERROR && interrupted(lastError()));
    return got == SOCKET_ERROR ? -1 : got;
}

void discardInput(qintptr descriptor)
{
    for (qsizetype unread = bytesWaiting(descriptor); unread > 0;) {
        char discarded[4096];
        const int got = ::recv(socketOf(descriptor), discarded, sizeof discarded, 0);
        if (got <= 0)
            break;
        unread -= got;
    }
}

void setResetOnClose(qintptr descriptor)
{
    const linger now{1, 0};
    ::setsockopt(socketOf(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
}

qsizetype bytesWaiting(qintptr descriptor)
{
    u_long count = 0;
    return ::ioctlsocket(socketOf(descriptor), FIONREAD, &count) == 0 ? static_cast<qsizetype>(count) : 0;
}

// Windows counts the bytes on their way and not acknowledged; bytes it
// holds that have not gone out yet are not among them.
qint64 bytesUnacknowledged(qintptr descriptor)
{
    const std::optional<TCP_INFO_v0> info = tcpInfo(descriptor);
    return info ? static_cast<qint64>(info->BytesInFlight) : 0;
}

// Windows has no cap on the interval between probes of a closed window.
void capProbeInterval(qintptr, int) { }

// Windows tells neither when the peer last answered nor whether a probe
// of its closed window waits for an answer, so the silence watch never
// finds a peer silent here. What holds instead: the system gives up a
// connection whose retransmissions go unanswered, which the next read
// reports as a failure; a peer that vanishes while its window is closed is
// noticed only when the system stops probing it.
std::optional<qint64> unansweredFor(qintptr)
{
    return std::nullopt;
}

}  // namespace streams
