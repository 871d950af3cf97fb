#pragma once

#include <QString>

#include <functional>

// What becomes of an exception that leaves an event handler: its message is
// shown (by default in a modal error box) and the event loop goes on.
namespace defaultDisplay {

using Display = std::function<void(const QString& message)>;

// Runs one event handler. Every entry from the toolkit into the program goes
// through here, so no exception ever crosses Qt's event loop.
void guard(const std::function<void()>& handler);

// Shows a message as the default display does, after the period rule.
void show(const QString& message);

// The message with a period added when its last character sorts after '.'.
QString withPeriod(const QString& message);

// Replaces the modal error box, for tests; an empty function restores it.
void setDisplay(Display display);

}  // namespace defaultDisplay
