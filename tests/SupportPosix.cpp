#include "SupportSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

qintptr loopbackPeer(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 sendRaw(qintptr socket, QByteArrayView bytes, bool urgent)
{
    return ::send(static_cast<int>(socket), bytes.data(), static_cast<size_t>(bytes.size()),
                  MSG_NOSIGNAL | (urgent ? MSG_OOB : 0));
}

qint64 receiveRaw(qintptr socket, char* buffer, qsizetype size)
{
    return ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0);
}

std::optional<qint64> receiveArrived(qintptr socket, char* buffer, qsizetype size)
{
    const ssize_t got = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return std::nullopt;
    return got;
}

void shutdownRaw(qintptr socket)
{
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

int portInUseCode()
{
    return EADDRINUSE;
}

int resetCode()
{
    return ECONNRESET;
}

// The read took the reset; the connection is gone for the send.
int sendAfterResetCode()
{
    return EPIPE;
}

void leaveNoRoom()
{
    errno = EAGAIN;
}

qint64 processorMs()
{
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<qint64>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000
        + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

int openDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size());
}

bool allowDescriptors(int count)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < static_cast<rlim_t>(count))
        return false;
    limit.rlim_cur = qMax(limit.rlim_cur, static_cast<rlim_t>(count));
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

namespace {

rlimit normalLimit{};

// The socket inodes of this process's descriptors.
QSet<QByteArray> ownSockets()
{
    QSet<QByteArray> ours;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
        const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
        if (target.startsWith(QLatin1String("socket:[")))
            ours.insert(target.mid(8).chopped(1).toLatin1());
    }
    return ours;
}

// An address field of the table: the IPv4 address in the machine's own
// byte order, a colon, the port.
quint16 portOf(const QByteArray& address)
{
    return static_cast<quint16>(address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16));
}

quint32 ipv4Of(const QByteArray& address)
{
    return ntohl(address.left(address.indexOf(':')).toUInt(nullptr, 16));
}

}  // namespace

bool limitsDescriptors()
{
    return true;
}

bool holdDescriptors()
{
    ::getrlimit(RLIMIT_NOFILE, &normalLimit);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    rlimit tight = normalLimit;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    return lowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
}

void releaseDescriptors()
{
    ::setrlimit(RLIMIT_NOFILE, &normalLimit);
}

// The kernel's table lists local and remote address, state, queues, ...
// and the socket's inode as field 9. It is not read atomically: a busy
// machine may list a socket twice.
std::optional<QList<TcpRow>> tcpRows()
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QSet<QByteArray> ours = ownSockets();
    QSet<QByteArray> seen;
    QList<TcpRow> rows;
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() <= 9 || seen.contains(fields[9]))
            continue;
        seen.insert(fields[9]);
        const QList<QByteArray> queues = fields[4].split(':');
        rows.append({portOf(fields[1]), portOf(fields[2]), ipv4Of(fields[2]), fields[3] == "02",
                     queues.value(0).toInt(nullptr, 16), queues.value(1).toInt(nullptr, 16), ours.contains(fields[9])});
    }
    return rows;
}

}  // namespace support
