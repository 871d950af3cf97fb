#pragma once

#include "platform/sockets/Descriptor.h"

#include <QtGlobal>

#include <functional>

#include <sys/socket.h>

// The system calls on TCP descriptors that the socket classes share.
namespace streams {

// What binds or connects a new socket to its address: it returns the name
// of the call that failed, with errno set, or nothing.
using SetUp = std::function<const char*(int descriptor, const sockaddr* address, socklen_t length)>;

// A new non-blocking TCP socket for the IPv4 address and port, which takes
// urgent bytes inline, set up by setUp. When that or the socket itself
// fails, ESocketError names the call and nothing is left open.
Descriptor open(quint32 ipv4Address, quint16 port, const SetUp& setUp);

void setOption(int descriptor, int level, int name, int value);

// The port the socket is bound to.
quint16 localPort(int descriptor);

// Hands bytes to the system without waiting and without SIGPIPE, as far
// as it takes them: what send() returns.
ssize_t sendSome(int descriptor, const char* data, size_t size);

// Reads and drops what has arrived: input left unread makes a close a
// reset, and the peer could lose what was sent to it last.
void discardInput(int descriptor);

// Makes the close of the socket a reset, which the peer reports as a failure.
void setResetOnClose(int descriptor);

// Bytes that have arrived and are not read yet.
qsizetype bytesWaiting(int descriptor);

// Bytes handed to the system that the peer has not acknowledged yet.
qint64 bytesUnacknowledged(int descriptor);

}  // namespace streams
