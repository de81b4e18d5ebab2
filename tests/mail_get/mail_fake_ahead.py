#!/usr/bin/python3
"""tests/peers/mail_fake.py with one more fault: the connection drops half way
through the N-th mail body sent (counted over all connections), so a drop
can hit a mail that the client fetched ahead of the one it is reading.
Its POP3 CAPA also announces PIPELINING, so a client may send RETRs ahead.

    /usr/bin/python3 mail_fake_ahead.py --drop-at N [mail_fake.py options]
"""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import mail_fake  # noqa: E402

DROP_AT = 0
SENT = [0]
LOCK = threading.Lock()


def send_mail_dropping_nth(session, head, data, tail):
    with LOCK:
        SENT[0] += 1
        drop = SENT[0] == DROP_AT
    if drop:
        session.send(head + data[: len(data) // 2])
        time.sleep(0.05)
        raise mail_fake.Closed()
    session.send(head + data + tail)


PLAIN_POP3_CAPA = b"+OK\r\nUSER\r\nUIDL\r\n.\r\n"
send_plain = mail_fake.Session.send


def send_announcing_pipelining(session, data):
    if data == PLAIN_POP3_CAPA:
        data = b"+OK\r\nUSER\r\nUIDL\r\nPIPELINING\r\n.\r\n"
    send_plain(session, data)


if __name__ == "__main__":
    argv = sys.argv[1:]
    if "--drop-at" in argv:
        i = argv.index("--drop-at")
        DROP_AT = int(argv[i + 1])
        del argv[i:i + 2]
    sys.argv = [sys.argv[0]] + argv
    mail_fake.Session.send_mail_half_or_whole = send_mail_dropping_nth
    mail_fake.Session.send = send_announcing_pipelining
    mail_fake.main()
