#include "platform/sockets/HandlerGuard.h"

#include <cstdio>
#include <exception>

namespace handlerGuard {

namespace {

void toStandardError(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("Unknown error\n", stderr);
    }
}

Guard& installed()
{
    static Guard guard = toStandardError;
    return guard;
}

}  // namespace

void install(Guard guard)
{
    installed() = guard ? std::move(guard) : toStandardError;
}

void run(const std::function<void()>& handler)
{
    installed()(handler);
}

}  // namespace handlerGuard
