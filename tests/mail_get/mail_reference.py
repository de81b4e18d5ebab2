#!/usr/bin/python3
"""Reads each mail file named on the command line with python's email
package (policy default) and prints, as one JSON object keyed by file name,
what the mail decoder must make of it: the five row headers, the date, the
text and HTML bodies, the images and attachments with the names they are
saved under (into empty folders) and the SHA-256 of their bytes, and the
addresses (display name, address) the From, To and Cc headers give.

A reader's view of a mail: at each multipart the parts iter_attachments()
gives are files and the rest is the body; an attached message (message/*)
is one file, its bytes as they stand. Where this view departs from python's:
- every text/plain and text/html part not marked "attachment" is body text
  (python calls a second one in a multipart/mixed an attachment);
- a body part that is neither (a calendar beside the text of an
  alternative, a single-part PDF) is a file, so that no part is lost.
File names are python's get_filename(), except that a Content-Disposition
filename= comes before its filename*= form (python takes the starred one
first): mails with both are not read here."""
import email
import email.generator
import email.policy
import email.utils
import hashlib
import io
import json
import os
import re
import sys

HEADERS = ("date", "from", "to", "cc", "subject")
# Every occurrence of these is kept, joined as one address list.
ADDRESS_HEADERS = ("from", "to", "cc")
MESSAGE_TYPES = ("message/rfc822", "message/global")


def header_text(msg, name):
    if name in ADDRESS_HEADERS:
        return ", ".join(v for v in (str(h) for h in msg.get_all(name, [])) if v)
    return str(msg.get(name, ""))


def raw_text(text):
    """8-bit header bytes, which python leaves as escapes, read as UTF-8 or
    else Latin-1."""
    raw = text.encode("utf-8", "surrogateescape")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def is_body_text(part):
    return part.get_content_type() in ("text/plain", "text/html") and not part.is_attachment()


def leaves(part):
    """The parts of a mail that hold content, in message order: multiparts
    are walked, an attached message is a leaf; a multipart without a
    boundary holds nothing a reader shows."""
    if part.get_content_maintype() != "multipart":
        yield part
    elif part.is_multipart():
        for sub in part.iter_parts():
            yield from leaves(sub)


def body_bytes(part, linesep):
    if part.get_content_maintype() != "message":
        return part.get_payload(decode=True) or b""
    # An attached message is kept as it stands: python's generator writes
    # it back (a delivery report: the part, less its own header block).
    out = io.BytesIO()
    policy = part.policy.clone(linesep=linesep, max_line_length=None)
    generator = email.generator.BytesGenerator(out, mangle_from_=False, policy=policy)
    if part.get_content_type() == "message/delivery-status":
        generator.flatten(part)
        return out.getvalue().split(linesep.encode() * 2, 1)[1]
    message = part.get_payload(0)
    generator.flatten(message)
    # The generator ends a closing delimiter with a line end, also where
    # the mail has none (python's parse then leaves no epilogue).
    if message.is_multipart() and message.epilogue is None:
        return out.getvalue()[:-len(linesep)]
    return out.getvalue()


def text_of(part):
    try:
        return part.get_content()
    except LookupError:  # an unknown charset: the bytes as Latin-1
        return (part.get_payload(decode=True) or b"").decode("latin-1")


def plain_name(name, fallback):
    name = re.split(r"[/\\:]", name or "")[-1].replace("|", "_").replace("\0", "_")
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
    linesep = "\r\n" if b"\r\n" in raw else "\n"
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    out = {h: header_text(msg, h) for h in HEADERS}
    out["addresses"] = {h: [[raw_text(a.display_name), raw_text(a.addr_spec)]
                            for v in msg.get_all(h, []) for a in v.addresses] for h in ADDRESS_HEADERS}
    # The date as written: the default policy would rewrite it.
    written = email.message_from_bytes(raw, policy=email.policy.compat32)
    out["date"] = re.sub(r"\r?\n", "", written.get("date", ""))
    try:
        out["day"] = email.utils.parsedate_to_datetime(out["date"]).date().isoformat()
    except (TypeError, ValueError, IndexError):
        out["day"] = None
    out.update(text="", html="", images=[], attachments=[])
    taken = {"images": set(), "attachments": set()}
    for part in leaves(msg):
        if is_body_text(part):
            out["text" if part.get_content_subtype() == "plain" else "html"] += text_of(part)
            continue
        if part.get_content_maintype() == "image" and not part.is_attachment():
            kind, fallback = "images", "image"
        else:
            kind = "attachments"
            fallback = "attachment.eml" if part.get_content_type() in MESSAGE_TYPES else "attachment"
        body = body_bytes(part, linesep)
        name = unique(plain_name(part.get_filename(), fallback), taken[kind])
        out[kind].append({"name": name, "size": len(body), "sha256": hashlib.sha256(body).hexdigest()})
    return out


print(json.dumps({os.path.basename(p): describe(p) for p in sys.argv[1:]}, ensure_ascii=True))
