#include "platform/desktop/Avahi.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>

namespace avahi {

void ask(QObject* context, const QDBusMessage& call, std::function<void(const QDBusMessage& reply)> then, int timeout)
{
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, timeout), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->reply());
    });
}

}  // namespace avahi
