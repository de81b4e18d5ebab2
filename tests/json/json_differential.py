#!/usr/bin/env python3
"""Writes random JSON documents and the element trees expected from them.

Each output line: the document's UTF-8 bytes in hex, a tab, the expected tree
dump, a tab, the expected final line number. The expected tree comes from
python's json module (numbers kept as written), mapped onto elements: every
object member is an element named by its key ("_" for an empty key), every
array item an element named "a", a scalar the trimmed text of its element;
an empty object is an element with an empty name, an empty array one item.
"""
import json
import random
import re
import sys

WS = [" ", "\t", "\n", "\r\n", "  ", "\n\t"]


def ws(rng):
    return "".join(rng.choice(WS) for _ in range(rng.choice([0, 0, 0, 1, 2])))


def rand_char(rng):
    r = rng.random()
    if r < 0.6:
        return chr(rng.randint(0x20, 0x7E))
    if r < 0.75:
        return chr(rng.randint(0xA0, 0x7FF))
    if r < 0.9:
        c = rng.randint(0x800, 0xFFFD)
        return chr(0x4E00 + c % 0x5000) if 0xD800 <= c <= 0xDFFF else chr(c)
    return chr(rng.randint(0x10000, 0x10FFFF))


def encode_string(rng, s):
    out = ['"']
    for ch in s:
        c = ord(ch)
        r = rng.random()
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif c < 0x20:
            out.append(rng.choice(["\\u%04x" % c, "\\u%04X" % c]) if ch not in "\n\t\r" or r < 0.5
                       else {"\n": "\\n", "\t": "\\t", "\r": "\\r"}[ch])
        elif ch == "/" and r < 0.5:
            out.append("\\/")
        elif r < 0.1:
            if c > 0xFFFF:
                v = c - 0x10000
                out.append("\\u%04x\\u%04X" % (0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)))
            else:
                out.append("\\u%04x" % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def rand_string(rng, maxlen=12):
    n = rng.choice([0, 1, 3, 8, maxlen, rng.randint(0, maxlen)])
    s = "".join(rand_char(rng) for _ in range(n))
    if rng.random() < 0.1:
        s = rng.choice([" ", "\t", "\n"]) + s + " "
    if rng.random() < 0.05:
        s += "\b\f\x01"
    return s


def rand_number(rng):
    sign = rng.choice(["", "", "-"])
    intpart = rng.choice(["0", str(rng.randint(1, 9)), str(rng.randint(10, 10**12))])
    frac = rng.choice(["", "", "." + str(rng.randint(0, 99999))])
    exp = rng.choice(["", "", "", "e" + str(rng.randint(0, 30)), "E-" + str(rng.randint(0, 30)),
                      "e+" + str(rng.randint(0, 9))])
    return sign + intpart + frac + exp


def rand_value(rng, depth):
    r = rng.random()
    if depth > 5 or r < 0.45:
        k = rng.random()
        if k < 0.4:
            return encode_string(rng, rand_string(rng))
        if k < 0.8:
            return rand_number(rng)
        return rng.choice(["true", "false", "null"])
    if r < 0.75:
        items = [ws(rng) + rand_value(rng, depth + 1) + ws(rng) for _ in range(rng.randint(0, 5))]
        return "{" + ",".join(ws(rng) + encode_string(rng, rand_string(rng, 6)) + ws(rng) + ":" + it
                              for it in items) + ws(rng) + "}"
    items = [ws(rng) + rand_value(rng, depth + 1) + ws(rng) for _ in range(rng.randint(0, 5))]
    return "[" + ",".join(items) + ws(rng) + "]"


def units_hex(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return "".join("%02x%02x" % (b[i + 1], b[i]) for i in range(0, len(b), 2))


class Pairs(list):
    pass


def model(value):
    """The children and texts that a value gives its element."""
    if isinstance(value, Pairs):
        if not value:
            return [("", [], [])], []
        return [(k if k else "_",) + model(v) for k, v in value], []
    if isinstance(value, list):
        if not value:
            return [("a", [], [])], []
        return [("a",) + model(v) for v in value], []
    if value is True:
        text = "true"
    elif value is False:
        text = "false"
    elif value is None:
        text = "null"
    else:
        text = value
    return [], [text.replace("\0", " ").strip(" \t\n\r")]


def dump(name, children, texts):
    out = ["(", "^" if name is None else units_hex(name)]
    for t in texts:
        out.append("=" + units_hex(t))
    for c in children:
        out.append(dump(*c))
    out.append(")")
    return "".join(out)


def main():
    seed, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    with open(path, "w") as f:
        for _ in range(count):
            doc = ws(rng) + rand_value(rng, 0) + ws(rng)
            if doc.strip()[0] not in "{[":
                doc = "[" + doc + "]"
            value = json.loads(doc, object_pairs_hook=Pairs, parse_int=str, parse_float=str,
                               parse_constant=str)
            children, texts = model(value)
            if len(children) == 1 and not texts:
                tree = dump(*children[0])
            else:
                tree = dump(None, children, texts)
            lines = 1 + len(re.findall(r"\r\n|\n\r|\r|\n", doc))
            data = doc.encode("utf-8", "surrogatepass")
            f.write("%s\t%s\t%d\n" % (data.hex(), tree, lines))


if __name__ == "__main__":
    main()
