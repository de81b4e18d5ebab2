#!/usr/bin/python3
"""A scripted IMAP4 or POP3 server for what a real server never sends.

    /usr/bin/python3 mail_fake.py imap|pop3 [--script SCRIPT] [options]

Binds 127.0.0.1 port 0, prints the port alone on its first stdout line,
serves each connection in a thread and exits when its standard input closes
or after --lifetime seconds (default 120). Mails (--mail FILE, repeatable;
default two small ones) keep their state over all connections: UIDs from 1
(UIDVALIDITY 1), flags, and deletions once expunged (IMAP) or at QUIT (POP3).
Any user name and password are accepted. Apart from its script the server
answers the usual commands of a mail client plainly.

SCRIPT (default "normal") changes one reply; --at names the command it hits
(a command word such as fetch, select, login, search, retr, or "greeting"):
  drop-mid-literal  the first mail sent (IMAP FETCH of BODY[]/BODY.PEEK[], POP3
                    RETR) stops after half its bytes and the connection
                    closes; later fetches are whole
  body-nil          IMAP FETCH answers "* N FETCH (UID U BODY[] NIL)"
  huge-literal      IMAP FETCH announces BODY[] {99999999999}, sends nothing
                    more and waits for the client to close
  endless-line      at --at (default fetch, retr for POP3) an endless line
                    without line end, until the client closes
  search-star       IMAP SEARCH and UID SEARCH answer "* SEARCH 1:*"
  bare-tagged       at --at (default select) the tagged reply is the tag and
                    the status word "OK" with nothing after
  late-reply        IMAP: the first command at --at (default fetch) is
                    answered --late-ms milliseconds late (default 4000)
Other options: --capability TEXT (IMAP capabilities, default
"IMAP4rev1 AUTH=PLAIN"); --list-reply FILE (the untagged lines, as bytes, of
the LIST and XLIST replies: literals and any shape); --record FILE (one JSON
line per command line received: {"conn": N, "line": text}).
"""
import argparse
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402

DEFAULT_MAILS = [
    b"From: a@example.org\r\nTo: b@example.org\r\nSubject: first\r\n\r\nfirst body\r\n",
    b"From: a@example.org\r\nTo: b@example.org\r\nSubject: second\r\n\r\nsecond body\r\n",
]
DEFAULT_LIST = (b'* LIST (\\HasNoChildren) "/" INBOX\r\n'
                b'* LIST (\\HasNoChildren \\Sent) "/" "Sent Items"\r\n')


class Mail:
    def __init__(self, uid, data):
        self.uid, self.data, self.flags = uid, data, set()


class Store:
    def __init__(self, datas):
        self.lock = threading.Lock()
        self.mails = [Mail(i + 1, d) for i, d in enumerate(datas)]
        self.dropped = False
        self.late_done = False
        self.connections = 0


class Closed(Exception):
    pass


class Session:
    def __init__(self, conn, args, store, number):
        self.conn, self.args, self.store, self.number = conn, args, store, number
        self.buffer = b""

    def send(self, data):
        self.conn.sendall(data)

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.rstrip(b"\r")

    def read_bytes(self, n):
        while len(self.buffer) < n:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def record(self, line):
        if self.args.record:
            with self.store.lock, open(self.args.record, "a", encoding="utf-8") as f:
                f.write(json.dumps({"conn": self.number, "line": line.decode("utf-8", "replace")}) + "\n")

    def hits(self, word):
        return self.args.at == word

    def endless(self):
        chunk = b"x" * 65536
        self.send(b"* OK ")
        while True:
            self.send(chunk)

    def wait_close(self):
        while self.conn.recv(65536):
            pass
        raise Closed()

    def send_mail_half_or_whole(self, head, data, tail):
        """Sends head + data + tail, or only head and half the data the first
        time when the script drops mid-literal."""
        with self.store.lock:
            drop = self.args.script == "drop-mid-literal" and not self.store.dropped
            self.store.dropped = self.store.dropped or drop
        if drop:
            self.send(head + data[: len(data) // 2])
            time.sleep(0.05)
            raise Closed()
        self.send(head + data + tail)


def parse_set(text, numbers):
    """The members of an IMAP sequence set among the given numbers."""
    top = max(numbers) if numbers else 0
    chosen = set()
    for part in text.split(","):
        a, _, b = part.partition(":")
        lo = top if a == "*" else int(a)
        hi = lo if not b else (top if b == "*" else int(b))
        lo, hi = min(lo, hi), max(lo, hi)
        chosen.update(n for n in numbers if lo <= n <= hi)
    return chosen


class ImapSession(Session):
    def run(self):
        self.selected = False
        if self.hits("greeting") and self.args.script == "endless-line":
            self.endless()
        self.send(b"* OK fake IMAP ready\r\n")
        while True:
            line = self.read_line()
            # A client literal: "{n}" asks for a continuation, "{n+}" not.
            while True:
                m = re.search(rb"\{(\d+)(\+?)\}$", line)
                if not m:
                    break
                if not m.group(2):
                    self.send(b"+ go ahead\r\n")
                line = line[: m.start()] + b'"' + self.read_bytes(int(m.group(1))) + b'"' + self.read_line()
            self.record(line)
            parts = line.split(b" ", 2)
            if len(parts) < 2:
                self.send(b"* BAD no tag\r\n")
                continue
            tag, word = parts[0], parts[1].upper()
            rest = parts[2] if len(parts) > 2 else b""
            uid = word == b"UID"
            if uid:
                word, _, rest = rest.partition(b" ")
                word = word.upper()
            name = word.decode("ascii", "replace").lower()
            if self.hits(name) and self.args.script == "endless-line":
                self.endless()
            if self.hits(name) and self.args.script == "bare-tagged":
                self.send(tag + b" OK\r\n")
                continue
            if self.hits(name) and self.args.script == "late-reply":
                with self.store.lock:
                    late = not self.store.late_done
                    self.store.late_done = True
                if late:
                    time.sleep(self.args.late_ms / 1000.0)
            done = getattr(self, "do_" + name, None)
            if done is None:
                self.send(tag + b" BAD unknown command\r\n")
                continue
            text = done(tag, rest.decode("utf-8", "replace"), uid)
            self.send(tag + b" " + (text or b"OK done") + b"\r\n")
            if name == "logout":
                raise Closed()

    def do_capability(self, tag, rest, uid):
        self.send(b"* CAPABILITY " + self.args.capability.encode() + b"\r\n")

    def do_noop(self, tag, rest, uid):
        pass

    def do_login(self, tag, rest, uid):
        return b"OK logged in"

    def do_logout(self, tag, rest, uid):
        self.send(b"* BYE bye\r\n")

    def do_select(self, tag, rest, uid, examine=False):
        with self.store.lock:
            n = len(self.store.mails)
            nxt = max([m.uid for m in self.store.mails] + [0]) + 1
        self.send(b"* %d EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1] UIDs valid\r\n"
                  b"* OK [UIDNEXT %d] next\r\n" % (n, nxt))
        self.selected = True
        return b"OK [READ-ONLY] examined" if examine else b"OK [READ-WRITE] selected"

    def do_examine(self, tag, rest, uid):
        return self.do_select(tag, rest, uid, examine=True)

    def do_list(self, tag, rest, uid, word=b"LIST"):
        if self.args.list_reply:
            with open(self.args.list_reply, "rb") as f:
                self.send(f.read())
        else:
            self.send(DEFAULT_LIST if word == b"LIST" else DEFAULT_LIST.replace(b"* LIST", b"* " + word))

    def do_xlist(self, tag, rest, uid):
        self.do_list(tag, rest, uid, b"XLIST")

    def do_search(self, tag, rest, uid):
        if self.args.script == "search-star":
            self.send(b"* SEARCH 1:*\r\n")
            return None
        criteria = rest.upper().split()
        with self.store.lock:
            found = []
            for seq, m in enumerate(self.store.mails, 1):
                if "UNSEEN" in criteria and "\\Seen" in m.flags:
                    continue
                if "SEEN" in criteria and "\\Seen" not in m.flags:
                    continue
                found.append(m.uid if uid else seq)
        self.send(b"* SEARCH" + b"".join(b" %d" % n for n in found) + b"\r\n")

    def chosen(self, text, uid):
        with self.store.lock:
            pairs = list(enumerate(self.store.mails, 1))
        keys = [m.uid if uid else seq for seq, m in pairs]
        picked = parse_set(text, keys)
        return [(seq, m) for seq, m in pairs if (m.uid if uid else seq) in picked]

    def do_fetch(self, tag, rest, uid):
        sequence, _, items = rest.partition(" ")
        items = items.upper()
        whole = re.search(r"BODY(\.PEEK)?\[\]|RFC822(?![.\w])", items) is not None
        for seq, m in self.chosen(sequence, uid):
            head = b"* %d FETCH (UID %d" % (seq, m.uid)
            if "FLAGS" in items:
                head += b" FLAGS (" + " ".join(sorted(m.flags)).encode() + b")"
            if not whole:
                self.send(head + b")\r\n")
                continue
            if self.args.script == "body-nil":
                self.send(head + b" BODY[] NIL)\r\n")
                continue
            if self.args.script == "huge-literal":
                self.send(head + b" BODY[] {99999999999}\r\n")
                self.wait_close()
            if "BODY.PEEK[]" not in items:
                with self.store.lock:
                    m.flags.add("\\Seen")
            self.send_mail_half_or_whole(head + b" BODY[] {%d}\r\n" % len(m.data), m.data, b")\r\n")

    def do_store(self, tag, rest, uid):
        sequence, _, change = rest.partition(" ")
        mode, _, flags = change.partition(" ")
        flags = set(flags.strip("()").split())
        for seq, m in self.chosen(sequence, uid):
            with self.store.lock:
                if mode.upper().startswith("+"):
                    m.flags |= flags
                elif mode.upper().startswith("-"):
                    m.flags -= flags
                else:
                    m.flags = set(flags)
            if "SILENT" not in mode.upper():
                self.send(b"* %d FETCH (UID %d FLAGS (%s))\r\n" % (seq, m.uid, " ".join(sorted(m.flags)).encode()))

    def do_expunge(self, tag, rest, uid):
        with self.store.lock:
            gone = [seq for seq, m in enumerate(self.store.mails, 1) if "\\Deleted" in m.flags]
            self.store.mails = [m for m in self.store.mails if "\\Deleted" not in m.flags]
        for seq in reversed(gone):
            self.send(b"* %d EXPUNGE\r\n" % seq)

    def do_close(self, tag, rest, uid):
        with self.store.lock:
            self.store.mails = [m for m in self.store.mails if "\\Deleted" not in m.flags]


class Pop3Session(Session):
    def run(self):
        if self.hits("greeting") and self.args.script == "endless-line":
            self.endless_pop()
        self.send(b"+OK fake POP3 ready\r\n")
        with self.store.lock:
            mails = list(self.store.mails)
        deleted = set()
        while True:
            line = self.read_line()
            self.record(line)
            word, _, arg = line.decode("utf-8", "replace").partition(" ")
            word = word.upper()
            if self.hits(word.lower()) and self.args.script == "endless-line":
                self.endless_pop()
            numbered = {i: m for i, m in enumerate(mails, 1) if i not in deleted}
            target = numbered.get(int(arg.split()[0])) if arg.split() and arg.split()[0].isdigit() else None
            if word in ("USER", "PASS", "NOOP", "RSET"):
                if word == "RSET":
                    deleted.clear()
                self.send(b"+OK\r\n")
            elif word == "CAPA":
                self.send(b"+OK\r\nUSER\r\nUIDL\r\n.\r\n")
            elif word == "STAT":
                self.send(b"+OK %d %d\r\n" % (len(numbered), sum(len(m.data) for m in numbered.values())))
            elif word in ("LIST", "UIDL"):
                value = (lambda m: len(m.data)) if word == "LIST" else (lambda m: m.uid)
                if arg:
                    self.send(b"+OK %s %d\r\n" % (arg.encode(), value(target)) if target else b"-ERR no such mail\r\n")
                else:
                    self.send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (i, value(m)) for i, m in numbered.items()) + b".\r\n")
            elif word == "RETR" and target:
                body = re.sub(rb"(?m)^\.", b"..", target.data)
                if not body.endswith(b"\r\n"):
                    body += b"\r\n"
                self.send_mail_half_or_whole(b"+OK %d octets\r\n" % len(target.data), body, b".\r\n")
            elif word == "DELE" and target:
                deleted.add(int(arg.split()[0]))
                self.send(b"+OK deleted\r\n")
            elif word == "QUIT":
                with self.store.lock:
                    gone = {id(mails[i - 1]) for i in deleted}
                    self.store.mails = [m for m in self.store.mails if id(m) not in gone]
                self.send(b"+OK bye\r\n")
                raise Closed()
            else:
                self.send(b"-ERR unknown command or mail\r\n")

    def endless_pop(self):
        chunk = b"x" * 65536
        self.send(b"+OK ")
        while True:
            self.send(chunk)


def serve(conn, args, store):
    with store.lock:
        store.connections += 1
        number = store.connections
    session = (ImapSession if args.protocol == "imap" else Pop3Session)(conn, args, store, number)
    try:
        session.run()
    except (Closed, OSError):
        pass
    finally:
        peer_common.close_quietly(conn)


SCRIPTS = ["normal", "drop-mid-literal", "body-nil", "huge-literal", "endless-line", "search-star", "bare-tagged",
           "late-reply"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("protocol", choices=["imap", "pop3"])
    parser.add_argument("--script", choices=SCRIPTS, default="normal")
    parser.add_argument("--at", help="the command a script hits (lower case), or greeting")
    parser.add_argument("--mail", action="append", default=[], metavar="FILE")
    parser.add_argument("--capability", default="IMAP4rev1 AUTH=PLAIN")
    parser.add_argument("--list-reply", metavar="FILE")
    parser.add_argument("--record", metavar="FILE")
    parser.add_argument("--late-ms", type=int, default=4000)
    peer_common.add_lifetime_argument(parser)
    args = parser.parse_args()
    if args.at is None:
        args.at = {"endless-line": "fetch" if args.protocol == "imap" else "retr",
                   "bare-tagged": "select", "late-reply": "fetch"}.get(args.script)
    datas = []
    for name in args.mail:
        with open(name, "rb") as f:
            datas.append(f.read())
    store = Store(datas or DEFAULT_MAILS)

    server = peer_common.listen()
    peer_common.exit_on_stdin_eof_or_after(args.lifetime)
    peer_common.serve_forever(server, lambda conn, _: serve(conn, args, store))


if __name__ == "__main__":
    main()
