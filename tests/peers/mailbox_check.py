#!/usr/bin/python3
"""Reads a mailbox back with python's imaplib or poplib, so that tests can
check what a client left on the server: flags, deletions, the mails.

    /usr/bin/python3 mailbox_check.py imap|pop3 --port P --user U --password W
                     [--tls --ca CA.pem] [--host 127.0.0.1] COMMAND [ARGS]

Prints one JSON value on stdout, exits 0; exits 1 with the reason on stderr
when the server refuses or the certificate does not verify (TLS always checks
the certificate and the host name against --ca). User name and password go
out as UTF-8. IMAP opens mailboxes with EXAMINE, so a check changes nothing.

IMAP commands:
  capability          the capabilities announced before log-in (no log-in)
  mailboxes           ["raw LIST reply line", ...] of LIST "" "*"
  raw COMMAND...      each COMMAND sent after log-in as written; for each a
                      list of the reply lines (untagged and tagged, literals
                      inline) as text
  flags MAILBOX       [{"uid", "flags": [...] (without \\Recent), "internaldate": epoch seconds,
                        "size", "subject", "message_id"}, ...] by UID
  fetch MAILBOX UID   {"uid", "mail": base64 of BODY.PEEK[]}
  expunge MAILBOX UID...   stores \\Deleted on the UIDs and expunges them
                      (a second client changing the mailbox); prints the
                      UIDs left
POP3 commands:
  list                [{"number", "size", "uidl"}, ...]
  retr N              {"number", "mail": base64}, read with TOP N and a line
                      count beyond any mail: dovecot marks a mail sent by
                      RETR as seen, one sent by TOP not
"""
import argparse
import base64
import email.utils
import imaplib
import json
import poplib
import re
import ssl
import sys
import time


# Both libraries refuse longer lines; test mails have longer ones.
imaplib._MAXLINE = poplib._MAXLINE = 1 << 28


def tls_context(ca):
    ctx = ssl.create_default_context(cafile=ca)
    ctx.check_hostname = True
    ctx.verify_mode = ssl.CERT_REQUIRED
    return ctx


def imap_quote(text):
    data = text.encode("utf-8")
    return b'"' + data.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def imap_connect(args, login=True):
    if args.tls:
        imap = imaplib.IMAP4_SSL(args.host, args.port, ssl_context=tls_context(args.ca), timeout=30)
    else:
        imap = imaplib.IMAP4(args.host, args.port, timeout=30)
    if login:
        # imaplib encodes str arguments as ASCII; bytes go out unchanged, so
        # the quoted strings are built here as UTF-8.
        typ, data = imap._simple_command("LOGIN", imap_quote(args.user), imap_quote(args.password))
        if typ != "OK":
            raise imaplib.IMAP4.error("LOGIN refused: %r" % data)
        imap.state = "AUTH"
    return imap


def imap_mailbox(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def imap_examine(imap, mailbox, readonly=True):
    typ, data = imap.select(imap_mailbox(mailbox), readonly=readonly)
    if typ != "OK":
        raise imaplib.IMAP4.error("cannot open %s: %r" % (mailbox, data))


def text(line):
    if isinstance(line, tuple):
        return "".join(text(part) for part in line)
    return line.decode("utf-8", "replace") if isinstance(line, bytes) else str(line)


def imap_flags(imap, mailbox):
    imap_examine(imap, mailbox)
    typ, data = imap.uid("FETCH", "1:*", "(UID FLAGS INTERNALDATE RFC822.SIZE "
                                          "BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID)])")
    out = []
    for item in data:
        if not isinstance(item, tuple):
            continue
        head = item[0].decode("ascii", "replace")
        uid = int(re.search(r"UID (\d+)", head).group(1))
        # \Recent belongs to the session, not to the mail.
        flags = [f for f in re.search(r"FLAGS \(([^)]*)\)", head).group(1).split() if f != "\\Recent"]
        date = imaplib.Internaldate2tuple(item[0])
        size = int(re.search(r"RFC822\.SIZE (\d+)", head).group(1))
        msg = email.message_from_bytes(item[1])
        out.append({"uid": uid, "flags": flags,
                    "internaldate": int(time.mktime(date)) if date else None,
                    "size": size, "subject": msg.get("subject", ""), "message_id": msg.get("message-id", "")})
    return sorted(out, key=lambda m: m["uid"])


def run_imap(args):
    if args.command == "capability":
        imap = imap_connect(args, login=False)
        caps = sorted(imap.capabilities)
        imap.logout()
        return caps
    imap = imap_connect(args)
    try:
        if args.command == "mailboxes":
            typ, data = imap.list('""', "*")
            return [text(line) for line in data if line is not None]
        if args.command == "raw":
            replies = []
            for command in args.args:
                tag = imap._new_tag()
                imap.send(tag + b" " + command.encode("utf-8") + b"\r\n")
                lines = []
                while True:
                    line = imap._get_line()
                    literal = re.search(rb"\{(\d+)\}$", line)
                    if literal:
                        line += b"\r\n" + imap.read(int(literal.group(1))) + imap._get_line()
                    lines.append(text(line))
                    if line.startswith(tag + b" "):
                        break
                replies.append(lines)
            return replies
        if args.command == "flags":
            return imap_flags(imap, args.args[0])
        if args.command == "fetch":
            imap_examine(imap, args.args[0])
            typ, data = imap.uid("FETCH", args.args[1], "(BODY.PEEK[])")
            mails = [item[1] for item in data if isinstance(item, tuple)]
            if typ != "OK" or not mails:
                raise imaplib.IMAP4.error("no mail with UID %s" % args.args[1])
            return {"uid": int(args.args[1]), "mail": base64.b64encode(mails[0]).decode("ascii")}
        if args.command == "expunge":
            imap_examine(imap, args.args[0], readonly=False)
            imap.uid("STORE", ",".join(args.args[1:]), "+FLAGS.SILENT", "(\\Deleted)")
            imap.expunge()
            typ, data = imap.uid("SEARCH", None, "ALL")
            return [int(n) for n in data[0].split()]
        raise SystemExit("unknown IMAP command %s" % args.command)
    finally:
        try:
            imap.logout()
        except (imaplib.IMAP4.error, OSError):
            pass


def run_pop3(args):
    if args.tls:
        pop = poplib.POP3_SSL(args.host, args.port, context=tls_context(args.ca), timeout=30)
    else:
        pop = poplib.POP3(args.host, args.port, timeout=30)
    try:
        pop.user(args.user)  # poplib sends its commands as UTF-8
        pop.pass_(args.password)
        if args.command == "list":
            sizes = {int(n): int(s) for n, s in (l.split() for l in pop.list()[1])}
            uidls = {int(n): u.decode("ascii") for n, u in (l.split() for l in pop.uidl()[1])}
            return [{"number": n, "size": sizes[n], "uidl": uidls.get(n)} for n in sorted(sizes)]
        if args.command == "retr":
            lines = pop.top(int(args.args[0]), 1 << 30)[1]
            return {"number": int(args.args[0]), "mail": base64.b64encode(b"\r\n".join(lines) + b"\r\n").decode("ascii")}
        raise SystemExit("unknown POP3 command %s" % args.command)
    finally:
        try:
            pop.quit()
        except (poplib.error_proto, OSError):
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("protocol", choices=["imap", "pop3"])
    parser.add_argument("command")
    parser.add_argument("args", nargs="*")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--ca")
    args = parser.parse_args()
    if args.tls and not args.ca:
        parser.error("--tls needs --ca")
    try:
        result = run_imap(args) if args.protocol == "imap" else run_pop3(args)
    except (imaplib.IMAP4.error, poplib.error_proto, ssl.SSLError, OSError) as e:
        print("mailbox_check: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
