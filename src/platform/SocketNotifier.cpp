#include "platform/SocketNotifier.h"

#include "platform/DefaultDisplay.h"

QSocketNotifier* watch(int descriptor, QSocketNotifier::Type type, QObject* owner,
                       std::function<void()> handler)
{
    auto* notifier = new QSocketNotifier(descriptor, type, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [handler = std::move(handler)] { DefaultDisplay::guard(handler); });
    return notifier;
}

void retire(QSocketNotifier*& notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}
