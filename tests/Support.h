#pragma once

// Helpers shared by the tests: loopback peers, free ports, and a capture of
// what the default display would show.

#include "platform/DefaultDisplay.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <sys/socket.h>

namespace support {

// A port that nothing on this machine listens on right now.
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

// A raw TCP peer on loopback that is not this program.
inline std::unique_ptr<QTcpSocket> connectPeer(quint16 port)
{
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(QHostAddress::LocalHost, port);
    if (!peer->waitForConnected(5000))
        return nullptr;
    return peer;
}

// Reads until the peer's side of the stream has ended, within a deadline.
// The event loop keeps turning meanwhile, so the copy under test can act.
inline QByteArray readUntilClosed(QTcpSocket& peer, int timeoutMs = 5000)
{
    QByteArray received;
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] {
            received += peer.readAll();
            return peer.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return received + peer.readAll();
}

// How many sockets on this machine are still trying to connect to the port
// (TCP state SYN_SENT), read from the kernel's table.
inline int attemptsTo(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 3 && fields[2].endsWith(remote) && fields[3] == "02")
            ++count;
    }
    return count;
}

// Ends the peer's connection with a reset instead of an orderly close.
inline void resetPeer(QTcpSocket& peer)
{
    const linger abortive{1, 0};
    ::setsockopt(static_cast<int>(peer.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                 sizeof abortive);
    peer.abort();
}

// Collects what the default display shows instead of opening an error box.
class DisplayCapture final {
public:
    DisplayCapture()
    {
        DefaultDisplay::setDisplay([this](const QString& message) { messages << message; });
    }
    ~DisplayCapture() { DefaultDisplay::setDisplay({}); }
    DisplayCapture(const DisplayCapture&) = delete;
    DisplayCapture& operator=(const DisplayCapture&) = delete;

    QStringList messages;
};

}  // namespace support
