#include "platform/sockets/PortHelper.h"

#include "conversation/Wire.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <vector>

namespace portHelper {

namespace {

// The helper answers in microseconds; this only bounds a broken one.
constexpr int AnswerTimeoutMs = 2000;

int option(int fd, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
}

bool isListenerOnThePort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return option(fd, SO_DOMAIN) == AF_INET && option(fd, SO_TYPE) == SOCK_STREAM
        && option(fd, SO_PROTOCOL) == IPPROTO_TCP && option(fd, SO_ACCEPTCONN) == 1
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && length == sizeof address
        && address.sin_family == AF_INET && address.sin_addr.s_addr == htonl(INADDR_ANY)
        && ntohs(address.sin_port) == wire::Port;
}

pid_t start(const char* path, int channel)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, channel, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 1);
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    char* const arguments[] = {const_cast<char*>(path), nullptr};
    char* const environment[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path, &actions, &attributes, arguments, environment) != 0)
        pid = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool awaitAnswer(int channel)
{
    const QDeadlineTimer deadline(AnswerTimeoutMs);
    for (;;) {
        pollfd entry{channel, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// The one descriptor of the answer, or none when it carries any other number.
Descriptor receive(int channel)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(4 * sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    if (::recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1)
        return {};
    std::vector<Descriptor> received;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const auto count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            received.emplace_back(fd);
        }
    }
    if (received.size() != 1 || (message.msg_flags & MSG_CTRUNC))
        return {};
    return std::move(received.front());
}

}  // namespace

Descriptor listener(const char* path)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    Descriptor channel(ends[0]);
    Descriptor helperEnd(ends[1]);
    const pid_t pid = start(path, helperEnd.get());
    helperEnd.reset();
    if (pid < 0)
        return {};
    Descriptor fd = awaitAnswer(channel.get()) ? receive(channel.get()) : Descriptor();
    // Whatever the helper does next, it has nothing more to give.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        continue;
    if (!fd.valid() || !isListenerOnThePort(fd.get()))
        return {};
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace portHelper
