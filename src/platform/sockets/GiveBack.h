#pragma once

#include <QObject>

class SendQueue;

// The events that give their senders back the texts a peer did not get
// whole (SendQueue::undelivered). Each is bound to its sender's life: the
// farewell (Farewell.h) goes on sending after the window is gone, and then
// gives nothing back.
namespace giveBack {

// Gives back the texts of the queue that the peer will not get whole: those
// not with the system, or with it too but unacknowledged on the stream when
// evenHandedOver; the newest left out when exceptNewest. They run from the
// event loop once the event that lost them is over, in order, each guarded,
// unless context is gone by then.
void unacknowledged(SendQueue& queue, qintptr stream, bool evenHandedOver, bool exceptNewest, const QObject* context);

}  // namespace giveBack
