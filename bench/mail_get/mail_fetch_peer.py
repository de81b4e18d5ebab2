#!/usr/bin/python3
"""The peer of the mail download benchmark: python's imaplib (one UID FETCH
BODY.PEEK[] per mail) or poplib (one RETR per mail) over the same mailbox.

    mail_fetch_peer.py imap|pop3 HOST PORT USER PASSWORD [--parse]

Prints one JSON line: mails, seconds, mails_s, and peak_growth_mb (the peak
resident memory during the download over the resident memory before it;
with --parse every mail also goes through email.message_from_bytes with its
payloads decoded)."""
import email
import imaplib
import json
import poplib
import sys
import time


def rss_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def parse(raw):
    msg = email.message_from_bytes(raw)
    for part in msg.walk():
        if not part.is_multipart():
            part.get_payload(decode=True)


def main():
    protocol, host, port, user, password = sys.argv[1:6]
    do_parse = "--parse" in sys.argv
    reset_peak()
    before = rss_kb("VmRSS")
    start = time.perf_counter()
    n = 0
    if protocol == "imap":
        imap = imaplib.IMAP4(host, int(port))
        imap.login(user, password)
        imap.select("INBOX", readonly=True)
        typ, data = imap.uid("SEARCH", None, "ALL")
        for uid in data[0].split():
            typ, reply = imap.uid("FETCH", uid, "(BODY.PEEK[])")
            raw = reply[0][1]
            if do_parse:
                parse(raw)
            del raw, reply
            n += 1
        imap.logout()
    else:
        pop = poplib.POP3(host, int(port))
        pop.user(user)
        pop.pass_(password)
        count = len(pop.list()[1])
        for i in range(1, count + 1):
            lines = pop.retr(i)[1]
            if do_parse:
                parse(b"\r\n".join(lines))
            del lines
            n += 1
        pop.quit()
    seconds = time.perf_counter() - start
    growth = (rss_kb("VmHWM") - before) / 1024.0
    print(json.dumps({"mails": n, "seconds": seconds, "mails_s": n / seconds if seconds else 0,
                      "peak_growth_mb": growth}))


main()
