#!/usr/bin/python3
"""Parses mails with python's email package (policy default) and prints, as
one JSON object per mail on its own line, what the tests compare: every
defect found on the message, its parts and their headers, the decoded
headers and addresses, and each leaf part with its decoded bytes.

The raw bytes are checked too, and what they break is listed among the
defects ("raw: ..."): a header byte (of the mail or of a part) at 0x80 or
above, an encoded word longer than 75 characters (RFC 2047), a line longer
than 998 octets.

    /usr/bin/python3 check_mail.py FILE.eml [FILE.eml ...]
"""
import base64
import json
import re
import sys
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser
from email.utils import collapse_rfc2231_value, parsedate_to_datetime

ENCODED_WORD = re.compile(rb"=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=")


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


def header_blocks(raw, boundaries):
    """The header lines of the mail and of every part: from the start, and
    from each delimiter line, up to the next empty line."""
    delimiters = {b"--" + b.encode("ascii", "replace") for b in boundaries}
    blocks, current, in_header = [], [], True
    for line in raw.split(b"\n"):
        line = line.rstrip(b"\r")
        if in_header:
            if line == b"":
                blocks.append(current)
                current, in_header = [], False
            else:
                current.append(line)
        elif line in delimiters:
            in_header = True
    return blocks


def raw_problems(raw, boundaries):
    found = []
    for number, line in enumerate(raw.split(b"\n"), 1):
        length = len(line.rstrip(b"\r"))
        if length > 998:
            found.append("raw: line %d has %d octets" % (number, length))
    for block in header_blocks(raw, boundaries):
        for line in block:
            if any(b >= 0x80 for b in line):
                found.append("raw: 8-bit header line %r" % line[:60])
            for word in ENCODED_WORD.findall(line):
                if len(word) > 75:
                    found.append("raw: encoded word of %d characters" % len(word))
    return found


def rfc2047(plain, name):
    """A header as RFC 2047 reads it, white space between adjacent encoded
    words dropped (python's address parser leaves a blank there)."""
    value = plain.get(name)
    if value is None:
        return None
    return str(make_header(decode_header(value)))


def date_of(msg):
    value = msg.get("Date")
    if value is None:
        return None
    try:
        when = parsedate_to_datetime(str(value))
    except (TypeError, ValueError):
        return None
    offset = when.utcoffset()
    return {"iso": when.isoformat(), "timestamp": when.timestamp() if offset is not None else None,
            "offset_minutes": None if offset is None else int(offset.total_seconds() // 60)}


def describe(raw):
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    plain = BytesParser(policy=policy.compat32).parsebytes(raw, headersonly=True)
    defects = ["message: %s" % type(d).__name__ for d in msg.defects]
    defects += header_defects(msg, "message")
    parts = []
    boundaries = []
    for index, part in enumerate(msg.walk()):
        defects += ["part %d: %s" % (index, type(d).__name__) for d in part.defects]
        if index > 0:
            defects += header_defects(part, "part %d" % index)
        if part.is_multipart():
            if part.get_boundary():
                boundaries.append(part.get_boundary())
            continue
        payload = part.get_payload(decode=True) or b""
        disposition_filename = part.get_param("filename", None, "content-disposition")
        entry = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "filename": part.get_filename(),
            "disposition_filename": (None if disposition_filename is None
                                     else collapse_rfc2231_value(disposition_filename)),
            "disposition": part.get_content_disposition(),
            "content_id": part.get("Content-ID"),
            "payload": base64.b64encode(payload).decode("ascii"),
        }
        if part.get_content_maintype() == "text":
            entry["text"] = part.get_content()
        parts.append(entry)
    defects += raw_problems(raw, boundaries)
    return {
        "defects": defects,
        "subject": str(msg.get("Subject", "")),
        "from": addresses(msg, "From"),
        "to": addresses(msg, "To"),
        "cc": addresses(msg, "Cc"),
        "decoded": {name: rfc2047(plain, name) for name in ("From", "To", "Cc", "Subject")},
        "has_bcc": "Bcc" in msg,
        "date": date_of(msg),
        "message_id": None if msg.get("Message-ID") is None else str(msg.get("Message-ID")),
        "header_names": [name for name, _ in plain.items()],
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
