/* The floor for keypress to pixels: a chat window in Xlib alone, no toolkit.
   It listens on port 976, takes the first peer, sends "NICK: line" on Return
   and draws arriving bytes at once (XDrawString, XFlush), in the places of
   Quillory's history and input boxes.  xlib_chat NICK  */

#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { Width = 422, Height = 453, BoxWidth = 409, HistoryHeight = 281, InputTop = 296, InputHeight = 57 };

static int listen_on_976(void)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(976)};
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 5) != 0)
        return -1;
    return fd;
}

struct chat {
    Display* display;
    Window window;
    GC gc;
    int line_height;
    int history_y; /* baseline of the next history line */
    char input[256];
    size_t input_length;
    int peer;
};

/* Paints a box white and leaves the pen black. */
static void clear_box(struct chat* c, int top, int height)
{
    XSetForeground(c->display, c->gc, WhitePixel(c->display, DefaultScreen(c->display)));
    XFillRectangle(c->display, c->window, c->gc, 0, top, BoxWidth, (unsigned)height);
    XSetForeground(c->display, c->gc, BlackPixel(c->display, DefaultScreen(c->display)));
}

static void draw_boxes(struct chat* c)
{
    clear_box(c, 0, HistoryHeight);
    clear_box(c, InputTop, InputHeight);
    XDrawString(c->display, c->window, c->gc, 4, InputTop + c->line_height, c->input, (int)c->input_length);
    c->history_y = c->line_height;
}

static void show_received(struct chat* c, const char* bytes, int length)
{
    if (c->history_y > HistoryHeight) {
        clear_box(c, 0, HistoryHeight);
        c->history_y = c->line_height;
    }
    XDrawString(c->display, c->window, c->gc, 4, c->history_y, bytes, length);
    c->history_y += c->line_height;
    XFlush(c->display);
}

static void key_pressed(struct chat* c, XKeyEvent* key, const char* prefix)
{
    char typed[16];
    KeySym symbol;
    const int n = XLookupString(key, typed, sizeof typed, &symbol, NULL);
    if (symbol == XK_Return || symbol == XK_KP_Enter) {
        char message[sizeof c->input + 64];
        const int length = snprintf(message, sizeof message, "%s: %.*s", prefix, (int)c->input_length, c->input);
        if (c->peer >= 0)
            send(c->peer, message, (size_t)length, MSG_NOSIGNAL);
        c->input_length = 0;
        clear_box(c, InputTop, InputHeight);
    } else if (n > 0 && c->input_length + (size_t)n < sizeof c->input) {
        memcpy(c->input + c->input_length, typed, (size_t)n);
        c->input_length += (size_t)n;
        XDrawString(c->display, c->window, c->gc, 4, InputTop + c->line_height, c->input, (int)c->input_length);
    }
    XFlush(c->display);
}

int main(int argc, char** argv)
{
    const char* prefix = argc > 1 ? argv[1] : "ann";
    struct chat c = {.display = XOpenDisplay(NULL), .peer = -1};
    const int listener = listen_on_976();
    if (!c.display || listener < 0)
        return 1;
    const int screen = DefaultScreen(c.display);
    c.window = XCreateSimpleWindow(c.display, RootWindow(c.display, screen), 0, 0, Width, Height, 0,
                                   BlackPixel(c.display, screen), 0xd4d0c8);
    XStoreName(c.display, c.window, "Xlib chat");
    XSelectInput(c.display, c.window, ExposureMask | KeyPressMask);
    c.gc = XCreateGC(c.display, c.window, 0, NULL);
    XFontStruct* font = XQueryFont(c.display, XGContextFromGC(c.gc));
    c.line_height = font ? font->ascent + font->descent : 13;
    XMapWindow(c.display, c.window);
    XFlush(c.display);

    for (;;) {
        while (XPending(c.display)) {
            XEvent event;
            XNextEvent(c.display, &event);
            if (event.type == Expose && event.xexpose.count == 0)
                draw_boxes(&c);
            else if (event.type == KeyPress)
                key_pressed(&c, &event.xkey, prefix);
        }
        struct pollfd fds[] = {{ConnectionNumber(c.display), POLLIN, 0}, {listener, POLLIN, 0}, {c.peer, POLLIN, 0}};
        if (poll(fds, c.peer >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (fds[1].revents & POLLIN) {
            const int next = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
            if (c.peer >= 0) {
                close(next);
            } else {
                c.peer = next;
                const int on = 1;
                setsockopt(c.peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
        }
        if (c.peer >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
            char bytes[4096];
            const ssize_t n = recv(c.peer, bytes, sizeof bytes, 0);
            if (n <= 0)
                return 0;
            show_received(&c, bytes, (int)n);
        }
    }
}
