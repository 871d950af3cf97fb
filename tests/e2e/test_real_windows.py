"""Quillory in real windows on two hosts of a small LAN, used as a person
uses it: key strokes and mouse clicks into the windows, and what the screen
and the accessibility tree show. Host A and host B run Quillory on port 976;
host C runs nothing, so nothing listens there.

Usage: test_real_windows.py BUILD_DIR [unittest options]
Exits with 77 (skipped) when this machine cannot make network namespaces.
Screenshots of the windows at the end of each test go to BUILD_DIR/e2e."""
import configparser
import os
import re
import subprocess
import sys
import unittest

import lan
from lan import wait_until

BUILD = BINARY = GRAB_SCREEN = OUTPUT = None
SKIPPED = 77


def numbered_words(count):
    return " ".join(f"word{n}" for n in range(1, count + 1))


class Desktops(unittest.TestCase):
    """A fresh LAN of hosts A, B and C for each test; when it ends, the
    screen of every host that runs Quillory is saved."""

    def plug_hosts(self, user="root", host_a=lan.Host):
        prefix = f"qe{os.getpid()}"
        self.lan = lan.Lan(prefix)
        self.addCleanup(self.lan.close)
        self.a = self.lan.plug(host_a(prefix, "a", "10.231.0.1", user))
        self.b = self.lan.plug(lan.Host(prefix, "b", "10.231.0.2", user))
        self.c = self.lan.plug(lan.Host(prefix, "c", "10.231.0.3", user))
        self.addCleanup(self.finish)

    def finish(self):
        """Saves each screen, then closes each window as its user would; the
        program must end cleanly, without a sanitizer's report."""
        for host in self.lan.hosts:
            if host.app is None:
                continue
            if host.app.poll() is None:
                host.screenshot(os.path.join(OUTPUT, f"{self._testMethodName}-{host.name}.png"), GRAB_SCREEN)
                host.close_main_window()
            log = host.app_log()
            self.assertEqual(host.app.wait(timeout=30), 0, log)
            self.assertNotIn("Sanitizer", log)

    # Steps a person takes.

    def open_address_prompt(self, host):
        host.click(host.main_window().connect_button()["extents"])
        host.focus("Connect to server")

    def connect(self, host, address):
        self.open_address_prompt(host)
        self.check_prompt(host, "Connect to server", "IP address:")
        host.type(address)
        host.key("Return")
        host.focus("Quillory")

    def send(self, host, line, nickname=None):
        host.focus("Quillory")
        host.type(line)
        self.enter(host, nickname)

    def enter(self, host, nickname=None, key="Return"):
        """Presses Enter in the input box, and answers the nickname prompt
        when a nickname is given."""
        host.key(key)
        if nickname is not None:
            self.check_prompt(host, "Registration", "Your nickname:")
            host.type(nickname)
            host.key("Return")
            host.focus("Quillory")

    def connect_b_to_a(self):
        self.connect(self.b, self.a.address)
        self.expect(self.b, panels=["", " I am client", "I connected to server"])
        self.expect(self.a, panels=["", " I am server ", " Client connected"])

    # What a person sees.

    def expect(self, host, **shown):
        """Waits until host's window shows all of: History, Message (box
        texts) and panels (the status bar's texts)."""
        last = {}

        def matches():
            window = host.main_window()
            now = {"panels": window.panels(), "History": window.box("History"),
                   "Message": window.box("Message")}
            last.update((key, now[key]) for key in shown)
            return last == shown
        wait_until(matches, f"host {host.name} to show {shown!r}", seen=lambda: last)

    def check_prompt(self, host, caption, label):
        """Waits for the prompt to have the keyboard, and checks what it
        shows and where: its label, the middle of the screen, and above the
        main window, whose dialog it is to the window manager."""
        host.focus(caption)
        prompt = host.window(caption)
        prompt.find("label", label)
        self.assert_centred(host, prompt)
        owner = int(host.window_properties("WM_TRANSIENT_FOR", title=caption).split("#")[1], 16)
        self.assertEqual(owner, host.window_id("Quillory"))

    def assert_centred(self, host, window):
        """The window, with the frame the window manager drew around it,
        stands in the middle of the main window's. The program knows the
        frame only from its main window's, whose bottom edge may be thicker
        than a fixed-size window's, so a few pixels may be left over."""
        def middle(shown):
            x, y, width, height = shown.extents
            left, right, top, bottom = host.frame_extents(shown.title)
            return [x - left + (left + width + right) / 2, y - top + (top + height + bottom) / 2]
        ours, owner = middle(window), middle(host.main_window())
        for axis in (0, 1):
            self.assertLessEqual(abs(ours[axis] - owner[axis]), 3,
                                 f"{window.title!r} stands off the middle: {ours} for {owner}")

    def rows(self, host, box):
        return host.main_window().find("text", box)["rows"]


class RealWindows(Desktops):
    def setUp(self):
        self.plug_hosts()
        self.a.start(BINARY)
        self.b.start(BINARY)

    def test_both_copies_start_as_servers(self):
        for host in (self.a, self.b):
            self.assertEqual(host.main_window().role, "frame")
            self.expect(host, panels=["", " I am server ", ""], History="", Message="")
            self.assertTrue(host.main_window().find("text", "Message")["focused"])
            self.assertTrue(host.listening_on_976())

    def test_window_icon_layout_and_resizing(self):
        properties = self.a.window_properties("WM_CLASS", "_NET_WM_ICON")
        self.assertIn('WM_CLASS(STRING) = "quillory", "quillory"', properties)
        # A launcher finds the desktop entry of the running window by its class.
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(os.path.join(os.path.dirname(__file__), "..", "..", "resources", "org.example.Quillory.desktop"))
        self.assertEqual(entry["Desktop Entry"]["StartupWMClass"], "quillory")
        self.assertEqual(re.findall(r"Icon \((\d+) x \d+\)", properties), ["16", "32", "48"])
        window = self.a.main_window()
        left, _, top, _ = self.a.frame_extents()
        self.assertEqual([window.extents[0] - left, window.extents[1] - top], [304, 145])
        self.assertEqual(window.extents[2:], [422, 453])
        history = window.find("text", "History")
        message = window.find("text", "Message")
        button = window.connect_button()
        panels = window.panel_items()
        bar = window.status_bar()
        self.assertEqual(window.relative(history), [0, 0, 409, 281])
        self.assertEqual(window.relative(message), [0, 296, 409, 57])
        self.assertEqual(window.relative(button), [8, 384, 129, 25])
        self.assertEqual(window.relative(bar), [0, 420, 422, 33])
        self.assertEqual([window.relative(p)[0] for p in panels], [0, 120, 240])
        self.assertEqual([window.relative(p)[2] for p in panels[:2]], [120, 120])

        grip = next(item for item in window.items
                    if item["parent"] == panels[0]["parent"] and item["role"] != "label")
        self.a.drag(grip["extents"], 178, 107)

        def resized():
            now = self.a.main_window()
            return now.extents[2:] == [600, 560] and now.relative(now.status_bar()) == [0, 527, 600, 33] and now
        now = wait_until(resized, "the status bar to follow the resized window")
        self.assertEqual(now.relative(now.find("text", "History")), [0, 0, 409, 281])
        self.assertEqual(now.relative(now.find("text", "Message")), [0, 296, 409, 57])
        self.assertEqual(now.relative(now.connect_button()), [8, 384, 129, 25])

    def test_chat_both_ways_with_nicknames(self):
        self.connect_b_to_a()
        self.assertFalse(self.b.listening_on_976())
        self.send(self.b, "hello", nickname="bob")
        self.expect(self.b, History="bob:hello\n")
        self.expect(self.a, History="bob: hello\n")
        self.send(self.a, "grüße, Bob – à bientôt", nickname="ann")
        self.expect(self.a, History="bob: hello\nann:grüße, Bob – à bientôt\n")
        self.expect(self.b, History="bob:hello\nann: grüße, Bob – à bientôt\n")
        self.b.type("bye")
        self.enter(self.b, key="KP_Enter")
        self.expect(self.a, History="bob: hello\nann:grüße, Bob – à bientôt\nbob: bye\n")
        self.expect(self.b, Message="\n")

    def test_third_peer_gets_the_busy_notice(self):
        self.connect_b_to_a()
        notice = self.c.run("/usr/bin/python3", "-c", RAW_PEER, self.a.address).stdout
        self.assertEqual(notice, repr(b" I am Busy "))
        self.send(self.b, "still here", nickname="bob")
        self.expect(self.a, History="bob: still here\n", panels=["", " I am server ", " Client connected"])

    def test_a_copy_with_a_partner_turns_another_copy_away(self):
        self.connect_b_to_a()
        d = self.lan.plug(lan.Host(self.a.namespace[:-2], "d", "10.231.0.4"))
        d.start(BINARY)
        self.connect(d, self.a.address)
        self.expect(d, History=" I am Busy \n", panels=["", " I am server ", "I connected to server"])
        self.assertTrue(d.listening_on_976())
        self.send(self.b, "still ours", nickname="bob")
        self.expect(self.a, History="bob: still ours\n")

    def test_focus_follows_clicks_and_tab(self):
        history = self.a.main_window().find("text", "History")["extents"]
        for button in ("1", "2", "3"):
            self.a.click(history, button)
            wait_until(lambda: self.a.main_window().find("text", "Message")["focused"],
                       f"the input box to have the focus after button {button}")
            self.a.key("Escape")
        self.a.key("Tab")
        wait_until(lambda: self.a.main_window().find("text", "History")["focused"],
                   "the history box to have the focus after Tab")
        self.a.type("a note")
        self.expect(self.a, History="a note", Message="")

    def test_an_address_that_cannot_be_used_is_reported_in_a_message_box(self):
        cases = [("localhost", "Windows socket error: Cannot assign requested address (99), on API 'connect'"),
                 ("", "No address specified.")]
        self.connect_b_to_a()
        for address, message in cases:
            with self.subTest(address=address):
                self.open_address_prompt(self.b)
                self.b.key("BackSpace")
                self.b.type(address)
                self.b.key("Return")
                alert = wait_until(lambda: self.b.window("Quillory", "alert"), "the message box")
                alert.find("label", message)
                alert.find("push button", "OK")
                self.b.key("Return")
                wait_until(lambda: len(self.b.windows()) == 1, "the message box to close")
                self.expect(self.b, panels=["", " I am server ", "I connected to server"])
                self.assertTrue(self.b.listening_on_976())

    def test_connecting_where_nothing_listens(self):
        self.connect(self.b, self.c.address)
        self.expect(self.b, Message=f"Connection to {self.c.address} failed\n",
                    panels=["", " I am client", ""])
        self.assertFalse(self.b.listening_on_976())
        self.open_address_prompt(self.b)
        self.assertEqual(self.b.window("Connect to server").find("text")["text"], self.c.address)
        self.b.key("Escape")
        self.b.focus("Quillory")
        self.expect(self.b, Message=f"Connection to {self.c.address} failed\n",
                    panels=["", " I am client", ""])

    def test_connecting_where_no_host_answers(self):
        # An address on the test LAN's bridge that no host holds: nothing
        # answers the neighbour lookup, and the attempt fails after it.
        self.connect(self.b, "10.231.0.9")
        self.expect(self.b, Message="Connection to 10.231.0.9 failed\n", panels=["", " I am client", ""])
        self.assertFalse(self.b.listening_on_976())

    def test_closing_the_server_window_makes_the_client_a_server(self):
        self.connect_b_to_a()
        self.a.close_main_window()
        self.assertEqual(self.a.app.wait(timeout=15), 0)
        self.expect(self.b, panels=["", " I am server ", "I connected to server"])
        self.assertTrue(self.b.listening_on_976())

    def test_nickname_prompt_cancelled(self):
        self.connect_b_to_a()
        self.send(self.b, "hi")
        self.b.focus("Registration")
        self.b.key("Escape")
        self.expect(self.b, History=":hi\n")
        self.expect(self.a, History=": hi\n")
        self.send(self.b, "again", nickname="bob")
        self.expect(self.b, History=":hi\nbob:again\n")
        self.expect(self.a, History=": hi\nbob: again\n")

    def test_prompts_take_pasted_text_without_its_control_characters(self):
        self.open_address_prompt(self.b)
        self.b.offer("\u202e" + self.a.address + "\r\n")
        self.b.key("ctrl+v")
        wait_until(lambda: self.b.window("Connect to server").find("text")["text"] == self.a.address,
                   "the address alone in the field")
        self.b.key("Return")
        self.expect(self.b, panels=["", " I am client", "I connected to server"])
        self.b.focus("Quillory")
        self.b.type("hello")
        self.b.key("Return")
        self.check_prompt(self.b, "Registration", "Your nickname:")
        self.b.offer("ann\0ie\u202e\n")
        self.b.key("ctrl+v")
        wait_until(lambda: self.b.window("Registration").find("text")["text"] == "annie", "the nickname alone")
        self.b.key("Return")
        self.expect(self.a, History="annie: hello\n")
        self.expect(self.b, History="annie:hello\n")

    def test_long_line_wraps_and_arrives_whole(self):
        self.connect_b_to_a()
        line = numbered_words(50)
        self.b.focus("Quillory")
        self.b.type(line)
        self.expect(self.b, Message=line)
        self.assertGreaterEqual(self.rows(self.b, "Message"), 3)
        self.enter(self.b, nickname="bob")
        self.expect(self.a, History=f"bob: {line}\n")
        self.assertGreaterEqual(self.rows(self.a, "History"), 3)


# A raw TCP peer: prints what it receives until the other side closes.
RAW_PEER = """
import socket, sys
with socket.create_connection((sys.argv[1], 976), timeout=10) as peer:
    received = b""
    while chunk := peer.recv(4096):
        received += chunk
print(repr(received), end="")
"""


def main():
    """Runs the tests of the script that calls it on the build named by its
    first argument; the rest are unittest's."""
    global BUILD, BINARY, GRAB_SCREEN, OUTPUT
    BUILD = os.path.abspath(sys.argv[1])
    BINARY = os.path.join(BUILD, "src", "quillory")
    GRAB_SCREEN = os.path.join(BUILD, "tests", "grab_screen")
    OUTPUT = os.path.join(BUILD, "e2e")
    reason = lan.namespaces_possible()
    if reason:
        print(f"SKIP: {reason}")
        sys.exit(SKIPPED)
    lan.sweep_stale()
    os.makedirs(OUTPUT, exist_ok=True)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v", *sys.argv[2:]])


if __name__ == "__main__":
    main()
