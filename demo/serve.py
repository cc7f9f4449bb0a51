#!/usr/bin/env python3
"""Serves the demo web app on loopback. With --record, appends one JSON line per
request (and per event a page reports through /report) to a file."""
import argparse
import base64
import hashlib
import html
import json
import secrets
import sys
import threading
import time
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from string import Template
from urllib.parse import parse_qsl, urlencode, urlsplit

HERE = Path(__file__).resolve().parent
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css"}

# The app's pages share everything but their title, heading and first section.
PAGES = {
    "/": ("Tamsel demo", "Tamsel demo web app",
          "<section><h2>Welcome</h2><p>This page stands in for the Tamsel web app. Try the menu: "
          "View › Projects, Tamsel › Settings…, Back, Forward, Reload.</p></section>"),
    "/app": ("Projects · Tamsel demo", "Projects",
             "<section><h2>Your projects</h2><ul><li>Harbour survey</li><li>Spring catalogue</li>"
             "<li>Field notes</li></ul></section>"),
    "/user-settings": ("Settings · Tamsel demo", "Settings",
                       "<section><h2>Account</h2><p>Name: Demo User</p><p>Theme: light</p></section>"),
    "/private": ("Private · Tamsel demo", "Private",
                 "<section><h2>Signed in through the browser</h2><p>This page asked for a user name and a password, "
                 "as a device's own web interface does.</p></section>"),
}


# A login kept for 30 days, and a session cookie that a restart forgets.
SIGN_IN = ["tamsel_login=demo; Max-Age=2592000; Path=/; SameSite=Lax", "tamsel_visit=1; Path=/; SameSite=Lax"]
SIGN_OUT = ["tamsel_login=; Max-Age=0; Path=/", "tamsel_visit=; Max-Age=0; Path=/"]
REPORT = "date,visits\n2026-12-01,31\n2026-12-02,44\n".encode()
# /private asks through the browser, as a device's own web interface does.
PRIVATE_AUTHORIZATION = "Basic " + base64.b64encode(b"demo:open sesame").decode()
BROKEN_LENGTH, BROKEN_SENT = 8 << 20, 1 << 20


FRAME = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Frame</title><script src="/demo.js"></script></head>
<body><p>A frame of another site.</p>
<p><button id="read-clipboard">Read the clipboard</button> <button id="notify">Notify me</button></p></body></html>
"""


class Provider:
    """A small identity provider. It knows one user, who has agreed already, so
    its consent page sends the browser straight back with a code. A code is good
    once, for a minute, and only with the verifier of the challenge it was issued
    for (PKCE)."""

    LIFETIME = 60

    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}

    def authorize(self, query, callbacks):
        """Where the consent page sends the browser, or why it sends it nowhere."""
        if query.get("redirect_uri") not in callbacks:
            return None, "the redirect address is not one the demo registered"
        if query.get("code_challenge_method") != "S256" or not query.get("code_challenge") or not query.get("state"):
            return None, "the request has no state or no S256 challenge"
        code = secrets.token_urlsafe(24)
        with self.lock:
            self.codes[code] = {"challenge": query["code_challenge"], "redirect": query["redirect_uri"],
                                "expires": time.monotonic() + self.LIFETIME}
        sep = "&" if "?" in query["redirect_uri"] else "?"
        return f"{query['redirect_uri']}{sep}{urlencode({'code': code, 'state': query['state']})}", None

    def redeem(self, code, verifier, redirect):
        """None when the code is good; why not otherwise. Either way it is spent."""
        with self.lock:
            issued = self.codes.pop(code, None)
        if issued is None:
            return "the code is unknown or was used already"
        if time.monotonic() > issued["expires"]:
            return "the code expired"
        if issued["redirect"] != redirect or challenge_of(verifier) != issued["challenge"]:
            return "the code was issued to another sign-in"
        return None


def challenge_of(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


class SignIns:
    """Sign-ins under way, each bound to the session (a cookie) of the window or
    tab that began it: its state, its PKCE verifier and where the code comes back."""

    LIFETIME = 600

    def __init__(self):
        self.lock = threading.Lock()
        self.pending = {}

    def begin(self, session, redirect):
        state, verifier = secrets.token_urlsafe(24), secrets.token_urlsafe(48)
        with self.lock:
            self.pending[state] = {"session": session, "verifier": verifier, "redirect": redirect,
                                   "expires": time.monotonic() + self.LIFETIME}
        return state, challenge_of(verifier)

    def finish(self, session, state):
        """The sign-in `state` names, when this session began it; it ends here."""
        with self.lock:
            pending = self.pending.get(state)
            if pending is None or pending["session"] != session or time.monotonic() > pending["expires"]:
                return None
            return self.pending.pop(state)


def render_page(root, path, cookies, query=None):
    """The page the app in `root` serves at `path`, or None."""
    if path == "/frame":
        return FRAME.encode()
    if path == "/framed":
        # The app's page with a frame of another site in it, as web apps embed widgets.
        frame = html.escape(dict(parse_qsl(query or "")).get("frame", ""), quote=True)
        intro = (f'<section><h2>A frame of another site</h2><iframe id="frame" src="{frame}" width="100%" '
                 'height="100" style="border: 0"></iframe></section>')
        return fill_page(root, "Framed · Tamsel demo", "Framed", intro, {})
    if path not in PAGES:
        return None
    return fill_page(root, *PAGES[path], cookies)


def fill_page(root, title, heading, intro, cookies):
    account = "Signed in as Demo User" if "tamsel_login" in cookies else "Signed out"
    page = Template((root / "page.html").read_text(encoding="utf-8"))
    return page.substitute(title=title, heading=heading, intro=intro, account=account).encode()


# Where the provider sends codes back: into the program by its link, or to this
# server in a browser tab.
APP_CALLBACK = "tamsel://open/auth/callback"


def make_handler(root, record):
    lock = threading.Lock()
    provider, sign_ins = Provider(), SignIns()

    def log(entry):
        if record:
            with lock, open(record, "a", encoding="utf-8") as out:
                out.write(json.dumps(entry) + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            parts = urlsplit(self.path)
            if parts.path == "/report":
                log({"report": dict(parse_qsl(parts.query))})
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            cookie_header = self.headers.get("Cookie", "")
            log({"method": "GET", "path": self.path, "user_agent": self.headers.get("User-Agent", ""),
                 "cookie": cookie_header, "authorization": self.headers.get("Authorization", "")})
            if parts.path == "/private" and self.headers.get("Authorization") != PRIVATE_AUTHORIZATION:
                body = b"Sign in to see this page."
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="Tamsel demo device"')
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if parts.path.startswith(("/auth/", "/provider/")):
                self.sign_in_with_provider(parts, cookie_header)
                return
            if parts.path in ("/sign-in", "/sign-out"):
                self.send_response(303)
                for cookie in SIGN_IN if parts.path == "/sign-in" else SIGN_OUT:
                    self.send_header("Set-Cookie", cookie)
                self.send_header("Location", "/")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if parts.path == "/files/report.csv":
                self.send_download("report.csv", "text/csv", REPORT)
                return
            if parts.path == "/files/broken.bin":
                # Announces more than it sends, then breaks the connection off.
                self.send_download("broken.bin", "application/octet-stream", bytes(BROKEN_SENT), BROKEN_LENGTH)
                time.sleep(4)
                self.close_connection = True
                return
            cookies = {name: morsel.value for name, morsel in SimpleCookie(cookie_header).items()}
            body, suffix = render_page(root, parts.path, cookies, parts.query), ".html"
            if body is None:
                file = (root / parts.path.lstrip("/")).resolve()
                if root not in file.parents or not file.is_file():
                    self.send_error(404)
                    return
                body, suffix = file.read_bytes(), file.suffix
            self.send_response(200)
            self.send_header("Content-Type", TYPES.get(suffix, "application/octet-stream"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            parts = urlsplit(self.path)
            cookie_header = self.headers.get("Cookie", "")
            log({"method": "POST", "path": self.path, "user_agent": self.headers.get("User-Agent", ""),
                 "cookie": cookie_header})
            if parts.path == "/auth/start":
                self.sign_in_with_provider(parts, cookie_header, post=True)
            else:
                self.send_error(404)

        def sign_in_with_provider(self, parts, cookie_header, post=False):
            """/auth/start begins a sign-in for this window's session, the provider
            answers at /provider/authorize, and /auth/callback ends it."""
            query = dict(parse_qsl(parts.query))
            cookies = {name: morsel.value for name, morsel in SimpleCookie(cookie_header).items()}
            session = cookies.get("tamsel_auth") or secrets.token_urlsafe(24)
            own_callback = f"http://{self.headers.get('Host', '')}/auth/callback"
            if parts.path == "/auth/start":
                # The program's window signs in in the desktop's browser; a tab signs in in itself.
                redirect = APP_CALLBACK if post else own_callback
                state, challenge = sign_ins.begin(session, redirect)
                authorize = "/provider/authorize?" + urlencode({
                    "client_id": "tamsel-demo", "redirect_uri": redirect, "state": state,
                    "code_challenge": challenge, "code_challenge_method": "S256"})
                absolute = f"http://{self.headers.get('Host', '')}{authorize}"
                body = json.dumps({"authorize": absolute}).encode() if post else b""
                self.send_response(200 if post else 303)
                self.send_header("Set-Cookie", f"tamsel_auth={session}; Path=/; HttpOnly; SameSite=Lax")
                if not post:
                    self.send_header("Location", authorize)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif parts.path == "/provider/authorize":
                location, why = provider.authorize(query, (APP_CALLBACK, own_callback))
                if location is None:
                    self.send_page(400, "Sign-in failed", why, cookies)
                    return
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif parts.path == "/auth/callback":
                pending = sign_ins.finish(cookies.get("tamsel_auth"), query.get("state"))
                why = ("this window began no sign-in with that state" if pending is None
                       else provider.redeem(query.get("code", ""), pending["verifier"], pending["redirect"]))
                if why is not None:
                    log({"auth": "refused", "why": why})
                    self.send_page(400, "Sign-in failed", why, cookies)
                    return
                log({"auth": "signed-in"})
                self.send_response(303)
                for cookie in SIGN_IN:
                    self.send_header("Set-Cookie", cookie)
                self.send_header("Location", "/")
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_error(404)

        def send_page(self, status, heading, sentence, cookies):
            intro = f"<section><h2>{html.escape(heading)}</h2><p>{html.escape(sentence)}</p></section>"
            body = fill_page(root, f"{heading} · Tamsel demo", heading, intro, cookies)
            self.send_response(status)
            self.send_header("Content-Type", TYPES[".html"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def send_download(self, name, kind, body, length=None):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
            self.send_header("Content-Length", str(length or len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", default=str(HERE))
    parser.add_argument("--record")
    args = parser.parse_args()
    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a page that goes away mid-answer is no fault of the server's

    server = Server((args.bind, args.port), make_handler(Path(args.root).resolve(), args.record))
    print(f"serving on http://{args.bind}:{server.server_address[1]}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
