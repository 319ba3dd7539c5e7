#!/usr/bin/env python3
"""A webhook receiver for the tests, as a user's own would be written: plain HTTP on 127.0.0.1,
the signature checked with Python's hmac over the body bytes exactly as they arrived.

Arguments: the signing secret (empty: the receiver checks nothing), the file each received
event is appended to as one JSON line, and the file the listening port is written to.

Paths choose the answer: /gone/... 410, /missing/... 404; otherwise a request whose signature
does not verify gets 401 and every other one 200 with a plain-text "Accepted", as Make answers.
"""
import hashlib
import hmac
import http.server
import json
import os
import sys
import threading
import time

SECRET = sys.argv[1].encode("utf-8")
LOG = sys.argv[2]
PORT_FILE = sys.argv[3]


class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        given = self.headers.get("X-Quillbrook-Signature")
        expected = "sha256=" + hmac.new(SECRET, body, hashlib.sha256).hexdigest()
        verified = given is not None and hmac.compare_digest(given, expected)
        try:
            document = json.loads(body.decode("utf-8"))
        except ValueError:
            document = None
        record = {
            "path": self.path,
            "event": self.headers.get("X-Quillbrook-Event"),
            "content_type": self.headers.get("Content-Type"),
            "signature": given,
            "verified": verified,
            "body": body.decode("utf-8", "replace"),
            "document": document,
        }
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        if self.path.startswith("/gone"):
            self.answer(410, "Gone")
        elif self.path.startswith("/missing"):
            self.answer(404, "Not Found")
        elif SECRET and not verified:
            self.answer(401, "Bad signature")
        else:
            self.answer(200, "Accepted")

    def answer(self, status, text):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def end_with_the_test(parent):
    # The test program that started the receiver may end without stopping it (a crash): never
    # stay behind listening.
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


threading.Thread(target=end_with_the_test, args=(os.getppid(),), daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
with open(PORT_FILE + ".tmp", "w", encoding="utf-8") as port:
    port.write(str(server.server_port))
os.replace(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
