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

private:
    void listen();
    void acceptPending();
    void adoptConnection(Descriptor descriptor);
    void stopListening();

    quint16 listenPort = 0;
    int queue = 0;
    Descriptor listener;
    QSocketNotifier* acceptNotifier = nullptr;
    QList<TServerClientWinSocket*> connections;
};
