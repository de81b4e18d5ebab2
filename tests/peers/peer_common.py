"""What the loopback peers share (see README.md): the --host and --lifetime
options, the listening socket whose port goes alone on the first stdout line,
the exit when standard input closes or the lifetime ends, the accept loop
that serves each connection in its own thread, and the small socket chores
of the HTTP-like peers.

A peer, run as a script, imports it from its own folder:

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import peer_common
"""
import os
import socket
import sys
import threading


def add_host_argument(parser):
    parser.add_argument("--host", default="127.0.0.1")


def check_loopback(parser, host):
    if not host.startswith("127.") and host not in ("localhost", "::1"):
        parser.error("loopback addresses only")


def add_lifetime_argument(parser, default=120.0):
    parser.add_argument("--lifetime", type=float, default=default)


def listen(host="127.0.0.1", backlog=16):
    """Binds port 0 on host, listens, and prints the chosen port alone on the
    first stdout line."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, 0))
    server.listen(backlog)
    print(server.getsockname()[1], flush=True)
    return server


def wait_for_stdin_eof():
    """Returns once standard input has closed (the test's signal to end)."""
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except (OSError, ValueError):
        pass


def exit_on_stdin_eof_or_after(lifetime):
    """Ends the process when standard input closes or after lifetime seconds,
    whichever comes first, so a crashed test never leaves the peer running."""
    def stop_on_stdin_eof():
        wait_for_stdin_eof()
        os._exit(0)

    threading.Thread(target=stop_on_stdin_eof, daemon=True).start()
    timer = threading.Timer(lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()


def serve_forever(server, handle):
    """Calls handle(conn, number) in a thread of its own for every connection;
    number counts them 1, 2, ... in order of arrival."""
    number = 0
    while True:
        conn, _ = server.accept()
        number += 1
        threading.Thread(target=handle, args=(conn, number), daemon=True).start()


def read_request(conn, wait_ms):
    """The request: until a blank line, 64 KiB, the close, or wait_ms of silence."""
    conn.settimeout(wait_ms / 1000.0)
    data = b""
    try:
        while b"\r\n\r\n" not in data and b"\n\n" not in data and len(data) < 65536:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:  # timeouts and TLS errors included
        pass
    return data


def wait_client_close(conn):
    conn.settimeout(None)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def close_quietly(conn):
    try:
        conn.close()
    except OSError:
        pass
