#include "platform/desktop/ResolveQueue.h"

#include <algorithm>

ResolveQueue::ResolveQueue(const Bounds& bounds, QObject* parent)
    : QObject(parent)
    , bounds(bounds)
{
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &ResolveQueue::resolveWaiting);
    browseAgain.setSingleShot(true);
    connect(&browseAgain, &QTimer::timeout, this, &ResolveQueue::browseDue);
    clock.start();
    sinceBrowsed.start();
}

bool ResolveQueue::add(const QString& key)
{
    if (names.contains(key))
        return false;
    if (names.size() >= bounds.tracked) {
        missed = true;
        return false;
    }
    Name name;
    name.place = ++arrivals;
    fresh.insert(name.place, key);
    names.insert(key, name);
    resolveWaiting();
    return true;
}

bool ResolveQueue::remove(const QString& key)
{
    const auto name = names.constFind(key);
    if (name == names.constEnd())
        return false;
    const Ticket ticket = name->resolving;
    unqueue(key, *name);
    names.erase(name);
    if (ticket != 0) {
        running[ticket].key.clear();
        emit abandoned(ticket);
    }
    if (missed && names.size() <= bounds.tracked / 2)
        browseAgainSoon();
    return true;
}

void ResolveQueue::clear()
{
    names.clear();
    fresh.clear();
    again.clear();
    running.clear();
    waitedFor = 0;
    retry.stop();
    missed = false;
    browsing = false;
    browseAgain.stop();
}

QString ResolveQueue::finished(Ticket ticket, bool resolved)
{
    const auto ended = running.find(ticket);
    if (ended == running.end())
        return {};
    const QString key = ended->key;
    end(ended);
    if (!key.isEmpty() && !resolved)
        failed(key);
    resolveWaiting();
    return resolved ? key : QString();
}

void ResolveQueue::browseBegun()
{
    browsing = true;
    missed = false;
    sinceBrowsed.start();
}

void ResolveQueue::browseSettled()
{
    browsing = false;
}

void ResolveQueue::unqueue(const QString& key, const Name& name)
{
    if (name.place < 0)
        return;
    if (name.failures == 0)
        fresh.remove(name.place);
    else
        again.remove(name.place, key);
}

bool ResolveQueue::roomToResolve() const
{
    return waitedFor < bounds.waitedFor && running.size() < bounds.waitedFor * bounds.deadline / bounds.patience;
}

void ResolveQueue::resolveWaiting()
{
    if (asking)
        return;
    asking = true;
    while (roomToResolve()) {
        const QString key = nextToResolve();
        if (key.isEmpty())
            break;
        resolve(key);
    }
    asking = false;
    if (roomToResolve() && !again.isEmpty())
        retry.start(int(std::max<qint64>(0, again.firstKey() - clock.elapsed())));
}

QString ResolveQueue::nextToResolve()
{
    QString key;
    if (!fresh.isEmpty()) {
        const auto next = newestNext ? std::prev(fresh.end()) : fresh.begin();
        newestNext = !newestNext;
        key = next.value();
        fresh.erase(next);
    } else if (!again.isEmpty() && again.firstKey() <= clock.elapsed()) {
        key = again.first();
        again.erase(again.begin());
    } else {
        return {};
    }
    names[key].place = -1;
    return key;
}

void ResolveQueue::resolve(const QString& key)
{
    const Ticket ticket = ++tickets;
    names[key].resolving = ticket;
    running.insert(ticket, Running{key});
    ++waitedFor;
    if (bounds.patience < bounds.deadline)
        QTimer::singleShot(bounds.patience, this, [this, ticket] { unwaited(ticket); });
    QTimer::singleShot(bounds.deadline, this, [this, ticket] { pastDeadline(ticket); });
    emit resolveDue(key, ticket);
}

void ResolveQueue::unwaited(Ticket ticket)
{
    const auto late = running.find(ticket);
    if (late == running.end() || !late->waitedFor)
        return;
    late->waitedFor = false;
    --waitedFor;
    resolveWaiting();
}

void ResolveQueue::pastDeadline(Ticket ticket)
{
    const auto late = running.find(ticket);
    if (late == running.end())
        return;
    const QString key = late->key;
    end(late);
    if (!key.isEmpty())
        failed(key);
    emit abandoned(ticket);
    resolveWaiting();
}

void ResolveQueue::end(QHash<Ticket, Running>::iterator ended)
{
    if (ended->waitedFor)
        --waitedFor;
    if (!ended->key.isEmpty())
        names[ended->key].resolving = 0;
    running.erase(ended);
}

void ResolveQueue::failed(const QString& key)
{
    Name& name = names[key];
    if (++name.failures >= bounds.tries)
        return;
    name.place = clock.elapsed() + (qint64(bounds.firstRetry) << (name.failures - 1));
    again.insert(name.place, key);
}

void ResolveQueue::browseAgainSoon()
{
    if (browsing || browseAgain.isActive())
        return;
    browseAgain.start(int(std::max<qint64>(0, bounds.browseInterval - sinceBrowsed.elapsed())));
}
