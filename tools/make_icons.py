#!/usr/bin/env python3
"""Draws the plug-in's PNG icons and logos (simple geometric designs of our own)."""
import math, os, struct, sys, zlib

def png(path, w, h, pixel):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows.extend(pixel(x, y))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)

def icon(path, color, shape, size=64):
    r, g, b = color
    def pixel(x, y):
        cx, cy = x - size / 2 + 0.5, y - size / 2 + 0.5
        # rounded square background
        m = size / 2 - 2
        dx, dy = max(abs(cx) - (m - 10), 0), max(abs(cy) - (m - 10), 0)
        if math.hypot(dx, dy) > 10:
            return (0, 0, 0, 0)
        if shape(cx / (size / 2), cy / (size / 2)):
            return (255, 255, 255, 255)
        return (r, g, b, 255)
    png(path, size, size, pixel)

ring = lambda x, y: 0.45 < math.hypot(x, y) < 0.6
dot = lambda x, y: math.hypot(x, y) < 0.3
bars = lambda x, y: abs(y) < 0.5 and (int((x + 1) * 5) % 2 == 0) and abs(x) < 0.6
arrow_r = lambda x, y: (abs(y) < 0.12 and -0.6 < x < 0.3) or (0.2 < x < 0.6 and abs(y) < 0.6 - x)
arrow_l = lambda x, y: arrow_r(-x, y)
bubble = lambda x, y: (abs(x) < 0.55 and -0.45 < y < 0.2) or (-0.3 < x < -0.1 and 0.2 <= y < 0.5 - (x + 0.3))
page = lambda x, y: abs(x) < 0.4 and abs(y) < 0.55 and not (abs(x) < 0.3 and abs(y) < 0.45 and int((y + 1) * 8) % 2)
cross = lambda x, y: abs(x) < 0.12 or abs(y) < 0.12 if math.hypot(x, y) < 0.6 else False
globe = lambda x, y: ring(x, y) or (math.hypot(x, y) < 0.6 and (abs(x) < 0.06 or abs(y) < 0.06))
pin = lambda x, y: math.hypot(x, y + 0.2) < 0.35 and not math.hypot(x, y + 0.2) < 0.15 or (abs(x) < 0.5 - (y + 0.2) and 0.1 < y < 0.6 and abs(x) < 0.2)
A = lambda x, y: (abs(abs(x) - (0.6 - (y + 0.6) / 2)) < 0.1 and abs(y) < 0.6) or (abs(y - 0.1) < 0.07 and abs(x) < 0.3)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "EmailSMS")
icons = {
    "SMS_smpp.png": ((46, 125, 50), bubble), "SMS_http.png": ((21, 101, 192), bubble),
    "SMSin.png": ((106, 27, 154), lambda x, y: bubble(x, y) and not dot(x * 2, y * 2 + 0.3)),
    "globe.png": ((0, 121, 107), globe), "translate.png": ((230, 81, 0), A),
    "ip.png": ((69, 90, 100), lambda x, y: ring(x, y) or dot(x, y)),
    "rosette.png": ((173, 20, 87), lambda x, y: 0.2 < math.hypot(x, y) < 0.6 and int(math.atan2(y, x) * 8 / math.pi) % 2 == 0),
    "sendTable.png": ((40, 53, 147), lambda x, y: arrow_r(x, y) or (bars(x, y) and x < -0.2)),
    "receiveTable.png": ((40, 53, 147), lambda x, y: arrow_l(x, y) or (bars(x, y) and x > 0.2)),
    "webserver.png": ((55, 71, 79), lambda x, y: abs(x) < 0.45 and abs(y) < 0.6 and int((y + 1) * 5) % 3 != 0),
    "webreply.png": ((0, 131, 143), arrow_l),
    "geocodefarm.png": ((56, 142, 60), pin), "googlemaps.png": ((198, 40, 40), pin),
    "google-translate.png": ((21, 101, 192), A), "ip2location.png": ((239, 108, 0), globe),
}
for name, (color, shape) in icons.items():
    icon(os.path.join(out, name), color, shape)
# the wide banner of the text-analytics panel
png(os.path.join(out, "rosette-banner.png"), 240, 48,
    lambda x, y: (173, 20, 87, 255) if (x // 12 + y // 12) % 2 else (236, 64, 122, 255))
