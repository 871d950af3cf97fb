#pragma once

#include <QSocketNotifier>

#include <functional>

// Watches a descriptor from the event loop; the handler runs guarded.
QSocketNotifier* watch(int descriptor, QSocketNotifier::Type type, QObject* owner,
                       std::function<void()> handler);

// Stops watching. The notifier may be the one whose event is running now,
// so it is deleted later.
void retire(QSocketNotifier*& notifier);
