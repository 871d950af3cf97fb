/* The one program of Quillory that may hold the right to listen on ports
 * below 1024. It makes a single TCP socket listening on port 976 of every
 * local IPv4 address, hands it to the program that started it over the Unix
 * socket on its standard input (SCM_RIGHTS), and exits. It reads no
 * arguments, no environment and no file, and loads nothing, so that whoever
 * starts it can steer nothing but whether it runs: at most, a socket on
 * port 976 comes out.
 *
 * Exit status: 0 when the socket was handed over, 1 otherwise (standard
 * input is no Unix socket, or the port cannot be had). */
#define _GNU_SOURCE
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

/* The same port, queue and options as the program's own listener. */
enum { Port = 976, Backlog = 5, Channel = 0 };

static int enable(int fd, int option)
{
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
}

static int is_unix_socket(int fd)
{
    int domain = 0;
    socklen_t length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

static int listen_on_port(void)
{
    struct sockaddr_in address;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (enable(fd, SO_REUSEADDR) != 0 || enable(fd, SO_OOBINLINE) != 0
        || bind(fd, (const struct sockaddr*)&address, sizeof address) != 0 || listen(fd, Backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static int hand_over(int fd)
{
    char byte = 0;
    struct iovec data = {&byte, 1};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(sizeof(int))];
    } control;
    struct msghdr message;
    struct cmsghdr* rights;

    memset(&control, 0, sizeof control);
    memset(&message, 0, sizeof message);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.space;
    message.msg_controllen = sizeof control.space;
    rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    return sendmsg(Channel, &message, MSG_NOSIGNAL) == 1 ? 0 : -1;
}

int main(void)
{
    int fd;
    /* Whatever else was inherited is closed first: while it holds the
     * right, this process holds nothing it did not make itself. */
    if (close_range(Channel + 1, ~0U, 0) != 0 || !is_unix_socket(Channel))
        return 1;
    fd = listen_on_port();
    if (fd < 0)
        return 1;
    return hand_over(fd) == 0 ? 0 : 1;
}
