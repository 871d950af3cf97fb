#pragma once

#include "platform/sockets/Descriptor.h"
#include "platform/sockets/SendQueue.h"

// A stream that the program ends while text for its peer still waits in the
// program goes on sending it for a short, bounded time, so that closing
// never leaves the peer with a cut message that ends in order. Once all of
// it is with the system, the stream closes in order and the system sends
// the rest; what still waits when the time is up ends the stream with a
// reset, which the peer's side reports as a failure. A reset, or a send that
// fails, gives back every text the peer's system has not acknowledged whole
// (SendQueue::undelivered), as a failure on the open connection does; a
// stream that ends in order gives nothing back.
namespace farewell {

inline constexpr int LingerMs = 5000;

void keepSending(Descriptor stream, SendQueue rest);

// Runs the event loop until every such stream is done or its time is up:
// for the end of the program, after its window is gone.
void finish();

}  // namespace farewell
