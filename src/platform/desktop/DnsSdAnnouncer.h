#pragma once

#include "platform/desktop/Discovery.h"
#include "platform/desktop/DnsSdApi.h"
#include "platform/desktop/DnsSdCalls.h"

#include <string>

// Announces this copy on the local network through Windows' DNS-SD calls,
// as a service of the type dnssd::ServiceType on the given port, named by
// the user and the host ("user@host"), with the TXT record of TxtRecord.h
// as the calls' keys and values. Without the calls, or when the
// system refuses, nothing is announced and nothing is said.
class DnsSdAnnouncer final : public discovery::Announcer {
    Q_OBJECT

public:
    DnsSdAnnouncer(const DnsSdApi& api, quint16 port, QObject* parent);
    ~DnsSdAnnouncer() override;

    void announce(quint16 privatePort) override;
    void withdraw() override;

    // Whether a copy in this program announces the instance, by its full
    // name ("user@host._quillory._tcp.local").
    static bool isOwn(const QString& instance);

private:
    static void WINAPI onRegistered(DWORD status, void* context, PDNS_SERVICE_INSTANCE instance);
    static void WINAPI onDeregistered(DWORD status, void* context, PDNS_SERVICE_INSTANCE instance);

    void update();
    void startRegistration();
    void registered(DWORD status);
    void deregister();
    void forget();

    enum class State { Idle, Registering, Registered };

    const DnsSdApi& api;
    quint16 port = 0;
    quint16 privatePort = discovery::NoPrivatePort;
    // What the registration made or under way offers.
    quint16 registeredPrivatePort = discovery::NoPrivatePort;
    bool wanted = false;
    State state = State::Idle;
    std::wstring name;
    PDNS_SERVICE_INSTANCE instance = nullptr;
    dnssd::Context registering = nullptr;
};
