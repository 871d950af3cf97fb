#pragma once

#include "platform/Event.h"
#include "platform/sockets/TClientWinSocket.h"

#include <QObject>
#include <QString>

// The outgoing connection of the client role. Active is true only while the
// connection stands; a pending attempt does not count.
class TClientSocket final : public QObject {
    Q_OBJECT

public:
    TClientSocket(quint16 port, QObject* parent);

    QString address() const;
    // Raises ESocketError when a different address is set while connected.
    void setAddress(const QString& value);

    // The server's port; set it before Active.
    void setPort(quint16 value);

    // How long the next attempts may take, a private channel's handshake
    // included; TClientWinSocket::AttemptLimitMs unless set.
    void setAttemptLimit(int ms);

    bool active() const;
    // True starts an attempt and returns at once; one still pending is
    // dropped first. False ends a standing connection, running OnDisconnect
    // inside the call, and does nothing otherwise.
    void setActive(bool value);

    // Whether the next connections are private (PrivateChannel.h); set it
    // before Active. OnConnect fires once the channel is up and its code
    // known; a channel that fails before ends as a failed attempt does.
    bool isPrivate() const;
    void setPrivate(bool value);

    TClientWinSocket* socket() const;

    Event<void(TCustomWinSocket*)> OnConnect;
    Event<void(TCustomWinSocket*)> OnDisconnect;
    Event<void(TCustomWinSocket*)> OnRead;
    Event<void(TCustomWinSocket*, TErrorEvent, int& errorCode)> OnError;

private:
    void open();

    quint16 serverPort = 0;
    QString addressText;
    bool privately = false;
    TClientWinSocket* stream = nullptr;
};
