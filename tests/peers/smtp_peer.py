#!/usr/bin/python3
"""SMTP test server on aiosmtpd (Debian's python3-aiosmtpd; run it with
/usr/bin/python3). Binds 127.0.0.1 on a free port, prints the port on its
first stdout line, and exits when its stdin closes or after --lifetime
seconds.

Kinds: plain, starttls (STARTTLS offered and required before MAIL) and tls
(TLS from the first byte); the TLS kinds need --cert and --key. With --user
and --password, AUTH PLAIN is offered and required. With --record DIR every
accepted mail is written as DIR/NNNN.eml (the bytes as received, after the
dot-unstuffing) and DIR/NNNN.json ({"mail_from": ..., "rcpt_tos": [...]}).

--fault STAGE=WHAT (repeatable) scripts what a real server would rarely do:
STAGE is mail, rcpt, data (the reply to the DATA command) or dot (the reply
after the mail data); WHAT is a reply code (4xx and 5xx refuse; 2xx accepts
with that code, as 251 for RCPT), "drop" (close the connection instead of
replying) or "silent" (never reply). --fault-times N fires each fault only
on its first N occasions (default: always); --fault-skip N lets the first N
occasions pass.
"""
import argparse
import asyncio
import json
import logging
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

TEXTS = {"mail": "sender", "rcpt": "recipient", "data": "data command", "dot": "message"}


class Faults:
    def __init__(self, options, times, skip):
        self.what = {}
        for option in options:
            stage, _, what = option.partition("=")
            if stage not in TEXTS or not what:
                raise SystemExit("bad --fault %r" % option)
            self.what[stage] = what
        self.times = times
        self.skip = skip
        self.seen = {}

    def take(self, stage):
        if stage not in self.what:
            return None
        n = self.seen.get(stage, 0)
        self.seen[stage] = n + 1
        if n < self.skip or (self.times is not None and n >= self.skip + self.times):
            return None
        return self.what[stage]


async def act(server, what, stage):
    """None: go on as usual; else the reply text to give (or no reply)."""
    if what == "drop":
        server.transport.close()
        return "421 closed"  # never reaches the client
    if what == "silent":
        await asyncio.sleep(3600)
    return "%s scripted %s fault" % (what, TEXTS[stage])


class Handler:
    def __init__(self, folder, faults):
        self.folder = folder
        self.faults = faults
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        what = self.faults.take("mail")
        if what and not what.startswith("2"):
            return await act(server, what, "mail")
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "%s OK" % (what or "250")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        what = self.faults.take("rcpt")
        if what and not what.startswith("2"):
            return await act(server, what, "rcpt")
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "%s OK" % (what or "250")

    async def handle_DATA(self, server, session, envelope):
        what = self.faults.take("dot")
        if what and not what.startswith("2"):
            return await act(server, what, "dot")
        if self.folder:
            self.count += 1
            base = os.path.join(self.folder, "%04d" % self.count)
            with open(base + ".eml.part", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            with open(base + ".json", "w") as f:
                json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
            os.replace(base + ".eml.part", base + ".eml")
        return "%s Message accepted" % (what or "250")


class ScriptedSMTP(SMTP):
    """Adds the fault at the reply to the DATA command, which aiosmtpd has no
    handler hook for."""

    faults = None

    async def smtp_DATA(self, arg):
        what = self.faults.take("data") if self.faults else None
        if what and not what.startswith("2"):
            reply = await act(self, what, "data")
            if what != "drop":
                await self.push(reply)
            return
        await super().smtp_DATA(arg)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["plain", "starttls", "tls"])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--record")
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--fault-times", type=int)
    parser.add_argument("--fault-skip", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--data-size-limit", type=int, default=64 * 1024 * 1024)
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        raise SystemExit("loopback only")
    # Failed handshakes and dropped sessions are what the tests provoke.
    logging.basicConfig(level=logging.CRITICAL)
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")

    context = None
    if args.kind != "plain":
        if not (args.cert and args.key):
            raise SystemExit("%s needs --cert and --key" % args.kind)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    faults = Faults(args.fault, args.fault_times, args.fault_skip)
    handler = Handler(args.record, faults)
    ScriptedSMTP.faults = faults

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False)

    def make_session():
        options = dict(hostname="localhost", data_size_limit=args.data_size_limit, enable_SMTPUTF8=True)
        if args.user is not None:
            # Over the wrapped socket of "tls" aiosmtpd cannot see the TLS,
            # so it must not insist on it; "plain" is for tests only.
            options.update(authenticator=authenticator, auth_required=True,
                           auth_require_tls=(args.kind == "starttls"))
        if args.kind == "starttls":
            options.update(tls_context=context, require_starttls=True)
        return ScriptedSMTP(handler, **options)

    async def serve():
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        server = await loop.create_server(make_session, host=args.host, port=0,
                                          ssl=context if args.kind == "tls" else None)
        print(server.sockets[0].getsockname()[1], flush=True)

        def wait_for_eof():
            sys.stdin.buffer.read()
            loop.call_soon_threadsafe(stop.set)

        threading.Thread(target=wait_for_eof, daemon=True).start()
        try:
            await asyncio.wait_for(stop.wait(), timeout=args.lifetime)
        except asyncio.TimeoutError:
            pass
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
