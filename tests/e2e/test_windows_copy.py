"""Quillory's Windows build under wine on host A of the real-window tests'
LAN, and the Linux build on host B: a conversation both ways, the busy
notice to a third peer on host C, a second Windows copy on host A, a host
that never answers, and the window closed while a long message is on its way.

Wine shows the Windows copy's windows as X windows, so it is typed into and
closed as the Linux copy is. Its boxes are not in the accessibility tree:
they are read as a person copies them out, with select-all and copy into
the real clipboard (which wine bridges), and its role in the status bar by
comparing what the screen shows there with what it shows in a role the
sockets prove.

Usage: test_windows_copy.py BUILD_DIR [unittest options]
QUILLORY_WINDOWS_BUILD names the Windows build tree. Exits with 77 (skipped)
when it holds no quillory.exe, when wine is missing, or when this machine
cannot make network namespaces."""
import functools
import os
import re
import shutil
import sys
import tempfile
import time

import lan
import test_input
import test_real_windows as real
from lan import wait_until

EXE = PREFIXES_FOLDER = None
# Where the DLLs of the libraries it was built against are: Qt, OpenSSL.
LIBRARY_BINS = []
MINGW_RUNTIME = ["/usr/lib/gcc/x86_64-w64-mingw32/12-posix", "/usr/x86_64-w64-mingw32/lib"]
# Host A's wine prefix, made once per run.
PREFIXES = {}
# The status bar's role panel inside the window, as x, y, width, height from
# the window's bottom left, at the window's designed width: the panels are
# 120 pixels wide, the bar 33 high; a margin keeps the bevels out. Wine's
# windows platform scales them with the screen's density.
ROLE_PANEL = (124, 29, 112, 25)
DESIGNED_WIDTH = 422


def wine_prefix(letter):
    if letter not in PREFIXES:
        PREFIXES[letter] = lan.WinePrefix(os.path.join(PREFIXES_FOLDER, letter), [*LIBRARY_BINS, *MINGW_RUNTIME])
    return PREFIXES[letter]


class WindowsCopy(real.Desktops):
    def setUp(self):
        self.plug_hosts(host_a=functools.partial(lan.WineHost, wine=wine_prefix("a")))
        self.a.start(EXE)
        self.b.start(real.BINARY)

    # Steps a person takes on the Windows copy, where they differ.

    def open_address_prompt(self, host):
        if not isinstance(host, lan.WineHost):
            return super().open_address_prompt(host)
        host.key("ctrl+o")
        host.focus("Connect to server")

    def check_prompt(self, host, caption, label):
        """On the Windows copy: the prompt has the keyboard and is, to the
        window manager, the dialog of its copy's main window; its texts are
        not to be read."""
        if not isinstance(host, lan.WineHost):
            return super().check_prompt(host, caption, label)
        host.focus(caption)
        owner = int(host.window_properties("WM_TRANSIENT_FOR", title=caption).split("#")[1], 16)
        pid = host.window_properties("_NET_WM_PID", title=caption)
        self.assertEqual(host.run("xprop", "-id", str(owner), "_NET_WM_PID", "WM_NAME").stdout,
                         f'{pid}WM_NAME(STRING) = "Quillory"\n')

    # What the Windows copy shows.

    def box(self, name):
        """A box of the Windows copy, as select-all and copy give it: the
        input box has the keyboard, Tab takes it to the history box and
        back. The selection is then dropped, the caret at the end."""
        if name == "History":
            self.a.key("Tab")
        text = self.a.copied("ctrl+a", "ctrl+c")
        self.a.key("ctrl+End", *(["Tab"] if name == "History" else []))
        return text

    def expect_boxes(self, **shown):
        """Waits until the Windows copy's boxes hold the texts given."""
        last = {}

        def matches():
            last.update((name, self.box(name)) for name in shown)
            return last == shown
        wait_until(matches, f"the Windows copy to show {shown!r}", timeout=20, every=0.5, seen=lambda: last)

    def role_panel(self, copy):
        """The pixels of the role panel of a Windows copy's window."""
        window = self.a.windows_of(copy)[0]
        shown = self.a.run("xwininfo", "-id", str(window)).stdout
        left, top, width, height = (int(re.search(rf"{name}:\s+(-?\d+)", shown)[1]) for name in
                                    ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        x, from_bottom, w, h = (round(n * width / DESIGNED_WIDTH) for n in ROLE_PANEL)
        left, top = left + x, top + height - from_bottom
        screen_width, pixels = self.a.screen_pixels(os.path.join(real.OUTPUT, "windows-copy.ppm"), real.GRAB_SCREEN)
        return b"".join(pixels[((top + row) * screen_width + left) * 3:((top + row) * screen_width + left + w) * 3]
                        for row in range(h))

    def listeners_on_a(self):
        return self.a.run("ss", "-Hltn", "sport = :976").stdout.splitlines()

    # The cases.

    def test_chat_both_ways_with_nicknames(self):
        self.connect(self.b, self.a.address)
        self.expect(self.b, panels=["", " I am client", "I connected to server"])
        self.send(self.b, "hello", nickname="bob")
        self.expect(self.b, History="bob:hello\n")
        self.expect_boxes(History="bob: hello\n")
        self.send(self.a, "grüße, Bob – à bientôt", nickname="ann")
        self.expect(self.b, History="bob:hello\nann: grüße, Bob – à bientôt\n")
        self.expect_boxes(History="bob: hello\nann:grüße, Bob – à bientôt\n")
        self.send(self.a, "bye")
        self.expect(self.b, History="bob:hello\nann: grüße, Bob – à bientôt\nann: bye\n")
        # With no prompt in between, the Enter's line break stays in the emptied box.
        self.a.type("later")
        self.expect_boxes(Message="\nlater")

    def test_third_peer_gets_the_busy_notice(self):
        self.connect(self.b, self.a.address)
        self.expect(self.b, panels=["", " I am client", "I connected to server"])
        notice = self.c.run("/usr/bin/python3", "-c", real.RAW_PEER, self.a.address).stdout
        self.assertEqual(notice, repr(b" I am Busy "))
        self.send(self.b, "still here", nickname="bob")
        self.expect_boxes(History="bob: still here\n")
        self.send(self.a, "yes", nickname="ann")
        self.expect(self.b, History="bob:still here\nann: yes\n")

    def test_a_second_windows_copy_on_the_host_is_a_client(self):
        serving = self.role_panel(self.a.app)
        second = self.a.start_copy(EXE)
        self.addCleanup(self.close_second, second)
        self.assertEqual(len(self.listeners_on_a()), 1)
        refused = wait_until(lambda: [p for p in [self.role_panel(second)] if p != serving],
                             "the second copy's role panel to differ from the serving copy's")[0]
        # Connected, it shows " I am client": the same pixels, but for the
        # space at the end, which does not show.
        self.connect(self.a, self.b.address)
        self.expect(self.b, panels=["", " I am server ", " Client connected"])
        wait_until(lambda: self.role_panel(second) == refused, "the client's role panel to look as before")
        self.send(self.a, "from the second", nickname="eve")
        self.expect(self.b, History="eve: from the second\n")
        # The first copy still listens.
        self.assertEqual(len(self.listeners_on_a()), 1)

    def close_second(self, copy):
        if copy.poll() is None:
            for window in self.a.windows_of(copy):
                self.a.run("wmctrl", "-i", "-c", hex(window))
        self.assertEqual(copy.wait(timeout=30), 0, self.a.wrote(copy))

    def test_a_host_that_never_answers_fails_within_20_seconds(self):
        self.c.run("nft", "add table inet wall")
        self.c.run("nft", "add chain inet wall input { type filter hook input priority 0 ; policy drop ; }")
        self.connect(self.a, self.c.address)
        began = time.monotonic()
        failure = f"Connection to {self.c.address} failed\n"
        wait_until(lambda: self.box("Message") == failure, "the failure line", timeout=20, every=0.5,
                   seen=lambda: self.box("Message"))
        print(f"\n  failure line after {time.monotonic() - began:.1f} s", file=sys.stderr)
        self.assertFalse(self.a.listening_on_976())

    # Closing the window while a megabyte is on its way to a peer that has
    # not read it: the copy goes on sending for 5 s. A peer that reads
    # within them gets the whole message and then the end; one that does
    # not gets a reset.

    def test_closed_mid_send_the_peer_reading_gets_the_whole_message(self):
        self.close_while_sending(wait=1, ending="end")

    def test_closed_mid_send_the_peer_not_reading_gets_a_reset(self):
        self.close_while_sending(wait=8, ending="reset")

    def close_while_sending(self, wait, ending):
        # Small buffers on both sides, so that a megabyte is on its way
        # until the peer reads.
        self.a.run("sysctl", "-w", "net.ipv4.tcp_wmem=4096 16384 65536")
        received, closed, end = (os.path.join(self.c.home, name) for name in ("received", "closed", "end"))
        self.c.spawn("/usr/bin/python3", "-c", SLOW_PEER, self.a.address, received, closed, str(wait), end)
        self.send(self.a, "hi", nickname="ann")
        wait_until(lambda: test_input.read(received) == b"ann: hi", "the peer to get the first line")
        line = test_input.unbroken_text(1024 * 1024)
        self.a.offer(line)
        self.a.key("ctrl+v", "Return")
        self.a.close_main_window()
        wait_until(lambda: not self.a.windows_of(self.a.app), "the window to close")
        open(closed, "w").close()
        wait_until(lambda: os.path.exists(end), "the peer to see the connection end", timeout=60)
        self.assertEqual(self.a.app.wait(timeout=30), 0, self.a.app_log())
        with open(end) as seen:
            self.assertEqual(seen.read(), ending)
        sent = b"ann: hi" + b"ann: " + line.encode()
        got = test_input.read(received)
        if ending == "end":
            self.assertEqual(got, sent)
        else:
            self.assertEqual(got, sent[:len(got)])
        print(f"\n  the peer got {len(got)} of {len(sent)} bytes, then the {ending}", file=sys.stderr)


# A peer that reads its first message at once, then nothing until the file
# named closed exists and the seconds given after it have passed; then it
# reads until the connection ends, and writes how it ended: "end" or "reset".
SLOW_PEER = """
import os, socket, sys, time
address, received, closed, wait, end = sys.argv[1:]
peer = socket.socket()
peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
peer.settimeout(30)
peer.connect((address, 976))
with open(received, "wb") as out:
    first = b""
    while len(first) < len(b"ann: hi"):
        first += peer.recv(7 - len(first))
    out.write(first)
    out.flush()
    deadline = time.monotonic() + 60
    while not os.path.exists(closed) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(float(wait))
    ending = "end"
    try:
        while chunk := peer.recv(65536):
            out.write(chunk)
    except ConnectionResetError:
        ending = "reset"
with open(end, "w") as out:
    out.write(ending)
"""


def tearDownModule():
    shutil.rmtree(PREFIXES_FOLDER, ignore_errors=True)


def cached(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        return re.search(rf"^{name}:\w+=(.*)$", cache.read(), re.M)[1]


def main():
    global EXE, LIBRARY_BINS, PREFIXES_FOLDER
    build = os.environ.get("QUILLORY_WINDOWS_BUILD", "")
    EXE = os.path.join(build, "quillory.exe")
    if not build or not os.path.exists(EXE):
        print(f"SKIP: no Windows build with {EXE} (QUILLORY_WINDOWS_BUILD)")
        sys.exit(real.SKIPPED)
    if not os.path.exists(lan.WINE):
        print(f"SKIP: no {lan.WINE}")
        sys.exit(real.SKIPPED)
    LIBRARY_BINS = [os.path.join(prefix, "bin") for prefix in cached(build, "CMAKE_PREFIX_PATH").split(";")]
    PREFIXES_FOLDER = tempfile.mkdtemp(prefix="quillory-e2e-wine-")
    real.main()


if __name__ == "__main__":
    main()
