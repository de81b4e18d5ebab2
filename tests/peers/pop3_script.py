#!/usr/bin/python3
"""A POP3 server that plays a scenario over several sessions: the mailbox
changed by another client between sessions, a DELE answered late, a link cut
in the middle of a RETR.

    /usr/bin/python3 pop3_script.py --scenario JSON [--record FILE]

Binds 127.0.0.1 port 0, prints the port alone on its first stdout line,
serves each connection in a thread and exits when its standard input closes or
after --lifetime seconds (default 120). Any user name and password are
accepted.

JSON is an object:
  "mails"     the unique ids of the mailbox at the start, in number order;
              the mail of id X has "Subject: X" and the body "body of X"
              (padded to about 4 KB, so that a cut lands inside it)
  "uidl"      false: UIDL is answered -ERR (default true)
  "sessions"  one object per connection, in order (later connections play
              plainly):
      "remove"    ids removed when the connection opens (another client)
      "add"       ids added at the end when the connection opens
      "cut_retr"  N: the N-th RETR of the session sends half the mail and
                  the connection closes
      "late_dele" [N, MS]: the N-th DELE of the session is answered MS
                  milliseconds late; the commands after it are read and
                  answered in order once it was

--record FILE: one JSON line per event, with "conn" (1, 2, ...) and "t"
(time.monotonic(), CLOCK_MONOTONIC on Linux): {"cmd": "RETR 3", "uid": "c"}
and {"cmd": "DELE 3", "uid": "c"} with the id that number named then (null
for none), {"cmd": "QUIT", "removed": [ids]} once a QUIT removed the mails
marked.
"""
import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402


def mail_bytes(uid):
    pad = "".join("line %03d of %s %s\r\n" % (i, uid, "x" * 50) for i in range(60))
    return ("Subject: %s\r\nFrom: a@example.org\r\nTo: b@example.org\r\n\r\nbody of %s\r\n%s" % (uid, uid, pad)).encode()


class Closed(Exception):
    pass


class Server:
    def __init__(self, scenario, record):
        self.mailbox = list(scenario.get("mails", []))
        self.uidl = scenario.get("uidl", True)
        self.sessions = scenario.get("sessions", [])
        self.record_path = record
        self.connections = 0
        self.lock = threading.Lock()

    def record(self, conn, event):
        if not self.record_path:
            return
        event = dict(event, conn=conn, t=time.monotonic())
        with open(self.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event) + "\n")

    def serve(self, sock):
        with self.lock:
            self.connections += 1
            number = self.connections
            plan = self.sessions[number - 1] if number <= len(self.sessions) else {}
            removed = set(plan.get("remove", []))
            self.mailbox = [u for u in self.mailbox if u not in removed] + list(plan.get("add", []))
            session = Session(self, sock, number, plan)
        # Not under the lock: a session still sleeping on a late reply must
        # not hold up the client's next connection.
        try:
            session.run()
        except (Closed, OSError):
            pass
        finally:
            peer_common.close_quietly(sock)


class Session:
    def __init__(self, server, sock, number, plan):
        self.server, self.sock, self.number, self.plan = server, sock, number, plan
        self.buffer = b""
        self.mails = list(server.mailbox)  # numbers hold for this session
        self.deleted = set()
        self.retrs = 0
        self.deles = 0

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def send(self, data):
        self.sock.sendall(data)

    def target(self, arg):
        if not arg.isdigit() or not 1 <= int(arg) <= len(self.mails) or int(arg) in self.deleted:
            return None
        return self.mails[int(arg) - 1]

    def run(self):
        self.send(b"+OK script POP3 ready\r\n")
        while True:
            line = self.read_line()
            word, _, arg = line.partition(" ")
            word, arg = word.upper(), arg.strip()
            live = [(i, u) for i, u in enumerate(self.mails, 1) if i not in self.deleted]
            uid = self.target(arg)
            if word in ("USER", "PASS", "NOOP"):
                self.send(b"+OK\r\n")
            elif word == "CAPA":
                self.send(b"+OK\r\nUSER\r\n" + (b"UIDL\r\n" if self.server.uidl else b"") + b".\r\n")
            elif word == "LIST" and not arg:
                self.send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (i, len(mail_bytes(u))) for i, u in live) + b".\r\n")
            elif word == "UIDL" and not arg and self.server.uidl:
                self.send(b"+OK\r\n" + b"".join(b"%d %s\r\n" % (i, u.encode()) for i, u in live) + b".\r\n")
            elif word == "RETR" and uid:
                self.retrs += 1
                self.server.record(self.number, {"cmd": line, "uid": uid})
                data = mail_bytes(uid)
                head = b"+OK %d octets\r\n" % len(data)
                if self.plan.get("cut_retr") == self.retrs:
                    self.send(head + data[: len(data) // 2])
                    time.sleep(0.05)
                    raise Closed()
                self.send(head + data + b".\r\n")
            elif word == "DELE":
                self.deles += 1
                self.server.record(self.number, {"cmd": line, "uid": uid})
                late = self.plan.get("late_dele")
                if late and late[0] == self.deles:
                    time.sleep(late[1] / 1000.0)
                if uid:
                    self.deleted.add(int(arg))
                    self.send(b"+OK deleted\r\n")
                else:
                    self.send(b"-ERR no such message\r\n")
            elif word == "QUIT":
                gone = [self.mails[i - 1] for i in sorted(self.deleted)]
                with self.server.lock:
                    self.server.mailbox = [u for u in self.server.mailbox if u not in gone]
                    self.server.record(self.number, {"cmd": "QUIT", "removed": gone})
                self.send(b"+OK bye\r\n")
                raise Closed()
            else:
                self.send(b"-ERR unknown command or message\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scenario", required=True, help="the scenario as a JSON object")
    parser.add_argument("--record", metavar="FILE")
    peer_common.add_lifetime_argument(parser)
    args = parser.parse_args()
    server = Server(json.loads(args.scenario), args.record)
    listener = peer_common.listen()
    peer_common.exit_on_stdin_eof_or_after(args.lifetime)
    peer_common.serve_forever(listener, lambda conn, _: server.serve(conn))


if __name__ == "__main__":
    main()
