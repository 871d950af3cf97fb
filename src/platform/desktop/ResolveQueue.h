#pragma once

#include "platform/desktop/FoundCopies.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

// The bookkeeping a browser keeps for the names the system reports, by the
// browser's own key for each: which names it tracks, when each is resolved,
// and when to browse anew; the browser does the asking. A flood of
// announcements is met within fixed bounds: how many names are tracked,
// how many resolves run at once, and how often a failed one is tried again.
// What a flood made the browser miss is found by browsing anew once the
// flood has gone.
//
// Names never tried are resolved first, the newest and the oldest in turn:
// neither a long queue ahead of a new copy nor a stream of newer names
// behind an old one keeps it waiting for long. Failed ones follow once
// they are due, after Bounds::firstRetry and then twice as long each time.
//
// At most Bounds::waitedFor resolves are waited for at once. One unanswered
// for Bounds::patience is no longer waited for, so names that never resolve
// keep a copy back by the patience rather than by the whole deadline, but
// it runs on, and its answer is still taken, until Bounds::deadline: no
// more than waitedFor * deadline / patience run at once.
class ResolveQueue final : public QObject {
    Q_OBJECT

public:
    using Ticket = quint64;

    struct Bounds {
        // Every name tracked can be kept by the list of found copies.
        int tracked = FoundCopies::Kept;
        int waitedFor = 16;
        int patience = 2000;
        int deadline = 2000;
        // Tried again after 1, 2, 4, 8 and 16 s, then no more.
        int firstRetry = 1000;
        int tries = 6;
        // Browsing anew has the system report every announcement again: at
        // most once an interval, and only once half of what is tracked has
        // gone.
        int browseInterval = 1000;
    };

    ResolveQueue(const Bounds& bounds, QObject* parent);

    // A name reported: true when it is now tracked, false when it already
    // was or when too many are.
    bool add(const QString& key);
    // A name withdrawn: true when it was tracked. A resolve of it still
    // running is abandoned.
    bool remove(const QString& key);
    // Forgets every name and every resolve running.
    void clear();

    // A resolve has ended: answered, refused or cancelled; resolved tells
    // whether it gave what was asked for. The name it was for, while that
    // is still tracked and the resolve was not given up; else nothing.
    QString finished(Ticket ticket, bool resolved);

    // A browse asked for; it is settled once the system has taken it or
    // refused it, and is not asked for again meanwhile.
    void browseBegun();
    void browseSettled();

signals:
    // Resolve the name, and tell finished() of the ticket when that ends.
    void resolveDue(const QString& key, ResolveQueue::Ticket ticket);
    // The resolve is no longer wanted: a system that can cancel it does,
    // and tells finished() if the resolve was for a name withdrawn. One
    // past its deadline has already been counted failed.
    void abandoned(ResolveQueue::Ticket ticket);
    void browseDue();

private:
    struct Name {
        // Resolves that failed so far.
        int failures = 0;
        // Its place in fresh (by arrival) or in again (by when it is due);
        // neither while it is resolved or is done with.
        qint64 place = -1;
        Ticket resolving = 0;
    };
    struct Running {
        // Empty once the name was withdrawn.
        QString key;
        bool waitedFor = true;
    };

    void unqueue(const QString& key, const Name& name);
    bool roomToResolve() const;
    void resolveWaiting();
    QString nextToResolve();
    void resolve(const QString& key);
    void unwaited(Ticket ticket);
    void pastDeadline(Ticket ticket);
    void end(QHash<Ticket, Running>::iterator running);
    void failed(const QString& key);
    void browseAgainSoon();

    const Bounds bounds;
    QHash<QString, Name> names;
    QMap<qint64, QString> fresh;
    QMultiMap<qint64, QString> again;
    qint64 arrivals = 0;
    bool newestNext = true;
    QHash<Ticket, Running> running;
    int waitedFor = 0;
    Ticket tickets = 0;
    // Set while resolves are being asked, which may end some at once.
    bool asking = false;
    QTimer retry;
    QElapsedTimer clock;
    // A name was let go because too many were tracked.
    bool missed = false;
    bool browsing = false;
    QTimer browseAgain;
    QElapsedTimer sinceBrowsed;
};
