#!/usr/bin/env python3
"""A stand-in for an HTTP SMS gateway, on loopback only.

    /usr/bin/python3 sms_gateway_peer.py [--replies LIST] [--record FILE]

Binds port 0 on 127.0.0.1, prints the port alone on its first stdout line,
and serves each connection in its own thread. It exits when its standard
input closes or after --lifetime seconds (default 120).

For every connection it reads the request (up to a blank line, CR LF or bare
LF, or --request-wait-ms of silence, default 500), appends one JSON line to
--record (`conn`: 1, 2, ... in order of arrival; `t`: seconds on the peer's
monotonic clock when the request was complete; `hex`: the request bytes),
then plays the reply of --replies for that connection: the comma-separated
list is taken in order, its last entry repeating (default "200"):
  NNN      a three-digit status: "HTTP/1.0 NNN Text" CR LF, a Content-Type
           line, a blank line and a short body, then the close
  short    the 9 bytes "HTTP/1.0 " and the close
  close    the close, with nothing sent
  silence  nothing, the connection kept open until the client closes
  split    "HTTP/1.0 2", a pause of --split-ms (default 300), then
           "00 OK" CR LF, the rest of the reply and the close
  open200  the status line and headers of a 200, then silence until the
           client closes
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402

TEXTS = {200: "OK", 202: "Accepted", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
         404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}


def status_reply(code):
    body = b"0: Accepted for delivery" if 200 <= code < 300 else b"Authorization failed for sendsms"
    return (b"HTTP/1.0 %d %s\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
            % (code, TEXTS.get(code, "Status").encode(), len(body))) + body


def close_after_send(conn):
    try:
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    time.sleep(0.05)


def serve(conn, number, args, replies, record_lock):
    try:
        request = peer_common.read_request(conn, args.request_wait_ms)
        stamp = time.monotonic()
        if args.record:
            with record_lock, open(args.record, "a") as f:
                f.write(json.dumps({"conn": number, "t": stamp, "hex": request.hex()}) + "\n")
        script = replies[min(number - 1, len(replies) - 1)]
        conn.settimeout(None)
        if script.isdigit():
            conn.sendall(status_reply(int(script)))
            close_after_send(conn)
        elif script == "short":
            conn.sendall(b"HTTP/1.0 ")
            close_after_send(conn)
        elif script == "close":
            pass
        elif script == "silence":
            peer_common.wait_client_close(conn)
        elif script == "split":
            conn.sendall(b"HTTP/1.0 2")
            time.sleep(args.split_ms / 1000.0)
            conn.sendall(status_reply(200)[len(b"HTTP/1.0 2"):])
            close_after_send(conn)
        elif script == "open200":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n")
            peer_common.wait_client_close(conn)
    except OSError:
        pass
    finally:
        peer_common.close_quietly(conn)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--replies", default="200")
    parser.add_argument("--record")
    parser.add_argument("--request-wait-ms", type=int, default=500)
    parser.add_argument("--split-ms", type=int, default=300)
    peer_common.add_lifetime_argument(parser)
    args = parser.parse_args()
    replies = [r.strip() for r in args.replies.split(",") if r.strip()] or ["200"]
    for r in replies:
        if not (r.isdigit() and len(r) == 3) and r not in ("short", "close", "silence", "split", "open200"):
            parser.error("unknown reply %r" % r)

    server = peer_common.listen()
    peer_common.exit_on_stdin_eof_or_after(args.lifetime)
    record_lock = threading.Lock()
    peer_common.serve_forever(server, lambda conn, number: serve(conn, number, args, replies, record_lock))


if __name__ == "__main__":
    main()
