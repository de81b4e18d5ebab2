#!/usr/bin/python3
"""Stand-in for the public web services of the enrichment actions.

Runs inside tests/peers/ws_namespace.sh, where the services' host names
resolve to 127.0.0.1: a TLS server on port 443 answers each request by its
Host header and path in the reply shape of the service behind that name, and
a listener on port 80 records whatever arrives there (nothing should).

  /usr/bin/python3 ws_standin.py --record FILE [--control FILE] [options]

Prints the TLS port alone on its first stdout line and "http-port N" on the
second; exits when its standard input closes or after --lifetime seconds.
Certificates default to $QUORVANE_WS_CERTS/server.pem (every service name)
and noname.pem (a certificate without the names).

Every connection and request is appended to the record file as one JSON
line (see tests/peers/README.md). What a request gets is its "play": a name
taken from a marker "play=NAME" anywhere in the percent-decoded request line
or body, else from the first matching line of the control file, else
"normal". Control lines (re-read on every connection, "#" starts a comment):

  PLAY [count=N] [host=NAME] [path=PREFIX] [status=N] [body=FILE] [delay=MS]

count limits how many requests the line serves (default: all); host and path
restrict it to a Host (or TLS server name) and a path prefix; status and body
replace the reply's status and body; delay waits before answering.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zlib

GEOCODE_FARM = "www.geocode.farm"
GOOGLE_MAPS = "maps.googleapis.com"
ROSETTE = "api.rosette.com"
TRANSLATE = "www.googleapis.com"
IP_GEOLOCATION = "api.ip2location.com"

# The private key of the signed geocoding requests, URL-safe Base64 with
# both of its own characters ("-" and "_"), shared with the tests; the
# client id is not checked.
DEFAULT_SIGNING_SECRET = "cXVvcnZhbmUtdGVzdC1zaWduaW5nLWtl----____"

FAULTS = {
    "normal", "short", "status-only", "404", "no-reply", "stall", "truncated",
    "broken-json", "unclosed-json", "cut-unannounced", "wrong-name", "tls-stall",
}
VARIANTS = {
    "zero-results", "no-account", "empty", "no-lang", "lang-lower", "lang-short",
    "lang-blanks", "no-detected", "two-fields", "empty-second",
}
MAX_HEADER = 64 * 1024
MAX_BODY = 4 * 1024 * 1024
REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
           404: "Not Found", 405: "Method Not Allowed", 411: "Length Required", 500: "Internal Server Error"}


def latin1(data):
    return data.decode("latin-1")


class Control:
    """The control file: which play a request gets, with per-line counts."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.text = None
        self.lines = []
        self.used = []

    def _reload(self):
        try:
            with open(self.path, "r", encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = ""
        if text == self.text:
            return
        self.text = text
        self.lines = []
        for raw in text.splitlines():
            raw = raw.split("#", 1)[0].strip()
            if not raw:
                continue
            words = raw.split()
            line = {"play": words[0]}
            for word in words[1:]:
                key, _, value = word.partition("=")
                line[key] = value
            self.lines.append(line)
        self.used = [0] * len(self.lines)

    def take(self, host, path, consume=True):
        """The first line that matches host and path and has requests left."""
        if not self.path:
            return None
        with self.lock:
            self._reload()
            for i, line in enumerate(self.lines):
                if "host" in line and line["host"] != host:
                    continue
                if "path" in line and (path is None or not path.startswith(line["path"])):
                    continue
                if "count" in line and self.used[i] >= int(line["count"]):
                    continue
                if consume:
                    self.used[i] += 1
                return line
        return None


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.counter = 0

    def next_connection(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def write(self, entry):
        entry.setdefault("time", round(time.time(), 3))
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock:
            if self.path:
                with open(self.path, "a", encoding="ascii") as f:
                    f.write(line)


def http_reply(status, body, content_type="application/json; charset=UTF-8", extra_headers=(), length=True):
    """The head and the body; without length, the body's end is the connection's."""
    head = "HTTP/1.0 %d %s\r\n" % (status, REASONS.get(status, "Status"))
    head += "Content-Type: %s\r\n" % content_type
    for name, value in extra_headers:
        head += "%s: %s\r\n" % (name, value)
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    head += "Connection: close\r\n\r\n"
    return head.encode("latin-1"), body


def json_body(value):
    return json.dumps(value, ensure_ascii=False, indent=1).encode("utf-8")


def crc(text):
    return zlib.crc32(text.encode("utf-8"))


def coordinate(text, span):
    """A made-up but stable coordinate for a text, 6 decimals."""
    return round(-span + (crc(text) % (2 * span * 1000000)) / 1000000.0, 6)


class Services:
    """The normal reply of each service; each returns (status, headers, body)."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.geocode_farm_used = 0

    def answer(self, req, play):
        host = req["host"]
        if host == GEOCODE_FARM:
            return self.geocode_farm(req, play)
        if host == GOOGLE_MAPS:
            return self.google_maps(req, play)
        if host == ROSETTE:
            return self.rosette(req, play)
        if host == TRANSLATE:
            return self.translate(req, play)
        if host == IP_GEOLOCATION:
            return self.ip_geolocation(req, play)
        if self.args.download_host and host == self.args.download_host:
            return self.download(req)
        return 404, [], json_body({"error": "unknown host %s" % host})

    # Geocode Farm, version 3: the reply object has one member that wraps
    # STATUS, ACCOUNT and RESULTS.
    def geocode_farm(self, req, play):
        params = req["params"]
        forward = req["path"] == "/v3/json/forward/"
        if not forward and req["path"] != "/v3/json/reverse/":
            return 404, [], b"Not Found"
        with self.lock:
            self.geocode_farm_used += 1
            used = self.geocode_farm_used
        if forward:
            provided = params.get("addr", "")
            lat, lon = coordinate(provided, 90), coordinate(provided[::-1], 180)
            address = provided
        else:
            provided = "%s,%s" % (params.get("lat", ""), params.get("lon", ""))
            lat, lon = params.get("lat", ""), params.get("lon", "")
            address = "Street at %s" % provided
        key = params.get("key")
        inner = {
            "LEGAL_COPYRIGHT": {"copyright_notice": "Test data, no rights", "privacy_notice": "none"},
            "STATUS": {
                "access": "KEY_VALID, ACCESS_GRANTED" if key else "FREE_USER, ACCESS_GRANTED",
                "status": "SUCCESS",
                "address_provided": provided,
                "result_count": 1,
            },
            "ACCOUNT": {
                "ip_address": req["peer"],
                "distribution_license": "NONE, UNLIMITED",
                "usage_limit": 250,
                "used_today": used,
                "used_total": used,
                "first_used": "26 Dec 2026",
            },
            "RESULTS": [{
                "result_number": 1,
                "formatted_address": address,
                "accuracy": "EXACT_MATCH" if forward else "NEAREST_ADDRESS",
                "ADDRESS_COMPONENTS": {"country": "Testland"},
                "COORDINATES": {"latitude": str(lat), "longitude": str(lon)},
            }],
            "STATISTICS": {"https_ssl": "ENABLED, SECURE"},
        }
        if play == "zero-results" or not provided.strip(","):
            inner["STATUS"].update(status="FAILED, NO_RESULTS", result_count=0)
            del inner["RESULTS"]
        if play == "no-account":
            del inner["ACCOUNT"]
        return 200, [], json_body({"geocoding_results": inner})

    # Google Maps Geocoding API: a key, or a client id with a signature of
    # the path and query (HMAC-SHA1 under the URL-safe Base64 private key,
    # sent URL-safe Base64) that must be last.
    def google_maps(self, req, play):
        params = req["params"]
        if req["path"] != "/maps/api/geocode/json":
            return 404, [], b"Not Found"
        if "client" in params:
            target = req["target"]
            mark = target.rfind("&signature=")
            signature = target[mark + len("&signature="):] if mark >= 0 else ""
            signed = target[:mark] if mark >= 0 else target
            key = base64.urlsafe_b64decode(self.args.signing_secret.encode())
            expected = base64.urlsafe_b64encode(
                hmac.new(key, signed.encode("latin-1"), hashlib.sha1).digest()).decode()
            if not hmac.compare_digest(signature.encode(), expected.encode()):
                return 403, [], b"Unable to authenticate the request. The signature is not valid for this request.\n"
        elif not params.get("key"):
            return 200, [], json_body({"error_message": "You must use an API key to authenticate each request.",
                                       "results": [], "status": "REQUEST_DENIED"})
        if "address" in params:
            address = params["address"]
            lat, lng = coordinate(address, 90), coordinate(address[::-1], 180)
            kind = "ROOFTOP"
        elif "latlng" in params:
            latlng = params["latlng"]
            parts = latlng.split(",")
            try:
                lat, lng = float(parts[0]), float(parts[1])
            except (ValueError, IndexError):
                return 200, [], json_body({"error_message": "Invalid request. Invalid 'latlng' parameter.",
                                           "results": [], "status": "INVALID_REQUEST"})
            address = "Street at %s" % latlng
            kind = "RANGE_INTERPOLATED"
        else:
            return 200, [], json_body({"error_message": "Invalid request. Missing the 'address' parameter.",
                                       "results": [], "status": "INVALID_REQUEST"})
        if play == "zero-results" or not address.strip():
            return 200, [], json_body({"results": [], "status": "ZERO_RESULTS"})
        result = {
            "address_components": [{"long_name": "Testland", "short_name": "TL", "types": ["country"]}],
            "formatted_address": address,
            "geometry": {
                "location": {"lat": lat, "lng": lng},
                "location_type": kind,
                "viewport": {"northeast": {"lat": lat + 0.001, "lng": lng + 0.001},
                             "southwest": {"lat": lat - 0.001, "lng": lng - 0.001}},
            },
            "place_id": "test-%08x" % crc(address),
            "types": ["street_address"],
        }
        return 200, [], json_body({"results": [result], "status": "OK"})

    # Rosette: POST of a strict JSON object {"language"?, "content"}; the
    # processed language comes as a header, the results in the body.
    def rosette(self, req, play):
        jobs = {"/rest/v1/sentiment": "sentiment", "/rest/v1/morphology/parts-of-speech": "pos",
                "/rest/v1/entities": "entities", "/rest/v1/categories": "categories"}
        job = jobs.get(req["path"])
        if job is None:
            return 404, [], json_body({"code": "notFound", "message": "no such endpoint"})
        if req["method"] != "POST":
            return 405, [], json_body({"code": "methodNotAllowed", "message": "POST only"})
        try:
            if req["content_length"] is None:
                return 411, [], json_body({"code": "lengthRequired", "message": "no Content-Length"})
            document = json.loads(req["body"].decode("utf-8"), strict=True, parse_constant=reject_constant)
            if not isinstance(document, dict) or not isinstance(document.get("content"), str):
                raise ValueError("the body is not an object with a text member content")
            if "language" in document and not isinstance(document["language"], str):
                raise ValueError("language is not a text")
        except (UnicodeDecodeError, ValueError) as e:
            req["json_error"] = str(e)
            return 400, [], json_body({"code": "badRequest", "message": "malformed JSON: %s" % e})
        req["document"] = document
        text = document["content"]
        language = document.get("language", "eng")
        headers = []
        if play == "lang-lower":
            headers.append(("x-rosetteapi-processedlanguage", language))
        elif play == "lang-short":
            headers.append(("X-RosetteAPI-ProcessedLanguage", language[:2]))
        elif play == "lang-blanks":
            headers.append(("X-RosetteAPI-ProcessedLanguage", "   " + language))
        elif play != "no-lang":
            headers.append(("X-RosetteAPI-ProcessedLanguage", language))
        headers.append(("X-RosetteAPI-Concurrency", "1"))
        empty = play == "empty"
        mentions = [] if empty else list(dict.fromkeys(re.findall(r"\b[A-Z]\w*", text)))
        entities = [{"type": "ORGANIZATION", "mention": m, "normalized": m,
                     "count": len(re.findall(re.escape(m), text, re.IGNORECASE)), "entityId": "T%d" % i}
                    for i, m in enumerate(mentions)]
        if job == "sentiment":
            for i, entity in enumerate(entities):
                entity["sentiment"] = {"label": "pos" if i % 2 == 0 else "neg", "confidence": 0.6123}
            body = {"document": {"label": "pos", "confidence": 0.7312}, "entities": entities}
        elif job == "entities":
            body = {"entities": entities}
        elif job == "categories":
            body = {"categories": [] if empty else [{"label": "TECHNOLOGY_AND_COMPUTING", "confidence": 0.7312},
                                                    {"label": "SCIENCE", "confidence": 0.1}]}
        else:
            tokens = [] if empty else re.findall(r"\w+|[^\w\s]", text)
            body = {"posTags": [self.pos_tag(t) for t in tokens], "tokens": tokens}
        return 200, headers, json_body(body)

    @staticmethod
    def pos_tag(token):
        if token.lower() in ("the", "a", "an"):
            return "DET"
        if token.lower() in ("and", "or", "but"):
            return "CONJ"
        if not re.match(r"\w", token):
            return "PUNCT"
        if token.isdigit():
            return "NUM"
        return "PROPN" if token[0].isupper() else "NOUN"

    # Google Translate, version 2.
    def translate(self, req, play):
        params = req["params"]
        if req["path"] != "/language/translate/v2":
            return 404, [], b"Not Found"
        if not params.get("key"):
            return 400, [], json_body({"error": {"code": 400, "message": "API key not valid. Please pass a valid API key.",
                                                 "errors": [{"reason": "badRequest"}]}})
        if "q" not in params or not params.get("target"):
            return 400, [], json_body({"error": {"code": 400, "message": "Required Text",
                                                 "errors": [{"reason": "required"}]}})
        translation = {"translatedText": "[%s] %s" % (params["target"], params["q"])}
        if "source" not in params and play != "no-detected":
            translation["detectedSourceLanguage"] = "fr"
        translations = [] if play == "empty" else [translation]
        return 200, [], json_body({"data": {"translations": translations}})

    # IP geolocation: GET /?ip=&key=&package=, a plain-text body of the
    # package's fields joined by ";", or an error text, always status 200.
    def ip_geolocation(self, req, play):
        params = req["params"]
        text = "text/plain; charset=UTF-8"
        if req["path"] != "/":
            return 404, [], b"Not Found"
        key = params.get("key", "")
        if not key or (self.args.ip_key and key != self.args.ip_key):
            return 200, [("Content-Type", text)], b"INVALID ACCOUNT"
        ip = params.get("ip", "")
        if not re.fullmatch(r"(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})", ip) or \
                any(int(g) > 255 for g in ip.split(".")):
            return 200, [("Content-Type", text)], b"INVALID IP ADDRESS"
        counts = {"WS1": 1, "WS5": 6, "WS9": 7, "WS10": 9}
        package = params.get("package", "WS1")
        if package not in counts:
            return 200, [("Content-Type", text)], b"INVALID PACKAGE"
        a, b, c, d = (int(g) for g in ip.split("."))
        fields = ["T%s" % chr(ord("A") + a % 26), "Testland %d" % a, "Region %d" % b, "City %d" % c,
                  "%.6f" % coordinate(ip, 90), "%.6f" % coordinate(ip[::-1], 180), "%03d%02d" % (a, d % 100),
                  "Test ISP %d" % b, "host-%d.test" % d][:counts[package]]
        if play == "two-fields":
            fields = fields[:2]
        elif play == "empty-second" and len(fields) > 1:
            fields[1] = ""
        return 200, [("Content-Type", text)], ";".join(fields).encode("utf-8")

    def download(self, req):
        if req["path"] != "/ThirdParty/whois.exe":
            return 404, [("Content-Type", "text/plain")], b"Not Found"
        if self.args.whois_file:
            with open(self.args.whois_file, "rb") as f:
                data = f.read()
        else:
            data = b'#!/bin/sh\nexec /usr/bin/whois "$@"\n'
        return 200, [("Content-Type", "application/octet-stream")], data


def reject_constant(name):
    raise ValueError("%s is no JSON value" % name)


def percent_decoded(text):
    return urllib.parse.unquote(text, encoding="utf-8", errors="replace")


def find_marker(request_line, body):
    text = percent_decoded(request_line) + "\n" + body.decode("utf-8", "replace")
    found = re.search(r"play=([A-Za-z0-9_-]+)", text)
    return found.group(1) if found else None


class StandIn:
    def __init__(self, args):
        self.args = args
        self.recorder = Recorder(args.record)
        self.control = Control(args.control)
        self.services = Services(args)
        self.stopping = threading.Event()
        self.server_names = {}
        self.names_lock = threading.Lock()
        self.context = self.make_context(args.cert, args.key)
        self.noname_context = self.make_context(args.noname_cert, args.noname_key) if args.noname_cert else None
        self.context.sni_callback = self.on_server_name

    @staticmethod
    def make_context(cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        return context

    def on_server_name(self, sock, name, context):
        with self.names_lock:
            self.server_names[id(sock)] = name
        line = self.control.take(name, None, consume=False)
        if line and line["play"] == "wrong-name" and self.noname_context:
            self.control.take(name, None)
            sock.context = self.noname_context
        elif line and line["play"] == "tls-stall":
            self.control.take(name, None)
            self.recorder.write({"port": self.args.port,
                                 "event": "tls-stall", "sni": name})
            deadline = time.monotonic() + self.args.stall_seconds
            while not self.stopping.is_set() and time.monotonic() < deadline:
                time.sleep(0.05)
            return ssl.ALERT_DESCRIPTION_HANDSHAKE_FAILURE
        return None

    def serve_tls(self, raw, peer):
        conn = self.recorder.next_connection()
        entry = {"conn": conn, "port": self.args.port, "peer": peer[0]}
        raw.settimeout(self.args.read_seconds)
        try:
            sock = self.context.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
        except (OSError, ValueError) as e:
            entry.update(event="tls-error", error=str(e))
            self.recorder.write(entry)
            raw.close()
            return
        try:
            try:
                sock.do_handshake()
            except (OSError, ssl.SSLError) as e:
                entry.update(event="tls-error", error=str(e), sni=self.take_server_name(sock))
                self.recorder.write(entry)
                return
            entry["sni"] = self.take_server_name(sock)
            self.serve_request(sock, entry)
        finally:
            self.take_server_name(sock)
            try:
                sock.close()
            except OSError:
                pass

    def take_server_name(self, sock):
        with self.names_lock:
            return self.server_names.pop(id(sock), None)

    def read_request(self, sock):
        data = b""
        while b"\r\n\r\n" not in data:
            if len(data) > MAX_HEADER:
                return data, None, "header too long"
            chunk = sock.recv(65536)
            if not chunk:
                return data, None, "closed before the end of the header"
            data += chunk
        end = data.index(b"\r\n\r\n") + 4
        head, body = data[:end], data[end:]
        length = None
        found = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.IGNORECASE)
        if found:
            length = int(found.group(1))
            if length > MAX_BODY:
                return data, None, "body too long"
        while length is not None and len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                return head + body, None, "closed before the end of the body"
            body += chunk
        return head + body, (head, body, length), None

    def serve_request(self, sock, entry):
        try:
            raw, parts, problem = self.read_request(sock)
        except (OSError, ssl.SSLError) as e:
            raw, parts, problem = b"", None, str(e)
        entry["raw"] = latin1(raw)
        if parts is None:
            entry.update(event="incomplete", error=problem)
            self.recorder.write(entry)
            return
        head, body, length = parts
        if length is not None and len(body) > length:
            # Bytes past the declared length: kept apart, so that a wrong
            # Content-Length shows in the record and in the body read.
            entry["extra"] = latin1(body[length:])
            body = body[:length]
        lines = head.decode("latin-1").split("\r\n")
        request_line = lines[0]
        words = request_line.split(" ")
        method = words[0]
        target = words[1] if len(words) > 1 else ""
        headers = {}
        for line in lines[1:]:
            name, sep, value = line.partition(":")
            if sep:
                headers.setdefault(name.strip().lower(), value.strip())
        host = headers.get("host", entry.get("sni") or "").split(":")[0].lower()
        path, _, query = target.partition("?")
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True, encoding="utf-8", errors="replace"))
        req = {"method": method, "target": target, "path": path, "host": host, "params": params,
               "body": body, "content_length": length, "peer": entry["peer"]}
        entry.update(event="request", method=method, target=target, path=path, host=host,
                     version=words[2] if len(words) > 2 else "", params=params, body=latin1(body))

        marker = find_marker(request_line, body)
        line = None if marker else self.control.take(host, path)
        play = marker or (line["play"] if line else "normal")
        if play not in FAULTS and play not in VARIANTS:
            play = "normal"
        entry["play"] = play
        if line and "delay" in line:
            self.stopping.wait(int(line["delay"]) / 1000.0)

        status, extra, reply_body = self.services.answer(req, play)
        if "json_error" in req:
            entry["json_error"] = req["json_error"]
        if line and "status" in line:
            status = int(line["status"])
        if line and "body" in line:
            with open(line["body"], "rb") as f:
                reply_body = f.read()
        content_type = "application/json; charset=UTF-8"
        others = []
        for name, value in extra:
            if name == "Content-Type":
                content_type = value
            else:
                others.append((name, value))
        head_bytes, reply_body = http_reply(status, reply_body, content_type, others)

        if play == "short":
            reply = b"HTTP/1.0 "
        elif play == "status-only":
            reply = b"HTTP/1.0 200 OK\r\n\r\n"
        elif play == "404":
            reply = b"".join(http_reply(404, b"Not Found\n", "text/plain"))
            status = 404
        elif play == "truncated":
            reply = head_bytes + reply_body[:len(reply_body) // 2]
        elif play == "broken-json":
            reply = b"".join(http_reply(status, b'{"broken" ]', content_type, others))
        elif play == "unclosed-json":
            trimmed = reply_body.rstrip()
            reply = b"".join(http_reply(status, trimmed[:-1] if trimmed[-1:] in (b"}", b"]") else trimmed,
                                        content_type, others))
        elif play == "cut-unannounced":
            # No Content-Length, and the connection closes three bytes into
            # the first text value.
            value = re.search(rb'":\s*"', reply_body)
            cut = value.end() + 3 if value else len(reply_body) // 2
            head, _ = http_reply(status, reply_body, content_type, others, length=False)
            reply = head + reply_body[:cut]
        elif play in ("no-reply", "stall"):
            reply = b""
        else:
            reply = head_bytes + reply_body
        entry["status"] = status if reply else None
        entry["reply"] = latin1(reply)
        self.recorder.write(entry)

        if play == "stall":
            self.stall(sock)
            return
        try:
            sock.sendall(reply)
        except OSError:
            pass

    def stall(self, sock):
        deadline = time.monotonic() + self.args.stall_seconds
        sock.settimeout(0.1)
        while not self.stopping.is_set() and time.monotonic() < deadline:
            try:
                if not sock.recv(4096):
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except OSError:
                return

    def serve_plain(self, sock, peer, port):
        conn = self.recorder.next_connection()
        data = b""
        sock.settimeout(0.2)
        deadline = time.monotonic() + 2.0
        try:
            while time.monotonic() < deadline and len(data) < MAX_HEADER:
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    if b"\r\n\r\n" in data:
                        break
                    continue
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        finally:
            sock.close()
        self.recorder.write({"conn": conn, "port": port, "peer": peer[0], "event": "plain", "raw": latin1(data)})

    def accept_loop(self, listener, handler, *extra):
        while not self.stopping.is_set():
            try:
                sock, peer = listener.accept()
            except OSError:
                if self.stopping.is_set():
                    return
                continue
            threading.Thread(target=handler, args=(sock, peer) + extra, daemon=True).start()


def listen(host, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(128)
    return sock


def main():
    certs = os.environ.get("QUORVANE_WS_CERTS", "")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to bind (loopback only)")
    parser.add_argument("--port", type=int, default=443, help="TLS port (0: a free one)")
    parser.add_argument("--http-port", type=int, default=80, help="recorder port (0: a free one; -1: none)")
    parser.add_argument("--cert", default=os.path.join(certs, "server.pem") if certs else None)
    parser.add_argument("--key", default=os.path.join(certs, "server.key") if certs else None)
    parser.add_argument("--noname-cert", default=os.path.join(certs, "noname.pem") if certs else None)
    parser.add_argument("--noname-key", default=os.path.join(certs, "noname.key") if certs else None)
    parser.add_argument("--record", default=None, help="JSON-lines file of connections and requests")
    parser.add_argument("--control", default=None, help="control file (see the help text above)")
    parser.add_argument("--signing-secret", default=DEFAULT_SIGNING_SECRET,
                        help="URL-safe Base64 private key of the signed geocoding requests")
    parser.add_argument("--ip-key", default=None, help="the only IP geolocation key accepted (default: any non-empty)")
    parser.add_argument("--download-host", default=os.environ.get("QUORVANE_WS_DOWNLOAD_HOST"),
                        help="host name of the whois tool download")
    parser.add_argument("--whois-file", default=None, help="file served as /ThirdParty/whois.exe")
    parser.add_argument("--stall-seconds", type=float, default=60.0)
    parser.add_argument("--read-seconds", type=float, default=10.0, help="limit of each wait for request bytes")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    if not args.host.startswith("127."):
        parser.error("--host must be a loopback address")
    if not args.cert or not args.key:
        parser.error("no certificate: pass --cert and --key or set QUORVANE_WS_CERTS")
    if args.noname_cert and not os.path.exists(args.noname_cert):
        args.noname_cert = None

    stand_in = StandIn(args)
    tls = listen(args.host, args.port)
    args.port = tls.getsockname()[1]
    plain = None
    if args.http_port >= 0:
        plain = listen(args.host, args.http_port)
        args.http_port = plain.getsockname()[1]
    threading.Thread(target=stand_in.accept_loop, args=(tls, stand_in.serve_tls), daemon=True).start()
    if plain:
        threading.Thread(target=stand_in.accept_loop, args=(plain, stand_in.serve_plain, args.http_port),
                         daemon=True).start()
    sys.stdout.write("%d\nhttp-port %d\n" % (args.port, args.http_port))
    sys.stdout.flush()

    threading.Thread(target=lambda: (sys.stdin.buffer.read(), stand_in.stopping.set()), daemon=True).start()
    stand_in.stopping.wait(args.lifetime)
    stand_in.stopping.set()
    for sock in (tls, plain):
        if sock:
            sock.close()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
