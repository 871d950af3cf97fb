#include "platform/desktop/DnsSdCalls.h"

#include "platform/desktop/DnsSdApi.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>

namespace {

// A number is the table's place among the tables used, above a serial
// number that is never used again; serial 0 is never open.
constexpr int SerialBits = 48;

struct Open {
    QMutex lock;
    QList<const DnsSdApi*> tables;
    QHash<quint64, QObject*> receivers;
    quint64 serial = 0;
};

Open& calls()
{
    static Open open;
    return open;
}

quint64 numberOf(dnssd::Context context)
{
    return reinterpret_cast<quintptr>(context);
}

dnssd::Context numbered(Open& open, const DnsSdApi& api, quint64 serial)
{
    qsizetype table = open.tables.indexOf(&api);
    if (table < 0) {
        table = open.tables.size();
        open.tables.append(&api);
    }
    return reinterpret_cast<dnssd::Context>(quintptr((quint64(table) << SerialBits) | serial));
}

}  // namespace

dnssd::Context dnssd::open(const DnsSdApi& api, QObject* receiver)
{
    Open& open = calls();
    const QMutexLocker locked(&open.lock);
    const Context context = numbered(open, api, ++open.serial);
    open.receivers.insert(numberOf(context), receiver);
    return context;
}

dnssd::Context dnssd::unanswered(const DnsSdApi& api)
{
    Open& open = calls();
    const QMutexLocker locked(&open.lock);
    return numbered(open, api, 0);
}

void dnssd::close(Context context)
{
    Open& open = calls();
    const QMutexLocker locked(&open.lock);
    open.receivers.remove(numberOf(context));
}

const DnsSdApi& dnssd::apiOf(Context context)
{
    Open& open = calls();
    const QMutexLocker locked(&open.lock);
    return *open.tables.at(qsizetype(numberOf(context) >> SerialBits));
}

void dnssd::hand(Context context, std::function<void(QObject* receiver)> handle)
{
    Open& open = calls();
    // Held while posting: a receiver closes its numbers before it goes, so
    // it is there to be posted to, and the post goes with it.
    const QMutexLocker locked(&open.lock);
    QObject* const receiver = open.receivers.value(numberOf(context), nullptr);
    if (!receiver)
        return;
    QMetaObject::invokeMethod(
        receiver, [receiver, handle = std::move(handle)] { handle(receiver); }, Qt::QueuedConnection);
}
