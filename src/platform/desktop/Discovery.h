#pragma once

#include <QObject>

class FoundCopies;

// Finding copies on the local network, in each system's own way: through
// the Avahi daemon on Linux (DiscoveryAvahi.cpp), through the DNS-SD calls
// of Windows' dnsapi on Windows (DiscoveryWindows.cpp). Where the system
// offers no way, nothing is announced, nothing is found and nothing is
// said: the address prompt simply lists nothing.
namespace discovery {

inline constexpr quint16 NoPrivatePort = 0;

// Lists this copy on the network as a copy that would take a partner.
class Announcer : public QObject {
public:
    using QObject::QObject;

    // With the port of the private channel it listens on as well, or
    // NoPrivatePort; a change of that port is announced anew.
    virtual void announce(quint16 privatePort) = 0;
    virtual void withdraw() = 0;
};

// An announcer for this copy, listening on port.
Announcer* announcer(quint16 port, QObject* parent);

// Keeps found current with the copies announced on the network, for as
// long as parent lives.
void browse(FoundCopies* found, QObject* parent);

}  // namespace discovery
