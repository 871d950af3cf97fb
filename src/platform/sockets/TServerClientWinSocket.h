#pragma once

#include "platform/sockets/TCustomWinSocket.h"

// A connection accepted by the server socket.
class TServerClientWinSocket final : public TCustomWinSocket {
public:
    TServerClientWinSocket(Descriptor accepted, QObject* parent)
        : TCustomWinSocket(parent)
    {
        adopt(std::move(accepted));
    }
};
