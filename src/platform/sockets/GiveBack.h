#pragma once

#include "platform/Event.h"

#include <QObject>

#include <vector>

// The events that give their senders back the texts a peer did not get
// whole (SendQueue::undelivered). Each is bound to its sender's life: the
// farewell (Farewell.h) goes on sending after the window is gone, and then
// gives nothing back.
namespace giveBack {

// Runs them from the event loop once the event that lost them is over,
// in order, each guarded, unless context is gone by then.
void later(std::vector<Event<void()>> lost, const QObject* context);

}  // namespace giveBack
