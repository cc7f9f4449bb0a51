#!/usr/bin/env python3
"""An HTTP(S) server whose answers a test scripts in a JSON file, re-read on
every request: {"/path?query" or "/path": {"status", "body" or "body_file",
"headers", "etag" (sent, and a 304 without a body to a request that sends it
back in If-None-Match), "gzip" (the body gzip-encoded for a client that
accepts it), "truncate_after", "stall_after" (bytes after which nothing more is
sent, the connection held open), "chunk_delay", "rate" (bytes per second, as a
link of that speed), "redirect", "announce" (a
Content-Length to send instead of the body's), "endless" (a body of zeros that
never ends)}}. Every request is appended to --record as one JSON line. Prints
"listening on PORT"."""
import argparse
import gzip
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with lock, open(args.record, "a", encoding="utf-8") as out:
                out.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
            with open(args.script, encoding="utf-8") as f:
                script = json.load(f)
            answer = script.get(self.path) or script.get(urlsplit(self.path).path) or {"status": 404, "body": ""}
            if "body_file" in answer:
                with open(answer["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = answer.get("body", "").encode()
            if "etag" in answer and self.headers.get("If-None-Match") == answer["etag"]:
                self.send_response(304)
                self.send_header("ETag", answer["etag"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if answer.get("gzip") and "gzip" in self.headers.get("Accept-Encoding", ""):
                body = gzip.compress(body)
                answer = {**answer, "headers": {**answer.get("headers", {}), "Content-Encoding": "gzip"}}
            if "etag" in answer:
                answer = {**answer, "headers": {**answer.get("headers", {}), "ETag": answer["etag"]}}
            self.send_response(answer.get("status", 200))
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value)
            if "redirect" in answer:
                self.send_header("Location", answer["redirect"])
            if answer.get("content_length", True) and not answer.get("endless"):
                self.send_header("Content-Length", str(answer.get("announce", len(body))))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command == "HEAD":
                return
            if answer.get("endless"):
                zeros = bytes(1 << 20)
                self.close_connection = True
                try:
                    while True:
                        self.wfile.write(zeros)
                except OSError:
                    return
            if "stall_after" in answer:
                self.wfile.write(body[:answer["stall_after"]])
                self.wfile.flush()
                time.sleep(3600)
            limit = answer.get("truncate_after", len(body))
            delay = answer.get("chunk_delay", 0)
            rate = answer.get("rate")
            chunk = 65536
            started = time.monotonic()
            for start in range(0, limit, chunk):
                self.wfile.write(body[start:min(start + chunk, limit)])
                self.wfile.flush()
                if delay:
                    time.sleep(delay)
                if rate:
                    ahead = (start + chunk) / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
            if limit < len(body) or not answer.get("content_length", True):
                self.close_connection = True

        def log_message(self, *args):
            pass

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that hangs up early is part of what the tests do

    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"listening on {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
