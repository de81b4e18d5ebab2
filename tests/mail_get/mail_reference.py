#!/usr/bin/python3
"""Reads each mail file named on the command line with python's email
package and prints, as one JSON object keyed by file name, what the mail
decoder must make of it: the five row headers, the date, the text and HTML
parts, and the images and attachments with the names they are saved under
(into empty folders) and the SHA-256 of their bytes."""
import email
import email.policy
import email.utils
import hashlib
import json
import os
import re
import sys

HEADERS = ("date", "from", "to", "cc", "subject")


def leaves(part):
    if part.get_content_maintype() == "multipart" and part.is_multipart():
        for sub in part.get_payload():
            yield from leaves(sub)
    else:
        yield part


def plain_name(name, fallback):
    name = re.split(r"[/\\:]", name or "")[-1]
    return fallback if name in ("", ".", "..") else name


def unique(name, taken):
    candidate, n = name, 2
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    else:
        ext = "." + ext
    while candidate in taken:
        candidate = "%s_%d%s" % (stem, n, ext)
        n += 1
    taken.add(candidate)
    return candidate


def describe(path):
    with open(path, "rb") as f:
        raw = f.read()
    headers = email.message_from_bytes(raw, policy=email.policy.default)
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    out = {h: str(headers.get(h, "")) for h in HEADERS}
    # The date as written: the default policy would rewrite it.
    out["date"] = re.sub(r"\r?\n", "", msg.get("date", ""))
    try:
        out["day"] = email.utils.parsedate_to_datetime(out["date"]).date().isoformat()
    except (TypeError, ValueError, IndexError):
        out["day"] = None
    out.update(text="", html="", images=[], attachments=[])
    taken = {"images": set(), "attachments": set()}
    for part in leaves(msg):
        kind = None
        ctype = part.get_content_type()
        if part.get_content_disposition() == "attachment":
            kind = "attachments"
        elif ctype in ("text/plain", "text/html"):
            charset = part.get_content_charset() or "us-ascii"
            body = part.get_payload(decode=True) or b""
            out["text" if ctype == "text/plain" else "html"] += body.decode(charset, "replace")
        elif part.get_content_maintype() == "image":
            kind = "images"
        if kind:
            body = part.get_payload(decode=True) or b""
            name = unique(plain_name(part.get_filename(), kind[:-1]), taken[kind])
            out[kind].append({"name": name, "size": len(body),
                              "sha256": hashlib.sha256(body).hexdigest()})
    return out


print(json.dumps({os.path.basename(p): describe(p) for p in sys.argv[1:]}, ensure_ascii=True))
