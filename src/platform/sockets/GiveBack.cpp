#include "platform/sockets/GiveBack.h"

#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/SendQueue.h"
#include "platform/sockets/StreamSocket.h"

#include <QTimer>

namespace giveBack {

void unacknowledged(SendQueue& queue, qintptr stream, bool evenHandedOver, bool exceptNewest, const QObject* context)
{
    queue.forgetAcknowledged(streams::bytesUnacknowledged(stream));
    std::vector<Event<void()>> lost = queue.undelivered(evenHandedOver, exceptNewest);
    if (lost.empty())
        return;
    QTimer::singleShot(0, context, [lost = std::move(lost)] {
        for (const Event<void()>& giveBack : lost)
            handlerGuard::run(giveBack);
    });
}

}  // namespace giveBack
