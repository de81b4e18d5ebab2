#!/usr/bin/python3
"""Parses mails with python's email package (policy default) and prints, as
one JSON object per mail on its own line, what the tests compare: every
defect found on the message, its parts and their headers, the decoded
headers and addresses, and each leaf part with its decoded bytes.

    /usr/bin/python3 check_mail.py FILE.eml [FILE.eml ...]
"""
import base64
import json
import sys
from email import policy
from email.parser import BytesParser


def header_defects(part, where):
    found = []
    for name, value in part.items():
        for defect in getattr(value, "defects", ()):
            found.append("%s header %s: %s" % (where, name, type(defect).__name__))
    return found


def addresses(msg, name):
    header = msg.get(name)
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def describe(raw):
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    defects = ["message: %s" % type(d).__name__ for d in msg.defects]
    defects += header_defects(msg, "message")
    parts = []
    for index, part in enumerate(msg.walk()):
        defects += ["part %d: %s" % (index, type(d).__name__) for d in part.defects]
        if index > 0:
            defects += header_defects(part, "part %d" % index)
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        entry = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "filename": part.get_filename(),
            "disposition": part.get_content_disposition(),
            "content_id": part.get("Content-ID"),
            "payload": base64.b64encode(payload).decode("ascii"),
        }
        if part.get_content_maintype() == "text":
            entry["text"] = part.get_content()
        parts.append(entry)
    return {
        "defects": defects,
        "subject": str(msg.get("Subject", "")),
        "from": addresses(msg, "From"),
        "to": addresses(msg, "To"),
        "cc": addresses(msg, "Cc"),
        "has_bcc": "Bcc" in msg,
        "content_type": msg.get_content_type(),
        "boundary": msg.get_boundary(),
        "parts": parts,
    }


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            raw = f.read()
        try:
            result = describe(raw)
        except Exception as error:  # a parser crash is a finding too
            result = {"defects": ["parser: %r" % (error,)], "parts": []}
        print(json.dumps(result))


if __name__ == "__main__":
    main()
