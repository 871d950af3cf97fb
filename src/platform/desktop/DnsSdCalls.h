#pragma once

#include <functional>

class QObject;
struct DnsSdApi;

// The DNS-SD calls answer on threads of the system's own, and may answer a
// call that was cancelled or whose object is gone. So a call's context is
// a number, never a pointer: its answer is handed to the object that made
// the call, on that object's thread, only while the number is open; an
// answer under a closed number only frees what it brings, through the
// table the call was made through, which the number names.
namespace dnssd {

using Context = void*;

// A number for a call that receiver makes through api, open until closed.
Context open(const DnsSdApi& api, QObject* receiver);
// A number for a call whose answer no object waits for.
Context unanswered(const DnsSdApi& api);
// Nothing more is handed over under context; what was handed over but not
// yet run goes with the receiver if it is destroyed.
void close(Context context);

const DnsSdApi& apiOf(Context context);

// Runs handle with the receiver on its thread, later, if context is open.
void hand(Context context, std::function<void(QObject* receiver)> handle);

}  // namespace dnssd
