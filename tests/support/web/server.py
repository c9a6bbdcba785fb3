#!/usr/bin/env python3
"""A small web site on 127.0.0.1 for the page capture and download tests.

    python3 server.py [--port N] [--stdin-watch] [--tls CERT KEY] [--extra-ports N]

The first line on stdout is "READY <base URL>" (the base ends without "/").
With --stdin-watch the server exits when its standard input closes, so it
goes away with the test that started it, even after a crash. With --tls it
speaks https with that certificate (tests/support/draviksync/make_certs.sh).
With --extra-ports the same site is served on N more ports of 127.0.0.1, so
that a page can name more hosts than a client opens connections to at once.

Pages and resources (every path is counted, see /_control/counts):
    /page.html            images (src, srcset), a style sheet with url() and
                          @import, an icon, a script, a style element, a style
                          attribute, a video poster and an inline frame
    /style.css, /imported.css, /frame.html and their images
    /redirect/N           N redirects (302) ending at /page.html
    /loop                 redirects to itself
    /to?url=URL           redirects (302) to any URL, another scheme or server too
    /status/CODE          a small HTML page with that status
    /slow.html            the page sent in pieces with pauses (?pause=SECONDS)
    /stall.html           headers and a first piece, then nothing for a while
    /gzip.html            a page sent gzip-encoded
    /latin1.html          Latin-1 bytes, charset only in the header
    /latin1-meta.html     Latin-1 bytes, charset only in a meta element
    /wrong-charset.html   Latin-1 bytes that the header calls UTF-8
    /broken.html          unclosed and misnested elements
    /image.png            an image as a page
    /big.bin?bytes=N      N bytes of application/octet-stream
    /big-sub.html?bytes=N a page whose image is /big.bin?bytes=N
    /nest/N.html          a frame inside a frame, five levels deep
    /titled.html          a page with the title "Kiln Notes"
    /gated.html?gate=G    /page.html with one more image, /gate.bin?gate=G, which
                          is answered only once the gate G is opened (or after 60 s)
    /held.html?count=N&bytes=B&hold=S&pause=P
                          a page with N images /held.bin?bytes=B&hold=S&pause=P,
                          spread over the server's ports
    /held.bin?bytes=B&hold=S&pause=P
                          B bytes announced, all but the last sent in blocks
                          of 64 kB with P seconds between them, then the
                          connection held open until the client goes or S
                          seconds (at most 120) have passed, and closed
    /flooded.html?count=N&bytes=B&gate=G
                          a page with N images /flood.bin?bytes=B&gate=G,
                          spread over the server's ports
    /flood.bin?bytes=B&gate=G
                          B bytes of octet-stream; the headers go at once, the
                          body waits for the gate G, then goes as fast as the
                          client takes it
Control: GET /_control/counts (JSON {path: count}), GET /_control/reset,
GET /_control/open?gate=G (opens the gate G, before or after it is asked for),
GET /_control/flooded?gate=G&count=K (answers once each of K bodies behind the
gate G has ended or waits for a client that takes no more, or after 60 s:
JSON {"blocked": bodies waiting, "ended": bodies ended, "sent": bytes sent}).
"""

import argparse
import gzip
import http.server
import json
import os
import select
import socket
import struct
import sys
import threading
import time
import urllib.parse
import zlib

LOCK = threading.Lock()
COUNTS = {}
# Per gate of /flood.bin: the bodies waiting for the client to take more, the
# bodies ended, and the bytes sent.
FLOODS = {}
FLOODED = threading.Condition(LOCK)
GATES = {}
PORTS = []


def png(width, height, rgb):
    """A real PNG of one colour, written with the standard library only."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    raw = row * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


IMAGES = {
    "/images/a.png": png(4, 3, (200, 0, 0)),
    "/images/a-1x.png": png(5, 3, (0, 200, 0)),
    "/images/a-2x.png": png(10, 6, (0, 0, 200)),
    "/images/bg.png": png(2, 2, (10, 20, 30)),
    "/imported.png": png(3, 3, (40, 50, 60)),
    "/inline-style.png": png(3, 2, (70, 80, 90)),
    "/attribute.png": png(2, 3, (100, 110, 120)),
    "/poster.png": png(6, 4, (130, 140, 150)),
    "/favicon.png": png(1, 1, (160, 170, 180)),
    "/frame-image.png": png(7, 5, (190, 200, 210)),
    "/image.png": png(8, 8, (220, 230, 240)),
}

PAGE = b"""<!DOCTYPE html>
<html><head><title>Capture Test Page</title>
<link rel="stylesheet" href="style.css">
<link rel="icon" href="/favicon.png">
<script src="script.js"></script>
<style>h1 { background-image: url("inline-style.png"); }</style>
</head><body>
<h1>Captured</h1>
<p id="styled">Styled by the sheet</p>
<img id="plain" src="images/a.png" alt="a">
<img id="set" src="images/a-1x.png" srcset="images/a-1x.png 1x, images/a-2x.png 2x" alt="set">
<div style="background: url(attribute.png)">attribute</div>
<video poster="poster.png"></video>
<a href="not-loaded.html">a link is not a resource</a>
<img src="data:image/png;base64,iVBORw0KGgo=" alt="inline data">
<img src="ftp://127.0.0.1/other-scheme.png" alt="other scheme">
<iframe src="frame.html" name="inner"></iframe>
</body></html>
"""

STYLE = b"""@import "imported.css";
#styled { color: rgb(0, 128, 0); }
body { background: url(images/bg.png) no-repeat; }
"""
IMPORTED = b"p { background-image: url('/imported.png'); }\n"
SCRIPT = b"document.title = 'changed by a script';\n"
FRAME = b"<html><head><title>Frame</title></head><body><img src='frame-image.png'></body></html>"
LATIN1_TEXT = "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e"


def latin1_page(meta):
    head = '<meta charset="iso-8859-1">' if meta else ""
    return ("<html><head>%s<title>%s</title></head><body><p>%s</p></body></html>"
            % (head, LATIN1_TEXT, LATIN1_TEXT)).encode("latin-1")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "VarnothTestWeb/1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        query = urllib.parse.parse_qs(parsed.query)
        if path == "/_control/counts":
            with LOCK:
                body = json.dumps(COUNTS).encode()
            return self.send_body(200, body, "application/json")
        if path == "/_control/reset":
            with LOCK:
                COUNTS.clear()
            return self.send_body(200, b"{}", "application/json")
        if path == "/_control/flooded":
            name, count = query.get("gate", [""])[0], int(query.get("count", ["1"])[0])
            with FLOODED:
                FLOODED.wait_for(lambda: flood(name)["blocked"] + flood(name)["ended"] >= count, 60)
                body = json.dumps(flood(name)).encode()
            return self.send_body(200, body, "application/json")
        if path == "/_control/open":
            gate(query.get("gate", [""])[0]).set()
            return self.send_body(200, b"{}", "application/json")
        with LOCK:
            COUNTS[path] = COUNTS.get(path, 0) + 1

        html = "text/html; charset=utf-8"
        if path == "/page.html":
            return self.send_body(200, PAGE, html)
        if path == "/style.css":
            return self.send_body(200, STYLE, "text/css")
        if path == "/imported.css":
            return self.send_body(200, IMPORTED, "text/css; charset=utf-8")
        if path == "/script.js":
            return self.send_body(200, SCRIPT, "application/javascript")
        if path == "/frame.html":
            return self.send_body(200, FRAME, html)
        if path in IMAGES:
            return self.send_body(200, IMAGES[path], "image/png")
        if path.startswith("/redirect/"):
            left = int(path.rsplit("/", 1)[1])
            return self.redirect("/page.html" if left <= 1 else "/redirect/%d" % (left - 1))
        if path == "/loop":
            return self.redirect("/loop")
        if path == "/to":
            return self.redirect(query.get("url", ["/page.html"])[0])
        if path.startswith("/status/"):
            code = int(path.rsplit("/", 1)[1])
            return self.send_body(code, b"<html><body>status page</body></html>", html)
        if path == "/slow.html":
            return self.slow(float(query.get("pause", ["0.3"])[0]))
        if path == "/stall.html":
            return self.stall(float(query.get("seconds", ["20"])[0]))
        if path == "/gzip.html":
            return self.send_body(200, gzip.compress(PAGE), html, {"Content-Encoding": "gzip"})
        if path == "/latin1.html":
            return self.send_body(200, latin1_page(False), "text/html; charset=ISO-8859-1")
        if path == "/latin1-meta.html":
            return self.send_body(200, latin1_page(True), "text/html")
        if path == "/wrong-charset.html":
            return self.send_body(200, latin1_page(False), html)
        if path == "/broken.html":
            return self.send_body(200, b"<html><head><title>Broken</head><body><p><b>open<i>mis</b>nested"
                                  b"<img src='images/a.png'<table><tr><td>cell", html)
        if path == "/big.bin":
            return self.big(int(query.get("bytes", ["1024"])[0]))
        if path == "/big-sub.html":
            size = int(query.get("bytes", ["1024"])[0])
            body = ("<html><body><img src='/images/a.png'><img src='/big.bin?bytes=%d'></body></html>" % size)
            return self.send_body(200, body.encode(), html)
        if path.startswith("/nest/"):
            level = int(path.rsplit("/", 1)[1].split(".")[0])
            inner = "<iframe src='%d.html'></iframe>" % (level + 1) if level < 5 else ""
            body = "<html><body><p>level %d</p>%s</body></html>" % (level, inner)
            return self.send_body(200, body.encode(), html)
        if path == "/held.html":
            count = min(int(query.get("count", ["20"])[0]), 500)
            size = int(query.get("bytes", ["1024"])[0])
            hold = float(query.get("hold", ["30"])[0])
            pause = float(query.get("pause", ["0"])[0])
            images = "".join("<img src='http://127.0.0.1:%d/held.bin?bytes=%d&hold=%g&pause=%g&n=%d'>"
                             % (PORTS[n % len(PORTS)], size, hold, pause, n) for n in range(count))
            return self.send_body(200, ("<html><body>%s</body></html>" % images).encode(), html)
        if path == "/held.bin":
            return self.held(int(query.get("bytes", ["1024"])[0]), float(query.get("hold", ["30"])[0]),
                             float(query.get("pause", ["0"])[0]))
        if path == "/flooded.html":
            count = min(int(query.get("count", ["8"])[0]), 64)
            size = int(query.get("bytes", ["1024"])[0])
            name = urllib.parse.quote(query.get("gate", [""])[0])
            images = "".join("<img src='http://127.0.0.1:%d/flood.bin?bytes=%d&gate=%s&n=%d'>"
                             % (PORTS[n % len(PORTS)], size, name, n) for n in range(count))
            return self.send_body(200, ("<html><body>%s</body></html>" % images).encode(), html)
        if path == "/flood.bin":
            return self.flood(int(query.get("bytes", ["1024"])[0]), query.get("gate", [""])[0])
        if path == "/gated.html":
            name = urllib.parse.quote(query.get("gate", [""])[0])
            extra = ("<img src='/gate.bin?gate=%s'></body>" % name).encode()
            return self.send_body(200, PAGE.replace(b"</body>", extra, 1), html)
        if path == "/gate.bin":
            gate(query.get("gate", [""])[0]).wait(60)
            return self.send_body(200, b"\x89PNG gated", "image/png")
        if path == "/titled.html":
            return self.send_body(200, b"<html><head><title>Kiln Notes</title></head><body>k</body></html>", html)
        return self.send_body(404, b"<html><body>not found</body></html>", html)

    def slow(self, pause):
        pieces = [PAGE[i:i + 200] for i in range(0, len(PAGE), 200)]
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        try:
            for piece in pieces:  # a fixed number of pieces: bounded
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(pause)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def stall(self, seconds):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", "100000")
        self.end_headers()
        try:
            self.wfile.write(b"<html><body>the rest never comes")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            return
        time.sleep(min(seconds, 60))

    def held(self, size, hold, pause):
        if not self.stream(size, size - 1, b"\xcd", pause):
            return
        # The client going away makes the socket readable (end of file).
        select.select([self.connection], [], [], min(hold, 120))

    def flood(self, size, name):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        gate(name).wait(60)
        block = b"\xef" * 65536
        sent = 0
        blocked = False
        try:
            while sent < size:
                try:
                    sent_now = self.connection.send(block[:size - sent], socket.MSG_DONTWAIT)
                except BlockingIOError:
                    # Both ends' buffers are full: the client reads no more
                    # for now.
                    if not blocked:
                        blocked = True
                        with FLOODED:
                            flood(name)["blocked"] += 1
                            FLOODED.notify_all()
                    if not select.select([], [self.connection], [], 120)[1]:
                        return
                    continue
                sent += sent_now
                with FLOODED:
                    flood(name)["sent"] += sent_now
                    if blocked:
                        blocked = False
                        flood(name)["blocked"] -= 1
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            with FLOODED:
                if blocked:
                    flood(name)["blocked"] -= 1
                flood(name)["ended"] += 1
                FLOODED.notify_all()

    def big(self, size):
        self.stream(size, size, b"\xab")

    def stream(self, announced, sent_bytes, byte, pause=0):
        """Announces `announced` bytes of octet-stream and sends `sent_bytes` of
        them, pausing `pause` seconds after each block; False when the client
        went away meanwhile."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        block = byte * 65536
        sent = 0
        try:
            while sent < sent_bytes:
                piece = block[:min(len(block), sent_bytes - sent)]
                self.wfile.write(piece)
                sent += len(piece)
                if pause:
                    self.wfile.flush()
                    time.sleep(min(pause, 1))
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            return False
        return True


def flood(name):
    """The counts of the bodies behind the gate `name`; the caller holds LOCK."""
    if name not in FLOODS and len(FLOODS) < 64:
        FLOODS[name] = {"blocked": 0, "ended": 0, "sent": 0}
    return FLOODS.get(name) or {"blocked": 0, "ended": 0, "sent": 0}


def gate(name):
    """The gate of that name, made closed when first named; at most 64 names."""
    with LOCK:
        if name not in GATES and len(GATES) < 64:
            GATES[name] = threading.Event()
        return GATES.get(name) or threading.Event()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stdin-watch", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--extra-ports", type=int, default=0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    PORTS.append(server.server_address[1])
    for _ in range(min(args.extra_ports, 16)):
        extra = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        extra.daemon_threads = True
        PORTS.append(extra.server_address[1])
        threading.Thread(target=extra.serve_forever, daemon=True).start()
    scheme = "http"
    if args.tls:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    print("READY %s://127.0.0.1:%d" % (scheme, server.server_address[1]), flush=True)
    if args.stdin_watch:
        def watch():
            sys.stdin.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
