#include "platform/widgets/CloseOnSignals.h"

#include <QWidget>
#include <QWinEventNotifier>

#include <windows.h>

namespace {

// The event that carries a console control event into the event loop.
HANDLE signalled = nullptr;

// The system calls this on a thread of its own. Setting an event is safe
// from any thread; the window closes on its own thread when the loop sees
// it. After the console's closing the system ends the process as soon as
// this returns, so the thread waits here for the program to end, which the
// system allows for a few seconds before it ends the process anyway.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    ::SetEvent(signalled);
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void closeOnSignals(QWidget& window)
{
    signalled = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!signalled)
        return;
    auto* notifier = new QWinEventNotifier(signalled, &window);
    QObject::connect(notifier, &QWinEventNotifier::activated, &window, [&window] { window.close(); });
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
