"""Peers on the private port that a copy must not trust, built on Python's
ssl module (Debian's OpenSSL 3, TLS 1.3 only) with a self-signed
certificate of their own. Each prints what it saw, one line each, and ends.

Usage: attacker.py MODE ADDRESS

  middle ADDRESS       listens on the private port and, for the one client
                       that comes, connects onward to ADDRESS's private
                       port: TLS ends at this host on both sides, and it
                       does the code exchange with each side as that side
                       expects, then relays the chat bytes both ways. It
                       prints what it relayed, "from client: ..." and
                       "from server: ...", until one side ends.
  client ADDRESS       a client that keeps the rules, then prints what the
                       server sent until it ends the connection.
  wrong-reveal ADDRESS a client whose reveal does not match its commitment.
  early-value ADDRESS  listens on the private port and, for the one client
                       that comes, sends its value right after its own
                       handshake messages, in the same segment, before
                       the client can have committed (TLS 1.3's 0.5-RTT
                       data, which the ssl module does not offer, so this
                       one speaks to libssl itself); ADDRESS is unused.

The ones that break the rules print how the connection ended:
"ended: reset", "ended: closed" or "ended: still open" when nothing came
within ten seconds."""
import ctypes
import hashlib
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

PORT = 6529
VALUE = 32
WAIT_S = 10


def certificate():
    """A key and a self-signed certificate of this run, as files."""
    folder = tempfile.mkdtemp(prefix="attacker-")
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", "/CN=Quillory", "-days", "1"], check=True, capture_output=True, timeout=30)
    return cert, key


def context(side):
    made = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER if side == "server" else ssl.PROTOCOL_TLS_CLIENT)
    made.minimum_version = made.maximum_version = ssl.TLSVersion.TLSv1_3
    if side == "server":
        made.load_cert_chain(*certificate())
        made.num_tickets = 0
    else:
        made.check_hostname = False
        made.verify_mode = ssl.CERT_NONE
    return made


def exactly(stream, count):
    got = b""
    while len(got) < count:
        piece = stream.recv(count - len(got))
        if not piece:
            raise ConnectionError(f"ended after {len(got)} of {count} bytes")
        got += piece
    return got


def accept_one():
    with socket.create_server(("", PORT)) as listener:
        print("listening", flush=True)
        listener.settimeout(60)
        peer, _ = listener.accept()
    peer.settimeout(WAIT_S)
    return peer


def connect(address, reveal=None):
    """A private connection to address as its client, through the code
    exchange: the commitment, the server's value, and the reveal, which is
    the committed value unless another is given."""
    raw = socket.create_connection((address, PORT), timeout=WAIT_S)
    stream = context("client").wrap_socket(raw)
    own = os.urandom(VALUE)
    stream.sendall(hashlib.sha256(own).digest())
    exactly(stream, VALUE)
    stream.sendall(reveal or own)
    return stream


def serve(stream):
    """The server's side of the code exchange with the client on stream."""
    exactly(stream, VALUE)
    stream.sendall(os.urandom(VALUE))
    exactly(stream, VALUE)


def how_it_ended(stream):
    """Reads the stream's bytes as they come over TCP, inside a record or
    not, until it ends: with a reset, or in order."""
    raw = socket.socket(fileno=os.dup(stream.fileno()))
    raw.settimeout(WAIT_S)
    try:
        while raw.recv(4096):
            pass
        return "ended: closed"
    except ConnectionResetError:
        return "ended: reset"
    except TimeoutError:
        return "ended: still open"


def relay(source, sink, name, done):
    try:
        while piece := source.recv(65536):
            print(f"from {name}: {piece.decode(errors='replace')}", flush=True)
            sink.sendall(piece)
    except OSError:
        pass
    done.set()


def middle(address):
    client = context("server").wrap_socket(accept_one(), server_side=True)
    server = connect(address)
    serve(client)
    print("both sides up", flush=True)
    for stream in (client, server):
        stream.settimeout(None)
    done = threading.Event()
    for source, sink, name in ((client, server, "client"), (server, client, "server")):
        threading.Thread(target=relay, args=(source, sink, name, done), daemon=True).start()
    done.wait()


def client(address):
    stream = connect(address)
    try:
        while piece := stream.recv(4096):
            print(f"received: {piece.decode(errors='replace')}", flush=True)
    except OSError as error:
        print(f"ended: {error}", flush=True)
    print("ended", flush=True)


def wrong_reveal(address):
    stream = connect(address, reveal=os.urandom(VALUE))
    print(how_it_ended(stream), flush=True)


class Libssl:
    """The few calls of libssl the early value needs, over memory buffers,
    so that its handshake messages and its value leave in one send."""

    def __init__(self):
        self.ssl = ssl_lib = ctypes.CDLL("libssl.so.3")
        self.crypto = crypto = ctypes.CDLL("libcrypto.so.3")
        pointer, size = ctypes.c_void_p, ctypes.c_size_t
        for library, name, result, args in (
                (ssl_lib, "TLS_server_method", pointer, []),
                (ssl_lib, "SSL_CTX_new", pointer, [pointer]),
                (ssl_lib, "SSL_CTX_use_certificate_file", ctypes.c_int, [pointer, ctypes.c_char_p, ctypes.c_int]),
                (ssl_lib, "SSL_CTX_use_PrivateKey_file", ctypes.c_int, [pointer, ctypes.c_char_p, ctypes.c_int]),
                (ssl_lib, "SSL_new", pointer, [pointer]),
                (ssl_lib, "SSL_set_bio", None, [pointer, pointer, pointer]),
                (ssl_lib, "SSL_set_accept_state", None, [pointer]),
                (ssl_lib, "SSL_read_early_data", ctypes.c_int, [pointer, pointer, size, ctypes.POINTER(size)]),
                (ssl_lib, "SSL_write_early_data", ctypes.c_int, [pointer, ctypes.c_char_p, size, ctypes.POINTER(size)]),
                (crypto, "BIO_s_mem", pointer, []),
                (crypto, "BIO_new", pointer, [pointer]),
                (crypto, "BIO_write", ctypes.c_int, [pointer, ctypes.c_char_p, ctypes.c_int]),
                (crypto, "BIO_read", ctypes.c_int, [pointer, pointer, ctypes.c_int]),
                (crypto, "BIO_ctrl_pending", size, [pointer])):
            function = getattr(library, name)
            function.restype, function.argtypes = result, args
            setattr(self, name, function)


def early_value(_address):
    lib = Libssl()
    ctx = lib.SSL_CTX_new(lib.TLS_server_method())
    cert, key = certificate()
    pem = 1
    if lib.SSL_CTX_use_certificate_file(ctx, cert.encode(), pem) != 1 \
            or lib.SSL_CTX_use_PrivateKey_file(ctx, key.encode(), pem) != 1:
        raise RuntimeError("libssl took no certificate")
    session = lib.SSL_new(ctx)
    incoming, outgoing = lib.BIO_new(lib.BIO_s_mem()), lib.BIO_new(lib.BIO_s_mem())
    lib.SSL_set_bio(session, incoming, outgoing)
    lib.SSL_set_accept_state(session)
    peer = accept_one()
    unused, got = ctypes.create_string_buffer(16), ctypes.c_size_t()
    finished = 2  # SSL_READ_EARLY_DATA_FINISH: the client sent none, and ours may follow.
    for _ in range(100):
        if lib.SSL_read_early_data(session, unused, len(unused), ctypes.byref(got)) == finished:
            break
        received = peer.recv(16384)
        if not received:
            raise ConnectionError("the client left during the handshake")
        lib.BIO_write(incoming, received, len(received))
    value = os.urandom(VALUE)
    if lib.SSL_write_early_data(session, value, len(value), ctypes.byref(got)) != 1:
        raise RuntimeError("libssl wrote no early value")
    pending = lib.BIO_ctrl_pending(outgoing)
    flight = ctypes.create_string_buffer(pending)
    lib.BIO_read(outgoing, flight, pending)
    peer.sendall(flight.raw)
    print("sent the value early", flush=True)
    print(how_it_ended(peer), flush=True)


MODES = {"middle": middle, "client": client, "wrong-reveal": wrong_reveal, "early-value": early_value}

if __name__ == "__main__":
    MODES[sys.argv[1]](sys.argv[2])
