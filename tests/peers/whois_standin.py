#!/usr/bin/python3
"""Stand-in whois server (RFC 3912): one query line in, one record out, close.

  /usr/bin/python3 whois_standin.py [--port 43] [--record FILE] [--lifetime S]

Prints its port alone on its first stdout line; exits when its standard input
closes or after --lifetime seconds. Binds loopback only.

The record depends on the first label of the queried name (the last word of
the query line, so client flags before it do not matter):

  twice.*     a registry block and a registrar block, "Domain Name:" in each,
              then ">>> Last update of WHOIS database: ... <<<"
  none.*      no "Domain Name:" line, with the last-update line
  nomarker.*  "Domain Name:" once, no last-update line
  lower.*     both markers in lower case
  silent.*    an empty answer
  stall.*     no answer until the client closes (or --stall-seconds)
  an IPv4 address: a network record (no "Domain Name:"), last-update line
  anything else: "Domain Name:" once, then the last-update line and a notice

Each query is appended to the record file as a JSON line with "conn",
"query" (the line without its CR LF) and "raw" (the bytes, as Latin-1).
"""
import argparse
import json
import re
import socket
import sys
import threading
import time
import zlib

UPDATE = ">>> Last update of WHOIS database: 2026-12-27T18:00:00Z <<<"
NOTICE = ("\nNOTICE: The expiration date displayed in this record is the date the\n"
          "registrar's sponsorship of the domain name registration in the registry is\n"
          "currently set to expire.\n")


def domain_block(name, registrar="Quorvane Test Registrar"):
    return ("   Domain Name: %s\n"
            "   Registry Domain ID: %d_DOMAIN_TEST\n"
            "   Registrar WHOIS Server: whois.registrar.test\n"
            "   Updated Date: 2026-12-01T10:00:00Z\n"
            "   Creation Date: 2001-05-03T04:00:00Z\n"
            "   Registrar: %s\n"
            "   Name Server: NS1.%s\n"
            "   DNSSEC: unsigned\n") % (name.upper(), zlib.crc32(name.encode()) % 100000000, registrar, name.upper())


def record_for(query):
    name = query.split()[-1] if query.split() else ""
    label = name.split(".")[0].lower()
    if re.fullmatch(r"\d{1,3}(\.\d{1,3}){3}", name):
        return ("NetRange:       %s - %s\nCIDR:           %s/32\nNetName:        TEST-NET\n"
                "OrgName:        Quorvane Test Network\nCountry:        TL\n\n%s\n") % (name, name, name, UPDATE)
    if label == "twice":
        return (domain_block(name, "Registry") + "\n" + domain_block(name) +
                "   Registrar Abuse Contact Email: abuse@registrar.test\n" + UPDATE + "\n" + NOTICE)
    if label == "none":
        return "No match for \"%s\".\n%s\n" % (name.upper(), UPDATE)
    if label == "nomarker":
        return domain_block(name) + NOTICE
    if label == "lower":
        return domain_block(name).replace("Domain Name:", "domain name:") + UPDATE.lower() + "\n" + NOTICE
    if label == "silent":
        return ""
    return domain_block(name) + UPDATE + "\n" + NOTICE


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.counter = 0
        self.stopping = threading.Event()

    def write(self, entry):
        with self.lock:
            if self.args.record:
                with open(self.args.record, "a", encoding="ascii") as f:
                    f.write(json.dumps(entry, ensure_ascii=True) + "\n")

    def serve(self, sock):
        with self.lock:
            self.counter += 1
            conn = self.counter
        sock.settimeout(10)
        data = b""
        try:
            while b"\n" not in data and len(data) < 4096:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
            query = data.split(b"\n")[0].rstrip(b"\r").decode("utf-8", "replace")
            self.write({"conn": conn, "query": query, "raw": data.decode("latin-1"), "time": round(time.time(), 3)})
            name = query.split()[-1] if query.split() else ""
            if name.split(".")[0].lower() == "stall":
                sock.settimeout(0.1)
                deadline = time.monotonic() + self.args.stall_seconds
                while not self.stopping.is_set() and time.monotonic() < deadline:
                    try:
                        if not sock.recv(4096):
                            break
                    except socket.timeout:
                        continue
                return
            sock.sendall(record_for(query).encode("utf-8"))
        except OSError:
            pass
        finally:
            sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=43, help="0: a free port")
    parser.add_argument("--record", default=None)
    parser.add_argument("--stall-seconds", type=float, default=60.0)
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    if not args.host.startswith("127."):
        parser.error("--host must be a loopback address")
    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()

    def accept_loop():
        while not server.stopping.is_set():
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=server.serve, args=(sock,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), server.stopping.set()), daemon=True).start()
    server.stopping.wait(args.lifetime)
    server.stopping.set()
    listener.close()
    sys.exit(0)


if __name__ == "__main__":
    main()
