"""Private conversations in real windows on the hosts of the real-window
tests' LAN: two copies that talk privately by default, through a typed
address and through the list, while a capture on the bridge sees none of
their text and both windows show one code; a host in the middle that ends
TLS on either side (attacker.py), which gives two codes, and peers on the
private port that break the code exchange; a server whose firewall drops
its private port, whose conversation goes in the clear and is shown so;
and plain peers on port 976, as before private channels: a raw TCP peer,
and an older copy, which offers no private port: typed, its host resets
connections to the private port; listed, it announces none.

Usage: test_private.py BUILD_DIR [unittest options]
Exits with 77 (skipped) when this machine cannot make network namespaces."""
import os
import re

import test_discovery
import test_real_windows
from lan import wait_until
from test_real_windows import RAW_PEER

HERE = os.path.dirname(os.path.abspath(__file__))
ATTACKER = os.path.join(HERE, "attacker.py")
PRIVATE_PORT = 6529
CODE = re.compile(r"Private\. Code ((?:\d ){5}\d), not checked yet")
NOT_PRIVATE = "Not private: anyone on the network can read this conversation"
LESS_THAN_OFFERED = ("Not private, though this copy offers privacy: anyone on the network can read this "
                     "conversation. Something on the network may be keeping the private channel away")
CLIENT = ["", " I am client", "I connected to server"]
SERVER = ["", " I am server ", " Client connected"]
# Lines no frame on the bridge holds by chance.
LINES = ["quartz zebra 41706 hello", "ochre narwhal 93518 reply"]

# A raw TCP peer on port 976, as nc is: sends its line, then prints what
# arrives until the other side closes or a deadline passes.
CHATTING_PEER = """
import socket, sys
with socket.create_connection((sys.argv[1], 976), timeout=20) as peer:
    peer.sendall(sys.argv[2].encode())
    try:
        while chunk := peer.recv(4096):
            print(chunk.decode(), flush=True)
    except TimeoutError:
        pass
"""

# Holds the private port, listening but taking no one, for at most five minutes.
HOLDER = """
import socket, time
with socket.create_server(("", 6529)):
    print("holding", flush=True)
    time.sleep(300)
"""


class PrivateConversations(test_discovery.ListedCopies):
    # What a person sees of the channel.

    def privacy(self, host):
        """The privacy panel's state and code, as a screen reader reads it."""
        return next(item["description"] for item in host.main_window().items if item["name"] == "Privacy")

    def code(self, host):
        """Waits for host's window to show a code not checked yet, and returns it."""
        shown = wait_until(lambda: CODE.fullmatch(self.privacy(host)), f"a code on host {host.name}",
                           seen=lambda: self.privacy(host))
        return shown[1].replace(" ", "")

    def expect_privacy(self, host, description):
        wait_until(lambda: self.privacy(host) == description, f"host {host.name} to say {description!r}",
                   seen=lambda: self.privacy(host))

    def connected_ports(self, host):
        """The remote ports of host's connections that stand."""
        lines = host.run("ss", "-Htn", "state", "established").stdout.splitlines()
        return sorted(int(line.split()[-1].rsplit(":", 1)[1]) for line in lines)

    # Steps.

    def talk(self, client, server):
        """A line each way, with nicknames, through the conversation that stands."""
        self.send(client, LINES[0], nickname="bob")
        self.expect(server, History=f"bob: {LINES[0]}\n")
        self.send(server, LINES[1], nickname="ann")
        self.expect(client, History=f"bob:{LINES[0]}\nann: {LINES[1]}\n")

    def capturing(self):
        """Starts a capture on the bridge; the returned call ends it and
        returns the frames."""
        path = os.path.join(self.a.home, "bridge.frames")
        process = self.lan.capture(path)
        return lambda: self.lan.stop_capture(process, path)

    def attacker(self, mode, address="-"):
        """Starts attacker.py on host c; the ones that listen are waited for."""
        process = self.c.spawn("/usr/bin/python3", "-u", ATTACKER, mode, address)
        if mode in ("middle", "early-value"):
            wait_until(lambda: "listening" in self.c.wrote(process), "the attacker to listen",
                       seen=lambda: self.c.log_of(process))
        return process

    def assert_private_both_ways(self, client, server, frames):
        """The two windows show one code; the bridge carried the private
        port's traffic and none of the lines."""
        self.assertEqual(self.code(client), self.code(server))
        self.assertEqual(self.connected_ports(client), [PRIVATE_PORT])
        self.talk(client, server)
        captured = frames()
        self.assertTrue(carried(captured, client, server, PRIVATE_PORT))
        for line in LINES:
            self.assertNotIn(line.encode(), captured)

    # Two copies.

    def test_a_typed_address_is_private(self):
        self.start(self.a, self.b, avahi=False)
        frames = self.capturing()
        self.connect_b_to_a()
        self.assert_private_both_ways(self.b, self.a, frames)

    def test_a_listed_copy_is_reached_privately(self):
        self.start(self.a, self.b)
        frames = self.capturing()
        self.open_address_prompt(self.b)
        self.choose(self.b, "10.231.0.1  root@host-a")
        self.expect(self.b, panels=CLIENT)
        self.expect(self.a, panels=SERVER)
        self.assert_private_both_ways(self.b, self.a, frames)

    # A host in the middle, and peers that break the exchange.

    def test_a_host_in_the_middle_gives_two_codes(self):
        self.start(self.a, self.b, avahi=False)
        middle = self.attacker("middle", self.a.address)
        # The client's user types the attacker's address: TLS ends at host c
        # on both sides, and host c passes the text on.
        self.connect(self.b, self.c.address)
        self.expect(self.b, panels=CLIENT)
        self.expect(self.a, panels=SERVER)
        self.assertNotEqual(self.code(self.b), self.code(self.a))
        self.send(self.b, LINES[0], nickname="bob")
        self.expect(self.a, History=f"bob: {LINES[0]}\n")
        self.assertIn(f"from client: bob: {LINES[0]}", self.c.wrote(middle))
        # The people compare codes, and one of them says they differ.
        self.b.click(next(item for item in self.b.main_window().items
                          if item["role"] == "push button" and item["name"] == "Different code")["extents"])
        self.expect_privacy(self.b, "Ended: the codes differed, so someone may have been listening in")
        self.expect(self.b, panels=["", " I am server ", "I connected to server"])
        # The host in the middle sees its client leave and leaves the server.
        self.assertEqual(middle.wait(timeout=15), 0)
        wait_until(lambda: self.connected_ports(self.a) == [], "host a's connection to end",
                   seen=lambda: self.connected_ports(self.a))

    def test_a_reveal_that_does_not_match_its_commitment(self):
        self.start(self.a, self.b, avahi=False)
        self.assertEqual(self.c.run("/usr/bin/python3", ATTACKER, "wrong-reveal", self.a.address).stdout,
                         "ended: reset\n")
        self.expect(self.a, panels=["", " I am server ", ""], History="")
        self.expect_privacy(self.a, NOT_PRIVATE)
        # The copy still takes the next client privately.
        self.connect(self.b, self.a.address)
        self.expect(self.a, panels=SERVER)
        self.assertEqual(self.code(self.b), self.code(self.a))

    def test_a_server_value_sent_before_the_commitment(self):
        self.start(self.b, avahi=False)
        early = self.attacker("early-value")
        self.connect(self.b, self.c.address)
        wait_until(lambda: "ended: reset" in self.c.wrote(early), "the client to reset the connection",
                   seen=lambda: self.c.log_of(early))
        # Nothing listens on host c's port 976 either.
        self.expect(self.b, Message=f"Connection to {self.c.address} failed\n", panels=["", " I am client", ""])
        self.expect_privacy(self.b, NOT_PRIVATE)

    # The private port dropped on the way.

    def assert_in_the_clear(self, verdict):
        """Host a's firewall gives the verdict to its private port; host b
        types its address. The conversation goes over port 976, and neither
        window ever shows it as private."""
        self.a.drop(f"tcp dport {PRIVATE_PORT}", verdict)
        self.start(self.a, self.b, avahi=False)
        frames = self.capturing()
        self.connect(self.b, self.a.address)
        seen = set()

        def up_in_the_clear():
            seen.update(self.privacy(host) for host in (self.a, self.b))
            return self.connected_ports(self.b) == [976] and self.b.main_window().panels() == CLIENT
        wait_until(up_in_the_clear, "the conversation over port 976", timeout=30, seen=lambda: seen)
        self.talk(self.b, self.a)
        seen.update(self.privacy(host) for host in (self.a, self.b))
        self.assertEqual(seen, {NOT_PRIVATE})
        # The capture sees what anyone on the network can read.
        captured = frames()
        for line in LINES:
            self.assertIn(line.encode(), captured)

    def test_the_private_port_dropped_goes_in_the_clear_and_says_so(self):
        self.assert_in_the_clear("drop")

    def test_an_older_copy_typed(self):
        # The host of a copy that listens on port 976 alone answers on the
        # private port as on any port where nothing listens: with a reset.
        self.assert_in_the_clear("reject with tcp reset")

    def test_an_older_copy_listed(self):
        # Another program holds host a's private port, so its copy offers
        # none, as an older copy does, and is reached on port 976 at once.
        holder = self.a.spawn("/usr/bin/python3", "-u", "-c", HOLDER)
        wait_until(lambda: "holding" in self.a.wrote(holder), "the private port to be held",
                   seen=lambda: self.a.log_of(holder))
        self.start(self.a, self.b)
        self.open_address_prompt(self.b)
        self.choose(self.b, "10.231.0.1  root@host-a")
        self.expect(self.b, panels=CLIENT)
        self.expect(self.a, panels=SERVER)
        self.assertEqual(self.connected_ports(self.b), [976])
        self.talk(self.b, self.a)
        for host in (self.a, self.b):
            self.expect_privacy(host, NOT_PRIVATE)

    def test_a_listed_copy_that_offered_privacy_reached_in_the_clear(self):
        self.a.drop(f"tcp dport {PRIVATE_PORT}")
        self.start(self.a, self.b)
        self.open_address_prompt(self.b)
        self.choose(self.b, "10.231.0.1  root@host-a")
        self.expect(self.b, panels=CLIENT)
        self.expect_privacy(self.b, LESS_THAN_OFFERED)
        self.expect(self.a, panels=SERVER)
        self.expect_privacy(self.a, NOT_PRIVATE)
        self.assertEqual(self.connected_ports(self.b), [976])
        self.talk(self.b, self.a)
        self.expect_privacy(self.b, LESS_THAN_OFFERED)

    # Plain peers.

    def test_a_raw_peer_on_976_talks_as_before(self):
        self.start(self.a, avahi=False)
        peer = self.c.spawn("/usr/bin/python3", "-u", "-c", CHATTING_PEER, self.a.address, "nc: plain hello")
        self.expect(self.a, panels=SERVER, History="nc: plain hello\n")
        self.expect_privacy(self.a, NOT_PRIVATE)
        self.send(self.a, "plain answer", nickname="ann")
        wait_until(lambda: "ann: plain answer" in self.c.wrote(peer), "the answer at the raw peer",
                   seen=lambda: self.c.log_of(peer))

    def test_the_busy_notice_on_either_port(self):
        self.start(self.a, self.b, avahi=False)
        self.connect_b_to_a()
        code = self.code(self.a)
        self.assertEqual(self.c.run("/usr/bin/python3", "-c", RAW_PEER, self.a.address).stdout,
                         repr(b" I am Busy "))
        self.assertEqual(self.c.run("/usr/bin/python3", ATTACKER, "client", self.a.address).stdout,
                         "received:  I am Busy \nended\n")
        self.send(self.b, "still ours", nickname="bob")
        self.expect(self.a, History="bob: still ours\n", panels=SERVER)
        self.assertEqual(self.code(self.a), code)


def carried(frames, source, destination, port):
    """Whether the captured frames hold a TCP segment from source to
    destination's port: the two addresses of an IPv4 header without
    options, then the ports that open the TCP header."""
    def address(host):
        return re.escape(bytes(int(n) for n in host.address.split(".")))
    return re.search(address(source) + address(destination) + rb".." + re.escape(port.to_bytes(2, "big")),
                     frames, re.DOTALL) is not None


if __name__ == "__main__":
    test_real_windows.main()
