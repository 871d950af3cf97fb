#pragma once

// What the tests' helpers ask of the system itself, where systems differ:
// SupportPosix.cpp holds the POSIX and Linux calls, SupportWinsock.cpp the
// Windows ones. Sockets are the system's own, as numbers; -1 is none.

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace support {

// A blocking connection to the port on loopback, or -1. Not a QTcpSocket:
// it may connect from any thread and send with any flags. A receive waits
// 30 s at most.
qintptr loopbackPeer(quint16 port);

// Sends the bytes, waiting for room, without SIGPIPE; urgent sends them as
// TCP urgent data. The count sent, or -1.
qint64 sendRaw(qintptr socket, QByteArrayView bytes, bool urgent = false);

// Receives at most size bytes, waiting for them: the count, 0 at the
// stream's end, or -1 for an error or a time-out.
qint64 receiveRaw(qintptr socket, char* buffer, qsizetype size);

// Receives at most size bytes without waiting: the count, 0 at the
// stream's end, -1 for an error; nothing when nothing has arrived.
std::optional<qint64> receiveArrived(qintptr socket, char* buffer, qsizetype size);

// Ends both directions of the connection, without closing the socket.
void shutdownRaw(qintptr socket);

// The codes the system gives where a test expects a failure: a bind on a
// port another listener holds, a read on a connection its peer reset, and
// a send on it once a read has reported the reset.
int portInUseCode();
int resetCode();
int sendAfterResetCode();

// Leaves the system's last error as a send leaves it that found no room,
// for a send of a test's own that stands in for the system's.
void leaveNoRoom();

// The processor time this process has taken so far, in milliseconds.
qint64 processorMs();

// How many descriptors (on Windows, handles) this process has open.
int openDescriptors();

// Lets the process open at least count descriptors; false when it cannot.
bool allowDescriptors(int count);

// Whether the system limits the descriptors a process may open.
bool limitsDescriptors();

// Keeps the process from opening any descriptor beyond those it has open
// now, until releaseDescriptors(); false when the system does not allow it.
bool holdDescriptors();
void releaseDescriptors();

// The rows of the system's TCP table: the local and remote port, the remote
// IPv4 address, whether it is still connecting, the bytes sent and not yet
// acknowledged, the bytes received and not read, and whether the socket is one of this process's descriptors.
// Nothing where the system shows no such table (Windows does not show the
// bytes a socket has not read).
struct TcpRow {
    quint16 localPort = 0;
    quint16 remotePort = 0;
    quint32 remoteAddress = 0;
    bool connecting = false;
    int unsent = 0;
    int unread = 0;
    bool ours = false;
};
std::optional<QList<TcpRow>> tcpRows();

}  // namespace support
