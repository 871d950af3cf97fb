#pragma once

#include <QSocketNotifier>

#include <functional>

// Watching descriptors from the event loop, for the socket classes.
namespace notifiers {

// Watches a descriptor; the handler runs guarded.
QSocketNotifier* watch(qintptr descriptor, QSocketNotifier::Type type, QObject* owner, std::function<void()> handler);

// Stops watching for a while, so a descriptor that keeps reporting a state
// the handler cannot act on yet does not make the loop spin.
void rest(QSocketNotifier* notifier, int milliseconds);

// Watches again after a notice has been handled, if still wanted then:
// at once, or where the system's notices would keep the loop from its
// other work, once the loop has seen to it (SocketNotifierPosix.cpp,
// SocketNotifierWindows.cpp).
void resume(QSocketNotifier* notifier, std::function<bool()> stillWanted);

// How often an attempt to connect is looked at besides its notice, where
// the system's notice may not come (SocketNotifierWindows.cpp); 0 where it
// always comes.
extern const int AttemptCheckMs;

// Stops watching for good. The notifier may be the one whose event is
// running now, so it is deleted later; nothing wakes it meanwhile.
void retire(QSocketNotifier*& notifier);

}  // namespace notifiers
