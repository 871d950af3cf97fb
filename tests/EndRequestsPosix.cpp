#include "EndRequests.h"

#include <cerrno>
#include <csignal>
#include <cstring>

QList<std::pair<const char*, int>> endRequests()
{
    return {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
}

bool prepareEndRequests()
{
    return true;
}

QString requestEnd(int request)
{
    return ::raise(request) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
}
