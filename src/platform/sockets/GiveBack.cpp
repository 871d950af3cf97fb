#include "platform/sockets/GiveBack.h"

#include "platform/sockets/HandlerGuard.h"

#include <QTimer>

namespace giveBack {

void later(std::vector<Event<void()>> lost, const QObject* context)
{
    if (lost.empty())
        return;
    QTimer::singleShot(0, context, [lost = std::move(lost)] {
        for (const Event<void()>& giveBack : lost)
            handlerGuard::run(giveBack);
    });
}

}  // namespace giveBack
