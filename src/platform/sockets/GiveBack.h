#pragma once

#include <QObject>

#include <functional>
#include <vector>

// The callbacks that give their senders back the texts a peer did not get
// whole (SendQueue::undelivered).
namespace giveBack {

// A text may outlive its sender: the farewell (Farewell.h) goes on sending
// it after the window is gone. So the callback is bound to its owner's
// life and does nothing once the owner is gone.
std::function<void()> boundTo(const QObject* owner, std::function<void()> callback);

// Runs them from the event loop once the event that lost them is over,
// in order, each guarded, unless context is gone by then.
void later(std::vector<std::function<void()>> lost, const QObject* context);

}  // namespace giveBack
