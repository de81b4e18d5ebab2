#!/usr/bin/python3
"""Scripted SMTP fake for what a real server never does (data sent before a
TLS handshake, silence, odd reply lines). Binds 127.0.0.1 on a free port,
prints the port on its first stdout line, plays its script on every
connection it accepts (one at a time), prints each line it receives as
"C: line" on stdout, and exits when its stdin closes or after --lifetime
seconds.

Steps, one argument each:
  "S: text"   send text and CR LF; consecutive S steps go out in one write
  "C:"        read one line from the client
  "DATA"      read lines up to the client's "." line
  "SLEEP: s"  wait s seconds (silence)
  "CLOSE"     close the connection
  "TLS"       TLS handshake as the server (needs --cert and --key)
The script ends by reading until the client closes.
"""
import argparse
import socket
import ssl
import sys
import threading
import time


def play(conn, steps, out, context):
    reader = conn.makefile("rb")
    pending = []

    def flush():
        if pending:
            conn.sendall(b"".join(pending))
            pending.clear()

    def read_line():
        flush()
        line = reader.readline()
        if not line:
            return None
        out.write("C: %s\n" % line.rstrip(b"\r\n").decode("utf-8", "replace"))
        out.flush()
        return line

    for step in steps:
        if step.startswith("S: ") or step == "S:":
            pending.append(step[3:].encode("utf-8") + b"\r\n")
        elif step == "C:":
            if read_line() is None:
                return
        elif step == "DATA":
            while True:
                line = read_line()
                if line is None or line.rstrip(b"\r\n") == b".":
                    break
        elif step.startswith("SLEEP:"):
            flush()
            time.sleep(float(step[6:]))
        elif step == "CLOSE":
            flush()
            return
        elif step == "TLS":
            flush()
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                return
            reader = conn.makefile("rb")
        else:
            raise SystemExit("bad step %r" % step)
    while read_line() is not None:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("steps", nargs="*")
    parser.add_argument("--lifetime", type=float, default=60)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    context = None
    if args.cert and args.key:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)

    idle = threading.Event()
    idle.set()

    def serve():
        while True:
            conn, _ = listener.accept()
            idle.clear()
            try:
                play(conn, args.steps, sys.stdout, context)
            except OSError:
                pass
            finally:
                conn.close()
                idle.set()

    threading.Thread(target=serve, daemon=True).start()
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), done.set()), daemon=True).start()
    done.wait(args.lifetime)
    # A test closes stdin right after its client's last line: let the play
    # read what is already on its way (a QUIT) before the process ends.
    idle.wait(0.5)


if __name__ == "__main__":
    main()
