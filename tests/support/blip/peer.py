#!/usr/bin/env python3
"""A BLIP peer for tests of the C++ library, independent of its code.

    peer.py serve [--connections N]
        Listens on 127.0.0.1 (a free port) and prints "READY <port>". Answers
        requests by profile (below) and prints one JSON line per event.
    peer.py client PORT [--count N] [--size BYTES] [--compressed] [--profile P]
        Connects to 127.0.0.1:PORT, sends N requests with a body of BYTES,
        checks that each reply echoes the body, then closes with "Bye".
        Prints one JSON line per reply and a final {"event": "done", ...}.
    peer.py raw PORT CASE
        Connects to 127.0.0.1:PORT and sends one malformed input (CASE, see
        MALFORMED). Prints {"case": ..., "outcome": "closed" | "alive" | ...}.

Profiles the server answers ("Profile" property of a request):
    (none) or "echo"  reply with the same body and Content-Type, gzipped when
                      the request was
    "error"           ERR reply, Error-Domain "Test", Error-Code from the
                      "Code" property (default 42)
    "big"             reply with "Size" bytes (default 1 MiB) of a repeating
                      pattern, gzipped
    "ask"             before replying, sends its own request to the other side
                      with the same body and profile "echo", and replies with
                      the body of that answer (requests in both directions)
    "silent"          noreply requests are accepted and logged only

Every socket is on 127.0.0.1; every loop ends on EOF, on a time-out or after a
fixed count.
"""

import argparse
import hashlib
import json
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blip  # noqa: E402
from blip import HEADER, MAGIC, Message  # noqa: E402


def emit(**fields):
    print(json.dumps(fields), flush=True)


def pattern(size):
    unit = bytes(range(256))
    return (unit * (size // 256 + 1))[:size]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def make_handler(peer):
    def handle(request):
        profile = request.props.get("Profile", "echo")
        emit(event="request", number=request.number, profile=profile, size=len(request.body),
             sha256=digest(request.body), compressed=bool(request.flags & blip.COMPRESSED),
             urgent=bool(request.flags & blip.URGENT), noreply=bool(request.flags & blip.NOREPLY),
             props=request.props)
        if profile == "error":
            return blip.error_reply(0, "Test", int(request.props.get("Code", "42")), "Requested failure")
        if profile == "big":
            size = int(request.props.get("Size", str(1 << 20)))
            return Message(blip.RPY | blip.COMPRESSED, 0,
                           {"Content-Type": "application/octet-stream"}, pattern(size))
        if profile == "ask":
            number = peer.send_request({"Profile": "echo", "Content-Type": "application/octet-stream"},
                                       request.body, compressed=True)
            answer = peer.wait_response(number)
            emit(event="answer", number=number, size=len(answer.body), sha256=digest(answer.body),
                 error=answer.error())
            return Message(blip.RPY, 0, {"Content-Type": "application/octet-stream"}, answer.body)
        props = {}
        if "Content-Type" in request.props:
            props["Content-Type"] = request.props["Content-Type"]
        flags = blip.RPY | (request.flags & blip.COMPRESSED)
        return Message(flags, 0, props, request.body)
    return handle


def serve(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(args.timeout)
    print("READY %d" % listener.getsockname()[1], flush=True)
    for _ in range(args.connections):
        try:
            sock, _addr = listener.accept()
        except socket.timeout:
            emit(event="closed", how="no-connection")
            return 1
        peer = blip.Peer(sock, timeout=args.timeout)
        peer.handler = make_handler(peer)
        how, detail = "eof", ""
        try:
            while True:
                msg = peer.serve_one()
                if msg.type != blip.MSG:
                    emit(event="response", number=msg.number, size=len(msg.body), error=msg.error())
                if peer.close_requested:
                    how = "bye"
                    break
        except EOFError:
            pass
        except (blip.ProtocolError, socket.timeout, OSError) as e:
            how, detail = "error", str(e)
        emit(event="closed", how=how, detail=detail)
        sock.close()
    return 0


def client(args):
    sock = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout)
    peer = blip.Peer(sock, timeout=args.timeout)
    peer.handler = make_handler(peer)
    body = pattern(args.size)
    ok = True
    for _ in range(args.count):
        props = {"Content-Type": "application/octet-stream"}
        if args.profile:
            props["Profile"] = args.profile
        number = peer.send_request(props, body, compressed=args.compressed)
        reply = peer.wait_response(number)
        echoed = reply.body == body
        ok = ok and (echoed or reply.error() is not None)
        emit(event="reply", number=number, type=reply.type, size=len(reply.body), echoed=echoed,
             error=reply.error(), props=reply.props)
    refused = peer.close(handshake=True)
    emit(event="done", ok=ok, close_refused=None if refused is None else refused.error())
    return 0 if ok else 1


def header(number, flags, size):
    return HEADER.pack(MAGIC, number, flags, size)


def frame(number, flags, payload):
    return header(number, flags, len(payload) + HEADER.size) + payload


# Each case: (bytes to send, whether to half-close afterwards).
MALFORMED = {
    "bad-magic": (struct.pack(">IIHH", 0xDEADBEEF, 1, 0, 14) + b"\0\0", False),
    "truncated-header": (header(1, 0, 14)[:6], True),
    "size-larger-than-data": (header(1, 0, 1000) + b"\0\0" + b"x" * 18, True),
    "short-size": (header(1, 0, 11), False),
    "unknown-type": (frame(1, 5, b"\0\0"), False),
    "props-without-terminator": (frame(1, 0, b"\0\x03ab\x01"), False),
    "odd-property-strings": (frame(1, 0, b"\0\x06a\0b\0c\0"), False),
    "reserved-abbreviation": (frame(1, 0, b"\0\x02\x0a\0"), False),
    "props-longer-than-message": (frame(1, 0, b"\0\x40abc\0"), False),
    "body-does-not-inflate": (frame(1, blip.COMPRESSED, b"\0\0" + b"this is not gzip data"), False),
    "first-request-numbered-2": (frame(2, 0, b"\0\0"), False),
    "reply-to-unsent-request": (frame(7, blip.RPY, b"\0\0"), False),
    "hang-up-mid-message": (frame(1, blip.MORE_COMING, b"\0\0" + b"y" * 100), True),
}


def gzip_bomb():
    """A body that inflates to more than 64 MiB (about 65 KiB gzipped)."""
    return Message(blip.MSG | blip.COMPRESSED, 1, {"Profile": "echo"}, bytes(65 * 1024 * 1024 + 1))


def raw(args):
    sock = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout)
    peer = blip.Peer(sock, timeout=args.timeout)
    if args.case == "gzip-bomb":
        peer.send_request({"Profile": "echo"}, gzip_bomb().body, compressed=True)
        half_close = False
    elif args.case in MALFORMED:
        data, half_close = MALFORMED[args.case]
        sock.sendall(data)
    else:
        print("unknown case %s; known: %s gzip-bomb" % (args.case, " ".join(sorted(MALFORMED))),
              file=sys.stderr)
        return 2
    if half_close:
        sock.shutdown(socket.SHUT_WR)
    # See whether the other side closed, replied, or is still there: a
    # healthy connection answers a fresh request (with anything, a 404 too).
    outcome, detail = "alive", None
    try:
        if not half_close:
            probe = peer.send_request({"Profile": "probe"}, b"ping")
            while True:
                msg = peer.serve_one()
                if msg.type != blip.MSG and msg.number != probe:
                    emit(event="reply", number=msg.number, error=msg.error(), size=len(msg.body))
                if msg.type != blip.MSG and msg.number == probe:
                    detail = msg.error()
                    break
        else:
            while True:
                peer.serve_one()
    except EOFError:
        outcome = "closed"
    except ConnectionResetError:
        outcome = "closed"
    except socket.timeout:
        outcome = "timeout"
    except blip.ProtocolError as e:
        outcome, detail = "protocol-error", str(e)
    emit(case=args.case, outcome=outcome, detail=detail)
    sock.close()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--connections", type=int, default=1)
    s.add_argument("--timeout", type=float, default=30.0)
    c = sub.add_parser("client")
    c.add_argument("port", type=int)
    c.add_argument("--count", type=int, default=1)
    c.add_argument("--size", type=int, default=0)
    c.add_argument("--compressed", action="store_true")
    c.add_argument("--profile", default="")
    c.add_argument("--timeout", type=float, default=30.0)
    r = sub.add_parser("raw")
    r.add_argument("port", type=int)
    r.add_argument("case")
    r.add_argument("--timeout", type=float, default=10.0)
    args = parser.parse_args()
    return {"serve": serve, "client": client, "raw": raw}[args.mode](args)


if __name__ == "__main__":
    sys.exit(main())
