"""Asks the program with the given process id for its state over AT-SPI
every 50 ms while it runs, and prints the longest wait for an answer."""
import os
import sys
import time

import pyatspi


def running(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def found(pid):
    try:
        return next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid), None)
    except Exception:
        return None


def main():
    pid = int(sys.argv[1])
    app = None
    longest = 0.0
    asked = 0
    # Bounded by the program's own run: it ends, and so does this.
    while running(pid):
        if app is None:
            app = found(pid)
        else:
            start = time.monotonic()
            try:
                app.getState()
            except Exception:
                # Unanswered within D-Bus's 25 s, or gone: counted, then looked up again.
                app = None
            asked += 1
            longest = max(longest, time.monotonic() - start)
        time.sleep(0.05)
    print(f"AT-SPI: {asked} questions, longest wait {longest * 1000:.0f} ms", file=sys.stderr)


main()
