#include "platform/sockets/SocketNotifier.h"

#include "platform/sockets/HandlerGuard.h"

#include <QTimer>

namespace notifiers {

QSocketNotifier* watch(qintptr descriptor, QSocketNotifier::Type type, QObject* owner, std::function<void()> handler)
{
    auto* notifier = new QSocketNotifier(descriptor, type, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [handler = std::move(handler)] { handlerGuard::run(handler); });
    return notifier;
}

void rest(QSocketNotifier* notifier, int milliseconds)
{
    notifier->setEnabled(false);
    // A retired notifier has no descriptor left, and enabling it does nothing.
    QTimer::singleShot(milliseconds, notifier, [notifier] { notifier->setEnabled(true); });
}

void retire(QSocketNotifier*& notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->setSocket(-1);
    notifier->deleteLater();
    notifier = nullptr;
}

}  // namespace notifiers
