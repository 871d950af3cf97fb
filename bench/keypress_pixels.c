/* Keypress to pixels, as a user sees it, on an Xvfb of this benchmark's own
   in a private network namespace:
   - a key and Return pressed through XTest in the window's input box, until
     the bytes are at the program's partner, a raw TCP peer;
   - the raw peer's send, until the X server reports damage (XDamage) inside
     the history box, found as the white box at the window's top left.
   The program must listen on port 976; a prompt that opens on the first
   Return is given the nickname.
   keypress_pixels ROUNDS PROGRAM [ARGUMENT...]
   prints "NAME key_to_peer ROUNDS MEDIAN P99" and "NAME peer_to_pixels ROUNDS
   MEDIAN P99", in microseconds. */

#define _GNU_SOURCE
#include "private_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <arpa/inet.h>
#include <libgen.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char Nickname[] = "ann";

struct session {
    Display* display;
    int damage_event;
    Window window;
    Damage damage;
    XRectangle history;
    int peer;
    char received[256];
    size_t received_length;
};

/* The next X event before the deadline; 0 when there is none. */
static int next_event(Display* display, XEvent* event, double deadline)
{
    while (!XPending(display)) {
        const double left = deadline - now_ms();
        if (left <= 0)
            return 0;
        struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, (int)left + 1);
    }
    XNextEvent(display, event);
    return 1;
}

/* Waits until the window has had no damage for quiet_ms, at most bound_ms. */
static void wait_quiet(struct session* s, double quiet_ms, double bound_ms)
{
    const double give_up = now_ms() + bound_ms;
    double until = now_ms() + quiet_ms;
    XEvent event;
    while (now_ms() < give_up) {
        if (!next_event(s->display, &event, until < give_up ? until : give_up))
            return;
        if (event.type == s->damage_event + XDamageNotify)
            until = now_ms() + quiet_ms;
    }
}

static Window wait_for_map(Display* display, Window other_than, double deadline)
{
    XEvent event;
    while (next_event(display, &event, deadline))
        if (event.type == MapNotify && event.xmap.window != other_than)
            return event.xmap.window;
    return None;
}

static int connect_peer(double deadline)
{
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(976)};
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    while (now_ms() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if ((connect(fd, (struct sockaddr*)&address, sizeof address) == 0 || poll(&p, 1, 100) == 1)
            && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        close(fd);
        usleep(10000);
    }
    return -1;
}

/* The white box nearest the window's top left: the history box's inside. */
static int find_history(struct session* s)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(s->display, s->window, &attributes);
    XImage* image = XGetImage(s->display, s->window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                              AllPlanes, ZPixmap);
    if (!image)
        return -1;
    const unsigned long white = WhitePixel(s->display, DefaultScreen(s->display));
    int found = 0;
    for (int sum = 0; sum < attributes.width + attributes.height && !found; ++sum)
        for (int x = 0; x <= sum && !found; ++x) {
            const int y = sum - x;
            if (x < attributes.width && y < attributes.height && XGetPixel(image, x, y) == white) {
                int right = x, bottom = y;
                while (right + 1 < attributes.width && XGetPixel(image, right + 1, y) == white)
                    ++right;
                while (bottom + 1 < attributes.height && XGetPixel(image, x, bottom + 1) == white)
                    ++bottom;
                s->history = (XRectangle){(short)x, (short)y, (unsigned short)(right - x + 1),
                                          (unsigned short)(bottom - y + 1)};
                found = 1;
            }
        }
    XDestroyImage(image);
    return found && s->history.width >= 50 && s->history.height >= 50 ? 0 : -1;
}

static void press(Display* display, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
}

static void focus(struct session* s, Window window)
{
    XSetInputFocus(s->display, window, RevertToParent, CurrentTime);
    XSync(s->display, False);
}

/* Reads what the peer has until it holds count bytes, at most to the
   deadline; meanwhile a window that opens (the nickname prompt) is given the
   nickname. Returns the time the last byte came, or -1. */
static double receive(struct session* s, size_t count, double deadline)
{
    while (s->received_length < count && now_ms() < deadline) {
        struct pollfd p[] = {{s->peer, POLLIN, 0}, {ConnectionNumber(s->display), POLLIN, 0}};
        XEvent event;
        while (XPending(s->display)) {
            XNextEvent(s->display, &event);
            if (event.type == MapNotify && event.xmap.window != s->window) {
                focus(s, event.xmap.window);
                wait_quiet(s, 300, 2000);
                for (const char* c = Nickname; *c; ++c)
                    press(s->display, (KeySym)*c);
                press(s->display, XK_Return);
                XFlush(s->display);
            }
        }
        if (poll(p, 2, (int)(deadline - now_ms()) + 1) <= 0 || !(p[0].revents & POLLIN))
            continue;
        const ssize_t n = recv(s->peer, s->received + s->received_length, sizeof s->received - s->received_length, 0);
        if (n <= 0)
            return -1;
        s->received_length += (size_t)n;
    }
    const double arrived = now_ms();
    const int whole = s->received_length == count;
    s->received_length = 0;
    return whole ? arrived : -1;
}

/* One letter and Return typed; microseconds until the line is at the peer. */
static double key_to_peer(struct session* s, int round)
{
    const KeySym letter = XK_a + round % 26;
    const double start = now_ms();
    press(s->display, letter);
    press(s->display, XK_Return);
    XFlush(s->display);
    const double arrived = receive(s, strlen(Nickname) + 3, start + 10000);
    return arrived < 0 ? -1 : (arrived - start) * 1e3;
}

static int in_history(const struct session* s, const XRectangle* r)
{
    const XRectangle* h = &s->history;
    return r->x < h->x + h->width && h->x < r->x + r->width && r->y < h->y + h->height && h->y < r->y + r->height;
}

/* The raw peer's line; microseconds until damage inside the history box. */
static double peer_to_pixels(struct session* s, int round)
{
    char line[32];
    const int length = snprintf(line, sizeof line, "bob: hello %d", round);
    XEvent event;
    XSync(s->display, False);
    while (XPending(s->display))
        XNextEvent(s->display, &event);
    const double start = now_ms();
    send(s->peer, line, (size_t)length, MSG_NOSIGNAL);
    while (next_event(s->display, &event, start + 5000))
        if (event.type == s->damage_event + XDamageNotify && in_history(s, &((XDamageNotifyEvent*)&event)->area))
            return (now_ms() - start) * 1e3;
    return -1;
}

static int by_value(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Runs one path for the rounds and prints its median and 99th percentile. */
static int measure(struct session* s, const char* name, const char* path, double (*round)(struct session*, int),
                   int rounds)
{
    double* samples = calloc((size_t)rounds, sizeof *samples);
    for (int i = 0; i < rounds; ++i) {
        wait_quiet(s, 20, 1000);
        samples[i] = round(s, i);
        if (samples[i] < 0) {
            fprintf(stderr, "%s: %s: round %d timed out\n", name, path, i);
            free(samples);
            return -1;
        }
    }
    qsort(samples, (size_t)rounds, sizeof *samples, by_value);
    printf("%s %s %d %.1f %.1f\n", name, path, rounds, samples[(rounds - 1) / 2], samples[(int)(0.99 * (rounds - 1))]);
    free(samples);
    return 0;
}

static int run(struct session* s, char** program, int rounds)
{
    const char* name = basename(program[0]);
    XSelectInput(s->display, DefaultRootWindow(s->display), SubstructureNotifyMask);
    XSync(s->display, False);
    const pid_t child = start_child(program);
    s->window = wait_for_map(s->display, None, now_ms() + 20000);
    s->peer = s->window ? connect_peer(now_ms() + 5000) : -1;
    int status = -1;
    if (s->peer >= 0) {
        s->damage = XDamageCreate(s->display, s->window, XDamageReportRawRectangles);
        focus(s, s->window);
        wait_quiet(s, 300, 5000);
        if (find_history(s) != 0) {
            fprintf(stderr, "%s: no history box found\n", name);
        } else {
            fprintf(stderr, "%s: history box at %d,%d size %dx%d\n", name, s->history.x, s->history.y, s->history.width,
                    s->history.height);
            /* The first line may open the nickname prompt. */
            if (key_to_peer(s, 0) >= 0) {
                focus(s, s->window);
                wait_quiet(s, 300, 5000);
                status = measure(s, name, "key_to_peer", key_to_peer, rounds) == 0
                        && measure(s, name, "peer_to_pixels", peer_to_pixels, rounds) == 0
                    ? 0
                    : -1;
            }
        }
    }
    if (status != 0)
        fprintf(stderr, "%s: not measured\n", name);
    if (s->peer >= 0)
        close(s->peer);
    end_child(child, 3000);
    return status;
}

int main(int argc, char** argv)
{
    if (argc < 3 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: keypress_pixels ROUNDS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    if (enter_private_network() != 0)
        return 1;
    const pid_t xvfb = start_private_display(10000);
    if (xvfb < 0)
        return 1;
    /* No session bus, accessibility bus or other display from outside. */
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    struct session s = {.display = XOpenDisplay(NULL), .peer = -1};
    int event_base, error_base, major, minor;
    int status = 1;
    if (!s.display || !XDamageQueryExtension(s.display, &s.damage_event, &error_base)
        || !XTestQueryExtension(s.display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "keypress_pixels: no X display with XDamage and XTest\n");
    } else {
        status = run(&s, argv + 2, atoi(argv[1])) == 0 ? 0 : 1;
        XCloseDisplay(s.display);
    }
    end_child(xvfb, 3000);
    return status;
}
