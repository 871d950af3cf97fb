#include "platform/widgets/CloseOnSignals.h"

#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe that carries a signal into the event loop.
int signalled = -1;

// A full pipe already holds a byte that closes the window. Should the pipe
// take nothing else, the window cannot hear of the signal, so the signal
// does what it does by default and ends the program.
void onSignal(int number)
{
    const int saved = errno;
    const char byte = 1;
    if (::write(signalled, &byte, 1) < 0 && errno != EAGAIN) {
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
    errno = saved;
}

}  // namespace

void closeOnSignals(QWidget& window)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalled = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, reader = ends[0]] {
        char bytes[16];
        while (::read(reader, bytes, sizeof bytes) > 0) { }
        window.close();
    });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}
