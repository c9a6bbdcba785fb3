#!/usr/bin/env python3
"""Idle peers: many connections to one port of 127.0.0.1 that each send one
byte and then say nothing, as a host on the network could hold them open.

    python3 idle_peers.py PORT COUNT [--timeout SECONDS]

It waits for a line "go" on standard input, opens COUNT connections (raising
its own descriptor limit as far as it may), sends one byte on each and prints
"READY <connected>". From then on it prints "CLOSED <n>" whenever the number
of connections the other side has closed changes. It ends when its standard
input closes or after --timeout seconds (120 unless given).
"""

import argparse
import resource
import selectors
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()
    deadline = time.monotonic() + min(args.timeout, 600)
    count = min(args.count, 10000)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 64
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))

    if sys.stdin.readline().strip() != "go":
        return

    # Non-blocking connects: a listener that takes nobody leaves them in its
    # backlog, which completes them all the same.
    pending = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", args.port))
        pending.append(s)
    selector = selectors.DefaultSelector()
    for s in pending:
        selector.register(s, selectors.EVENT_WRITE)
    connected = []
    while pending and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            s = key.fileobj
            selector.unregister(s)
            pending.remove(s)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                s.send(b"\x9b")
                connected.append(s)
            else:
                s.close()
    for s in pending:
        selector.unregister(s)
        s.close()
    print("READY %d" % len(connected), flush=True)

    for s in connected:
        selector.register(s, selectors.EVENT_READ)
    selector.register(sys.stdin, selectors.EVENT_READ)
    closed = 0
    while time.monotonic() < deadline:
        before = closed
        for key, _ in selector.select(timeout=1):
            if key.fileobj is sys.stdin:
                if not sys.stdin.readline():
                    return
                continue
            s = key.fileobj
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                selector.unregister(s)
                s.close()
                closed += 1
        if closed != before:
            print("CLOSED %d" % closed, flush=True)


if __name__ == "__main__":
    main()
