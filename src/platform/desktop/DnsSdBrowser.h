#pragma once

#include "platform/desktop/DnsSdApi.h"
#include "platform/desktop/DnsSdCalls.h"
#include "platform/desktop/ResolveQueue.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <unordered_map>

class FoundCopies;

// Looks for the copies announced on the local network through Windows'
// DNS-SD calls, for as long as it lives, and keeps the list of found
// copies current: a copy is resolved to its IPv4 address once it appears
// and leaves the list when it is withdrawn (the system reports it again
// with a time to live of 0). Without the calls the list stays empty and
// nothing is said. Nothing is asked before the event loop runs. This
// program's own announcement is not listed. A flood of announcements is
// met as ResolveQueue.h tells.
class DnsSdBrowser final : public QObject {
    Q_OBJECT

public:
    DnsSdBrowser(const DnsSdApi& api, FoundCopies* found, QObject* parent);
    ~DnsSdBrowser() override;

private:
    // An instance the system reported, by its full name.
    struct Change {
        QString instance;
        bool gone = false;
    };
    // A resolve's answer: ok with an IPv4 address; its TXT record's
    // strings, "key=value" or the key alone.
    struct Answer {
        bool ok = false;
        QString address;
        quint16 port = 0;
        QByteArrayList txt;
    };
    struct Item {
        QString instance;
        QString name;
    };
    // A browse or a resolve running, where the system can find its cancel
    // handle until it is cancelled.
    struct Browse {
        dnssd::Context context = nullptr;
        DNS_SERVICE_CANCEL cancel{};
    };
    struct Resolve {
        ResolveQueue::Ticket ticket = 0;
        std::wstring name;
        DNS_SERVICE_CANCEL cancel{};
    };

    static void WINAPI onBrowsed(DWORD status, void* context, PDNS_RECORD records);
    static void WINAPI onResolved(DWORD status, void* context, PDNS_SERVICE_INSTANCE instance);

    void browse();
    void stopBrowsing(std::unique_ptr<Browse>& browse);
    void browsed(const QList<Change>& changes);
    void appeared(const QString& instance);
    void disappeared(const QString& instance);
    void resolve(const QString& key, ResolveQueue::Ticket ticket);
    void resolved(dnssd::Context context, const Answer& answer);
    void abandon(ResolveQueue::Ticket ticket);
    void cancelResolve(dnssd::Context context);

    const DnsSdApi& api;
    FoundCopies* found = nullptr;
    std::unique_ptr<Browse> browser;
    // The browse being replaced, heard for a while beside its successor.
    std::unique_ptr<Browse> previous;
    QTimer dropPrevious;
    ResolveQueue queue;
    // The names the queue tracks, as the system spells them.
    QHash<QString, Item> present;
    std::unordered_map<dnssd::Context, std::unique_ptr<Resolve>> resolves;
};
