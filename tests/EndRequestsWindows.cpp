#include "EndRequests.h"

#include <system_error>

#include <windows.h>

QList<std::pair<const char*, int>> endRequests()
{
    return {{"Ctrl+C", CTRL_C_EVENT}, {"Ctrl+Break", CTRL_BREAK_EVENT}};
}

// A console's control events reach every process on it, so the test first
// takes a console of its own, which nothing else hears; its output stays
// where it was sent.
bool prepareEndRequests()
{
    static const bool ownConsole = ::FreeConsole() && ::AllocConsole();
    return ownConsole;
}

QString requestEnd(int request)
{
    if (::GenerateConsoleCtrlEvent(static_cast<DWORD>(request), 0))
        return {};
    return QString::fromStdString(std::system_category().message(static_cast<int>(::GetLastError())));
}
