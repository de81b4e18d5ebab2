#!/usr/bin/python3
"""The peer of the mail decoder benchmark: python's email package (compat32)
over the same mail files. Reads every file first, then times the parse of
the whole corpus (best of the rounds) and prints one JSON line:
parse_mb_s (message_from_bytes alone) and decode_mb_s (parse, then every
leaf's payload decoded and every text part turned into str)."""
import email
import email.policy
import json
import sys
import time


def decode_all(msg):
    for part in msg.walk():
        if part.is_multipart():
            continue
        body = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            body.decode(part.get_content_charset() or "us-ascii", "replace")


def best_of(rounds, mails, work):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        for raw in mails:
            work(raw)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    mails = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            mails.append(f.read())
    rounds = int(sys.argv[1])
    size = sum(len(m) for m in mails) / 1e6
    parse = best_of(rounds, mails, lambda raw: email.message_from_bytes(raw, policy=email.policy.compat32))
    decode = best_of(rounds, mails,
                     lambda raw: decode_all(email.message_from_bytes(raw, policy=email.policy.compat32)))
    print(json.dumps({"mails": len(mails), "mb": size, "parse_mb_s": size / parse, "decode_mb_s": size / decode}))


main()
