#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A tiny attester in front of chaum-issuer, on Python's standard library.

It signs users in by a password file and forwards their token requests to
the issuer with the HMAC credential header (chaum-issuer(8), ATTESTERS), so
that the issuer signs for the users this attester vouches for, up to the
quota the issuer's attester file gives it per client.

  attester.py add-user USERS NAME       a password from standard input,
                                        salted and hashed, appended to USERS
  attester.py serve --users USERS --name NAME --secret-file FILE --issuer URL
                    [--cacert FILE] [--listen HOST:PORT]

serve answers POST PATH (the path of --issuer) with HTTP Basic
authentication: a user of USERS with the right password has the request
forwarded, under the client key HMAC-SHA-256(secret, "client" LF user) in
base64url, so that the issuer never learns the account; the issuer's
answer comes back as it is (200, 429 with Retry-After, ...). Anyone else
gets 401. FILE holds the attester's hmac-secret (base64url), as the
issuer's attester file does; it and USERS must not be readable by others.
Behind a proxy that does TLS for clients, on loopback.
"""
import argparse
import base64
import hashlib
import hmac
import http.server
import os
import secrets
import ssl
import stat
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

ITERATIONS = 600000
MAX_BODY = 16 * 1024
MAC_LABEL = "chaum-attester-v1"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def read_private(path):
    mode = os.stat(path).st_mode
    if mode & (stat.S_IROTH | stat.S_IWOTH | stat.S_IWGRP):
        sys.exit(f"attester.py: {path}: mode {mode & 0o7777:04o} lets other users read or change it")
    with open(path, encoding="ascii") as f:
        return f.read()


def hash_password(password, salt, iterations):
    return hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations)


def add_user(users, name):
    if ":" in name or not name:
        sys.exit("attester.py: a user name is not empty and holds no ':'")
    password = sys.stdin.readline().rstrip("\n")
    salt = secrets.token_bytes(16)
    digest = hash_password(password, salt, ITERATIONS)
    fd = os.open(users, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    with os.fdopen(fd, "a", encoding="ascii") as f:
        f.write(f"{name}:{salt.hex()}:{ITERATIONS}:{digest.hex()}\n")


def load_users(path):
    users = {}
    for line in read_private(path).splitlines():
        if line.strip():
            name, salt, iterations, digest = line.split(":")
            users[name] = (bytes.fromhex(salt), int(iterations), bytes.fromhex(digest))
    return users


def credential(secret, name, client, body):
    """The Chaum-Attester value: who vouches, when, for which client and body."""
    now = int(time.time())
    text = "\n".join([MAC_LABEL, name, str(now), client, hashlib.sha256(body).hexdigest()])
    mac = hmac.new(secret, text.encode(), hashlib.sha256).digest()
    return f"name={name}; time={now}; mac={b64url(mac)}"


class Attester(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, content_type="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def signed_in(self):
        """The user of the request's Basic credentials, or None."""
        scheme, _, value = self.headers.get("Authorization", "").partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            name, _, password = base64.b64decode(value, validate=True).decode().partition(":")
        except (ValueError, UnicodeDecodeError):
            return None
        salt, iterations, digest = self.server.users.get(name, (b"", ITERATIONS, b""))
        good = hmac.compare_digest(hash_password(password, salt, iterations), digest)
        return name if good and name in self.server.users else None

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length > MAX_BODY:
            self.close_connection = True
            return self.answer(413, b"request body too large\n")
        body = self.rfile.read(length)
        if urllib.parse.urlsplit(self.path).path != self.server.path:
            return self.answer(404, b"not found\n")
        user = self.signed_in()
        if user is None:
            return self.answer(401, b"sign in\n", extra=[("WWW-Authenticate", 'Basic realm="tokens"')])
        client = b64url(hmac.new(self.server.secret, b"client\n" + user.encode(), hashlib.sha256).digest())
        request = urllib.request.Request(self.server.issuer, data=body, method="POST", headers={
            "Content-Type": self.headers.get("Content-Type", ""),
            "Chaum-Attester": credential(self.server.secret, self.server.name, client, body),
            "Chaum-Client": client,
        })
        try:
            with urllib.request.urlopen(request, context=self.server.tls, timeout=10) as got:
                status, headers, answer = got.status, got.headers, got.read()
        except urllib.error.HTTPError as refused:
            status, headers, answer = refused.code, refused.headers, refused.read()
        except (urllib.error.URLError, OSError):
            return self.answer(502, b"issuer unreachable\n")
        extra = [("Retry-After", headers["Retry-After"])] if headers["Retry-After"] else []
        self.answer(status, answer, headers.get("Content-Type", "text/plain"), extra)

    def log_message(self, format, *args):
        # Who asked for tokens is the attester's own business, not its log's.
        pass


def serve(args):
    host, _, port = args.listen.rpartition(":")
    server = http.server.ThreadingHTTPServer((host, int(port)), Attester)
    server.users = load_users(args.users)
    text = read_private(args.secret_file).strip().rstrip("=")
    server.secret = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    server.name = args.name
    server.issuer = args.issuer
    server.path = urllib.parse.urlsplit(args.issuer).path
    server.tls = ssl.create_default_context(cafile=args.cacert)
    print(f"attester listening on {host}:{server.server_address[1]} for {args.issuer}", flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description="A tiny attester in front of chaum-issuer")
    commands = parser.add_subparsers(dest="command", required=True)
    add = commands.add_parser("add-user", help="add a user, the password read from stdin")
    add.add_argument("users")
    add.add_argument("user")
    run = commands.add_parser("serve", help="sign users in and forward their token requests")
    run.add_argument("--users", required=True, help="the password file (add-user)")
    run.add_argument("--name", required=True, help="the attester's name in the issuer's file")
    run.add_argument("--secret-file", required=True, help="its hmac-secret, base64url")
    run.add_argument("--issuer", required=True, help="the issuer's request URL")
    run.add_argument("--cacert", help="the CA of the issuer's certificate")
    run.add_argument("--listen", default="127.0.0.1:8090", help="HOST:PORT (port 0 picks one)")
    args = parser.parse_args()
    if args.command == "add-user":
        add_user(args.users, args.user)
    else:
        serve(args)


if __name__ == "__main__":
    main()
