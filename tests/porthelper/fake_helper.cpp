// Stands in for the port helper in tests of the program's side: what it
// hands over, if anything, is named by the last part of the name it was
// started under (tests start it through symbolic links).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace {

int loopbackSocket(int type, bool listening)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (listening)
        ::listen(fd, 5);
    return fd;
}

void handOver(const int* fds, int count)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(rights), fds, count * sizeof(int));
    ::sendmsg(0, &message, MSG_NOSIGNAL);
}

// Writes what it was started with beside its own name: the arguments, the
// environment and the open descriptors, one a line.
void record(int argc, char** argv)
{
    FILE* out = std::fopen((std::string(argv[0]) + ".record").c_str(), "w");
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "argument %s\n", argv[i]);
    for (char** variable = environ; *variable; ++variable)
        std::fprintf(out, "environment %s\n", *variable);
    DIR* fds = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(fds) && fd != ::fileno(out)) {
            int domain = -1;
            socklen_t length = sizeof domain;
            ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length);
            std::fprintf(out, "descriptor %d %s\n", fd, domain == AF_UNIX ? "unix" : "other");
        }
    }
    ::closedir(fds);
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    const std::string behaviour = slash ? slash + 1 : argv[0];
    if (behaviour == "another-port") {
        const int fd = loopbackSocket(SOCK_STREAM, true);
        handOver(&fd, 1);
    } else if (behaviour == "not-listening") {
        const int fd = loopbackSocket(SOCK_STREAM, false);
        handOver(&fd, 1);
    } else if (behaviour == "udp") {
        const int fd = loopbackSocket(SOCK_DGRAM, false);
        handOver(&fd, 1);
    } else if (behaviour == "pipe") {
        int ends[2];
        if (::pipe(ends) == 0)
            handOver(ends, 1);
    } else if (behaviour == "two") {
        const int fds[] = {loopbackSocket(SOCK_STREAM, true), loopbackSocket(SOCK_STREAM, true)};
        handOver(fds, 2);
    } else if (behaviour == "silent") {
        ::sleep(60);
    } else if (behaviour == "record") {
        record(argc, argv);
    }
    return 0;
}
