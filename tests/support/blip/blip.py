"""BLIP framing and messages, written from the protocol description alone.

This is test equipment: a second, independent implementation of BLIP that the
C++ library is checked against. It knows frames, property blocks with their
abbreviations, message numbering, gzip bodies, error replies and the "Bye"
close handshake. Standard library only.
"""

import gzip
import socket
import struct
import zlib

MAGIC = 0x9B34F206
HEADER = struct.Struct(">IIHH")  # magic, number, flags, size (whole frame)

MSG, RPY, ERR = 0, 1, 2
TYPE_MASK = 0x0F
COMPRESSED = 0x10
URGENT = 0x20
NOREPLY = 0x40
MORE_COMING = 0x80
META = 0x100

MAX_FRAME = 16384

ABBREVIATIONS = [
    "Content-Type",
    "Profile",
    "application/octet-stream",
    "text/plain; charset=UTF-8",
    "text/xml",
    "text/yaml",
    "Channel",
    "Error-Code",
    "Error-Domain",
]


class ProtocolError(Exception):
    pass


def encode_properties(props):
    """The properties block: big-endian length, then NUL-terminated strings."""
    out = bytearray()
    for key, value in props.items():
        for s in (key, value):
            if s in ABBREVIATIONS:
                out.append(ABBREVIATIONS.index(s) + 1)
            else:
                out += s.encode("utf-8")
            out.append(0)
    if len(out) > 0xFFFF:
        raise ValueError("properties too long")
    return struct.pack(">H", len(out)) + bytes(out)


def decode_properties(data):
    """Returns (properties, used length) from bytes that begin with a block.

    used == 0: not enough bytes yet; raises ProtocolError for a bad block.
    Later pairs win over earlier ones with the same key.
    """
    if len(data) < 2:
        return None, 0
    (length,) = struct.unpack(">H", data[:2])
    if len(data) < length + 2:
        return None, 0
    block = bytes(data[2:2 + length])
    if length == 0:
        return {}, 2
    if block[-1] != 0:
        raise ProtocolError("properties block does not end with NUL")
    strings = []
    for raw in block[:-1].split(b"\x00"):
        if len(raw) == 1 and 1 <= raw[0] <= 31:
            if raw[0] > len(ABBREVIATIONS):
                raise ProtocolError("reserved abbreviation %d" % raw[0])
            strings.append(ABBREVIATIONS[raw[0] - 1])
        else:
            strings.append(raw.decode("utf-8"))
    if len(strings) % 2:
        raise ProtocolError("odd number of property strings")
    props = {}
    for i in range(0, len(strings), 2):
        props[strings[i]] = strings[i + 1]
    return props, length + 2


def gzip_body(body):
    return gzip.compress(body, compresslevel=5)


def inflate_body(data):
    # gzip or zlib, detected from the header.
    d = zlib.decompressobj(47)
    out = d.decompress(data) + d.flush()
    if not d.eof or d.unused_data:
        raise ProtocolError("body does not inflate")
    return out


class Message:
    def __init__(self, flags=MSG, number=0, props=None, body=b""):
        self.flags = flags
        self.number = number
        self.props = dict(props or {})
        self.body = body

    @property
    def type(self):
        return self.flags & TYPE_MASK

    def encoded(self):
        out = encode_properties(self.props)
        if self.body:
            out += gzip_body(self.body) if self.flags & COMPRESSED else self.body
        return out

    def frames(self, max_size=MAX_FRAME):
        """The frames of this message, each a complete bytes object."""
        data = self.encoded()
        frames = []
        pos = 0
        while True:
            chunk = data[pos:pos + max_size - HEADER.size]
            pos += len(chunk)
            more = pos < len(data)
            flags = (self.flags & ~MORE_COMING) | (MORE_COMING if more else 0)
            frames.append(HEADER.pack(MAGIC, self.number, flags, len(chunk) + HEADER.size) + chunk)
            if not more:
                return frames

    def error(self):
        if self.type != ERR:
            return None
        domain = self.props.get("Error-Domain") or "BLIP"
        try:
            code = int(self.props.get("Error-Code", "0"))
        except ValueError:
            code = 0
        return domain, code or 599

    def __repr__(self):
        return "Message(type=%d, #%d, flags=%#x, props=%r, %d bytes)" % (
            self.type, self.number, self.flags, self.props, len(self.body))


def error_reply(number, domain, code, text):
    return Message(ERR, number, {"Error-Domain": domain, "Error-Code": str(code), "Error-Message": text})


class Peer:
    """One BLIP connection over a blocking socket.

    Frames are read one at a time; messages are assembled per number. The peer
    answers requests through `handler(message) -> Message | None`, where None
    sends the default empty reply.
    """

    def __init__(self, sock, handler=None, timeout=30.0):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.handler = handler
        self.buffer = bytearray()
        self.requests_sent = 0
        self.requests_received = 0
        self.incoming = {}   # (kind, number) -> [flags, encoded bytes]
        self.responses = {}  # number -> complete reply Message
        self.closed = False
        self.close_requested = False

    # -- writing
    def send_frames(self, frames):
        for f in frames:
            self.sock.sendall(f)

    def send_request(self, props=None, body=b"", compressed=False, urgent=False,
                     noreply=False, meta=False, max_size=MAX_FRAME):
        self.requests_sent += 1
        flags = MSG | (COMPRESSED if compressed else 0) | (URGENT if urgent else 0)
        flags |= (NOREPLY if noreply else 0) | (META if meta else 0)
        msg = Message(flags, self.requests_sent, props, body)
        self.send_frames(msg.frames(max_size))
        return msg.number

    def send_reply(self, request, reply):
        reply.number = request.number
        if request.flags & URGENT:
            reply.flags |= URGENT
        self.send_frames(reply.frames())

    # -- reading
    def _read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(max(65536, n - len(self.buffer)))
            if not chunk:
                self.closed = True
                raise EOFError("connection closed by the other side")
            self.buffer += chunk
        out = bytes(self.buffer[:n])
        del self.buffer[:n]
        return out

    def read_frame(self):
        magic, number, flags, size = HEADER.unpack(self._read_exact(HEADER.size))
        if magic != MAGIC:
            raise ProtocolError("bad magic %08X" % magic)
        if size < HEADER.size:
            raise ProtocolError("frame size %d too short" % size)
        return number, flags, self._read_exact(size - HEADER.size)

    def read_message(self):
        """Reads frames until one message is complete; returns it."""
        while True:
            number, flags, body = self.read_frame()
            kind = "req" if flags & TYPE_MASK == MSG else "rpy"
            key = (kind, number)
            if key not in self.incoming:
                if kind == "req" and number != self.requests_received + 1:
                    raise ProtocolError("request #%d out of order" % number)
                if kind == "req":
                    self.requests_received += 1
                self.incoming[key] = [flags, bytearray()]
            entry = self.incoming[key]
            if (flags & TYPE_MASK) == ERR:
                entry[0] = (entry[0] & ~TYPE_MASK) | ERR
            entry[1] += body
            if flags & MORE_COMING:
                continue
            del self.incoming[key]
            msg_flags, encoded = entry
            props, used = decode_properties(encoded)
            if used <= 0:
                raise ProtocolError("message without a whole properties block")
            payload = bytes(encoded[used:])
            if msg_flags & COMPRESSED and payload:
                payload = inflate_body(payload)
            return Message(msg_flags & ~MORE_COMING, number, props, payload)

    def serve_one(self):
        """Reads one message; answers it when it is a request. Returns it."""
        msg = self.read_message()
        if msg.type == MSG:
            self._answer(msg)
        else:
            self.responses[msg.number] = msg
        return msg

    def _answer(self, request):
        if request.flags & META:
            if request.props.get("Profile") == "Bye":
                self.close_requested = True
                self.send_reply(request, Message(RPY))
            elif not request.flags & NOREPLY:
                self.send_reply(request, error_reply(0, "BLIP", 404, "No handler was found"))
            return
        reply = self.handler(request) if self.handler else None
        if request.flags & NOREPLY:
            return
        self.send_reply(request, reply if reply is not None else Message(RPY))

    def wait_response(self, number):
        while number not in self.responses:
            self.serve_one()
        return self.responses.pop(number)

    def close(self, handshake=True):
        """The close handshake: a meta "Bye" request, then the socket closes."""
        if handshake and not self.closed:
            n = self.send_request({"Profile": "Bye"}, meta=True)
            reply = self.wait_response(n)
            if reply.error():
                return reply
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.closed = True
        return None
