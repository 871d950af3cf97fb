#include "platform/sockets/SocketNotifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace notifiers {

namespace {

// Qt makes a coarse timer of 20 ms or less a precise one, whose expiry is
// a posted message too.
constexpr int TurnMs = 21;
// How long watches are enabled again at once before the loop must have
// seen to its other work; with TurnMs it bounds how long a key waits.
constexpr int BurstMs = 50;

// Since the loop last came to its timers, as far as resume() has asked:
// a coarse timer started by the first watch enabled at once comes only
// once the loop has taken every posted message.
QElapsedTimer sinceLoopTurned;
bool turnAwaited = false;

void awaitTurn()
{
    if (turnAwaited)
        return;
    turnAwaited = true;
    sinceLoopTurned.start();
    QTimer::singleShot(TurnMs, Qt::CoarseTimer, QCoreApplication::instance(), [] { turnAwaited = false; });
}

}  // namespace

// Winsock tells the end of an attempt once (FD_CONNECT), and Qt asks for
// it only when the loop runs again; wine tells nothing of an attempt
// refused before that, as on loopback. So the attempt is looked at now and
// then too, rather than left to its limit.
const int AttemptCheckMs = 100;

// Qt watches a socket through WSAAsyncSelect, whose notices are posted
// messages; the loop takes every posted message before input, painting
// and timers, and returns only once none is left. A watch always enabled
// again at once finds a flooding peer's next bytes waiting, so a notice
// would always wait and the window would take no key, paint nothing and
// run no timer. So watches come back at once only for BurstMs after the
// loop last turned, and after that from a coarse timer, which comes as
// WM_TIMER, the last message the loop takes.
void resume(QSocketNotifier* notifier, std::function<bool()> stillWanted)
{
    awaitTurn();
    if (sinceLoopTurned.elapsed() < BurstMs) {
        if (stillWanted())
            notifier->setEnabled(true);
        return;
    }
    QTimer::singleShot(TurnMs, Qt::CoarseTimer, notifier, [notifier, stillWanted = std::move(stillWanted)] {
        if (stillWanted())
            notifier->setEnabled(true);
    });
}

}  // namespace notifiers
