#!/usr/bin/python3
"""A Kannel SMS gateway on loopback, for the HTTP SMS tests.

    /usr/bin/python3 kannel_peer.py [--lifetime SECONDS] [--user NAME] [--dir DIR]

Starts, in a folder (--dir, kept; else a temporary one, removed at the end)
and on free 127.0.0.1 ports:
  - smpp_peer.js (the SMSC), recording every PDU it receives;
  - Debian's bearerbox, bound to it as an SMPP transceiver;
  - Debian's smsbox, with its sendsms interface and one sendsms user whose
    password is made up for this run.
Both boxes are run directly, with a generated configuration, not through the
init scripts. Once a probe message sent through the sendsms interface has
been accepted (HTTP 202) and its submit_sm has reached the SMSC, it prints
one JSON object alone on its first stdout line:

    {"port": <sendsms port>, "user": "...", "password": "...",
     "record": "<smpp_peer.js record file>", "probe": "<probe's recipient>",
     "smppPort": <SMSC port>, "pids": [<bearerbox>, <smsbox>, <smpp_peer.js>]}

The record file holds one JSON line per PDU (see smpp_peer.js): the bind,
the probe's submit_sm (to the "probe" number), then what the tests send; with
--dir it stays readable after the peer has ended, with the unbind in it.
It exits when its standard input closes, after --lifetime seconds (default
120), or on SIGTERM/SIGINT; it then stops smsbox, bearerbox and the SMSC, in
that order, and removes a temporary folder. The children die with it even
when it is killed. When the gateway does not come up it writes the tails of
the logs to stderr and exits with 1 before printing anything.
"""
import argparse
import ctypes
import http.client
import json
import os
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

BEARERBOX = "/usr/sbin/bearerbox"
SMSBOX = "/usr/sbin/smsbox"
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE_RECIPIENT = "0000000"
START_TIMEOUT_S = 40
BIND_TIMEOUT_S = 12
BOX_ATTEMPTS = 3

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    # Runs in the child between fork and exec: a peer that is killed outright
    # takes the boxes and the SMSC with it.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class BoxExited(RuntimeError):
    pass


def free_port():
    # The port is free when this returns; the boxes bind it a moment later.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def quote(value):
    # Kannel's configuration reads double-quoted strings with backslash escapes.
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def configuration(folder, ports, user, password, admin_password):
    return f"""group = core
admin-port = {ports['admin']}
admin-interface = "127.0.0.1"
admin-password = {quote(admin_password)}
admin-deny-ip = "*.*.*.*"
admin-allow-ip = "127.0.0.1"
smsbox-port = {ports['box']}
smsbox-interface = "127.0.0.1"
box-deny-ip = "*.*.*.*"
box-allow-ip = "127.0.0.1"
log-file = {quote(os.path.join(folder, 'bearerbox.log'))}
log-level = 0
access-log = {quote(os.path.join(folder, 'bearerbox-access.log'))}

group = smsc
smsc = smpp
smsc-id = smpp-peer
host = "127.0.0.1"
port = {ports['smpp']}
transceiver-mode = true
smsc-username = "gateway"
smsc-password = "gateway"
system-type = "VMA"
reconnect-delay = 1

group = smsbox
bearerbox-host = "127.0.0.1"
bearerbox-port = {ports['box']}
sendsms-port = {ports['sendsms']}
sendsms-interface = "127.0.0.1"
log-file = {quote(os.path.join(folder, 'smsbox.log'))}
log-level = 0
access-log = {quote(os.path.join(folder, 'smsbox-access.log'))}

group = sendsms-user
username = {quote(user)}
password = {quote(password)}
user-deny-ip = "*.*.*.*"
user-allow-ip = "127.0.0.1"
"""


class Gateway:
    def __init__(self, lifetime, user, folder):
        self.lifetime = lifetime
        self.user = user
        self.password = secrets.token_hex(8)
        self.admin_password = secrets.token_hex(8)
        self.own_folder = not folder
        self.folder = folder or tempfile.mkdtemp(prefix="kannel_peer.")
        self.record = os.path.join(self.folder, "record.jsonl")
        self.smsc = self.bearerbox = self.smsbox = None
        self.ports = {}

    def spawn(self, argv, name, stdin=subprocess.DEVNULL, stdout=None):
        # The boxes' console output goes to files: this process's stdout is
        # the test's channel.
        out = open(os.path.join(self.folder, name + ".out"), "wb")
        try:
            return subprocess.Popen(argv, stdin=stdin, stdout=stdout or out, stderr=out, cwd=self.folder,
                                    preexec_fn=die_with_parent)
        finally:
            out.close()

    def start(self):
        node = shutil.which("node")
        if not node:
            raise RuntimeError("node is not on PATH")
        for exe in (BEARERBOX, SMSBOX):
            if not os.access(exe, os.X_OK):
                raise RuntimeError(f"{exe} missing: apt-get install kannel")
        # The SMSC outlives the peer's own deadline a little, so that the
        # boxes can unbind from it while they stop.
        self.smsc = self.spawn([node, os.path.join(HERE, "smpp_peer.js"), "--record", self.record,
                                "--lifetime", str(self.lifetime + 60)], "smpp_peer",
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.read_line(self.smsc.stdout, 15)
        if not line.strip().isdigit():
            raise RuntimeError("smpp_peer.js printed no port")
        deadline = time.monotonic() + START_TIMEOUT_S
        for attempt in range(1, BOX_ATTEMPTS + 1):
            try:
                self.start_boxes(int(line), deadline)
                return
            except BoxExited:
                # A box that exits at once has most likely found one of its
                # ports taken since free_port() chose it: new ports, new try.
                if attempt == BOX_ATTEMPTS:
                    raise
                self.stop_boxes()

    def start_boxes(self, smsc_port, deadline):
        self.ports = {"smpp": smsc_port, "admin": free_port(), "box": free_port(), "sendsms": free_port()}
        conf = os.path.join(self.folder, "kannel.conf")
        with open(conf, "w") as f:
            f.write(configuration(self.folder, self.ports, self.user, self.password, self.admin_password))
        # -v 4: only panics on the console; the log files get everything.
        self.bearerbox = self.spawn([BEARERBOX, "-v", "4", conf], "bearerbox")
        # It binds within a second or two. One whose status page never says so
        # has most likely lost its admin port to another process since
        # free_port() chose it (it goes on without one): new ports, new try.
        try:
            self.wait_for(lambda: "(online" in self.status(), min(deadline, time.monotonic() + BIND_TIMEOUT_S),
                          "bearerbox bound to the SMSC")
        except BoxExited:
            raise
        except RuntimeError as e:
            if time.monotonic() > deadline:
                raise
            raise BoxExited(str(e))
        self.smsbox = self.spawn([SMSBOX, "-v", "4", conf], "smsbox")
        self.wait_for(self.probe_accepted, deadline, "the probe message accepted by smsbox")
        self.wait_for(self.probe_submitted, deadline, "the probe message at the SMSC")

    @staticmethod
    def read_line(stream, timeout):
        ready, _, _ = select.select([stream], [], [], timeout)
        return stream.readline().decode("ascii", "replace") if ready else ""

    def wait_for(self, check, deadline, what):
        while True:
            for proc, name in ((self.bearerbox, "bearerbox"), (self.smsbox, "smsbox")):
                if proc is not None and proc.poll() is not None:
                    raise BoxExited(f"{name} exited with {proc.returncode} while waiting for {what}")
            if check():
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"timed out waiting for {what}")
            time.sleep(0.1)

    def get(self, port, target):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            conn.request("GET", target)
            reply = conn.getresponse()
            return reply.status, reply.read().decode("utf-8", "replace")
        finally:
            conn.close()

    def status(self):
        try:
            query = urllib.parse.urlencode({"password": self.admin_password})
            return self.get(self.ports["admin"], "/cgi-bin/status.txt?" + query)[1]
        except (OSError, http.client.HTTPException):
            return ""

    def probe_accepted(self):
        query = urllib.parse.urlencode({"username": self.user, "password": self.password,
                                        "to": PROBE_RECIPIENT, "from": "probe", "text": "probe"})
        try:
            return self.get(self.ports["sendsms"], "/cgi-bin/sendsms?" + query)[0] == 202
        except OSError:
            return False

    def probe_submitted(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                for line in f:
                    if '"submit_sm"' in line and json.loads(line)["fields"].get("destination_addr") == PROBE_RECIPIENT:
                        return True
        except (OSError, ValueError, KeyError):
            pass
        return False

    def stop_boxes(self):
        # smsbox first, so that bearerbox has no box to wait for; bearerbox
        # then unbinds from the SMSC.
        for proc in (self.smsbox, self.bearerbox):
            if proc is not None and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.smsbox = self.bearerbox = None

    def stop(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        self.stop_boxes()
        if self.smsc is not None and self.smsc.poll() is None:
            self.smsc.stdin.close()
            try:
                self.smsc.wait(5)
            except subprocess.TimeoutExpired:
                self.smsc.kill()
                self.smsc.wait()

    def log_tails(self):
        for name in ("smpp_peer.out", "bearerbox.out", "bearerbox.log", "smsbox.out", "smsbox.log"):
            path = os.path.join(self.folder, name)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()[-25:]
            sys.stderr.write(f"kannel_peer: --- {name} ---\n" + "\n".join(lines) + "\n")

    def serve(self):
        print(json.dumps({"port": self.ports["sendsms"], "user": self.user, "password": self.password,
                          "record": self.record, "probe": PROBE_RECIPIENT, "smppPort": self.ports["smpp"],
                          "pids": [self.bearerbox.pid, self.smsbox.pid, self.smsc.pid]}),
              flush=True)
        deadline = time.monotonic() + self.lifetime
        stdin = sys.stdin.buffer
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([stdin], [], [], left)
            if ready and not os.read(stdin.fileno(), 4096):
                return


def on_signal(signum, frame):
    raise SystemExit(0)


def main():
    parser = argparse.ArgumentParser(description="Kannel SMS gateway on loopback for tests")
    parser.add_argument("--lifetime", type=int, default=120, help="seconds before it stops by itself")
    parser.add_argument("--user", default="quorvane", help="name of the sendsms user")
    parser.add_argument("--dir", help="existing folder for the configuration, logs and record (kept)")
    args = parser.parse_args()
    if args.dir and not os.path.isdir(args.dir):
        parser.error(f"--dir {args.dir}: no such folder")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)
    gateway = Gateway(args.lifetime, args.user, os.path.abspath(args.dir) if args.dir else None)
    code = 0
    try:
        try:
            gateway.start()
        except RuntimeError as e:
            sys.stderr.write(f"kannel_peer: {e}\n")
            gateway.log_tails()
            code = 1
        else:
            gateway.serve()
    finally:
        gateway.stop()
        if gateway.own_folder:
            shutil.rmtree(gateway.folder, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
