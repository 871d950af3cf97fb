#define _GNU_SOURCE
#include "private_display.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int write_file(const char* path, const char* text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* Without root, a user namespace of our own makes us root over the new
   network namespace, which is enough for port 976 inside it. */
static int unshare_as_user(void)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return -1;
    char map[64];
    snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
    if (write_file("/proc/self/uid_map", map) != 0 || write_file("/proc/self/setgroups", "deny") != 0)
        return -1;
    snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
    return write_file("/proc/self/gid_map", map);
}

int enter_private_network(void)
{
    if (unshare(CLONE_NEWNET) != 0 && unshare_as_user() != 0) {
        fprintf(stderr, "private network namespace: %s\n", strerror(errno));
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq lo;
    memset(&lo, 0, sizeof lo);
    strcpy(lo.ifr_name, "lo");
    lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const int up = fd >= 0 ? ioctl(fd, SIOCSIFFLAGS, &lo) : -1;
    if (fd >= 0)
        close(fd);
    if (up != 0)
        fprintf(stderr, "loopback in the private namespace: %s\n", strerror(errno));
    return up;
}

pid_t start_child(char* const argv[])
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

void end_child(pid_t pid, int timeout_ms)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const double give_up = now_ms() + timeout_ms;
    while (waitpid(pid, NULL, WNOHANG) == 0) {
        if (now_ms() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
            return;
        }
        usleep(1000);
    }
}

pid_t start_private_display(int timeout_ms)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", ready[1]);
    /* Only the abstract socket, which belongs to the namespace. */
    char* argv[] = {"Xvfb",      "-displayfd", fd_text,     "-screen", "0",        "1280x1024x24",
                    "-nolisten", "tcp",        "-nolisten", "unix",    "-noreset", NULL};
    const pid_t pid = start_child(argv);
    close(ready[1]);
    char number[16] = "";
    size_t got = 0;
    const double give_up = now_ms() + timeout_ms;
    while (got < sizeof number - 1 && !memchr(number, '\n', got) && now_ms() < give_up) {
        struct pollfd p = {ready[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = read(ready[0], number + got, sizeof number - 1 - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(ready[0]);
    if (!memchr(number, '\n', got)) {
        fprintf(stderr, "Xvfb did not start\n");
        end_child(pid, 1000);
        return -1;
    }
    char display[20];
    snprintf(display, sizeof display, ":%d", atoi(number));
    setenv("DISPLAY", display, 1);
    return pid;
}
