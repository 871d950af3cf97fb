"""A small LAN of test hosts on this machine: private network namespaces
joined by a bridge in a namespace of their own. Each host that runs Quillory
gets its own X display, window manager, session bus and accessibility bus,
all started inside its namespace, as on a desktop machine of its own."""
import itertools
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
X_SOCKETS = "/tmp/.X11-unix"

# A system bus of a host's own, for its Avahi daemon and its programs.
SYSTEM_BUS = """<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# The host's Avahi daemon: its own name, IPv4 on its one interface only.
AVAHI = """[server]
host-name={name}
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=10000
entries-per-entry-group-max=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def wait_until(condition, what, timeout=15.0, every=0.1, seen=None):
    """Polls condition() until it returns something true, and returns that;
    once the deadline passes, fails with what it last saw (or with seen())."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            result = condition()
            if result:
                return result
        except (subprocess.CalledProcessError, json.JSONDecodeError, LookupError) as error:
            result = error
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}; last seen: "
                                 f"{seen() if seen else result!r}")
        time.sleep(every)


def read_text(path):
    with open(path) as text:
        return text.read()


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=30, **options)


def namespaces_possible():
    """None when this process may make network namespaces, else why not."""
    if os.geteuid() != 0:
        return "needs root to make private network namespaces"
    probe = f"qprobe{os.getpid()}"
    try:
        run("ip", "netns", "add", probe)
    except (OSError, subprocess.CalledProcessError) as error:
        return f"cannot make a network namespace here: {error}"
    run("ip", "netns", "del", probe)
    return None


def process_user(pid):
    with open(f"/proc/{pid}/status") as status:
        uid = next(line.split()[1] for line in status if line.startswith("Uid:"))
    return pwd.getpwuid(int(uid)).pw_name


def kill_everything_in(namespace):
    """Asks every process in the namespace to end, so that the X server
    removes its socket and lock files, and kills what is left a little later."""
    def send(signal_number):
        for pid in namespace_pids(namespace):
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                pass
    send(signal.SIGTERM)
    try:
        wait_until(lambda: not namespace_pids(namespace), f"the processes in {namespace} to end", timeout=3)
    except AssertionError:
        send(signal.SIGKILL)


def sweep_stale():
    """Removes the namespaces, and what runs in them, of earlier runs that
    were killed before they could clean up; their names carry their pid."""
    listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for name in (line.split()[0] for line in listing.splitlines() if line.strip()):
        owner = re.fullmatch(r"qe(\d+)-\w+", name)
        if owner and not os.path.exists(f"/proc/{owner[1]}"):
            kill_everything_in(name)
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


class Lan:
    """A bridge and the hosts plugged into it, each with one address."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.switch = f"{prefix}-lan"
        self.hosts = []
        self.captures = []
        self._make_namespace(self.switch)
        run("ip", "-n", self.switch, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", self.switch, "link", "set", "br0", "up")

    def _make_namespace(self, name):
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
        run("ip", "netns", "add", name)
        run("ip", "-n", name, "link", "set", "lo", "up")

    def plug(self, host):
        """Makes host's namespace and joins it to the bridge with its address."""
        self._make_namespace(host.namespace)
        port = f"p{len(self.hosts)}"
        run("ip", "-n", self.switch, "link", "add", port, "type", "veth",
            "peer", "name", "eth0", "netns", host.namespace)
        run("ip", "-n", self.switch, "link", "set", port, "master", "br0", "up")
        run("ip", "-n", host.namespace, "addr", "add", f"{host.address}/24", "dev", "eth0")
        run("ip", "-n", host.namespace, "link", "set", "eth0", "up")
        self.hosts.append(host)
        return host

    def capture(self, path):
        """Starts a packet capture of every frame the bridge carries into
        path (capture.py), and returns once it captures; stop_capture()
        ends it and returns what it holds."""
        log = open(f"{path}.log", "w")
        process = subprocess.Popen(["ip", "netns", "exec", self.switch, "/usr/bin/python3", "-u",
                                    os.path.join(HERE, "capture.py"), "br0", path],
                                   stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.captures.append(process)
        wait_until(lambda: "capturing" in read_text(f"{path}.log"), "the capture on the bridge",
                   seen=lambda: read_text(f"{path}.log"))
        return process

    def stop_capture(self, process, path):
        process.terminate()
        process.wait(timeout=10)
        self.captures.remove(process)
        with open(path, "rb") as frames:
            return frames.read()

    def close(self):
        for process in self.captures:
            process.kill()
            process.wait(timeout=10)
        for host in self.hosts:
            host.stop()
        for name in [h.namespace for h in self.hosts] + [self.switch]:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


class Host:
    """One machine of the LAN. start() gives it a desktop with Quillory."""

    def __init__(self, prefix, letter, address, user="root"):
        self.name = letter
        self.namespace = f"{prefix}-{letter}"
        self.address = address
        self.user = pwd.getpwnam(user)
        self.home = tempfile.mkdtemp(prefix=f"quillory-e2e-{letter}-")
        os.chown(self.home, self.user.pw_uid, self.user.pw_gid)
        self.processes = []
        self.app = None
        self.env = None
        # What a test may change before start(): the screen, and the session
        # bus's configuration (None: the system's own).
        self.screen = "1024x768x24"
        self.bus_config = None
        # Whether the host runs a system bus and an Avahi daemon of its own;
        # without them its programs find no system bus at all.
        self.avahi = False
        self.avahi_daemon = None

    # Running things on the host, as its user.

    def command(self, *argv):
        enter = ["ip", "netns", "exec", self.namespace]
        if self.user.pw_uid != 0:
            enter += ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                      "--clear-groups", "--"]
        return enter + list(argv)

    def run(self, *argv, check=True):
        return subprocess.run(self.command(*argv), env=self.env, check=check,
                              capture_output=True, text=True, timeout=30)

    def reachable(self, path):
        """The path of a file the host's user may run: a normal user gets a
        copy in the home, since the checkout may sit in a folder closed to
        others."""
        if self.user.pw_uid == 0:
            return path
        copy = os.path.join(self.home, os.path.basename(path))
        if not os.path.exists(copy):
            shutil.copy2(path, copy)
            os.chown(copy, self.user.pw_uid, self.user.pw_gid)
        return copy

    def spawn(self, *argv, **options):
        """Starts a program in the background; its output goes to a log."""
        # Numbered, so that two runs of one program keep a log each.
        log_path = os.path.join(self.home, f"{len(self.processes):02}-{os.path.basename(argv[0])}.log")
        with open(log_path, "w") as log:
            process = subprocess.Popen(self.command(*argv), env=self.env, stdout=log,
                                       stderr=subprocess.STDOUT, **options)
        process.log_path = log_path
        self.processes.append(process)
        return process

    def app_log(self):
        """What Quillory wrote to its standard output and error."""
        return self.wrote(self.app)

    @staticmethod
    def wrote(process):
        """What a process spawned here wrote to its standard output and error."""
        with open(process.log_path) as log:
            return log.read()

    @classmethod
    def log_of(cls, process):
        """Whether a process spawned here still runs, and what it wrote."""
        state = "running" if process.poll() is None else f"ended with {process.returncode}"
        return f"{state}: {cls.wrote(process)!r}"

    def start(self, *program, path=None):
        """Starts the desktop and Quillory (program, found on path before
        the system's own), and waits until its window stands on the screen."""
        self.start_desktop(path)
        self.env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        first, *rest = program
        self.app = self.spawn(self.reachable(first) if os.path.isabs(first) else first, *rest)
        wait_until(self.shows_quillory, f"Quillory's window on host {self.name}")

    def start_desktop(self, path=None):
        """Starts the display, the buses and the window manager."""
        read_end, write_end = os.pipe()
        search = "/usr/sbin:/usr/bin:/sbin:/bin"
        self.env = {"PATH": f"{path}:{search}" if path else search, "HOME": self.home,
                    "USER": self.user.pw_name, "LANG": "C.UTF-8"}
        # The X servers' socket folder belongs to root, as on a desktop; one
        # made by a first X server of a normal user would be that user's.
        if not os.path.isdir(X_SOCKETS):
            os.mkdir(X_SOCKETS)
            os.chmod(X_SOCKETS, 0o1777)
        # A sanitizer build's settings reach the program as they reach the other tests.
        self.env.update((k, v) for k, v in os.environ.items() if k.endswith("SAN_OPTIONS"))
        self.spawn("Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                   "-nolisten", "tcp", pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise AssertionError(f"Xvfb did not start on host {self.name}")
        runtime = os.path.join(self.home, "run")
        os.mkdir(runtime, 0o700)
        os.chown(runtime, self.user.pw_uid, self.user.pw_gid)
        bus = os.path.join(self.home, "bus")
        self.env.update(DISPLAY=f":{number}", XDG_RUNTIME_DIR=runtime,
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={bus}",
                        DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.system_bus()}")
        if self.avahi:
            self.start_discovery()
        config = f"--config-file={self.bus_config}" if self.bus_config else "--session"
        self.spawn("dbus-daemon", config, "--nofork", f"--address=unix:path={bus}")
        wait_until(lambda: os.path.exists(bus), f"the session bus of host {self.name}")
        self.spawn("/usr/libexec/at-spi-bus-launcher", "--launch-immediately")
        wait_until(lambda: self.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                    "/org/a11y/bus", "org.a11y.Bus.GetAddress", check=False).returncode == 0,
                   f"the accessibility bus of host {self.name}")
        self.start_window_manager()

    def start_window_manager(self):
        """Starts openbox and waits until it manages the screen. On a busy
        machine it was seen, now and then, never to take the screen; the
        window manager is the test's desktop, not what is tested, so such
        a one is replaced once before the host gives up."""
        seen = []
        for _ in range(2):
            window_manager = self.spawn("openbox", "--sm-disable")
            try:
                wait_until(lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
                           f"the window manager of host {self.name}", seen=lambda: self.log_of(window_manager))
                return
            except AssertionError as failure:
                seen.append(str(failure))
                window_manager.kill()
                window_manager.wait(timeout=10)
                self.processes.remove(window_manager)
        raise AssertionError("; ".join(seen))

    def system_bus(self):
        """The path of the host's system bus, which exists only while it runs one."""
        return os.path.join(self.home, "system-bus")

    def start_discovery(self):
        """Starts the host's system bus and Avahi daemon; a host without a
        desktop may run them alone, to announce from."""
        if self.env is None:
            self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": self.home, "LANG": "C.UTF-8",
                        "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.system_bus()}"}
        config = os.path.join(self.home, "system-bus.conf")
        with open(config, "w") as out:
            out.write(SYSTEM_BUS.format(path=self.system_bus()))
        self.spawn("dbus-daemon", f"--config-file={config}", "--nofork")
        wait_until(lambda: os.path.exists(self.system_bus()), f"the system bus of host {self.name}")
        self.start_avahi()

    def start_avahi(self):
        """Starts the host's Avahi daemon, with a folder for its pid file and
        socket of its own, and waits until it answers on the system bus."""
        config = os.path.join(self.home, "avahi-daemon.conf")
        with open(config, "w") as out:
            out.write(AVAHI.format(name=f"host-{self.name}"))
        os.makedirs("/run/avahi-daemon", exist_ok=True)
        self.run("ip", "link", "set", "eth0", "multicast", "on")
        self.avahi_daemon = self.spawn(
            "unshare", "-m", "sh", "-c",
            f"mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon --no-drop-root --no-chroot "
            f"--no-rlimits -f {config}")
        wait_until(lambda: "int32 2" in self.run(
            "dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
            "org.freedesktop.Avahi.Server.GetState", check=False).stdout,
            f"the Avahi daemon of host {self.name}")

    def stop_avahi(self):
        self.avahi_daemon.terminate()
        self.avahi_daemon.wait(timeout=10)
        self.processes.remove(self.avahi_daemon)
        self.avahi_daemon = None

    def shows_quillory(self):
        """Quillory's window stands on the screen and has the keyboard."""
        return self.active_title() == "Quillory" and self.main_window().role

    def stop(self):
        if self.env is not None:
            kill_everything_in(self.namespace)
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    # What a person sees.

    def windows(self):
        reader = self.reachable(os.path.join(HERE, "read_window.py"))
        return json.loads(self.run("/usr/bin/python3", reader).stdout)

    def window(self, title, role=None):
        for tree in self.windows():
            window = Window(tree)
            if window.title == title and role in (None, window.role):
                return window
        raise LookupError(f"no window {title!r} on host {self.name}")

    def main_window(self):
        return self.window("Quillory", "frame")

    def active_title(self):
        return self.run("xdotool", "getactivewindow", "getwindowname", check=False).stdout.rstrip("\n")

    def window_id(self, title):
        """The X window that shows the title."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$")
        return int(found.stdout.split()[0])

    def window_properties(self, *names, title="Quillory"):
        """The X properties of the window with that title, as xprop prints them."""
        return self.run("xprop", "-id", str(self.window_id(title)), *names).stdout

    def frame_extents(self, title="Quillory"):
        """The window manager's frame around a window: left, right, top, bottom."""
        line = self.window_properties("_NET_FRAME_EXTENTS", title=title)
        return [int(n) for n in line.split("=")[1].split(",")]

    def screen_size(self):
        return [int(n) for n in self.run("xdotool", "getdisplaygeometry").stdout.split()]

    def drop(self, match="", verdict="drop"):
        """Has the host's nftables firewall drop every incoming packet, or
        give the verdict (for example "reject with tcp reset") to those the
        match selects (for example "tcp dport 6529")."""
        self.run("nft", "add table inet wall")
        policy = "accept" if match else "drop"
        self.run("nft", f"add chain inet wall input {{ type filter hook input priority 0 ; policy {policy} ; }}")
        if match:
            self.run("nft", f"add rule inet wall input {match} {verdict}")

    def listening_on_976(self):
        return bool(self.run("ss", "-Hltn", "sport = :976").stdout.strip())

    def screenshot(self, path, tool):
        """Saves the host's screen to path, by way of the host user's home."""
        taken = os.path.join(self.home, "screen" + os.path.splitext(path)[1])
        self.run(self.reachable(tool), taken)
        shutil.move(taken, path)

    def screen_pixels(self, path, tool):
        """The host's screen, saved to path (a PPM), as its width and its
        RGB bytes, row by row."""
        self.screenshot(path, tool)
        with open(path, "rb") as picture:
            data = picture.read()
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        return int(header[1]), data[header.end():]

    # What a person does.

    def type(self, text):
        """Types text as key strokes; characters beyond ASCII one by one by
        their keysym, which xdotool's type would drop now and then."""
        for plain, chars in itertools.groupby(text, lambda c: " " <= c <= "~"):
            if plain:
                self.run("xdotool", "type", "--delay", "15", "".join(chars))
            else:
                self.run("xdotool", "key", "--delay", "60", *(f"U{ord(c):04X}" for c in chars))

    def key(self, *names):
        self.run("xdotool", "key", "--delay", "30", *names)

    def click(self, extents, button="1"):
        x, y, width, height = extents
        # No --sync: it waits for a motion, which never comes when the
        # pointer already stands there. The X server keeps the order anyway.
        self.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", button)

    def drag(self, extents, dx, dy, steps=10):
        """Drags from the middle of extents by dx, dy with the left button,
        in steps, as a hand moves the mouse."""
        x, y = extents[0] + extents[2] // 2, extents[1] + extents[3] // 2
        moves = []
        for step in range(1, steps + 1):
            moves += ["mousemove", str(x + dx * step // steps), str(y + dy * step // steps)]
        self.run("xdotool", "mousemove", str(x), str(y), "mousedown", "1", *moves, "mouseup", "1")

    def offer(self, text, selection="clipboard"):
        """Puts text into an X selection as another program on the desktop
        does: xclip stays behind and serves it until something takes it."""
        subprocess.run(self.command("xclip", "-selection", selection, "-i"), input=text, text=True,
                       env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)

    def selection_text(self, selection="clipboard"):
        """What a program on the desktop gets when it pastes from the selection."""
        return self.run("xclip", "-selection", selection, "-o").stdout

    def copied(self, *keys, timeout=5.0):
        """What the keys copy into the clipboard, as a program that pastes
        gets it; None when they copy nothing, as a copy without a selection
        does. A mark offered first tells what they copied from what was there."""
        mark = f"nothing copied {time.monotonic_ns()}"
        self.offer(mark)
        self.key(*keys)
        try:
            return wait_until(lambda: [text for text in [self.selection_text()] if text != mark],
                              f"the keys {keys} to copy on host {self.name}", timeout=timeout)[0]
        except AssertionError:
            return None

    def close_main_window(self):
        self.run("wmctrl", "-c", "Quillory")

    def focus(self, title):
        wait_until(lambda: self.active_title() == title, f"{title!r} to be active on host {self.name}")


WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


class WinePrefix:
    """A private wine prefix, for the Windows programs of one host. It is
    made once and serves that host in every test; its wineserver makes the
    programs' sockets, so it runs inside the host's namespace, and one
    prefix serves one host alone."""

    def __init__(self, folder, windows_path):
        self.folder = folder
        self.made = False
        self.env = {"WINEPREFIX": folder, "WINEDEBUG": "-all", "WINEPATH": ";".join(windows_path),
                    # Nothing here needs Mono or Gecko, whose installers would ask.
                    "WINEDLLOVERRIDES": "mscoree,mshtml="}

    def make(self, host):
        """Makes the prefix on its first use. Wine hands no QT_* variable of
        the shell to a Windows program, so Qt's settings go into the prefix's
        own environment: the real windows platform, with its warnings on
        standard error."""
        if self.made:
            return
        env = {key: value for key, value in host.env.items() if key != "DISPLAY"}
        for name, value in (("QT_QPA_PLATFORM", "windows"), ("QT_FORCE_STDERR_LOGGING", "1")):
            subprocess.run(host.command(WINE, "reg", "add", r"HKCU\Environment", "/v", name, "/d", value, "/f"),
                           env=env, check=True, capture_output=True, timeout=120)
        # Wine's desktop process, which bridges the clipboard, was started
        # without a display; the first program starts it again with one.
        host.end_wine()
        self.made = True


class WineHost(Host):
    """A host whose Quillory is the Windows build, run under wine in the
    host's own prefix. Wine shows its windows as X windows, so the window
    manager, xdotool and the screen serve as for a Linux copy; the
    accessibility tree does not show them."""

    def __init__(self, prefix, letter, address, user="root", wine=None):
        super().__init__(prefix, letter, address, user)
        self.wine = wine

    def start(self, program):
        self.start_desktop()
        self.env.update(self.wine.env)
        self.wine.make(self)
        self.app = self.start_copy(program)
        server = wait_until(lambda: [pid for pid in namespace_pids(self.namespace)
                                     if process_name(pid).startswith("wineserver")], f"the wineserver of host {self.name}")
        if len(server) != 1:
            raise AssertionError(f"host {self.name} runs {len(server)} wineservers")

    def start_copy(self, program):
        """Starts a copy of the Windows program and waits until its window
        stands on the screen and has the keyboard."""
        copy = self.spawn(WINE, program)
        wait_until(lambda: self.windows_of(copy) and self.shows_quillory(),
                   f"the window of {program} on host {self.name}", seen=lambda: self.log_of(copy))
        return copy

    def windows_of(self, copy):
        """The X windows titled Quillory of a copy started here."""
        found = self.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(copy.pid), "--name", "^Quillory$",
                         check=False)
        return [int(window) for window in found.stdout.split()]

    def shows_quillory(self):
        return self.active_title() == "Quillory"

    def end_wine(self):
        """Ends the prefix's wineserver and every Windows program under it."""
        self.run(WINESERVER, "-k", check=False)
        self.run(WINESERVER, "-w", check=False)

    def stop(self):
        if self.env is not None:
            self.end_wine()
        super().stop()


def namespace_pids(namespace):
    listing = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True)
    return [int(pid) for pid in listing.stdout.split()]


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except FileNotFoundError:
        return ""


class Window:
    """One window as the accessibility tree shows it."""

    def __init__(self, tree):
        self.tree = tree
        self.title = tree["title"]
        self.items = tree["items"]
        self.role = self.items[0]["role"]
        self.extents = tree["extents"]

    def find(self, role, name=None, description=None):
        for item in self.items:
            if item["role"] == role and name in (None, item["name"]) \
                    and description in (None, item["description"]):
                return item
        raise LookupError(f"no {role} named {name!r} in {self.title!r}")

    def box(self, name):
        return self.find("text", name)["text"]

    def panel_items(self):
        """The status bar's panels, left to right, found by their purpose."""
        return [self.find("label", description=d) for d in ("Status", "Role", "Connection")]

    def panels(self):
        """The panels' texts, as a screen reader reads them."""
        return [label["name"] for label in self.panel_items()]

    def status_bar(self):
        return self.parent(self.panel_items()[0])

    def connect_button(self):
        return self.find("push button", "connect to server")

    def relative(self, item):
        """An item's place inside the window's client area."""
        x, y, width, height = item["extents"]
        return [x - self.extents[0], y - self.extents[1], width, height]

    def parent(self, item):
        return self.items[item["parent"]]
