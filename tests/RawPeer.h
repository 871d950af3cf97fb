#pragma once

// Raw peers of a copy on the tests' side: sockets of the system's own
// (SupportSystem.h), read and written as they are or through the private
// channel (PrivatePeer.h).

#include "PrivatePeer.h"
#include "SupportSystem.h"
#include "platform/sockets/StreamSocket.h"

#include <QByteArray>
#include <QList>
#include <QTcpServer>

#include <memory>
#include <optional>
#include <utility>

namespace support {

// Takes what a raw peer has received without waiting; false once its
// stream has ended.
inline bool takeArrived(qintptr fd, QByteArray& received)
{
    char buffer[65536];
    // A peer that keeps sending is taken in turns: the caller calls again.
    for (int reads = 0; reads < 1024; ++reads) {
        const std::optional<qint64> got = receiveArrived(fd, buffer, sizeof buffer);
        if (!got)
            return true;
        if (*got <= 0)
            return false;
        received.append(buffer, *got);
    }
    return true;
}

// A raw peer of a copy over a socket it owns, that speaks plainly or
// privately: the suites of the window run over either channel through it.
class RawPeer final {
public:
    // Nothing when the socket is -1; server is the side a private peer takes.
    RawPeer(qintptr socket, bool privately, bool server)
        : fd(socket)
    {
        if (fd >= 0 && privately)
            channel = std::make_unique<PrivatePeer>(fd, server);
    }
    ~RawPeer() { close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    qintptr socket() const { return fd; }

    // A plain peer is up at once, a private one as PrivatePeer::establish.
    bool establish() { return fd >= 0 && (!channel || channel->establish()); }
    bool failed() const { return fd < 0 || (channel && channel->failed()); }

    bool send(QByteArrayView text) { return channel ? channel->send(text) : sendRaw(fd, text) == text.size(); }
    // As support::takeArrived: false once the stream has ended.
    bool takeArrived(QByteArray& text) { return channel ? channel->takeArrived(text) : support::takeArrived(fd, text); }
    // The text in what was read from the socket elsewhere.
    QByteArray open(QByteArrayView received) { return channel ? channel->open(received) : received.toByteArray(); }

    // Ends the connection with a reset instead of an orderly close.
    void reset()
    {
        if (fd >= 0)
            streams::setResetOnClose(fd);
        close();
    }
    void close()
    {
        if (fd >= 0)
            streams::close(std::exchange(fd, -1));
    }

private:
    qintptr fd = -1;
    std::unique_ptr<PrivatePeer> channel;
};

// A listener on loopback whose connections stay raw blocking sockets, for
// a peer in the server's place; the caller closes what it takes. Port 0
// lets the system choose.
class RawListener final : public QTcpServer {
public:
    explicit RawListener(quint16 port = 0) { listen(QHostAddress::LocalHost, port); }
    ~RawListener() override
    {
        for (const qintptr socket : std::as_const(taken))
            streams::close(socket);
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    // The oldest connection not taken yet, or -1.
    qintptr take() { return taken.isEmpty() ? -1 : taken.takeFirst(); }
    bool holdsConnection() const { return !taken.isEmpty(); }

protected:
    void incomingConnection(qintptr socket) override { taken.append(socket); }

private:
    QList<qintptr> taken;
};

}  // namespace support
