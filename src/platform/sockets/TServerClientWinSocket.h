#pragma once

#include "platform/sockets/TCustomWinSocket.h"

// A connection accepted by the server socket; a private one with the
// cipher of its channel.
class TServerClientWinSocket final : public TCustomWinSocket {
public:
    TServerClientWinSocket(Descriptor accepted, std::unique_ptr<ChannelCipher> channel, QObject* parent)
        : TCustomWinSocket(parent)
    {
        adopt(std::move(accepted), std::move(channel));
    }
};
