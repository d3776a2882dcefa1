#!/usr/bin/python3
"""The tests' webhook receivers, in one process: hooks.py STATE ADDRESS RECEIVER SILENT REDIRECT

RECEIVER  answers every POST with 200 and keeps it in STATE/received/NNNN: its request line, its
          header lines, a blank line and its body, as they came
SILENT    takes connections and reads what comes, but never answers
REDIRECT  answers every request with 307 to the receiver's same path
"""
import http.server
import os
import socket
import sys
import threading

state, address = sys.argv[1], sys.argv[2]
receiver, silent, redirect = (int(p) for p in sys.argv[3:6])
received = os.path.join(state, "received")
os.makedirs(received, exist_ok=True)
lock = threading.Lock()


class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            count = len(os.listdir(received))
            path = os.path.join(received, "%04d" % count)
            with open(path + ".new", "wb") as out:
                out.write(self.requestline.encode() + b"\n")
                out.write(bytes(self.headers))
                out.write(body)
            os.rename(path + ".new", path)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


class Redirect(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.send_response(307)
        self.send_header("Location", "http://%s:%d%s" % (address, receiver, self.path))
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST

    def log_message(self, *args):
        pass


def serve_silently():
    listener = socket.create_server((address, silent))
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # kept open, never answered


for handler, port in ((Receiver, receiver), (Redirect, redirect)):
    server = http.server.ThreadingHTTPServer((address, port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
serve_silently()
