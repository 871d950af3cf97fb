"""Quillory as a citizen of today's desktops, in real windows on the hosts
of the real-window tests' LAN: asking for attention and notifying through a
real notification daemon, the keyboard and the screen reader's view.

Usage: test_desktop.py BUILD_DIR [unittest options]
Exits with 77 (skipped) when this machine cannot make network namespaces."""
import collections
import html
import json
import os
import re

import lan
import test_real_windows
from lan import wait_until
from test_real_windows import Desktops

# The decorations of the Motif window manager hints.
MWM_HINTS_DECORATIONS, MWM_DECOR_ALL, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x2, 0x1, 0x20, 0x40

# A session bus that starts no service on demand, as on a desktop without a
# notification daemon.
QUIET_BUS = """<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

def dunst_settings():
    """The notification daemon's settings as Debian installs them, except
    that notifications stay until clicked and a click runs a notification's
    default action."""
    with open("/etc/xdg/dunst/dunstrc") as settings:
        text = settings.read()
    text = re.sub(r"(?m)^(\s*)mouse_left_click\s*=.*$", r"\1mouse_left_click = do_action, close_current", text)
    return re.sub(r"(?m)^(\s*)timeout\s*=.*$", r"\1timeout = 0", text)


def binary():
    return test_real_windows.BINARY


def write(host, name, text):
    path = os.path.join(host.home, name)
    with open(path, "w") as out:
        out.write(text)
    return path


class Notifications:
    """The notification daemon dunst on a host's desktop, read through its
    own control tool."""

    def __init__(self, host):
        self.host = host
        host.spawn("dunst", "-config", write(host, "dunstrc", dunst_settings()))
        # Asked before it is there, the bus would start a daemon of its own.
        wait_until(lambda: "true" in self.host.run(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications").stdout,
            f"the notification daemon of host {host.name}")

    def displayed(self):
        return int(self.host.run("dunstctl", "count", "displayed").stdout)

    def history(self):
        """The notifications that have been closed, oldest first."""
        found = json.loads(self.host.run("dunstctl", "history").stdout)["data"][0]
        return [{key: value["data"] for key, value in n.items()} for n in reversed(found)]

    def click(self):
        window = wait_until(lambda: self.host.run("xdotool", "search", "--onlyvisible", "--class", "Dunst").stdout.split(),
                            "the notification on the screen")[0]
        geometry = self.host.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        place = dict(line.split("=") for line in geometry.split())
        self.host.click([int(place[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")])


def look_away(host):
    """Opens another program's window, which takes the focus."""
    host.spawn("xmessage", "-name", "other", "another program")
    wait_until(lambda: host.active_title() not in ("", "Quillory"),
               f"another window to be active on host {host.name}")


def title_font():
    """Family, points and weight of the window manager's active title."""
    with open("/etc/xdg/openbox/rc.xml") as settings:
        font = re.search(r'<font place="ActiveWindow">(.*?)</font>', settings.read(), re.S)[1]
    return [re.search(f"<{tag}>(.*?)</{tag}>", font)[1] for tag in ("name", "size", "weight")]


def shown_text(markup):
    """The text a markup renderer draws from dunst's message."""
    return html.unescape(re.sub(r"<[^>]*>", "", markup))


def luminance(rgb):
    """The relative luminance of an sRGB colour, as WCAG defines it."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(one, other):
    dark, light = sorted((luminance(one), luminance(other)))
    return (light + 0.05) / (dark + 0.05)


def screen_pixels(host):
    """The host's screen as its width and its RGB bytes, row by row."""
    return host.screen_pixels(os.path.join(test_real_windows.OUTPUT, f"theme-{host.name}.ppm"),
                              test_real_windows.GRAB_SCREEN)


def drawn_contrast(screen, extents, inset=3):
    """Inside extents, less a margin for frames and bevels: the commonest
    colour, the background, and the contrast against it of the colour that
    stands out from it most, the text's."""
    width, pixels = screen
    x, y, w, h = extents
    colours = collections.Counter()
    for row in range(y + inset, y + h - inset):
        start = (row * width + x + inset) * 3
        line = pixels[start:start + (w - 2 * inset) * 3]
        colours.update(line[i:i + 3] for i in range(0, len(line), 3))
    background = colours.most_common(1)[0][0]
    return background, max(contrast(colour, background) for colour in colours)


class Attention(Desktops):
    def setUp(self):
        self.plug_hosts()

    def start(self, host, quiet_bus=False):
        if quiet_bus:
            host.bus_config = write(host, "bus.conf", QUIET_BUS)
        host.start(binary())

    def asks_for_attention(self, host):
        return "_NET_WM_STATE_DEMANDS_ATTENTION" in host.window_properties("_NET_WM_STATE")

    def test_text_in_the_background_asks_for_attention_and_notifies_once_per_burst(self):
        self.start(self.a)
        self.start(self.b)
        notes = Notifications(self.a)
        self.connect_b_to_a()
        look_away(self.a)
        self.send(self.b, "<b>hi</b> & <i>more", nickname="bob")
        self.send(self.b, "again")
        self.expect(self.a, History="bob: <b>hi</b> & <i>more\nbob: again\n")
        wait_until(lambda: self.asks_for_attention(self.a), "host a's window to ask for attention")
        wait_until(lambda: notes.displayed() == 1, "the notification")

        notes.click()
        self.a.focus("Quillory")
        wait_until(lambda: not self.asks_for_attention(self.a), "the request to end")
        first, = notes.history()
        self.assertEqual(first["appname"], "Quillory")
        self.assertEqual(first["summary"], "Quillory")
        self.assertEqual(shown_text(first["message"]), "Quillory\nbob: <b>hi</b> & <i>more")

        # While the window is active nothing is asked; once it is in the
        # background again, a new burst has a notification of its own.
        self.send(self.b, "seen")
        self.expect(self.a, History="bob: <b>hi</b> & <i>more\nbob: again\nbob: seen\n")
        self.assertFalse(self.asks_for_attention(self.a))
        look_away(self.a)
        self.send(self.b, "later")
        wait_until(lambda: notes.displayed() == 1, "the second notification")
        notes.click()
        self.a.focus("Quillory")
        self.assertEqual([shown_text(n["message"]) for n in notes.history()],
                         ["Quillory\nbob: <b>hi</b> & <i>more", "Quillory\nbob: later"])

    def test_without_a_notification_service_only_the_window_asks(self):
        self.start(self.a, quiet_bus=True)
        self.start(self.b)
        self.connect_b_to_a()
        look_away(self.a)
        self.send(self.b, "anyone there?", nickname="bob")
        self.expect(self.a, History="bob: anyone there?\n")
        wait_until(lambda: self.asks_for_attention(self.a), "host a's window to ask for attention")
        self.assertEqual(self.a.app_log(), "")




class Screens(Desktops):
    def setUp(self):
        self.plug_hosts()

    def outer(self, host, title):
        """A window's place and size with its frame, in the screen's pixels."""
        geometry = host.run("xdotool", "getwindowgeometry", "--shell", str(host.window_id(title))).stdout
        place = dict(line.split("=") for line in geometry.split())
        left, right, top, bottom = host.frame_extents(title)
        return [int(place["X"]) - left, int(place["Y"]) - top,
                int(place["WIDTH"]) + left + right, int(place["HEIGHT"]) + top + bottom]

    def test_the_whole_window_on_a_small_screen_of_twice_the_density(self):
        self.a.screen = "1920x1200x24"
        self.a.start("/usr/bin/env", "QT_SCALE_FACTOR=2", binary())
        x, y, width, height = self.outer(self.a, "Quillory")
        self.assertGreaterEqual(y, 0)
        self.assertLessEqual(y + height, 1200)
        # It only had to move up; the designed left edge and size stand, the
        # edge to a screen pixel, which is half a pixel of the layout.
        self.assertLessEqual(abs(x - 2 * 304), 1)
        window = self.a.main_window()
        self.assertEqual(window.extents[2:], [422, 453])
        # Its prompt stands on the same screen, whole.
        self.a.key("ctrl+o")
        self.a.focus("Connect to server")
        x, y, width, height = self.outer(self.a, "Connect to server")
        self.assertTrue(0 <= x and x + width <= 1920 and 0 <= y and y + height <= 1200, [x, y, width, height])
        self.a.key("Escape")
        self.a.focus("Quillory")

    def test_a_prompt_opened_in_the_background_is_the_main_windows_and_reads_well(self):
        self.a.start(binary())
        look_away(self.a)
        self.a.run("/usr/bin/python3", "-c", PRESS_BUTTON)
        caption = "Connect to server"
        wait_until(lambda: self.a.window(caption), "the prompt")
        owner = int(self.a.window_properties("WM_TRANSIENT_FOR", title=caption).split("#")[1], 16)
        self.assertEqual(owner, self.a.window_id("Quillory"))
        prompt, main = self.outer(self.a, caption), self.outer(self.a, "Quillory")
        for axis in (0, 1):
            self.assertLessEqual(abs(prompt[axis] + prompt[axis + 2] / 2 - main[axis] - main[axis + 2] / 2), 3,
                                 f"the prompt {prompt} off the middle of the window {main}")
        # No minimise or maximise button among the decorations it asks for.
        hints = self.a.window_properties("_MOTIF_WM_HINTS", title=caption).split("=")[1].split(",")
        flags, decorations = int(hints[0], 16), int(hints[2], 16)
        self.assertTrue(flags & MWM_HINTS_DECORATIONS)
        self.assertFalse(decorations & (MWM_DECOR_ALL | MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE))
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE", self.a.window_properties("_NET_WM_ALLOWED_ACTIONS", title=caption))
        # The title bar holds the window's icon and its close button beside
        # the caption, each about as wide as the bar is high.
        needed = int(self.a.run(os.path.join(test_real_windows.BUILD, "tests", "text_width"),
                                *title_font(), caption).stdout)
        left, right, top, _ = self.a.frame_extents(caption)
        self.assertGreaterEqual(prompt[2] - left - right - 2 * top, needed)
        self.a.run("wmctrl", "-c", caption)
        wait_until(lambda: len(self.a.windows()) == 1, "the prompt to close")

    def shown(self, host, window):
        """The X window is mapped and not minimised."""
        state = host.run("xprop", "-id", str(window), "WM_STATE", "_NET_WM_STATE").stdout
        mapped = "IsViewable" in host.run("xwininfo", "-id", str(window)).stdout
        return mapped and "Iconic" not in state and "_NET_WM_STATE_HIDDEN" not in state

    def test_a_minimised_prompt_comes_back_with_the_main_window(self):
        self.a.start(binary())
        self.a.type("kept")
        for minimised in ("Connect to server", "Quillory"):
            with self.subTest(minimised=minimised):
                self.a.key("ctrl+o")
                self.a.focus("Connect to server")
                windows = {title: self.a.window_id(title) for title in ("Connect to server", "Quillory")}
                self.a.run("xdotool", "windowminimize", str(windows[minimised]))
                wait_until(lambda: all(self.shown(self.a, window) for window in windows.values()),
                           "the prompt and the main window to be shown again")
                self.a.focus("Connect to server")
                self.a.key("Escape")
                self.a.focus("Quillory")
        # The main window takes keys again.
        self.a.type(" and typed")
        self.expect(self.a, Message="kept and typed")

    def test_the_focused_box_in_sight_on_a_small_screen_of_twice_the_density(self):
        self.a.screen = "800x600x24"
        self.a.start("/usr/bin/env", "QT_SCALE_FACTOR=2", binary())

        def in_sight(name):
            """The box has the focus, its left edge is in the scrolled view
            and as much of its height as the view can show."""
            window = self.a.main_window()
            box = window.find("text", name)
            view = window.parent(window.parent(box))
            (x, y, width, height), (vx, vy, vwidth, vheight) = box["extents"], view["extents"]
            overlap = min(y + height, vy + vheight) - max(y, vy)
            return box["focused"] and vx <= x < vx + vwidth and overlap >= min(height, vheight)
        wait_until(lambda: in_sight("Message"), "the input box in sight with the focus")
        self.a.key("Tab")
        wait_until(lambda: in_sight("History"), "the history in sight with the focus")
        self.a.key("Tab")
        wait_until(lambda: in_sight("Message"), "the input box in sight with the focus again")
        self.a.type("seen")
        self.expect(self.a, Message="seen")

# Presses the connect button through the accessibility action interface, as
# a screen reader does, and prints how long the action took to return.
class Themes(Desktops):
    """The desktop's theme reaches Quillory through Qt's GTK platform
    theme, as on a GNOME desktop."""

    def setUp(self):
        self.plug_hosts()

    def start(self, host, theme):
        host.start("/usr/bin/env", "QT_QPA_PLATFORMTHEME=gtk3", f"GTK_THEME={theme}", binary())

    def test_every_text_reads_well_under_the_light_and_the_dark_theme(self):
        self.start(self.a, "Adwaita")
        self.start(self.b, "Adwaita:dark")
        self.connect_b_to_a()
        self.send(self.b, "from the dark", nickname="bob")
        self.send(self.a, "from the light", nickname="ann")
        self.expect(self.a, History="bob: from the dark\nann:from the light\n")
        for host in (self.a, self.b):
            host.focus("Quillory")
            host.type("still typing")
            self.expect(host, Message="still typing")
        for host, dark in ((self.a, False), (self.b, True)):
            window = host.main_window()
            screen = screen_pixels(host)
            places = {"history": window.find("text", "History"), "input box": window.find("text", "Message"),
                      "button": window.connect_button()}
            places.update((f"panel {n}", item) for n, item in enumerate(window.panel_items()) if item["name"])
            for what, item in places.items():
                with self.subTest(host=host.name, place=what):
                    background, ratio = drawn_contrast(screen, item["extents"])
                    self.assertGreaterEqual(ratio, 4.5, f"{what} on host {host.name}, background {background.hex()}")
            # The theme took effect: the boxes are dark only under the dark one.
            history_background, _ = drawn_contrast(screen, places["history"]["extents"])
            self.assertEqual(luminance(history_background) < 0.2, dark, history_background.hex())


PRESS_BUTTON = """
import time
import pyatspi
app = next(a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "quillory")
button = pyatspi.findDescendant(app, lambda n: n.getRoleName() == "push button" and n.name == "connect to server")
action = button.queryAction()
names = [action.getName(i) for i in range(action.nActions)]
started = time.monotonic()
action.doAction(names.index("Press"))
print(time.monotonic() - started, action.getKeyBinding(names.index("Press")))
"""

# Prints, as JSON lines, the text insertions and name changes that the
# accessibility bus carries, after a line that says it listens.
LISTEN = """
import json
import pyatspi
from gi.repository import GLib

def heard(event):
    print(json.dumps({"type": event.type, "role": event.source.getRoleName(), "name": event.source.name,
                      "text": event.any_data if isinstance(event.any_data, str) else None}), flush=True)

pyatspi.Registry.registerEventListener(heard, "object:text-changed:insert", "object:property-change:accessible-name")
GLib.timeout_add_seconds(60, pyatspi.Registry.stop)
print(json.dumps({"type": "listening"}), flush=True)
pyatspi.Registry.start()
"""


NOT_PRIVATE = "Not private: anyone on the network can read this conversation"


class Accessibility(Desktops):
    def setUp(self):
        self.plug_hosts()
        self.a.start(binary())

    def test_the_connect_command_from_the_keyboard(self):
        button = self.a.main_window().connect_button()
        self.assertEqual(button["description"], "Ctrl+O")
        self.a.type("draft")
        self.a.key("ctrl+o")
        self.check_prompt(self.a, "Connect to server", "IP address:")
        self.a.key("Escape")
        self.a.focus("Quillory")
        window = self.a.main_window()
        self.assertTrue(window.find("text", "Message")["focused"])
        self.assertFalse(window.connect_button()["focused"])
        self.expect(self.a, Message="draft")

    def test_a_screen_reader_reads_whether_the_conversation_is_private(self):
        window = self.a.main_window()
        privacy = window.find("panel", "Privacy")
        self.assertEqual(privacy["description"], NOT_PRIVATE)
        words = window.find("label", NOT_PRIVATE)
        self.assertIs(window.parent(words), privacy)
        self.assertTrue(words["showing"])

    def test_the_press_action_returns_before_the_prompt_opens(self):
        took, keys = self.a.run("/usr/bin/python3", "-c", PRESS_BUTTON).stdout.split()
        self.assertLess(float(took), 2.0)
        self.assertEqual(keys, "Ctrl+O")
        self.check_prompt(self.a, "Connect to server", "IP address:")
        self.a.key("Escape")
        self.a.focus("Quillory")

    def test_a_screen_reader_hears_of_new_text_and_status(self):
        self.assertEqual(self.a.main_window().status_bar()["role"], "status bar")
        self.b.start(binary())
        listener = self.a.spawn("/usr/bin/python3", "-u", "-c", LISTEN)
        wait_until(lambda: self.heard(listener), "the listener to listen")
        self.connect_b_to_a()
        self.send(self.b, "hello", nickname="bob")
        self.expect(self.a, History="bob: hello\n")

        def told(kind, role, name, text=None):
            # Qt hands the text on with its paragraph separator for the line break.
            return any(e["type"] == kind and e["role"] == role and e["name"] == name
                       and (e["text"] or "").replace("\u2029", "\n") == (text or "")
                       for e in self.heard(listener))
        wait_until(lambda: told("object:text-changed:insert", "text", "History", "bob: hello\n"),
                   "the history's new text to be told", seen=lambda: self.heard(listener))
        wait_until(lambda: told("object:property-change:accessible-name", "label", " Client connected"),
                   "the status change to be told", seen=lambda: self.heard(listener))
        listener.kill()

    def heard(self, listener):
        with open(listener.log_path) as log:
            return [json.loads(line) for line in log if line.startswith("{")]


# Answers the prompt through the accessibility tree: its edit field gets
# the text, then its OK button is pressed.
ANSWER_PROMPT = """
import sys
import pyatspi
app = next(a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "quillory")
prompt = next(w for w in app if w.name == sys.argv[1])
field = pyatspi.findDescendant(prompt, lambda n: n.getRoleName() == "text")
field.queryEditableText().setTextContents(sys.argv[2])
ok = pyatspi.findDescendant(prompt, lambda n: n.getRoleName() == "push button" and n.name == "OK")
ok.queryAction().doAction(0)
"""

# How the program runs under weston. Headless weston offers text input but
# has no seat, on which Qt 6.4's Wayland input method crashes as soon as a
# focused line edit draws its caret; the compose input method, the one
# without text input, stands in for it.
UNDER_WAYLAND = ["WAYLAND_DISPLAY=quillory-0", "QT_QPA_PLATFORM=wayland", "QT_IM_MODULE=compose"]

# Starts weston with the options before "--", then the command after it.
UNDER_WESTON = """
options=""
while [ "$1" != "--" ]; do
    options="$options $1"
    shift
done
shift
weston --socket=quillory-0 --idle-time=0 --no-config $options >"$HOME/weston.log" 2>&1 &
for attempt in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/quillory-0" ] && break
    sleep 0.1
done
exec "$@"
"""


class WaylandHost(lan.Host):
    """A host whose Quillory runs under headless weston: a Wayland
    compositor with no screen, keyboard or pointer, so what the program
    shows is read, and its buttons are pressed, through the accessibility
    tree alone."""

    weston = ["--backend=headless-backend.so"]

    def start(self, program):
        super().start("/bin/sh", "-c", UNDER_WESTON, "sh", *self.weston, "--", *self.under_wayland(program))

    def under_wayland(self, program):
        return ["env", *UNDER_WAYLAND, program]

    def shows_quillory(self):
        return self.main_window().role

    def close_main_window(self):
        """Nothing on this desktop can close a window: SIGTERM closes it, as
        the close box does."""
        self.app.terminate()

    def answer_prompt(self, caption, text):
        wait_until(lambda: self.window(caption), f"the prompt {caption!r} on host {self.name}")
        self.run("/usr/bin/python3", "-c", ANSWER_PROMPT, caption, text)


class NestedWaylandHost(WaylandHost):
    """A host whose Quillory runs under weston in a window of the host's X
    display: key strokes and clicks reach it as a Wayland compositor passes
    them on, so it is typed into and closed as a person does."""

    weston = ["--backend=x11-backend.so", "--width=960", "--height=680", "--use-pixman", "--debug"]

    def start(self, program):
        super().start(program)
        # Weston's window is all this display shows; under openbox, weston
        # would not follow the pointer into it.
        openbox = next(p for p in self.processes if "openbox" in p.args)
        check = re.search(r"window id # (0x[0-9a-f]+)", self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout)[1]
        openbox.terminate()
        openbox.wait(timeout=10)
        # The keyboard was where openbox had put it; once the X server has
        # let go of openbox, it goes to weston's window for good, and weston
        # hands it to the window it shows.
        wait_until(lambda: self.run("xprop", "-id", check, check=False).returncode != 0,
                   f"the X server of host {self.name} to let go of openbox")
        self.run("xdotool", "windowfocus", "--sync", self.weston_window())
        # A click into the history, as a person makes to type into a window,
        # has weston activate the window and the copy give the keyboard to
        # the input box.
        self.click_in_view("Quillory", lambda left, top, right: ((left + right) // 2, top + 120))
        wait_until(self.shows_quillory, f"Quillory's window on host {self.name} to have the keyboard")

    def weston_window(self):
        return self.run("xdotool", "search", "--onlyvisible", "--class", "Weston Compositor").stdout.split()[0]

    def shows_quillory(self):
        """The window stands, is active and its input box has the keyboard,
        which weston gives it only once the window is mapped."""
        window = self.main_window()
        return window.items[0]["active"] and window.find("text", "Message")["focused"]

    def relaunch(self, program):
        """Starts the program again under the running weston."""
        self.app = self.spawn(*self.under_wayland(program))
        wait_until(self.shows_quillory, f"Quillory's window on host {self.name}")

    def view(self, title):
        """Where weston shows the window, frame included, in its output."""
        scene = self.run("env", "WAYLAND_DISPLAY=quillory-0", "weston-debug", "scene-graph").stdout
        found = re.search(rf"top-level window '{re.escape(title)}'.*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)",
                          scene)
        if not found:
            raise LookupError(f"no view of {title!r} in weston's scene")
        return [int(n) for n in found.groups()]

    def click_in_view(self, title, place):
        """Clicks where place(left, top, right) puts it in weston's view of
        the window."""
        geometry = dict(line.split("=") for line in
                        self.run("xdotool", "getwindowgeometry", "--shell", self.weston_window()).stdout.split())
        left, top, right, _ = wait_until(lambda: self.view(title), "weston's view of the window")
        dx, dy = place(left, top, right)
        x, y = int(geometry["X"]) + dx, int(geometry["Y"]) + dy
        # Weston takes the pointer's place from its motion, so it moves there first.
        self.run("xdotool", "mousemove", str(x - 1), str(y), "mousemove", str(x), str(y), "click", "1")

    def close_main_window(self):
        """Clicks the close button that Qt draws at the right of the title bar."""
        self.click_in_view("Quillory", lambda left, top, right: (right - 14, top + 15))


class Wayland(Desktops):
    def setUp(self):
        self.plug_hosts()
        self.w = self.lan.plug(WaylandHost(self.a.namespace[:-2], "w", "10.231.0.5"))
        self.w.bus_config = write(self.w, "bus.conf", QUIET_BUS)

    def test_starts_chats_and_prompts_under_weston(self):
        self.w.start(binary())
        self.expect(self.w, panels=["", " I am server ", ""], History="", Message="")
        self.assertTrue(self.w.listening_on_976())
        self.b.start(binary())
        self.connect(self.b, self.w.address)
        self.send(self.b, "hello, Wayland", nickname="bob")
        self.expect(self.w, History="bob: hello, Wayland\n", panels=["", " I am server ", " Client connected"])

        self.a.start(binary())
        self.w.run("/usr/bin/python3", "-c", PRESS_BUTTON)
        prompt = wait_until(lambda: self.w.window("Connect to server"), "the prompt")
        prompt.find("label", "IP address:")
        self.w.answer_prompt("Connect to server", self.a.address)
        self.expect(self.w, panels=["", " I am client", "I connected to server"])
        self.send(self.a, "and back", nickname="ann")
        self.expect(self.w, History="bob: hello, Wayland\nann: and back\n")
        self.w.close_main_window()
        self.assertEqual(self.w.app.wait(timeout=10), 0)
        self.w.app = None

    def test_typed_into_and_closed_under_weston(self):
        nested = self.lan.plug(NestedWaylandHost(self.a.namespace[:-2], "n", "10.231.0.6"))
        nested.start(binary())
        self.a.start(binary())
        self.connect(self.a, nested.address)
        self.expect(nested, panels=["", " I am server ", " Client connected"])
        nested.type("typed under Wayland")
        self.expect(nested, Message="typed under Wayland")
        nested.key("Return")
        prompt = wait_until(lambda: nested.window("Registration"), "the nickname prompt")
        prompt.find("label", "Your nickname:")
        nested.type("wes")
        nested.key("Return")
        self.expect(self.a, History="wes: typed under Wayland\n")
        self.expect(nested, History="wes:typed under Wayland\n", Message="")
        # The end of the test closes the window with a click on its close button.

    def test_twenty_closes_in_a_row_under_weston(self):
        nested = self.lan.plug(NestedWaylandHost(self.a.namespace[:-2], "n", "10.231.0.6"))
        nested.start(binary())
        for close in range(20):
            with self.subTest(close=close):
                if close:
                    nested.relaunch(binary())
                nested.close_main_window()
                self.assertEqual(nested.app.wait(timeout=10), 0, nested.app_log())
        nested.app = None

if __name__ == "__main__":
    test_real_windows.main()
