#pragma once

#include <functional>

// The sockets' handlers run from the event loop, where no exception may
// cross into Qt. The application installs what becomes of one that leaves
// a handler (the default display); until then it is written to the
// standard error.
namespace handlerGuard {

using Guard = std::function<void(const std::function<void()>& handler)>;

void install(Guard guard);

// Runs one handler entered from the event loop through the installed guard.
void run(const std::function<void()>& handler);

}  // namespace handlerGuard
