#include "platform/sockets/SocketNotifier.h"

#include <QTimer>

namespace notifiers {

namespace {

// Qt makes a coarse timer of 20 ms or less a precise one, whose expiry is
// a posted message too.
constexpr int ResumeMs = 21;

}  // namespace

// Qt watches a socket through WSAAsyncSelect, whose notices are posted
// messages; the loop takes every posted message before input, painting
// and timers, and returns only once none is left. A watch enabled again
// at once finds a flooding peer's next bytes waiting, so a notice would
// always wait and the window would take no key, paint nothing and run no
// timer. A coarse timer comes as WM_TIMER, the last message the loop takes.
void resume(QSocketNotifier* notifier, std::function<bool()> stillWanted)
{
    QTimer::singleShot(ResumeMs, Qt::CoarseTimer, notifier, [notifier, stillWanted = std::move(stillWanted)] {
        if (stillWanted())
            notifier->setEnabled(true);
    });
}

}  // namespace notifiers
