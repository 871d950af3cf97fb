#pragma once

#include "platform/sockets/Descriptor.h"

// The listening socket on port 976 for a copy that may not bind it itself.
// Linux keeps ports below 1024 for root; the right to listen there is given
// to a small helper program, never to Quillory, which loads Qt plugins from
// wherever its user says. The helper makes the socket and hands it over.
namespace portHelper {

// Where the package installs the helper; fixed when the program is built.
inline constexpr const char* InstalledPath = QUILLORY_PORT_HELPER;

// Runs the helper at path, with no arguments and an empty environment, and
// returns the descriptor it hands over: a non-blocking TCP socket listening
// on port 976 of every local IPv4 address. Anything else that comes, no
// answer within a short time, or no helper at all gives an invalid one.
Descriptor listener(const char* path = InstalledPath);

}  // namespace portHelper
