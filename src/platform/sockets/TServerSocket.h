#pragma once

#include "platform/Event.h"
#include "platform/sockets/Descriptor.h"
#include "platform/sockets/TServerClientWinSocket.h"

#include <QList>
#include <QObject>

class QSocketNotifier;

// A listening socket on all local IPv4 addresses and the connections it has
// accepted, in the order of acceptance.
class TServerSocket final : public QObject {
    Q_OBJECT

public:
    TServerSocket(quint16 port, int listenQueue, QObject* parent);
    ~TServerSocket() override;

    bool active() const;

    // Whether the connections it accepts from the next listen on are
    // private (PrivateChannel.h). A private connection counts, and
    // OnClientConnect fires, only once its channel is up and its code
    // known; one that fails before is dropped without any event.
    bool isPrivate() const;
    void setPrivate(bool value);

    // At most this many private connections are on their way up at once;
    // one more drops the oldest, so a flood of handshakes stays bounded
    // and a peer that completes its own at once still gets through.
    static constexpr qsizetype MostHandshakes = 16;
    // True listens at once and raises ESocketError when that fails. False
    // closes every accepted connection without any event, then stops listening.
    void setActive(bool value);

    // The port it listens on. Given as 0, the system chooses one at the
    // first listen, and later listens keep it.
    quint16 port() const;

    qsizetype activeConnections() const;
    TServerClientWinSocket* connection(qsizetype index) const;

    Event<void(TServerClientWinSocket*)> OnClientConnect;
    Event<void(TServerClientWinSocket*)> OnClientRead;
    // A connection that ended, by either side; never for those that
    // setActive(false) closes.
    Event<void(TServerClientWinSocket*)> OnClientDisconnect;

private:
    void listen();
    void acceptPending();
    void adoptConnection(Descriptor descriptor, std::unique_ptr<ChannelCipher> channel);
    void startHandshake(Descriptor descriptor);
    void handshakeEnded(QObject* handshake);
    void stopListening();

    quint16 listenPort = 0;
    int queue = 0;
    bool privately = false;
    Descriptor listener;
    QSocketNotifier* acceptNotifier = nullptr;
    QList<TServerClientWinSocket*> connections;
    QList<QObject*> handshakes;
};
