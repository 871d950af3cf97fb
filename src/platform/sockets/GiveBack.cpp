#include "platform/sockets/GiveBack.h"

#include "platform/sockets/HandlerGuard.h"

#include <QPointer>
#include <QTimer>

namespace giveBack {

std::function<void()> boundTo(const QObject* owner, std::function<void()> callback)
{
    if (!callback)
        return {};
    return [owner = QPointer<const QObject>(owner), callback = std::move(callback)] {
        if (owner)
            callback();
    };
}

void later(std::vector<std::function<void()>> lost, const QObject* context)
{
    if (lost.empty())
        return;
    QTimer::singleShot(0, context, [lost = std::move(lost)] {
        for (const std::function<void()>& giveBack : lost)
            handlerGuard::run(giveBack);
    });
}

}  // namespace giveBack
