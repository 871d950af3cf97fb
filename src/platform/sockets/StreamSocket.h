#pragma once

#include "platform/sockets/Descriptor.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <optional>

// The system calls on TCP sockets that the socket classes share, and all
// that differs between systems: StreamSocketPosix.cpp holds the POSIX
// calls, StreamSocketWinsock.cpp the Winsock ones. Error codes are the
// system's own (errno, WSAGetLastError), and only the functions here tell
// what they mean.
namespace streams {

// Every local IPv4 address, to listen on.
inline constexpr quint32 AnyIpv4Address = 0;

// The error code of the last call here that failed.
int lastError();
// The system's text for an error code.
QString errorText(int code);
// The call would have had to wait: nothing to read, or no room to send.
bool wouldBlock(int code);
// The call was interrupted by a signal and may simply be repeated.
bool interrupted(int code);
// The codes the socket classes report themselves: an attempt or a peer
// that did not answer in time, an address that cannot be used, and a
// private connection whose peer broke its rules.
int timedOut();
int addressNotAvailable();
int protocolError();

// Closes the socket.
void close(qintptr descriptor);

// A new non-blocking TCP socket listening on the IPv4 address and port,
// with the given queue. A copy that was a server may listen again at once,
// while its old connections wait out their time on the port, but never
// while another socket listens there. When a call fails, ESocketError
// names it and nothing is left open.
Descriptor listening(quint32 ipv4Address, quint16 port, int queue);

// A new non-blocking TCP socket whose connection to the IPv4 address and
// port is under way, or made. When the system refuses it on the spot,
// ESocketError names the call and nothing is left open.
Descriptor connecting(quint32 ipv4Address, quint16 port);

// How an attempt under way stands: 0 when it is made, or the error code
// that ended it; nothing while it is still under way.
std::optional<int> attemptResult(qintptr descriptor);

// What an accept leaves the loop over the waiting connections to do.
enum class NextAccept { Continue, Pause, Stop };

// Takes the next waiting connection, non-blocking. Out of descriptors or
// memory, next is Pause: the peer stays queued, and accepting again at once
// would only spin.
Descriptor accept(qintptr listener, NextAccept& next);

// The port the socket is bound to.
quint16 localPort(qintptr descriptor);

// Sets up a connected socket: each send goes out at once, not held back
// until the peer has acknowledged the one before, and an idle connection
// is probed after idleS seconds of silence, every intervalS seconds, and
// given up after probes unanswered ones.
void setUpConnection(qintptr descriptor, int idleS, int intervalS, int probes);

// Hands bytes to the system without waiting and without SIGPIPE, as far
// as it takes them: the count taken, or -1 with lastError() set.
qint64 sendSome(qintptr descriptor, const char* data, std::size_t size);

// Reads at most size bytes without waiting, repeating an interrupted read:
// the count read, 0 at the stream's orderly end, or -1 with lastError() set.
qint64 receive(qintptr descriptor, char* data, std::size_t size);

// Reads and drops what has arrived: input left unread makes a close a
// reset, and the peer could lose what was sent to it last.
void discardInput(qintptr descriptor);

// Makes the close of the socket a reset, which the peer reports as a failure.
void setResetOnClose(qintptr descriptor);

// Bytes that have arrived and are not read yet.
qsizetype bytesWaiting(qintptr descriptor);

// Bytes handed to the system that the peer has not acknowledged yet.
qint64 bytesUnacknowledged(qintptr descriptor);

// Caps the interval between retransmissions and between probes of a closed
// window, where the system allows it.
void capProbeInterval(qintptr descriptor, int milliseconds);

// How long ago, in milliseconds, the peer last sent anything, while the
// system waits for it to answer a probe of its closed window or a
// retransmission; nothing while it waits for no answer.
std::optional<qint64> unansweredFor(qintptr descriptor);

}  // namespace streams
