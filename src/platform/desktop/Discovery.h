#pragma once

#include <QObject>

class FoundCopies;

// Finding copies on the local network, in each system's own way: through
// the Avahi daemon on Linux (DiscoveryAvahi.cpp), through the DNS-SD calls
// of Windows' dnsapi on Windows (DiscoveryWindows.cpp). Where the system
// offers no way, nothing is announced, nothing is found and nothing is
// said: the address prompt simply lists nothing.
namespace discovery {

// Lists this copy on the network as a copy that would take a partner.
class Announcer : public QObject {
public:
    using QObject::QObject;

    virtual void announce() = 0;
    virtual void withdraw() = 0;
};

// An announcer for this copy, listening on port.
Announcer* announcer(quint16 port, QObject* parent);

// Keeps found current with the copies announced on the network, for as
// long as parent lives.
void browse(FoundCopies* found, QObject* parent);

}  // namespace discovery
