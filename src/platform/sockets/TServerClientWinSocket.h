#pragma once

#include "platform/sockets/TCustomWinSocket.h"

// A connection accepted by the server socket.
class TServerClientWinSocket final : public TCustomWinSocket {
public:
    TServerClientWinSocket(int acceptedDescriptor, QObject* parent)
        : TCustomWinSocket(parent)
    {
        adopt(acceptedDescriptor);
    }
};
