#!/usr/bin/env python3
"""A small HTTP-like peer for socket tests, on loopback only.

    python3 http_peer.py MODE [options]

Binds port 0 on --host (default 127.0.0.1, any 127.x.y.z works), prints the
chosen port alone on its first stdout line, then serves every connection in
its own thread. It exits when its standard input closes (the test's
PeerProcess closes it) or after --lifetime seconds, whichever comes first, so
a crashed test never leaves it running.

For each connection it first reads the request: until a blank line, or
--request-wait-ms of silence (default 300), so clients that send nothing are
served too. Then, by MODE:
  reply-close      sends the reply and closes the connection.
  stall            sends the first --stall-bytes bytes of the reply (default
                   20), then stays silent until the client closes.
  drip             sends the reply one byte every --drip-ms (default 50), then
                   blanks, never closing, until the client closes.
  tls-reply-close, tls-stall, tls-drip
                   the same inside TLS (--cert and --key required, e.g. from
                   make_test_ca.sh); a client that refuses the certificate
                   just ends that connection.
The reply is the bytes of --reply-file, or else
  "HTTP/1.0 200 OK\\r\\nContent-Type: text/plain\\r\\nConnection: close\\r\\n\\r\\n"
followed by a body of --body-size bytes (default: the 5 bytes "hello";
otherwise "0123456789" repeated and cut).
"""
import argparse
import os
import socket
import ssl
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402

MODES = ["reply-close", "stall", "drip", "tls-reply-close", "tls-stall", "tls-drip"]


def make_reply(args):
    if args.reply_file:
        with open(args.reply_file, "rb") as f:
            return f.read()
    head = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
    if args.body_size is None:
        body = b"hello"
    else:
        body = (b"0123456789" * (args.body_size // 10 + 1))[: args.body_size]
    return head + body


def serve(conn, args, reply, tls_context):
    try:
        if tls_context is not None:
            conn.settimeout(10)
            conn = tls_context.wrap_socket(conn, server_side=True)
        peer_common.read_request(conn, args.request_wait_ms)
        mode = args.mode.replace("tls-", "")
        conn.settimeout(None)
        if mode == "reply-close":
            conn.sendall(reply)
            if tls_context is not None:
                # Send close_notify; wait briefly for the client's, which many
                # clients (Qt's among them) never send before the TCP close.
                conn.settimeout(0.2)
                try:
                    conn = conn.unwrap()
                except (ssl.SSLError, OSError):
                    pass
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            time.sleep(0.05)
        elif mode == "stall":
            conn.sendall(reply[: args.stall_bytes])
            peer_common.wait_client_close(conn)
        elif mode == "drip":
            data = reply
            i = 0
            while True:
                conn.sendall(data[i:i + 1] if i < len(data) else b" ")
                i += 1
                time.sleep(args.drip_ms / 1000.0)
    except (ssl.SSLError, OSError):
        pass
    finally:
        peer_common.close_quietly(conn)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=MODES)
    peer_common.add_host_argument(parser)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--reply-file")
    parser.add_argument("--body-size", type=int)
    parser.add_argument("--stall-bytes", type=int, default=20)
    parser.add_argument("--drip-ms", type=int, default=50)
    parser.add_argument("--request-wait-ms", type=int, default=300)
    peer_common.add_lifetime_argument(parser)
    args = parser.parse_args()
    peer_common.check_loopback(parser, args.host)

    tls_context = None
    if args.mode.startswith("tls-"):
        if not args.cert or not args.key:
            parser.error("TLS modes need --cert and --key")
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.cert, args.key)

    reply = make_reply(args)
    server = peer_common.listen(args.host)
    peer_common.exit_on_stdin_eof_or_after(args.lifetime)
    peer_common.serve_forever(server, lambda conn, _: serve(conn, args, reply, tls_context))


if __name__ == "__main__":
    main()
