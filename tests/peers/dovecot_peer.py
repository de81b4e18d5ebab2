#!/usr/bin/python3
"""Starts a private dovecot (IMAP and POP3) for the tests, on loopback only.

    /usr/bin/python3 dovecot_peer.py [options]

Everything the instance uses lives in one test folder (--dir, else a
temporary folder removed at the end): dovecot.conf, base_dir run/, state_dir
state/, the log dovecot.log, the passwd-file passwd and the Maildirs under
mail/USER/ (LAYOUT=fs, "/" as separator, names stored as UTF-8; mailbox NAME
of USER is the Maildir mail/USER/NAME, INBOX included). imap, imaps, pop3 and
pop3s listen on free 127.0.0.1 ports; the TLS ones use --cert/--key, else a
test CA made here with make_test_ca.sh (its ca.pem is in the JSON).

When dovecot answers on all four ports the peer prints one JSON object on its
first stdout line:
  {"host": "127.0.0.1", "plain_host": H, "imap": P, "imaps": P, "pop3": P, "pop3s": P,
   "dir": D, "maildir_root": D/mail, "maildirs": {USER: D/mail/USER},
   "users": [{"name": U, "password": W}], "mail_uid": N, "mail_gid": N,
   "master_pid": N, "config": D/dovecot.conf, "log": D/dovecot.log,
   "ca": CA or null, "login_disabled": false}
imaps and pop3s listen on host, imap and pop3 on plain_host: 127.0.0.1, but
127.0.0.2 with --login-disabled (dovecot takes a connection from an address
to the same address as secured and would allow plain-text log-in there).
It stops dovecot (SIGTERM to the PID in run/master.pid, then waits for every
process of the instance) when its standard input closes, on SIGTERM/SIGINT,
or after --lifetime seconds. A guard process in its own session does the same
should the peer itself be killed, so no dovecot outlives a crashed test.

dovecot refuses uid 0 for mail and for root-run login processes. As root the
login processes run as dovenull, auth and anvil as dovecot, and nobody owns
the Maildirs (mail_uid); as a normal user all of them are that user.

Seeding: --seed MAILBOX=FILE[@MTIME] drops a copy of FILE into new/ of
MAILBOX for every user before dovecot starts; the file's mtime (seconds since
the epoch, default now) is the mail's internal date. Tests seed while it
runs by writing into MAILDIR/tmp/ and renaming into new/ the same way (see
seed_mail below and DovecotPeer.h), owned by mail_uid:mail_gid.
"""
import argparse
import grp
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
# dovecot counts a connection whose two ends have the same address as
# secured and lets LOGIN pass whatever disable_plaintext_auth says; a plain
# listener on this address gets clients from 127.0.0.1, which it does not.
UNSECURED_HOST = "127.0.0.2"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peer_common  # noqa: E402

# Passwords with non-ASCII letters, blanks, quotes and backslashes; the second
# user's name is not ASCII either. Neither field may hold ":" (passwd-file).
DEFAULT_USERS = [
    ("alice", "wonderland"),
    ("jürgen", "ä"),
    ("euro", "€"),
    ("quote", 'say "hi" \\o/'),
]
# "[Folder]" is only a parent (no Maildir of its own: \Noselect); the rest
# cover atoms, names with blanks, double quotes and backslashes.
DEFAULT_MAILBOXES = ["INBOX", "Archive", "Drafts", "Trash", "[Folder]/Sent Mail",
                     "With Blank", 'Say "Hi"', "Back\\Slash"]
DEFAULT_SPECIAL_USE = {"Drafts": "\\Drafts", "Trash": "\\Trash", "[Folder]/Sent Mail": "\\Sent"}

_seed_counter = 0


def free_port(host):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def temporary_base():
    """TMPDIR unless, as root, the unprivileged dovecot processes could not
    pass through one of its parents (a TMPDIR under /root): then /tmp."""
    base = tempfile.gettempdir()
    if os.geteuid() != 0:
        return base
    path = os.path.abspath(base)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return "/tmp"
        if path == "/":
            return base
        path = os.path.dirname(path)


def conf_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def maildir_of(root, mailbox):
    return os.path.join(root, *mailbox.split("/"))


def make_maildir(path):
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(path, sub), mode=0o700, exist_ok=True)


def seed_mail(maildir, data, mtime=None, uid=None, gid=None):
    """Writes one mail into maildir/tmp, sets its mtime (the internal date) and
    renames it into maildir/new; returns the final path."""
    global _seed_counter
    _seed_counter += 1
    mtime = time.time() if mtime is None else float(mtime)
    name = "%d.M%dP%dQ%d.quorvane" % (int(mtime), _seed_counter, os.getpid(), int(time.time() * 1e6))
    tmp = os.path.join(maildir, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(data)
    os.utime(tmp, (mtime, mtime))
    if uid is not None:
        os.chown(tmp, uid, gid)
    final = os.path.join(maildir, "new", name)
    os.rename(tmp, final)
    return final


def dovecot_program():
    """dovecot on PATH, else Debian's: a normal user's PATH lacks /usr/sbin."""
    return shutil.which("dovecot") or "/usr/sbin/dovecot"


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def session_members(sid):
    """PIDs of live processes in session sid (dovecot's master makes its own
    session when it daemonizes; every process it starts stays in it)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[3]) == sid:
            found.append(int(entry))
    return found


def read_pid(pid_file):
    try:
        with open(pid_file) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def stop_dovecot(pid_file, known_pid=None, timeout=8.0):
    pid = read_pid(pid_file) or known_pid
    if not pid:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.time() + timeout
    while time.time() < deadline and (alive(pid) or session_members(pid)):
        time.sleep(0.02)
    for member in session_members(pid) + ([pid] if alive(pid) else []):
        try:
            os.kill(member, signal.SIGKILL)
        except ProcessLookupError:
            pass


def guard_main(argv):
    """Stops the instance when the peer's pipe closes (the peer ended, however)
    or at the deadline, and removes the folder when the peer made it."""
    pid_file, pid, deadline = argv[0], int(argv[1]), float(argv[2])
    remove_dir = argv[3] if len(argv) > 3 else None

    t = threading.Thread(target=peer_common.wait_for_stdin_eof, daemon=True)
    t.start()
    t.join(max(0.0, deadline - time.time()))
    stop_dovecot(pid_file, pid)
    if remove_dir:
        shutil.rmtree(remove_dir, ignore_errors=True)


class Instance:
    def __init__(self, args):
        self.args = args
        self.own_dir = not args.dir
        self.dir = os.path.abspath(args.dir) if args.dir else tempfile.mkdtemp(prefix="quorvane-dovecot-",
                                                                               dir=temporary_base())
        os.makedirs(self.dir, exist_ok=True)
        self.root = os.geteuid() == 0
        if self.root:
            # The unprivileged processes reach their files through this folder.
            os.chmod(self.dir, 0o711)
            self.login_user, self.internal_user = "dovenull", "dovecot"
            nobody = pwd.getpwnam("nobody")
            self.mail_uid, self.mail_gid = nobody.pw_uid, nobody.pw_gid
        else:
            me = pwd.getpwuid(os.getuid())
            self.login_user = self.internal_user = me.pw_name
            self.mail_uid, self.mail_gid = os.getuid(), os.getgid()
        self.internal_group = grp.getgrgid(pwd.getpwnam(self.internal_user).pw_gid).gr_name
        self.users = [tuple(u.split(":", 1)) for u in args.user] if args.user else list(DEFAULT_USERS)
        self.mailboxes = list(DEFAULT_MAILBOXES) + [m for m in args.mailbox if m not in DEFAULT_MAILBOXES]
        self.special_use = dict(DEFAULT_SPECIAL_USE)
        for item in args.special_use:
            name, flag = item.rsplit("=", 1)
            self.special_use[name] = flag
        self.path = lambda *p: os.path.join(self.dir, *p)
        self.pid_file = self.path("run", "master.pid")
        self.master_pid = None
        self.ca = None
        self.plain_host = UNSECURED_HOST if args.login_disabled else HOST

    def chown(self, path):
        if self.root:
            os.chown(path, self.mail_uid, self.mail_gid)

    def prepare(self):
        for sub in ("run", "state"):
            os.makedirs(self.path(sub), mode=0o755, exist_ok=True)
        if self.args.cert and self.args.key:
            self.cert, self.key = os.path.abspath(self.args.cert), os.path.abspath(self.args.key)
        else:
            certs = self.path("certs")
            subprocess.run(["bash", os.path.join(HERE, "make_test_ca.sh"), certs], check=True)
            self.cert, self.key = os.path.join(certs, "server.pem"), os.path.join(certs, "server.key")
            self.ca = os.path.join(certs, "ca.pem")
        mail = self.path("mail")
        os.makedirs(mail, mode=0o700, exist_ok=True)
        self.chown(mail)
        self.maildirs = {}
        for name, _ in self.users:
            user_root = os.path.join(mail, name)
            os.makedirs(user_root, mode=0o700, exist_ok=True)
            self.maildirs[name] = user_root
            for mailbox in self.mailboxes:
                make_maildir(maildir_of(user_root, mailbox))
            for spec in self.args.seed:
                mailbox, _, rest = spec.partition("=")
                file_name, _, mtime = rest.partition("@")
                target = maildir_of(user_root, mailbox)
                make_maildir(target)
                with open(file_name, "rb") as f:
                    seed_mail(target, f.read(), mtime or None)
            if self.root:
                for d, subdirs, files in os.walk(user_root):
                    os.chown(d, self.mail_uid, self.mail_gid)
                    for f in files:
                        os.chown(os.path.join(d, f), self.mail_uid, self.mail_gid)
        passwd = self.path("passwd")
        fd = os.open(passwd, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o640)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            for name, password in self.users:
                f.write("%s:{PLAIN}%s::::::\n" % (name, password))
        if self.root:
            os.chown(passwd, 0, grp.getgrnam(self.internal_group).gr_gid)

    def write_config(self, ports):
        mailboxes = "".join("  mailbox %s {\n    special_use = %s\n  }\n" % (conf_string(n), f)
                            for n, f in sorted(self.special_use.items()))
        mail = self.path("mail")
        conf = """# Written by dovecot_peer.py for one test run.
protocols = imap pop3
listen = {host}, {plain_host}
base_dir = {run}
state_dir = {state}
instance_name = quorvane-{tag}
log_path = {log}
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = {plain}
auth_mechanisms = plain login
auth_failure_delay = {failure_delay} secs
# Empty: user names may hold any letter (UTF-8 log-ins).
auth_username_chars =
default_login_user = {login_user}
default_internal_user = {internal_user}
default_internal_group = {internal_group}
mail_uid = {mail_uid}
mail_gid = {mail_gid}
first_valid_uid = 1
first_valid_gid = 1
mail_location = maildir:{mail}/%u:LAYOUT=fs:INBOX={mail}/%u/INBOX:UTF-8
passdb {{
  driver = passwd-file
  args = username_format=%u {passwd}
}}
userdb {{
  driver = static
  args = home={mail}/%u
}}
namespace inbox {{
  inbox = yes
  separator = /
{mailboxes}}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = {plain_host}
    port = {imap}
  }}
  inet_listener imaps {{
    address = {host}
    port = {imaps}
    ssl = yes
  }}
}}
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    address = {plain_host}
    port = {pop3}
  }}
  inet_listener pop3s {{
    address = {host}
    port = {pop3s}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
{penalty}}}
""".format(host=HOST, plain_host=self.plain_host, run=self.path("run"), state=self.path("state"), tag=os.getpid(),
           log=self.path("dovecot.log"), cert=self.cert, key=self.key,
           plain="yes" if self.args.login_disabled else "no",
           failure_delay=self.args.auth_failure_delay,
           # Without the socket, auth applies no growing delay per client
           # address after failed log-ins.
           penalty="" if self.args.auth_penalty else "  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n",
           login_user=self.login_user, internal_user=self.internal_user,
           internal_group=self.internal_group, mail_uid=self.mail_uid, mail_gid=self.mail_gid,
           mail=mail, passwd=self.path("passwd"), mailboxes=mailboxes, **ports)
        with open(self.path("dovecot.conf"), "w", encoding="utf-8") as f:
            f.write(conf)

    def wait_ready(self, ports, timeout=15.0):
        """True once every port accepts and the plain ones greet: a login
        process answers only when auth is up."""
        deadline = time.time() + timeout
        pending = dict(ports)
        while pending and time.time() < deadline:
            for name, port in list(pending.items()):
                try:
                    host = self.plain_host if name in ("imap", "pop3") else HOST
                    with socket.create_connection((host, port), timeout=1.0) as s:
                        if name in ("imap", "pop3"):
                            s.settimeout(max(0.1, deadline - time.time()))
                            if not s.recv(512).startswith((b"* OK", b"+OK")):
                                continue
                        pending.pop(name)
                except OSError:
                    pass
            if pending:
                time.sleep(0.05)
        return not pending

    def start(self):
        """Starts dovecot on fresh free ports; a port taken in between (the
        bind fails) is retried with new ones."""
        for attempt in range(6):
            ports = {name: free_port(self.plain_host if name in ("imap", "pop3") else HOST)
                     for name in ("imap", "imaps", "pop3", "pop3s")}
            if len(set(ports.values())) < 4:
                continue
            self.write_config(ports)
            with open(self.path("start.err"), "w+b") as err:
                rc = subprocess.call([dovecot_program(), "-c", self.path("dovecot.conf")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
                err.seek(0)
                message = err.read().decode("utf-8", "replace")
            if rc != 0:
                if "in use" in message and attempt < 5:
                    continue
                raise RuntimeError("dovecot failed (%d): %s" % (rc, message.strip()))
            deadline = time.time() + 10
            while read_pid(self.pid_file) is None and time.time() < deadline:
                time.sleep(0.02)
            self.master_pid = read_pid(self.pid_file)
            if self.master_pid is None:
                raise RuntimeError("dovecot wrote no %s" % self.pid_file)
            if not self.wait_ready(ports):
                self.stop()
                if attempt < 5:
                    continue
                raise RuntimeError("dovecot did not answer on %s" % ports)
            self.ports = ports
            return
        raise RuntimeError("no free ports for dovecot")

    def stop(self):
        stop_dovecot(self.pid_file, self.master_pid)

    def description(self):
        d = {"host": HOST, "plain_host": self.plain_host, "dir": self.dir, "maildir_root": self.path("mail"), "maildirs": self.maildirs,
             "users": [{"name": n, "password": p} for n, p in self.users],
             "mail_uid": self.mail_uid, "mail_gid": self.mail_gid, "master_pid": self.master_pid,
             "config": self.path("dovecot.conf"), "log": self.path("dovecot.log"), "ca": self.ca,
             "login_disabled": bool(self.args.login_disabled)}
        d.update(self.ports)
        return d


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--guard":
        guard_main(sys.argv[2:])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", help="test folder (kept); default a temporary folder, removed at the end")
    parser.add_argument("--cert", help="server certificate (PEM) for imaps, pop3s and STARTTLS")
    parser.add_argument("--key", help="its key")
    parser.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                        help="a user (repeatable; replaces the default users)")
    parser.add_argument("--mailbox", action="append", default=[], metavar="NAME",
                        help="one more mailbox for every user (repeatable; '/' separates levels)")
    parser.add_argument("--special-use", action="append", default=[], metavar="NAME=\\FLAG",
                        help="a special-use flag for a mailbox (repeatable)")
    parser.add_argument("--seed", action="append", default=[], metavar="MAILBOX=FILE[@MTIME]",
                        help="a mail for new/ of MAILBOX of every user (repeatable)")
    parser.add_argument("--login-disabled", action="store_true",
                        help="no plain-text log-in without TLS (IMAP announces LOGINDISABLED)")
    parser.add_argument("--auth-failure-delay", type=int, default=0, metavar="SECS",
                        help="dovecot's pause before answering a failed log-in (default 0)")
    parser.add_argument("--auth-penalty", action="store_true",
                        help="keep dovecot's growing delay after failed log-ins from one address")
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    for user in args.user:
        name, colon, password = user.partition(":")
        # passwd-file fields end at ":" and lines at a line feed.
        if not colon or not name or ":" in password or any(c in user for c in "\r\n"):
            parser.error("--user needs NAME:PASSWORD without further ':' or line ends: %r" % user)

    instance = Instance(args)
    deadline = time.time() + args.lifetime
    guard = None
    stopping = threading.Lock()

    def finish(code=0):
        if stopping.acquire(blocking=False):
            instance.stop()
            if instance.own_dir:
                shutil.rmtree(instance.dir, ignore_errors=True)
            if guard is not None:
                guard.stdin.close()
            os._exit(code)

    signal.signal(signal.SIGTERM, lambda *_: finish(0))
    signal.signal(signal.SIGINT, lambda *_: finish(0))
    try:
        instance.prepare()
        instance.start()
    except Exception as e:  # reported to the test, which sees no JSON line
        print("dovecot_peer: %s" % e, file=sys.stderr, flush=True)
        try:
            with open(instance.path("dovecot.log"), errors="replace") as log:
                sys.stderr.write(log.read()[-4000:])
        except OSError:
            pass
        finish(1)
    guard_args = [sys.executable, os.path.abspath(__file__), "--guard", instance.pid_file,
                  str(instance.master_pid), repr(deadline)]
    if instance.own_dir:
        guard_args.append(instance.dir)
    guard = subprocess.Popen(guard_args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True, close_fds=True)
    print(json.dumps(instance.description(), ensure_ascii=False), flush=True)

    def stop_on_stdin_eof():
        peer_common.wait_for_stdin_eof()
        finish(0)

    threading.Thread(target=stop_on_stdin_eof, daemon=True).start()
    time.sleep(max(0.0, deadline - time.time()))
    finish(0)


if __name__ == "__main__":
    sys.exit(main())
