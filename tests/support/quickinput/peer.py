#!/usr/bin/env python3
"""Plays the Quick Input helper against the application's link, written from
the link's protocol (not from the application's code).

Frames: four bytes of big-endian payload length, then one CBOR map:
    request {"v": 1, "id": n, "type": text, "body": any}
    reply   {"v": 1, "reply": n, "body": any}
    event   {"v": 1, "type": text, "body": any}
A helper first sends the request "hello" {"version": 1, "pid": n}.

Usage: peer.py SOCKET < script.json
       peer.py --serve SOCKET   plays the application instead: listens, prints
                                "ready", answers one helper's hello and then
                                holds the link open until it is killed
The script is a JSON list of steps, run in order; each prints one JSON line:
    {"hello": true}                 -> {"hello": reply body} or {"closed": true}
    {"send": [[type, body], ...]}   -> sends them all at once as requests, then
                                       {"replies": [[id, body], ...]} in arrival order
    {"event": type, "body": any}    -> {"sent": true}
    {"raw": hex}                    -> writes the bytes as they are, {"sent": true}
    {"frame": hex}                  -> writes the bytes as one frame's payload
    {"oversized": n}                -> a header declaring n bytes, then a little of them
    {"expectClosed": true}          -> {"closed": true/false} (does the peer hang up?)
    {"waitEvent": type}             -> {"event": type, "body": any} or {"closed": true}
Bytes in bodies are written {"$bytes": hex}; replies show them the same way.
{"$rtfd": rtf text} stands for the flat RTFD of that RTF (a zip archive).
When the application refuses the connection outright, prints {"refused": why}.
"""
import io
import json
import socket
import struct
import sys

import zipfile

import cbor2


def flat_rtfd(rtf):
    """A flat RTFD: a zip archive whose top level holds "TXT.rtf"."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("TXT.rtf", rtf)
    return buffer.getvalue()


def to_cbor(value):
    if isinstance(value, dict):
        if set(value) == {"$bytes"}:
            return bytes.fromhex(value["$bytes"])
        if set(value) == {"$rtfd"}:
            return flat_rtfd(value["$rtfd"])
        return {k: to_cbor(v) for k, v in value.items()}
    if isinstance(value, list):
        return [to_cbor(v) for v in value]
    return value


def to_json(value):
    if isinstance(value, (bytes, bytearray)):
        return {"$bytes": bytes(value).hex()}
    if isinstance(value, dict):
        return {str(k): to_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [to_json(v) for v in value]
    return value


class Peer:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(path)
        self.buffer = b""
        self.next_id = 1
        self.events = []

    def send_map(self, message):
        payload = cbor2.dumps(message)
        self.send_bytes(struct.pack(">I", len(payload)) + payload)

    def send_bytes(self, data):
        # A hung-up application shows when reading.
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def request(self, kind, body):
        number = self.next_id
        self.next_id += 1
        self.send_map({"v": 1, "id": number, "type": kind, "body": to_cbor(body)})
        return number

    def read_message(self):
        """The next message, or None when the application hung up."""
        while True:
            if len(self.buffer) >= 4:
                (size,) = struct.unpack(">I", self.buffer[:4])
                if len(self.buffer) >= 4 + size:
                    payload = self.buffer[4:4 + size]
                    self.buffer = self.buffer[4 + size:]
                    return cbor2.loads(payload)
            try:
                chunk = self.sock.recv(65536)
            except (ConnectionResetError, socket.timeout):
                return None
            if not chunk:
                return None
            self.buffer += chunk

    def read_reply(self):
        while True:
            message = self.read_message()
            if message is None:
                return None
            if "reply" in message:
                return message
            self.events.append(message)


def serve(path):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    print("ready", flush=True)
    connection, _ = server.accept()
    peer = Peer.__new__(Peer)
    peer.sock, peer.buffer, peer.next_id, peer.events = connection, b"", 1, []
    hello = peer.read_message()
    if hello is None or hello.get("type") != "hello":
        raise SystemExit("no hello")
    peer.send_map({"v": 1, "reply": hello["id"], "body": {"version": 1, "pid": 0}})
    print("linked", flush=True)
    while peer.read_message() is not None:
        pass


def main():
    if sys.argv[1] == "--serve":
        return serve(sys.argv[2])
    try:
        peer = Peer(sys.argv[1])
    except OSError as error:
        print(json.dumps({"refused": str(error)}), flush=True)
        return
    for step in json.load(sys.stdin):
        if "hello" in step:
            peer.request("hello", {"version": step.get("version", 1), "pid": 0})
            reply = peer.read_reply()
            result = {"closed": True} if reply is None else {"hello": to_json(reply["body"])}
        elif "send" in step:
            numbers = [peer.request(kind, body) for kind, body in step["send"]]
            replies = []
            for _ in numbers:
                reply = peer.read_reply()
                if reply is None:
                    break
                replies.append([reply["reply"], to_json(reply["body"])])
            result = {"replies": replies, "ids": numbers}
        elif "event" in step:
            peer.send_map({"v": 1, "type": step["event"], "body": to_cbor(step.get("body"))})
            result = {"sent": True}
        elif "raw" in step:
            peer.send_bytes(bytes.fromhex(step["raw"]))
            result = {"sent": True}
        elif "frame" in step:
            payload = bytes.fromhex(step["frame"])
            peer.send_bytes(struct.pack(">I", len(payload)) + payload)
            result = {"sent": True}
        elif "oversized" in step:
            peer.send_bytes(struct.pack(">I", step["oversized"]) + b"\0" * 1024)
            result = {"sent": True}
        elif "expectClosed" in step:
            result = {"closed": peer.read_message() is None}
        elif "waitEvent" in step:
            found = None
            while found is None:
                found = next((e for e in peer.events if e.get("type") == step["waitEvent"]), None)
                if found is None:
                    message = peer.read_message()
                    if message is None:
                        break
                    peer.events.append(message)
            if found is not None:
                # Each event answers one wait: the next wait takes the next one.
                peer.events.remove(found)
            result = {"closed": True} if found is None else {"event": found["type"],
                                                              "body": to_json(found.get("body"))}
        else:
            raise SystemExit("unknown step %r" % step)
        print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
