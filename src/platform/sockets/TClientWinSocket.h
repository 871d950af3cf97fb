#pragma once

#include "platform/sockets/TCustomWinSocket.h"

#include <functional>

class QSocketNotifier;

// The stream of the client role, with its connection attempt.
class TClientWinSocket final : public TCustomWinSocket {
    Q_OBJECT

public:
    explicit TClientWinSocket(QObject* parent);
    ~TClientWinSocket() override;

    bool connecting() const;

    // Starts a non-blocking attempt to reach address:port and returns at
    // once. It ends in connectionMade or, through the error event, as a failure.
    // An attempt the system refuses on the spot raises ESocketError.
    void open(quint32 ipv4Address, quint16 port);

    // Drops a pending attempt without any event.
    void cancel();

    std::function<void()> connectionMade;

private:
    void attemptEnded();

    Descriptor attempt;
    QSocketNotifier* attemptNotifier = nullptr;
};
