#include "EndRequests.h"

#include <windows.h>

QList<std::pair<const char*, int>> endRequests()
{
    return {{"Ctrl+C", CTRL_C_EVENT}, {"Ctrl+Break", CTRL_BREAK_EVENT}};
}

// A console's control events reach every process on it, so the test first
// takes a console of its own, which nothing else hears; its output stays
// where it was sent.
bool requestEnd(int request)
{
    static const bool ownConsole = ::FreeConsole() && ::AllocConsole();
    return ownConsole && ::GenerateConsoleCtrlEvent(request, 0);
}
