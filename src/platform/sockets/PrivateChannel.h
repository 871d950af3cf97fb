#pragma once

#include "platform/sockets/ChannelCipher.h"
#include "platform/sockets/Descriptor.h"

#include <QObject>

#include <functional>
#include <memory>

// Making a connected stream private: the TLS 1.3 handshake, then the code
// exchange inside it (CodeExchange.h), driven from the event loop on the
// stream's own non-blocking descriptor. Nothing is reported until both are
// done. PrivateChannel.cpp holds it over OpenSSL.
namespace privateChannel {

enum class Side { Client, Server };

// The handshake and the exchange together end within this, or fail as
// timed out: a peer that stalls holds nothing for long.
inline constexpr int DeadlineMs = 10'000;
// A peer may send at most this much before the connection is up.
inline constexpr qint64 MostBytesBeforeUp = 64 * 1024;

using Up = std::function<void(Descriptor stream, std::unique_ptr<ChannelCipher> cipher)>;
using Failed = std::function<void(int errorCode)>;

// Starts on the stream and returns the handshake, a child of parent.
// Exactly one of up and failed runs, guarded, from the event loop, as the
// last thing the handshake does, unless it is deleted first; afterwards it
// does nothing more, and its owner deletes it later.
QObject* start(Descriptor stream, Side side, QObject* parent, Up up, Failed failed);

}  // namespace privateChannel
