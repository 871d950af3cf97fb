"""Finding other copies, measured on two hosts of the real-window tests'
LAN with an Avahi daemon each: the time from an announcement on host C
until its entry shows in the open address prompt of host B (as the
screen reader's tree shows it, polled every 20 ms), and the time from the
click on "connect to server" until the prompt has the keyboard, with 500
announcements on the network against none, and on host A, which has no
Avahi daemon. Once each: a copy announced during a flood of 850 names
(more than host B tracks), from the flood's withdrawal until its entry
shows; and a copy announced after 160 names whose host has no address,
until its entry shows.

Usage (as root): /usr/bin/python3 bench/discovery.py BUILD_DIR [ROUNDS]"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import lan  # noqa: E402
from lan import wait_until  # noqa: E402

ANNOUNCE = os.path.join(lan.HERE, "announce.py")


def entries(host):
    try:
        prompt = host.window("Connect to server")
        return [item["name"] for item in prompt.items if item["role"] == "list item"]
    except LookupError:
        return []


def announce(host, *names):
    process = host.spawn("/usr/bin/python3", ANNOUNCE, "976", *names)
    wait_until(lambda: "announced" in host.wrote(process), "the announcement", timeout=60)
    return process


def known_to(host, name):
    """Whether the host's own daemon resolves the name."""
    return "10.231.0.3" in host.run(
        "dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
        "org.freedesktop.Avahi.Server.ResolveService", "int32:-1", "int32:0", f"string:{name}",
        "string:_quillory._tcp", "string:local", "int32:0", "uint32:0", check=False).stdout


def open_prompt(host):
    began = time.monotonic()
    host.click(host.main_window().connect_button()["extents"])
    wait_until(lambda: host.active_title() == "Connect to server", "the prompt", every=0.005)
    return time.monotonic() - began


def main():
    binary = os.path.join(os.path.abspath(sys.argv[1]), "src", "quillory")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    lan.sweep_stale()
    prefix = f"qe{os.getpid()}"
    net = lan.Lan(prefix)
    try:
        a = net.plug(lan.Host(prefix, "a", "10.231.0.1"))
        b = net.plug(lan.Host(prefix, "b", "10.231.0.2"))
        c = net.plug(lan.Host(prefix, "c", "10.231.0.3"))
        a.start(binary)
        b.avahi = True
        b.start(binary)
        c.start_discovery()

        shown, gone = [], []
        open_prompt(b)
        for n in range(rounds):
            name = f"bench {n}"
            began = time.monotonic()
            process = c.spawn("/usr/bin/python3", ANNOUNCE, "976", name)
            wait_until(lambda: f"10.231.0.3  {name}" in entries(b), "the entry", every=0.02)
            shown.append(time.monotonic() - began)
            began = time.monotonic()
            process.terminate()
            process.wait(timeout=10)
            wait_until(lambda: not entries(b), "the entry to go", every=0.02)
            gone.append(time.monotonic() - began)
        b.key("Escape")
        wait_until(lambda: b.active_title() == "Quillory", "the window")

        def opening(host):
            times = []
            for _ in range(rounds):
                times.append(open_prompt(host))
                host.key("Escape")
                wait_until(lambda: host.active_title() == "Quillory", "the window")
            return times
        without = opening(a)
        empty = opening(b)
        flood = announce(c, *(f"copy {n:03}" for n in range(500)))
        open_prompt(b)
        wait_until(lambda: len(entries(b)) == 200, "the full list", timeout=60)
        b.key("Escape")
        wait_until(lambda: b.active_title() == "Quillory", "the window")
        full = opening(b)
        flood.terminate()
        flood.wait(timeout=10)
        # The prompt stays open from here on.
        open_prompt(b)
        wait_until(lambda: not entries(b), "the list to empty", timeout=30)
        flood = announce(c, *(f"junk {n:03}" for n in range(850)))
        wait_until(lambda: len(entries(b)) == 200, "the full list", timeout=60)
        late = announce(c, "late copy")
        wait_until(lambda: known_to(b, "late copy"), "host b's daemon to know the late copy", timeout=30)
        began = time.monotonic()
        flood.terminate()
        wait_until(lambda: "10.231.0.3  late copy" in entries(b), "the late copy", timeout=60, every=0.02)
        after_flood = [time.monotonic() - began]
        late.terminate()
        flood.wait(timeout=10)
        late.wait(timeout=10)
        wait_until(lambda: not entries(b), "the list to empty", timeout=30)

        mute = announce(c, "--host", "nowhere.local", *(f"mute {n:03}" for n in range(160)))
        began = time.monotonic()
        behind = c.spawn("/usr/bin/python3", ANNOUNCE, "976", "behind the mute")
        wait_until(lambda: "10.231.0.3  behind the mute" in entries(b), "the entry", timeout=120, every=0.02)
        behind_mute = [time.monotonic() - began]
        behind.terminate()
        mute.terminate()

        print("| measurement | median | max |")
        print("|---|---|---|")
        for what, times in (("announcement to entry in the open prompt", shown),
                            ("withdrawal to the entry gone from the open prompt", gone),
                            ("prompt open, no Avahi daemon on the host", without),
                            ("prompt open, nothing announced", empty),
                            ("prompt open, 500 announced (200 listed)", full),
                            ("a flood of 850 withdrawn to the copy announced during it shown", after_flood),
                            ("announcement to entry, 160 unresolvable names announced before it", behind_mute)):
            print(f"| {what} | {statistics.median(times) * 1000:.0f} ms | {max(times) * 1000:.0f} ms |")
    finally:
        net.close()


if __name__ == "__main__":
    main()
