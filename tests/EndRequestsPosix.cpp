#include "EndRequests.h"

#include <csignal>

QList<std::pair<const char*, int>> endRequests()
{
    return {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
}

bool requestEnd(int request)
{
    return ::raise(request) == 0;
}
