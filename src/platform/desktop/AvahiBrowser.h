#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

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
// A flood of announcements is met within fixed bounds: what it tracks,
// the resolves it has running, and how often a failed resolve is tried
// again. What a flood made it miss is found by browsing anew once the
// flood has gone.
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
        // Resolves that failed so far.
        int failures = 0;
        // Its place in fresh (by arrival) or in again (by when it is due);
        // neither while it is being resolved or is done with.
        qint64 place = -1;
    };

    void watchDaemon();
    void start();
    void stop();
    void browse();
    void subscribe(const QString& path, bool on);
    bool fromOurs(const QDBusMessage& message) const;
    void browseAgainSoon();
    void unqueue(const QString& key, const Item& item);
    bool roomToResolve() const;
    void resolveWaiting();
    QString nextToResolve();
    void resolve(const QString& key);
    void resolved(const QString& key, const QDBusMessage& reply);

    FoundCopies* found = nullptr;
    QString browser;
    // The browser being replaced, heard until its successor has started.
    QString previous;
    // Replies for a browser that is gone are dropped by its generation.
    int generation = 0;
    QHash<QString, Item> present;
    QMap<qint64, QString> fresh;
    QMultiMap<qint64, QString> again;
    qint64 arrivals = 0;
    bool newestNext = true;
    // The resolves running, and those of them still waited for.
    int inFlight = 0;
    QSet<quint64> waitedFor;
    quint64 calls = 0;
    QTimer retry;
    QElapsedTimer clock;
    // An announcement was let go because too many were tracked.
    bool missed = false;
    bool browsing = false;
    QTimer browseAgain;
    QElapsedTimer sinceBrowsed;
};
