#include "SupportSystem.h"

#include <QList>

// Winsock's headers come before the rest of Windows'.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace support {

namespace {

bool winsockStarted()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int length(qsizetype size)
{
    return static_cast<int>(qMin<qsizetype>(size, INT_MAX));
}

}  // namespace

qintptr loopbackPeer(quint16 port)
{
    if (!winsockStarted())
        return -1;
    const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    const DWORD patienceMs = 30000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&patienceMs), sizeof patienceMs);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(socket);
        return -1;
    }
    return static_cast<qintptr>(socket);
}

// Windows raises no signal for a closed peer.
qint64 sendRaw(qintptr socket, QByteArrayView bytes, bool urgent)
{
    const int sent = ::send(static_cast<SOCKET>(socket), bytes.data(), length(bytes.size()), urgent ? MSG_OOB : 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

qint64 receiveRaw(qintptr socket, char* buffer, qsizetype size)
{
    const int got = ::recv(static_cast<SOCKET>(socket), buffer, length(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// Winsock has no flag for a single read without waiting: the socket is
// asked first whether a read would wait.
std::optional<qint64> receiveArrived(qintptr socket, char* buffer, qsizetype size)
{
    WSAPOLLFD poll{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    if (::WSAPoll(&poll, 1, 0) == 0)
        return std::nullopt;
    return receiveRaw(socket, buffer, size);
}

void shutdownRaw(qintptr socket)
{
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// The listener holds its port for exclusive use (SO_EXCLUSIVEADDRUSE),
// and Winsock refuses a bind on such a port as a matter of access.
int portInUseCode()
{
    return WSAEACCES;
}

int resetCode()
{
    return WSAECONNRESET;
}

// Winsock keeps reporting the reset.
int sendAfterResetCode()
{
    return WSAECONNRESET;
}

void leaveNoRoom()
{
    WSASetLastError(WSAEWOULDBLOCK);
}

qint64 processorMs()
{
    FILETIME created, ended, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ms = [](const FILETIME& time) {
        return static_cast<qint64>((static_cast<quint64>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10000);
    };
    return ms(kernel) + ms(user);
}

int openDescriptors()
{
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
}

// Windows sets a process no limit on its handles short of its memory.
bool allowDescriptors(int)
{
    return true;
}

bool limitsDescriptors()
{
    return false;
}

bool holdDescriptors()
{
    return false;
}

void releaseDescriptors() { }

std::optional<QList<TcpRow>> tcpRows()
{
    return std::nullopt;
}

}  // namespace support
