/* A private network namespace for this process, with only its loopback up,
   and an Xvfb started inside it, so that the X server's abstract socket and
   every TCP port are this benchmark's own. */
#pragma once

#include <sys/types.h>

/* Enters a new network namespace (a new user namespace too when not root)
   and brings its loopback up. Returns 0, or -1 with a message. */
int enter_private_network(void);

/* Starts Xvfb on the first free display, listening on no TCP port, and waits
   at most timeout_ms until it takes connections. Sets DISPLAY for this
   process and its children. Returns Xvfb's pid, or -1. */
pid_t start_private_display(int timeout_ms);

/* Starts argv[0] with argv, ended with the death of this process.
   Returns its pid, or -1. */
pid_t start_child(char* const argv[]);

/* Ends a child started here: SIGTERM, then SIGKILL after timeout_ms. */
void end_child(pid_t pid, int timeout_ms);

/* Milliseconds on the monotonic clock. */
double now_ms(void);
