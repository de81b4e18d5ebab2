#!/usr/bin/python3
"""Sends the mail in FILE COUNT times over one connection with python's
smtplib to 127.0.0.1:PORT and prints the seconds it took: the peer of the
SMTP client in mail_send_bench.

    /usr/bin/python3 smtplib_send.py PORT COUNT FILE
"""
import smtplib
import sys
import time


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(path, "rb") as f:
        mail = f.read()
    start = time.perf_counter()
    with smtplib.SMTP("127.0.0.1", port, local_hostname="localhost", timeout=30) as client:
        client.ehlo()
        for _ in range(count):
            client.sendmail("sender@example.org", ["to@example.org"], mail)
    print("%.6f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
