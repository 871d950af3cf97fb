#include "platform/sockets/SocketNotifier.h"

namespace notifiers {

// The system tells the end of every attempt.
const int AttemptCheckMs = 0;

// The loop polls every descriptor and timer in each turn, so a descriptor
// that stays readable takes no more than its share.
void resume(QSocketNotifier* notifier, std::function<bool()> stillWanted)
{
    if (stillWanted())
        notifier->setEnabled(true);
}

}  // namespace notifiers
