"""Finding other copies, in real windows on the hosts of the real-window
tests' LAN, each host with a system bus and an Avahi daemon of its own:
copies listed in the address prompt, chosen with clicks, withdrawn once
they have a partner, a chosen entry that leaves (its copy closes, or a
spoofed goodbye takes it away), hostile and flooding announcements, a
daemon that restarts and a host without one. Also a host whose firewall drops every
packet, which a connect attempt gives up on in time.

Usage: test_discovery.py BUILD_DIR [unittest options]
Exits with 77 (skipped) when this machine cannot make network namespaces."""
import os
import time

import test_real_windows
from lan import wait_until
from test_real_windows import Desktops

HERE = os.path.dirname(os.path.abspath(__file__))
PROMPT = "Connect to server"
LIST = "Found on the network"
# What the list may hold at most (FoundCopies::Bound).
BOUND = 200


class ListedCopies(Desktops):
    """Hosts with an Avahi daemon each, and the steps of the address
    prompt's list."""

    def setUp(self):
        self.plug_hosts()

    def start(self, *hosts, avahi=True):
        for host in hosts:
            host.avahi = avahi
            host.start(test_real_windows.BINARY)

    def entries(self, host):
        """The rows of the prompt's list as a screen reader reads them, or
        None while no list is shown."""
        prompt = host.window(PROMPT)
        try:
            found = prompt.find("list", LIST)
        except LookupError:
            return None
        if not found["showing"]:
            return None
        index = prompt.items.index(found)
        return [item for item in prompt.items if item["parent"] == index and item["role"] == "list item"]

    def names(self, host):
        return [item["name"] for item in self.entries(host) or []]

    def wait_for_names(self, host, wanted, what, timeout=15.0):
        return wait_until(lambda: self.names(host) == wanted, what, timeout=timeout, seen=lambda: self.names(host))

    def entry(self, host, name):
        return next(item for item in self.entries(host) if item["name"] == name)

    def field(self, host):
        return host.window(PROMPT).find("text")["text"]

    def choose(self, host, name):
        """Chooses the list's entry of that name with clicks and confirms it
        with the OK button."""
        self.wait_for_names(host, [name], f"{name!r} in host {host.name}'s list")
        host.click(self.entry(host, name)["extents"])
        wait_until(lambda: self.field(host) == name.split()[0], "the address in the field")
        host.click(host_button(host, "OK"))
        host.focus("Quillory")


class Discovery(ListedCopies):
    def test_a_copy_is_listed_elsewhere_and_chosen_with_clicks(self):
        self.start(self.a, self.b)
        self.open_address_prompt(self.b)
        self.check_prompt(self.b, PROMPT, "IP address:")
        # Its own announcement is not listed.
        self.choose(self.b, "10.231.0.1  root@host-a")
        self.expect(self.b, panels=["", " I am client", "I connected to server"])
        self.expect(self.a, panels=["", " I am server ", " Client connected"])
        self.assertEqual(self.a.app_log() + self.b.app_log(), "")

    def choose_a_then_lose_it(self, withdraw):
        """Host b's user clicks host a's entry beside host c's; withdraw()
        makes host a's entry leave. Nothing else may be chosen for the user:
        the field keeps host a's address, no row is selected, and Enter
        confirms the field."""
        self.start(self.a, self.b, self.c)
        self.open_address_prompt(self.b)
        both = ["10.231.0.1  root@host-a", "10.231.0.3  root@host-c"]
        wait_until(lambda: sorted(self.names(self.b)) == both, "hosts a and c in host b's list",
                   seen=lambda: self.names(self.b))
        self.b.click(self.entry(self.b, both[0])["extents"])
        wait_until(lambda: self.field(self.b) == "10.231.0.1", "the address in the field")
        self.assertTrue(self.entry(self.b, both[0])["selected"])
        withdraw()
        self.wait_for_names(self.b, both[1:], "host a to leave host b's list")
        self.assertEqual(self.field(self.b), "10.231.0.1")
        self.assertFalse(self.entry(self.b, both[1])["selected"])
        self.b.key("Return")
        self.b.focus("Quillory")
        self.expect(self.c, panels=["", " I am server ", ""])

    def test_a_spoofed_goodbye_for_the_chosen_entry(self):
        def spoof():
            sent = self.c.run("/usr/bin/python3", os.path.join(HERE, "goodbye.py"), self.b.address, "root@host-a")
            self.assertEqual(sent.stdout, "sent 58 bytes\n")
        self.choose_a_then_lose_it(spoof)
        self.expect(self.b, panels=["", " I am client", "I connected to server"])
        self.expect(self.a, panels=["", " I am server ", " Client connected"])

    def test_the_chosen_copy_closes(self):
        self.choose_a_then_lose_it(self.a.close_main_window)
        self.expect(self.b, Message="Connection to 10.231.0.1 failed\n", panels=["", " I am client", ""])

    def test_copies_leave_the_list_once_they_are_taken(self):
        self.start(self.a, self.b, self.c)
        self.open_address_prompt(self.c)
        wait_until(lambda: sorted(self.names(self.c)) == ["10.231.0.1  root@host-a", "10.231.0.2  root@host-b"],
                   "hosts a and b in host c's list", seen=lambda: self.names(self.c))
        # A takes b as its partner; b is a client now: neither would take c.
        self.connect_b_to_a()
        wait_until(lambda: self.entries(self.c) is None, "host c's list to empty and go",
                   seen=lambda: self.names(self.c))
        # The prompt is as it was: what is typed stands in the field.
        self.c.type("10.231.0.9")
        wait_until(lambda: self.field(self.c) == "10.231.0.9", "the typed address in the field")
        self.c.key("Escape")
        self.c.focus("Quillory")
        self.expect(self.c, Message="", panels=["", " I am server ", ""])

    def test_markup_and_a_flood_of_announcements(self):
        self.start(self.b)
        self.c.start_discovery()
        marked = "<b>bold</b> &amp; <img src=x>"
        names = [marked] + [f"flood {n:03} " + "w" * 40 for n in range(300)]
        flood = self.c.spawn("/usr/bin/python3", os.path.join(HERE, "announce.py"), "976", "--churn", "5", *names)
        wait_until(lambda: "announced" in self.c.wrote(flood), "the flood to be announced", timeout=60)
        # The prompt is open while the names are withdrawn and announced again.
        self.open_address_prompt(self.b)
        wait_until(lambda: "churned" in self.c.wrote(flood), "the flood's rounds", timeout=60)
        wait_until(lambda: len(self.names(self.b)) == BOUND, f"{BOUND} entries in the list",
                   timeout=30, every=1, seen=lambda: len(self.names(self.b)))
        shown = self.names(self.b)
        self.assertTrue(all(name.startswith("10.231.0.3  ") for name in shown), shown)
        # Typing still works while the list is full, and Escape closes the prompt.
        self.b.type("10.231.0.9")
        wait_until(lambda: self.field(self.b) == "10.231.0.9", "the typed address in the field")
        self.b.key("Escape")
        self.b.focus("Quillory")
        flood.terminate()
        flood.wait(timeout=10)
        # The markup, one of many, shows as typed once the flood has gone.
        only = self.c.spawn("/usr/bin/python3", os.path.join(HERE, "announce.py"), "976", marked)
        wait_until(lambda: "announced" in self.c.wrote(only), "the name to be announced")
        self.open_address_prompt(self.b)
        self.wait_for_names(self.b, [f"10.231.0.3  {marked}"], "the marked-up name as text")
        self.b.key("Escape")
        # Qt says so when the screen reader asks for a row that the flood
        # has just taken away; nothing else may be said.
        said = [line for line in self.b.app_log().splitlines()
                if not line.startswith("QAccessibleTable::child: Invalid index at:")]
        self.assertEqual(said, [])

    def test_a_copy_started_during_a_flood_is_listed_once_it_leaves(self):
        self.start(self.b)
        self.c.start_discovery()
        # More names than host b's copy keeps track of.
        names = [f"junk {n:03}" for n in range(850)]
        flood = self.c.spawn("/usr/bin/python3", os.path.join(HERE, "announce.py"), "976", *names)
        wait_until(lambda: "announced" in self.c.wrote(flood), "the flood to be announced", timeout=60)
        self.open_address_prompt(self.b)
        wait_until(lambda: len(self.names(self.b)) == BOUND, f"{BOUND} entries in the list",
                   timeout=30, every=1, seen=lambda: len(self.names(self.b)))
        self.start(self.a)
        wait_until(lambda: "10.231.0.1" in self.b.run(
            "dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
            "org.freedesktop.Avahi.Server.ResolveService", "int32:-1", "int32:0", "string:root@host-a",
            "string:_quillory._tcp", "string:local", "int32:0", "uint32:0", check=False).stdout,
            "host b's daemon to know host a", timeout=30)
        flood.terminate()
        flood.wait(timeout=10)
        self.wait_for_names(self.b, ["10.231.0.1  root@host-a"], "host a once the flood has gone", timeout=10)
        self.b.key("Escape")

    def test_the_daemon_restarting_while_copies_run(self):
        self.start(self.a, self.b)
        self.open_address_prompt(self.b)
        self.wait_for_names(self.b, ["10.231.0.1  root@host-a"], "host a in host b's list")
        self.a.stop_avahi()
        wait_until(lambda: self.entries(self.b) is None, "host a to leave the list")
        self.a.start_avahi()
        self.wait_for_names(self.b, ["10.231.0.1  root@host-a"], "host a back in the list")
        # Host b's own daemon goes and comes back while its prompt is open.
        self.b.stop_avahi()
        wait_until(lambda: self.entries(self.b) is None, "the list to empty with the daemon gone")
        self.b.start_avahi()
        self.wait_for_names(self.b, ["10.231.0.1  root@host-a"], "host a listed again")
        self.b.key("Escape")
        self.assertEqual(self.a.app_log() + self.b.app_log(), "")

    def test_a_host_without_a_daemon_has_the_prompt_as_today(self):
        self.start(self.a)
        self.start(self.b, avahi=False)
        self.connect(self.b, self.a.address)
        self.expect(self.b, panels=["", " I am client", "I connected to server"])
        self.open_address_prompt(self.b)
        prompt = self.b.window(PROMPT)
        shown = [(item["role"], item["name"]) for item in prompt.items if item["showing"]]
        self.assertEqual(shown[1:], [("label", "IP address:"), ("text", "IP address:"), ("panel", ""),
                                     ("push button", "OK"), ("push button", "Cancel")])
        self.b.key("Escape")
        self.assertEqual(self.b.app_log(), "")

    def test_a_host_that_drops_every_packet(self):
        self.c.drop()
        self.start(self.b, avahi=False)
        self.connect(self.b, self.c.address)
        began = time.monotonic()
        self.expect(self.b, panels=["", " I am client", ""])
        wait_until(lambda: self.b.main_window().box("Message") == f"Connection to {self.c.address} failed\n",
                   "the failure line", timeout=20 - (time.monotonic() - began))
        self.assertFalse(self.b.listening_on_976())


def host_button(host, name):
    return host.window(PROMPT).find("push button", name)["extents"]


if __name__ == "__main__":
    test_real_windows.main()
