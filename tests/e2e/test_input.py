"""The input box and the history box in real windows, used as a person uses
them: presses of every kind into the history box, and long pastes through
the real clipboard. Host A runs Quillory on port 976; host C runs a raw TCP
peer that takes what A sends.

Usage: test_input.py BUILD_DIR [unittest options]
Exits with 77 (skipped) when this machine cannot make network namespaces."""
import os
import random
import string
import sys
import time

import lan
import test_real_windows as real
from lan import wait_until

# How long a paste of a megabyte, its copy back out and its sending may take
# on a slow machine and in the sanitizer build; a window that lays the text
# out the slow way takes minutes.
PASTE_DEADLINE = 20.0


def history_points(extents):
    """Places in the history box, as x, y on the screen: on its first row of
    text, in its middle, on its frame, in the margin inside the frame."""
    x, y, width, height = extents
    return {"text": (x + 40, y + 10), "middle": (x + width // 2, y + height // 2),
            "left frame": (x, y + height // 2), "bottom right frame": (x + width - 1, y + height - 1),
            "margin": (x + 4, y + height // 2)}


def at(point):
    return ["mousemove", str(point[0]), str(point[1])]


def drag(start, end):
    moves = []
    for step in range(1, 9):
        moves += at((start[0] + (end[0] - start[0]) * step // 8, start[1] + (end[1] - start[1]) * step // 8))
    return at(start) + ["mousedown", "1"] + moves + ["mouseup", "1"]


# Each case: what the mouse does (xdotool's words), given the history's
# places and the input box's middle; then the keys that end it (a context
# menu is closed).
CLICKS = [
    ("left click", lambda p, m: at(p["text"]) + ["click", "1"], []),
    ("right click", lambda p, m: at(p["text"]) + ["click", "3"], ["Escape"]),
    ("middle click pastes nothing into the history", lambda p, m: at(p["text"]) + ["click", "2"], []),
    ("double click", lambda p, m: at(p["text"]) + ["click", "--repeat", "2", "--delay", "60", "1"], []),
    ("triple click", lambda p, m: at(p["text"]) + ["click", "--repeat", "3", "--delay", "60", "1"], []),
    ("click below the text", lambda p, m: at(p["middle"]) + ["click", "1"], []),
    ("click on the left frame", lambda p, m: at(p["left frame"]) + ["click", "1"], []),
    ("click on the bottom right frame", lambda p, m: at(p["bottom right frame"]) + ["click", "1"], []),
    ("click in the margin", lambda p, m: at(p["margin"]) + ["click", "1"], []),
    ("double click on the frame", lambda p, m: at(p["left frame"]) + ["click", "--repeat", "2", "--delay", "60", "1"], []),
    ("drag inside the history", lambda p, m: drag(p["text"], p["middle"]), []),
    ("drag from the history to the input box", lambda p, m: drag(p["text"], m), []),
]


def unbroken_text(size):
    """Letters and digits with no place to break a line, as base64 or a
    long URL has few."""
    rng = random.Random(size)
    return "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(size))


class Input(real.Desktops):
    def setUp(self):
        self.plug_hosts()
        self.a.start(real.BINARY)

    def test_every_press_into_the_history_leaves_the_keys_to_the_input_box(self):
        self.send(self.a, "some words for the history", nickname="ann")
        history = "ann:some words for the history\n"
        self.expect(self.a, History=history, Message="")
        window = self.a.main_window()
        points = history_points(window.find("text", "History")["extents"])
        mx, my, mw, mh = window.find("text", "Message")["extents"]
        message = (mx + mw // 2, my + mh // 2)
        for number, (name, mouse, keys) in enumerate(CLICKS):
            with self.subTest(name):
                self.a.offer(f"selected elsewhere {number}", selection="primary")
                self.a.run("xdotool", *mouse(points, message))
                if keys:
                    self.a.key(*keys)
                word = f"word{number}"
                self.a.type(word)
                self.expect(self.a, Message=word, History=history)
                # Clear the input box for the next case by way of a click into it.
                self.a.run("xdotool", *at(message), "click", "1")
                self.a.key("ctrl+a", "BackSpace")
                self.expect(self.a, Message="", History=history)

    def test_ctrl_c_after_a_drag_in_the_history_copies_what_it_selected(self):
        self.send(self.a, "copy these words from the history", nickname="ann")
        history = "ann:copy these words from the history\n"
        self.expect(self.a, History=history, Message="")
        self.a.offer("copied before")
        points = history_points(self.a.main_window().find("text", "History")["extents"])
        self.a.run("xdotool", *drag(points["text"], (points["text"][0] + 120, points["text"][1])))
        self.a.key("ctrl+c")
        # The drag selected in the history, which the X selection shows.
        selected = wait_until(lambda: self.a.selection_text("primary"), "the drag's selection")
        self.assertIn(selected, history)
        wait_until(lambda: self.a.selection_text() == selected, "the selection to be copied",
                   seen=lambda: self.a.selection_text())
        self.expect(self.a, History=history, Message="")

    def test_what_was_typed_and_deleted_comes_back_with_ctrl_z_and_a_failure_line_stays(self):
        self.a.focus("Quillory")
        self.a.type("undo me")
        self.expect(self.a, Message="undo me")
        self.a.key("ctrl+a", "BackSpace")
        self.expect(self.a, Message="")
        self.a.key("ctrl+z")
        self.expect(self.a, Message="undo me")
        # A line the program writes into the box is no edit to undo.
        self.connect(self.a, self.c.address)
        failure = f"Connection to {self.c.address} failed\n"
        self.expect(self.a, Message=failure)
        self.a.key("ctrl+z")
        self.a.type("y")
        self.expect(self.a, Message=failure + "y")

    def test_a_long_paste_answers_at_once_and_is_sent_exactly(self):
        received = os.path.join(self.c.home, "received")
        self.c.spawn("/usr/bin/python3", "-c", PEER, self.a.address, received)
        self.expect(self.a, panels=["", " I am server ", " Client connected"])
        self.send(self.a, "hi", nickname="ann")
        wait_until(lambda: read(received) == b"ann: hi", "the peer to get the first line")

        pasted = unbroken_text(1024 * 1024)
        self.a.offer(pasted)
        started = time.monotonic()
        self.a.key("ctrl+v", "ctrl+a", "ctrl+c")
        # The copy back out is served by the window itself: a round trip.
        wait_until(lambda: self.a.selection_text() == pasted, "the pasted text to be copied back out",
                   timeout=PASTE_DEADLINE, every=0.2)
        answered = time.monotonic() - started
        self.a.key("Return")
        expected = b"ann: hi" + b"ann: " + pasted.encode()
        wait_until(lambda: len(read(received)) >= len(expected), "the peer to get the pasted line",
                   timeout=PASTE_DEADLINE)
        self.assertEqual(read(received), expected)
        print(f"\n  paste of 1 MiB answered and copied back within {answered:.2f} s", file=sys.stderr)


def read(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return b""


# A raw TCP peer: writes what it receives to a file as it arrives, for a
# minute at most.
PEER = """
import socket, sys, time
with socket.create_connection((sys.argv[1], 976), timeout=10) as peer, open(sys.argv[2], "wb") as out:
    peer.settimeout(1)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        try:
            chunk = peer.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        out.write(chunk)
        out.flush()
"""


if __name__ == "__main__":
    real.main()
