#!/usr/bin/env python3
"""A small HTTP server for bench/share.sh and bench/small_files.sh: serves
the files of a folder on 127.0.0.1, waiting a fixed time before each
answer, as a server far away or a busy one would. Takes "Range: bytes=N-"
as wget's --continue sends it: 206 with the rest, or 416 when nothing is
left. Connections are kept alive (HTTP/1.1), as `wget -i` keeps one.
Usage: delay_server.py PORT FOLDER SECONDS
(PORT 0 takes a free port and prints it, a line, once the server listens.)"""

import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # TCP_NODELAY on each accepted socket. The headers and the body go out
    # in two writes; on a kept-alive connection Nagle's algorithm holds the
    # body back until the client acknowledges the headers, which a client
    # delaying its ACK does some 40 ms later: each answer after the first
    # would wait that long on top of the delay set here.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        time.sleep(DELAY)
        path = os.path.join(FOLDER, os.path.basename(self.path.split("?")[0]))
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start = 0
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes=") and wanted.endswith("-"):
            start = int(wanted[6:-1])
            if start >= len(body):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(body))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header(
                "Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body))
            )
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(len(body) - start))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        self.wfile.write(body[start:])


class Server(ThreadingHTTPServer):
    # Room for many clients connecting at once (the default backlog is 5):
    # dozens of runs or wgets start their connections together.
    request_queue_size = 128


PORT, FOLDER, DELAY = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
server = Server(("127.0.0.1", PORT), Handler)
if PORT == 0:
    print(server.server_address[1], flush=True)
server.serve_forever()
