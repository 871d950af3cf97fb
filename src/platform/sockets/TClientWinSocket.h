#pragma once

#include "platform/Event.h"
#include "platform/sockets/TCustomWinSocket.h"

#include <QTimer>

class QSocketNotifier;

// The stream of the client role, with its connection attempt.
class TClientWinSocket final : public TCustomWinSocket {
    Q_OBJECT

public:
    explicit TClientWinSocket(QObject* parent);
    ~TClientWinSocket() override;

    // True while an attempt or its private channel is under way.
    bool connecting() const;
    // Whether the last attempt reached its peer, even if its private
    // channel failed after that.
    bool reachedPeer() const { return reached; }

    // Whether the next attempts are made private (PrivateChannel.h): the
    // connection is made, and connectionMade fires, only once the channel
    // is up and its code known; a channel that fails before fails the
    // attempt.
    void setPrivate(bool value);

    // How long the next attempts may take, their private channel included;
    // AttemptLimitMs unless set.
    void setAttemptLimit(int ms);

    // Starts a non-blocking attempt to reach address:port and returns at
    // once. It ends in connectionMade or, through the error event, as a
    // failure; one not made within its limit fails as a timed-out attempt
    // (streams::timedOut()). An attempt the system refuses on the spot
    // raises ESocketError.
    void open(quint32 ipv4Address, quint16 port);

    // Drops a pending attempt without any event.
    void cancel();

    Event<void()> connectionMade;

    // Linux's own SYN retries give up only after about two minutes.
    static constexpr int AttemptLimitMs = 15'000;

private:
    void attemptEnded();
    void attemptFailed(int code);
    void startHandshake(Descriptor made);
    void handshakeEnded();

    Descriptor attempt;
    QSocketNotifier* attemptNotifier = nullptr;
    QTimer attemptLimit;
    QTimer attemptCheck;
    bool privately = false;
    bool reached = false;
    QObject* handshake = nullptr;
};
