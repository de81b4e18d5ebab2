#!/usr/bin/python3
"""A TCP forwarder on loopback that breaks the link the way a network does,
for the reconnect and session-end paths of the line-protocol clients.

    /usr/bin/python3 link_cutter.py --target HOST:PORT [--cut-after N]
                                    [--drop-at WORD]... [--lifetime S]

Every connection accepted is forwarded to HOST:PORT, bytes unchanged (TLS
passes through end to end: the client still checks the server's own
certificate).
  --cut-after N   the first connection is closed, both ways, once N bytes
                  went from the server to the client (later connections
                  pass through whole)
  --drop-at WORD  on every connection, a line from the client whose command
                  word is WORD (the first word, or the second after an IMAP
                  tag; letter case ignored) is not passed on: both ways are
                  closed instead (plain links only: the lines are read)
Prints its port alone on the first stdout line; exits when standard input
closes or after --lifetime seconds (default 120).
"""
import argparse
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402


class Link:
    def __init__(self, client, server):
        self.client, self.server = client, server
        self.lock = threading.Lock()
        self.closed = False

    def close(self):
        with self.lock:
            if self.closed:
                return
            self.closed = True
        for s in (self.client, self.server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def command_word(line):
    words = line.split(None, 2)
    if not words:
        return b"", b""
    # "TAG WORD ..." (IMAP) or "WORD ..." (POP3): the tag is never a command
    # word of the list, so either place may name it.
    return words[0].upper(), (words[1].upper() if len(words) > 1 else b"")


def server_to_client(link, limit):
    sent = 0
    try:
        while True:
            data = link.server.recv(65536)
            if not data:
                break
            if limit is not None and sent + len(data) >= limit:
                link.client.sendall(data[: limit - sent])
                break
            link.client.sendall(data)
            sent += len(data)
    except OSError:
        pass
    link.close()


def client_to_server(link, drop_words):
    pending = b""
    try:
        while True:
            data = link.client.recv(65536)
            if not data:
                break
            if not drop_words:
                link.server.sendall(data)
                continue
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                first, second = command_word(line)
                if first in drop_words or second in drop_words:
                    link.close()
                    return
                link.server.sendall(line + b"\n")
    except OSError:
        pass
    link.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", required=True, metavar="HOST:PORT")
    parser.add_argument("--cut-after", type=int, metavar="N")
    parser.add_argument("--drop-at", action="append", default=[], metavar="WORD")
    peer_common.add_host_argument(parser)
    peer_common.add_lifetime_argument(parser)
    args = parser.parse_args()
    peer_common.check_loopback(parser, args.host)
    host, _, port = args.target.rpartition(":")
    drop_words = {w.upper().encode("ascii") for w in args.drop_at}

    def handle(conn, number):
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            conn.close()
            return
        upstream.settimeout(None)
        for s in (conn, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        link = Link(conn, upstream)
        limit = args.cut_after if number == 1 else None
        threading.Thread(target=server_to_client, args=(link, limit), daemon=True).start()
        client_to_server(link, drop_words)

    server = peer_common.listen(args.host)
    peer_common.exit_on_stdin_eof_or_after(args.lifetime)
    peer_common.serve_forever(server, handle)


if __name__ == "__main__":
    sys.exit(main())
