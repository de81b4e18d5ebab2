#!/usr/bin/python3
"""Table-stream frame peer for the tests, on 127.0.0.1 only.

Binds port 0, prints the port on its first stdout line, serves each
connection in a thread, and exits when its stdin closes or after --lifetime
seconds. Run it with Debian's /usr/bin/python3 (python3-snappy).

Modes:
  record   Plays the receiver: greets each connection (or not), then reads and
           decodes the sender's frames and appends one JSON line per
           connection to --record when the connection ends:
             {"conn": i, "frames": [...], "closed": bool, "error": text,
              "extra": hex of bytes after the end marker}
           A frame is {"kind": "meta", "mode", "size", "n", "b", "k",
           "sorts": [[column, descending]], "types": [[type, size]],
           "names": [...]}, {"kind": "data", "size", "length" (bytes after
           decompression), "rows": [[cell, ...], ...]} or {"kind": "end",
           "value"}. Rows hold their cells in stream order: integers, doubles
           as the hex of their 8 bytes, texts, null for a missing cell (or the
           missing number values). Greeting options: --greeting HEX (default
           ffffffff), --split-greeting (two pieces, 100 ms apart), --silent
           (accept, send nothing, read nothing), --stall (greet, then read
           nothing; with --rcvbuf the sender's writes block soon). After the
           meta-data frame, --close-after-meta closes at once (a receiver
           that refuses the sender); after the end marker, --hold-after-end
           keeps the connection open without closing it; --read-pause S
           sleeps S seconds after each data frame (a slow reader).
  stream   Plays a sender for a receiver under test: reads the 4 greeting
           bytes of each connection, then sends the stream described in
           --stream FILE (JSON list of items) and closes, or holds the
           connection open with --hold. Items:
             {"meta": {"mode": 1, "b": 4096, "sorts": [[c, d]],
                       "columns": [["name", 75], ["x", 70], ["t", 0]],
                       "size": S (override)}}
             {"rows": [[cell, ...], ...], "size": S (override)}  cells in stream order,
                       null for a missing cell; packed with the last meta's columns
             {"int32": v}   {"hex": "..."}   {"pause_ms": n}
           Meta-type records are int32 type, int32 size; sort records int32
           column, int32 descending.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

import snappy

MISSING_INT = -2147483648
MISSING_DOUBLE = struct.pack("<Q", 0x7FF800000000A55A)
RECORD_LOCK = threading.Lock()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def cell_header(length):
    out = bytearray()
    while length >= 127:
        out.append(length & 0x7F)
        length >>= 7
    out.append(0x80 + length)
    return bytes(out)


def text_cell(text):
    if text is None:
        return b"\x80"
    units = text.encode("utf-16-le")
    return cell_header(len(units) // 2 + 1) + units


def read_count(buf, pos):
    value = 0
    for i in range(4):
        b = buf[pos + i]
        if b >= 0x80 or i == 3:
            return value | ((b & 0x7F) << (7 * i)), i + 1
        value |= b << (7 * i)
    raise ValueError("bad count")


def decode_text(buf, pos):
    count, header = read_count(buf, pos)
    if count == 0:
        return None, pos + 1
    end = pos + header + 2 * (count - 1)
    if end > len(buf):
        raise ValueError("text cell past the block")
    return buf[pos + header:end].decode("utf-16-le", "surrogatepass"), end


def groups(types):
    n4 = sum(1 for t in types if t == 75)
    n8 = sum(1 for t in types if t == 70)
    return n4, n8, len(types) - n4 - n8


def decode_rows(block, types):
    n4, n8, nv = groups([t for t, _ in types])
    rows, pos = [], 0
    while pos < len(block):
        cells = [None] * len(types)
        for p in range(n4 - 1, -1, -1):
            v = struct.unpack_from("<i", block, pos)[0]
            cells[p] = None if v == MISSING_INT else v
            pos += 4
        for p in range(n4 + n8 - 1, n4 - 1, -1):
            raw = block[pos:pos + 8]
            cells[p] = None if raw == MISSING_DOUBLE else raw.hex()
            pos += 8
        for p in range(len(types) - 1, n4 + n8 - 1, -1):
            cells[p], pos = decode_text(block, pos)
        if pos > len(block):
            raise ValueError("row past the block")
        rows.append(cells)
    return rows


def decode_meta(payload):
    n, b, k = struct.unpack_from("<iii", payload, 0)
    pos = 12
    sorts = [list(struct.unpack_from("<ii", payload, pos + 8 * i)) for i in range(k)]
    pos += 8 * k
    types = [list(struct.unpack_from("<ii", payload, pos + 8 * i)) for i in range(n)]
    pos += 8 * n
    names = []
    for _ in range(n):
        count, header = read_count(payload, pos)
        if count == 0:
            names.append(None)
            pos += 1
            continue
        end = pos + header + 2 * (count - 1)
        names.append(payload[pos + header:end].decode("utf-16-le", "surrogatepass"))
        if payload[end:end + 2] != b"\x00\x00":
            raise ValueError("name %d lacks its 2-byte zero" % len(names))
        pos = end + 2
    if pos != len(payload):
        raise ValueError("meta-data payload has %d bytes after its names" % (len(payload) - pos))
    return {"n": n, "b": b, "k": k, "sorts": sorts, "types": types, "names": names}


def record_connection(conn, index, args):
    entry = {"conn": index, "frames": [], "closed": False}
    try:
        if args.silent:
            while conn.recv(65536):
                pass
            return
        greeting = bytes.fromhex(args.greeting)
        if args.split_greeting:
            conn.sendall(greeting[:2])
            time.sleep(0.1)
            conn.sendall(greeting[2:])
        else:
            conn.sendall(greeting)
        if args.stall:
            while True:
                time.sleep(1)
        head = recv_exact(conn, 5)
        mode, size = head[0], struct.unpack_from("<i", head, 1)[0]
        body = recv_exact(conn, size)
        payload = snappy.decompress(body) if mode == 0 else body
        meta = decode_meta(payload)
        entry["frames"].append(dict(kind="meta", mode=mode, size=size, **meta))
        if args.close_after_meta:
            return
        while True:
            size = struct.unpack("<i", recv_exact(conn, 4))[0]
            if size < 0:
                entry["frames"].append({"kind": "end", "value": size})
                if args.hold_after_end:
                    time.sleep(args.lifetime)
                break
            body = recv_exact(conn, size)
            block = snappy.decompress(body) if mode == 0 else body
            entry["frames"].append({"kind": "data", "size": size, "length": len(block),
                                    "rows": decode_rows(block, meta["types"])})
            if args.read_pause:
                time.sleep(args.read_pause)
        rest = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        entry["closed"] = True
        if rest:
            entry["extra"] = rest.hex()
    except Exception as e:  # the record says what went wrong; the test decides
        entry["error"] = str(e)
    finally:
        conn.close()
        if args.record:
            with RECORD_LOCK, open(args.record, "a") as f:
                f.write(json.dumps(entry) + "\n")


def build_stream(items):
    out, columns, mode = [], [], 1
    for item in items:
        if "meta" in item:
            m = item["meta"]
            mode, columns = m.get("mode", 1), m["columns"]
            payload = struct.pack("<iii", len(columns), m.get("b", 4096), len(m.get("sorts", [])))
            for c, d in m.get("sorts", []):
                payload += struct.pack("<ii", c, d)
            for _, t in columns:
                payload += struct.pack("<ii", t, 4 if t == 75 else 8 if t == 70 else 0)
            for name, _ in columns:
                payload += text_cell(name) + b"\x00\x00"
            body = snappy.compress(payload) if mode == 0 else payload
            out.append(bytes([mode]) + struct.pack("<i", m.get("size", len(body))) + body)
        elif "rows" in item:
            types = [t for _, t in columns]
            n4, n8, _ = groups(types)
            block = b""
            for row in item["rows"]:
                for p in range(n4 - 1, -1, -1):
                    block += struct.pack("<i", MISSING_INT if row[p] is None else row[p])
                for p in range(n4 + n8 - 1, n4 - 1, -1):
                    block += MISSING_DOUBLE if row[p] is None else struct.pack("<d", row[p])
                for p in range(len(types) - 1, n4 + n8 - 1, -1):
                    block += text_cell(row[p])
            body = snappy.compress(block) if mode == 0 else block
            out.append(struct.pack("<i", item.get("size", len(body))) + body)
        elif "int32" in item:
            out.append(struct.pack("<i", item["int32"]))
        elif "hex" in item:
            out.append(bytes.fromhex(item["hex"]))
        elif "pause_ms" in item:
            out.append(item["pause_ms"])
    return out


def stream_connection(conn, index, args, pieces):
    try:
        recv_exact(conn, 4)
        for piece in pieces:
            if isinstance(piece, int):
                time.sleep(piece / 1000.0)
            else:
                conn.sendall(piece)
        if args.hold:
            while conn.recv(65536):
                pass
    except Exception:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["record", "stream"])
    parser.add_argument("--record")
    parser.add_argument("--greeting", default="ffffffff")
    parser.add_argument("--split-greeting", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--rcvbuf", type=int, default=0)
    parser.add_argument("--close-after-meta", action="store_true")
    parser.add_argument("--hold-after-end", action="store_true")
    parser.add_argument("--read-pause", type=float, default=0)
    parser.add_argument("--stream")
    parser.add_argument("--hold", action="store_true")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()

    pieces = []
    if args.mode == "stream":
        with open(args.stream) as f:
            pieces = build_stream(json.load(f))

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.rcvbuf:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)

    def serve():
        index = 0
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            if args.mode == "record":
                target, extra = record_connection, (args,)
            else:
                target, extra = stream_connection, (args, pieces)
            threading.Thread(target=target, args=(conn, index) + extra, daemon=True).start()
            index += 1

    threading.Thread(target=serve, daemon=True).start()
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    time.sleep(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
