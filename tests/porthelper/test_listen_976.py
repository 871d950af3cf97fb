"""The port helper listen-976 on the real port 976, run as the user nobody
with the right to listen there granted to a copy of it, in a network
namespace of its own where only that right opens ports below 1024.

Usage: test_listen_976.py BUILD_DIR [unittest options]
As root it prepares the copies and runs the tests inside the namespace as
nobody; without root it exits with 77 (skipped)."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
PORT = 976
SCRATCH = None


def granted():
    return os.path.join(SCRATCH, "granted")


def ungranted():
    return os.path.join(SCRATCH, "ungranted")


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def listeners_on_976():
    """The listening sockets on port 976 in this namespace, as ss shows them."""
    out = subprocess.run(["ss", "-Hltn", f"sport = :{PORT}"], check=True, capture_output=True, text=True).stdout
    return [line.split() for line in out.splitlines()]


class Answer:
    def __init__(self, status, descriptors):
        self.status = status
        self.descriptors = descriptors


def ask(helper, arguments=(), environment=None, channel=True, keep=(), before_start=None):
    """Runs the helper as Quillory does, by default with one end of a Unix
    socket pair as standard input, and returns its exit status and the
    descriptors it handed over."""
    ours, theirs = socket.socketpair()
    with ours:
        with theirs:
            stdin = theirs.fileno() if channel is True else channel
            process = subprocess.Popen([helper, *arguments], stdin=stdin, env=environment or {},
                                       pass_fds=keep, preexec_fn=before_start)
        ours.settimeout(10)
        try:
            _, descriptors, _, _ = socket.recv_fds(ours, 1, 16)
        except ConnectionResetError:
            descriptors = []
        return Answer(process.wait(timeout=10), descriptors)


class ListenOn976(unittest.TestCase):
    def setUp(self):
        self.assertEqual(listeners_on_976(), [])

    def tearDown(self):
        for fd in getattr(self, "opened", []):
            os.close(fd)

    def keep(self, fd):
        self.opened = getattr(self, "opened", []) + [fd]
        return fd

    def assert_listener_on_976(self, answer):
        self.assertEqual(answer.status, 0)
        self.assertEqual(len(answer.descriptors), 1)
        listener = socket.socket(fileno=answer.descriptors[0])
        self.addCleanup(listener.close)
        self.assertEqual((listener.family, listener.type, listener.proto),
                         (socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP))
        self.assertEqual(listener.getsockname(), ("0.0.0.0", PORT))
        for option in (socket.SO_ACCEPTCONN, socket.SO_REUSEADDR, socket.SO_OOBINLINE):
            self.assertEqual(listener.getsockopt(socket.SOL_SOCKET, option), 1, option)
        # For a listening socket ss shows the queue's length as Send-Q.
        self.assertEqual([entry[:4] for entry in listeners_on_976()], [["LISTEN", "0", "5", f"0.0.0.0:{PORT}"]])
        with socket.create_connection(("127.0.0.1", PORT), timeout=10):
            listener.settimeout(10)
            peer, _ = listener.accept()
            peer.close()
        return listener

    def assert_nothing(self, answer):
        self.assertEqual(answer.status, 1)
        self.assertEqual(answer.descriptors, [])

    def test_hands_over_one_listener_on_976_and_keeps_nothing(self):
        before = open_descriptors()
        answer = ask(granted())
        self.assertEqual(open_descriptors(), before + 1)
        self.assert_listener_on_976(answer).close()
        # No copy of the socket is left anywhere else.
        self.assertEqual(listeners_on_976(), [])

    def test_arguments_and_environment_change_nothing(self):
        marker = os.path.join(tempfile.mkdtemp(), "preloaded")
        preload = os.path.join(SCRATCH, "preload_marker.so")
        hostile = {"LD_PRELOAD": preload, "PRELOAD_MARKER": marker}
        # Without the right the loader honours LD_PRELOAD: the marker shows it.
        self.assert_nothing(ask(ungranted(), environment=hostile))
        self.assertTrue(os.path.exists(marker))
        os.remove(marker)
        cases = [
            ((), hostile),
            (("80",), {}),
            (("--port", "22", "--backlog", "1000"), {"PORT": "80"}),
            (("0.0.0.0:22",), {"LD_AUDIT": preload, "LD_LIBRARY_PATH": SCRATCH, "PRELOAD_MARKER": marker,
                               "QT_PLUGIN_PATH": SCRATCH, "MALLOC_CHECK_": "3", "HOME": SCRATCH}),
        ]
        for arguments, environment in cases:
            with self.subTest(arguments=arguments, environment=environment):
                self.assert_listener_on_976(ask(granted(), arguments, environment)).close()
                self.assertFalse(os.path.exists(marker))

    def test_odd_descriptors_change_nothing(self):
        reader, writer = os.pipe()
        self.keep(reader)
        self.keep(writer)
        other = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(other.close)
        high = self.keep(os.dup2(other.fileno(), 200, inheritable=True))
        unix, unix_peer = socket.socketpair()
        self.addCleanup(unix.close)
        self.addCleanup(unix_peer.close)

        def close_output():
            os.close(1)
            os.close(2)

        answer = ask(granted(), keep=(writer, high, unix.fileno()), before_start=close_output)
        self.assert_listener_on_976(answer).close()

    def test_without_its_channel_it_makes_no_socket(self):
        null = self.keep(os.open(os.devnull, os.O_RDONLY))
        reader, writer = os.pipe()
        self.keep(reader)
        self.keep(writer)
        for name, channel, before_start in [("closed", None, lambda: os.close(0)), ("/dev/null", null, None),
                                            ("a pipe", reader, None)]:
            with self.subTest(stdin=name):
                self.assert_nothing(ask(granted(), channel=channel, before_start=before_start))
                self.assertEqual(listeners_on_976(), [])

    def test_a_port_already_held_gives_nothing(self):
        held = self.assert_listener_on_976(ask(granted()))
        with held:
            self.assert_nothing(ask(granted()))
            self.assertEqual(len(listeners_on_976()), 1)

    def test_links_the_c_library_alone(self):
        dynamic = subprocess.run(["readelf", "-d", granted()], check=True, capture_output=True, text=True).stdout
        self.assertEqual([line.split()[-1] for line in dynamic.splitlines() if "(NEEDED)" in line],
                         ["[libc.so.6]"])


def prepare(build):
    """Copies of the helper, one granted the right, readable by nobody."""
    os.chmod(SCRATCH, 0o755)
    shutil.copy(os.path.join(build, "src", "listen-976"), granted())
    shutil.copy(os.path.join(build, "src", "listen-976"), ungranted())
    shutil.copy(os.path.join(build, "tests", "preload_marker.so"), SCRATCH)
    subprocess.run(["setcap", "cap_net_bind_service=ep", granted()], check=True)


def main():
    global SCRATCH
    if len(sys.argv) > 2 and sys.argv[1] == "--inside":
        SCRATCH = sys.argv[2]
        unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
    if os.geteuid() != 0:
        print("SKIP: needs root to make a network namespace and to grant the right")
        sys.exit(SKIPPED)
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="quillory-helper-") as SCRATCH:
        prepare(build)
        # nobody runs a copy of this file: the checkout may sit in a folder
        # closed to others.
        script_copy = shutil.copy(os.path.abspath(__file__), SCRATCH)
        inside = ["/usr/bin/python3", script_copy, "--inside", SCRATCH, *sys.argv[2:]]
        # A container may have lowered the limit for its own namespaces;
        # here only root and the right may listen below 1024.
        script = ("ip link set lo up && sysctl -qw net.ipv4.ip_unprivileged_port_start=1024 && "
                  'exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"')
        result = subprocess.run(["unshare", "--net", "--", "sh", "-c", script, "sh", *inside],
                                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONDONTWRITEBYTECODE": "1"})
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
