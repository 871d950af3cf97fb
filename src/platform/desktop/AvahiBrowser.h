#pragma once

#include "platform/desktop/ResolveQueue.h"

#include <QHash>
#include <QObject>
#include <QString>

class FoundCopies;
class QDBusMessage;

// Looks for the copies announced on the local network through the Avahi
// daemon, for as long as it lives, and keeps the list of found copies
// current: a copy is resolved to its IPv4 address once it appears and
// leaves the list when it is withdrawn. Without a daemon the list stays
// empty and nothing is said; when the daemon comes back, browsing resumes.
// Nothing goes to the daemon before the event loop runs.
// This program's own announcement is not listed.
//
// A flood of announcements is met as ResolveQueue.h tells.
class AvahiBrowser final : public QObject {
    Q_OBJECT

public:
    AvahiBrowser(FoundCopies* found, QObject* parent);

private slots:
    void itemNew(int interface, int protocol, const QString& name, const QString& type, const QString& domain,
                 uint flags, const QDBusMessage& message);
    void itemRemove(int interface, int protocol, const QString& name, const QString& type, const QString& domain,
                    uint flags, const QDBusMessage& message);

private:
    struct Item {
        int interface = 0;
        int protocol = 0;
        QString name;
        QString domain;
    };

    void watchDaemon();
    void start();
    void stop();
    void browse();
    void subscribe(const QString& path, bool on);
    bool fromOurs(const QDBusMessage& message) const;
    void resolve(const QString& key, ResolveQueue::Ticket ticket);
    void resolved(ResolveQueue::Ticket ticket, const QDBusMessage& reply);

    FoundCopies* found = nullptr;
    QString browser;
    // The browser being replaced, heard until its successor has started.
    QString previous;
    // Replies for a browser that is gone are dropped by its generation.
    int generation = 0;
    ResolveQueue queue;
    // What the daemon is asked of each name the queue tracks.
    QHash<QString, Item> present;
};
