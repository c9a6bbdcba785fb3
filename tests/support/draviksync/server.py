#!/usr/bin/env python3
"""DravikSync test server: the sync server and its blob storage, on loopback.

Test equipment, written from the wire protocol so that it catches client
faults: requests are checked strictly and refused with a JSON error body
({"error": <short code>, "message": <text>}) when they do not follow it.

    python3 server.py [--db PATH] [--tls CERT KEY] [--port N] [--stdin-watch]

The first line on stdout is "READY <base URL>". See README.md for every
endpoint and for the control endpoint that makes requests fail, wait or drop.
"""

import argparse
import base64
import fnmatch
import hashlib
import hmac
import http.server
import json
import os
import re
import secrets
import socket
import sqlite3
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
import zlib

PROTOCOL_VERSION = "1.5"
COOKIE_NAME = "_draviksync_session"
BOUNDARY_RE = re.compile(r'boundary="?([^";]+)"?')
# The writer's date form: local time with a numeric offset, e.g. 2014-03-05T14:07:09+0100.
DATE_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}$")
CLIENT_TYPES = ("INSERT_XACTION", "UPDATE_XACTION", "DELETE_XACTION")
# Clients drop the first and the last character of a received "xaction_object"
# before decoding it, so the server must put one on each side.
OBJECT_WRAP = ('"', '"')
MAX_DELAY = 120.0
MAX_LOGGED_BODY = 64 * 1024
MAX_LOGGED_REQUESTS = 5000
MAX_LOGGED_STORAGE_BODY = 1024

DEFAULT_CONFIG = {
    "refresh_interval": 60,     # None leaves the key out of lock, verify and transactions replies
    "page_size": 100,           # more new transactions than this go to a paged download
    "sync_hash": "hash",        # "hash", "IN_SYNC", "OUT_OF_SYNC" or "omit"
    "lock_timeout": 600,        # seconds of silence after which a held lock lapses
    "url_ttl": 300,             # lifetime of presigned storage URLs (negative: already expired)
    "upload_status": 204,       # status of a successful storage upload
    "www_authenticate": True,   # send a Basic challenge with 401 replies
}


class ApiError(Exception):
    def __init__(self, status, code, message, **extra):
        super().__init__(message)
        self.status = status
        self.body = {"error": code, "message": message, **extra}


class StorageError(Exception):
    """A refusal of the storage service, answered with an S3-like XML body."""

    def __init__(self, status, code, message):
        super().__init__(message)
        self.status = status
        self.code = code


def sync_hash(guids):
    """Digest of a set of guids: case-insensitive sort, joined, SHA-256, Base64."""
    ordered = sorted(set(guids), key=lambda g: (g.lower(), g))
    return base64.b64encode(hashlib.sha256("".join(ordered).encode("utf-8")).digest()).decode("ascii")


def _reject_constant(name):
    raise ValueError("%s is not JSON" % name)


def parse_json_object(raw, what):
    try:
        value = json.loads(raw.decode("utf-8"), parse_constant=_reject_constant)
    except (UnicodeDecodeError, ValueError) as exc:
        raise ApiError(400, "bad_json", "%s is not valid JSON: %s" % (what, exc))
    if not isinstance(value, dict):
        raise ApiError(400, "bad_json", "%s is not a JSON object" % what)
    return value


def decode_object_text(text):
    """Base64, then zlib inflate, then a JSON object: the sent form of "xaction_object"."""
    try:
        packed = base64.b64decode(text.encode("ascii"), validate=True)
        plain = zlib.decompress(packed)
        value = json.loads(plain.decode("utf-8"), parse_constant=_reject_constant)
    except (ValueError, UnicodeError, zlib.error, base64.binascii.Error) as exc:
        raise ValueError("xaction_object does not decode (Base64, zlib, JSON): %s" % exc)
    if not isinstance(value, dict):
        raise ValueError("xaction_object is not a JSON object")
    return value


def validate_xaction(guid, x):
    """Checks one transaction in the sent wire form; raises ApiError(400)."""
    def bad(message):
        raise ApiError(400, "invalid_transaction", message, guid=guid)

    if not isinstance(x, dict):
        bad("transaction is not an object")
    xtype = x.get("xaction_type")
    if xtype not in CLIENT_TYPES:
        bad("xaction_type %r is not one a client may send" % (xtype,))
    otype = x.get("xaction_object_type")
    if not isinstance(otype, str) or not otype:
        bad("xaction_object_type is missing")
    when = x.get("xaction_time")
    if not isinstance(when, str) or not DATE_RE.match(when):
        bad("xaction_time %r is not of the form yyyy-MM-ddTHH:mm:ss+hhmm" % (when,))
    if "xaction_object_guid" in x and x["xaction_object_guid"] != guid:
        bad("xaction_object_guid %r differs from its key" % (x["xaction_object_guid"],))
    if xtype == "DELETE_XACTION":
        if "xaction_object" in x:
            bad("a DELETE_XACTION carries no xaction_object")
    elif otype != "GENERIC_OBJECT":
        text = x.get("xaction_object")
        if not isinstance(text, str):
            bad("xaction_object is missing")
        try:
            decode_object_text(text)
        except ValueError as exc:
            bad(str(exc))


class Store:
    """All server state, in one SQLite database guarded by one lock."""

    SCHEMA = """
    CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT,
        email TEXT UNIQUE NOT NULL, password TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS sessions(token TEXT PRIMARY KEY, user_id INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS locks(user_id INTEGER PRIMARY KEY, app_id TEXT,
        instance_id TEXT, touched REAL);
    CREATE TABLE IF NOT EXISTS clients(user_id INTEGER, instance_id TEXT, app_id TEXT,
        info TEXT, lock_date TEXT, PRIMARY KEY(user_id, instance_id));
    CREATE TABLE IF NOT EXISTS xactions(seq INTEGER PRIMARY KEY AUTOINCREMENT,
        user_id INTEGER, instance_id TEXT, guid TEXT, obj_type TEXT, xtype TEXT, body TEXT);
    CREATE INDEX IF NOT EXISTS xactions_by_guid ON xactions(user_id, guid, seq);
    CREATE TABLE IF NOT EXISTS pending_uploads(user_id INTEGER, instance_id TEXT, seqs TEXT,
        PRIMARY KEY(user_id, instance_id));
    CREATE TABLE IF NOT EXISTS batches(identifier TEXT PRIMARY KEY, user_id INTEGER, seqs TEXT);
    CREATE TABLE IF NOT EXISTS blobs(user_id INTEGER, app_id TEXT, guid TEXT, col TEXT,
        data BLOB, confirmed INTEGER, PRIMARY KEY(user_id, app_id, guid, col));
    CREATE TABLE IF NOT EXISTS schemas(user_id INTEGER, app_id TEXT, model_version TEXT, schema TEXT);
    CREATE TABLE IF NOT EXISTS resets(email TEXT, time REAL);
    """

    def __init__(self, path):
        self.db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.lock = threading.RLock()
        self.db.executescript(self.SCHEMA)

    def wipe(self):
        with self.lock:
            for (name,) in self.db.execute("SELECT name FROM sqlite_master WHERE type='table' "
                                           "AND name NOT LIKE 'sqlite_%'").fetchall():
                self.db.execute("DELETE FROM %s" % name)

    def q(self, sql, *args):
        return self.db.execute(sql, args).fetchall()

    def q1(self, sql, *args):
        return self.db.execute(sql, args).fetchone()

    # Transaction log

    def highest(self, uid):
        row = self.q1("SELECT MAX(seq) FROM xactions WHERE user_id=?", uid)
        return row[0] if row[0] is not None else 0

    def append(self, uid, instance_id, xactions):
        seqs = []
        for guid, x in xactions.items():
            cur = self.db.execute(
                "INSERT INTO xactions(user_id, instance_id, guid, obj_type, xtype, body) "
                "VALUES(?,?,?,?,?,?)",
                (uid, instance_id, guid, x["xaction_object_type"], x["xaction_type"], json.dumps(x)))
            seqs.append(cur.lastrowid)
        return seqs

    def latest_by_guid(self, uid):
        rows = self.q("SELECT guid, seq, xtype FROM xactions WHERE seq IN "
                      "(SELECT MAX(seq) FROM xactions WHERE user_id=? GROUP BY guid)", uid)
        return {guid: (seq, xtype) for guid, seq, xtype in rows}

    def live_guids(self, uid):
        return [g for g, (_, t) in self.latest_by_guid(uid).items()
                if t not in ("DELETE_XACTION", "EXPIRED_XACTION")]

    def wire(self, seqs):
        """Transactions in the received wire form, in log order."""
        out = []
        for seq in sorted(seqs):
            row = self.q1("SELECT body FROM xactions WHERE seq=?", seq)
            if row is None:
                continue    # rolled back or deleted since
            x = json.loads(row[0])
            if isinstance(x.get("xaction_object"), str):
                x["xaction_object"] = OBJECT_WRAP[0] + x["xaction_object"] + OBJECT_WRAP[1]
            out.append({"transaction": x, "id": seq})
        return out

    def confirm_upload(self, uid, instance_id):
        self.db.execute("DELETE FROM pending_uploads WHERE user_id=? AND instance_id=?",
                        (uid, instance_id))


class Rules:
    """Faults that tests ask for through /_control: fail, delay, drop, hold."""

    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []

    def add(self, kind, spec):
        method = str(spec.get("method", "*")).upper()
        path = str(spec.get("path", "*"))
        count = int(spec.get("count", 1))
        rule = {"kind": kind, "method": method, "path": path, "count": count}
        if kind == "fail":
            rule["status"] = int(spec.get("status", 500))
            rule["body"] = spec.get("body", {"error": "injected_failure",
                                             "message": "failure injected by the test"})
            if "text" in spec:      # a reply that is not JSON, such as an HTML error page
                rule["text"] = str(spec["text"])
                rule["content_type"] = str(spec.get("content_type", "text/html; charset=utf-8"))
            rule["headers"] = [[str(k), str(v)] for k, v in spec.get("headers", [])]
        if kind == "delay":
            rule["seconds"] = min(float(spec.get("seconds", 1.0)), MAX_DELAY)
        with self.lock:
            self.rules.append(rule)
        return rule

    def take(self, method, path):
        """The first rule matching the request, its count used up by one."""
        with self.lock:
            for rule in self.rules:
                if rule["count"] == 0:
                    continue
                if rule["method"] not in ("*", method):
                    continue
                if not fnmatch.fnmatchcase(path, rule["path"]):
                    continue
                if rule["count"] > 0:
                    rule["count"] -= 1
                return dict(rule)
        return None

    def clear(self):
        with self.lock:
            self.rules = []


class Hold:
    """One request held at the server until the test releases it."""

    def __init__(self, method, path):
        self.method = method
        self.path = path
        self.action = None
        self.released = threading.Event()
        self.done = threading.Event()


class Holds:
    """Requests held by a hold rule: a barrier the test opens when it is ready,
    so that what the server does with a request is ordered against what the
    client does meanwhile, whatever the load of the machine."""

    def __init__(self):
        self.lock = threading.Lock()
        self.waiting = []

    def hold(self, method, path):
        """Waits for the release and answers its action, "handle" or "drop";
        a request nobody releases is dropped after MAX_DELAY seconds."""
        held = Hold(method, path)
        with self.lock:
            self.waiting.append(held)
        if not held.released.wait(MAX_DELAY):
            with self.lock:
                if held in self.waiting:
                    self.waiting.remove(held)
                    held.action = "drop"
                    return held
            # A release took it just now.
            held.released.wait()
        return held

    def held(self):
        with self.lock:
            return [{"method": h.method, "path": h.path} for h in self.waiting]

    def release(self, action):
        """Releases every held request; returns once each has been handled or
        dropped (at most MAX_DELAY seconds), so that the test's next step
        comes after."""
        with self.lock:
            taken, self.waiting = self.waiting, []
        for held in taken:
            held.action = action
            held.released.set()
        for held in taken:
            held.done.wait(MAX_DELAY)
        return len(taken)


class DravikServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, store, tls_context=None, verbose=False):
        super().__init__(address, Handler)
        self.store = store
        self.rules = Rules()
        self.holds = Holds()
        self.config = dict(DEFAULT_CONFIG)
        self.secret = secrets.token_bytes(32)
        self.requests = []
        self.requests_lock = threading.Lock()
        # Time spent handling requests (reading the body, the work, writing
        # the reply; injected delays left out), by kind of request, so that a
        # benchmark can tell the server's share from the client's. With
        # requests in parallel those times overlap: the spans in which any
        # request was being handled (busy) give the server's share of the
        # wall time.
        self.timing = {}
        self.busy = []
        self.verbose = verbose
        self.tls = tls_context is not None
        if tls_context is not None:
            # The handshake then runs in the handler's thread, so a stalled client
            # cannot hold up the accept loop.
            self.socket = tls_context.wrap_socket(self.socket, server_side=True,
                                                  do_handshake_on_connect=False)
        host, port = self.server_address[:2]
        self.base_url = "%s://%s:%d" % ("https" if self.tls else "http", host, port)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout, OSError)):
            return    # clients that go away or refuse our certificate are part of the tests
        super().handle_error(request, client_address)

    # Presigned storage URLs

    def sign(self, method, key, expires):
        message = json.dumps([method, list(key), int(expires)]).encode("utf-8")
        return hmac.new(self.secret, message, hashlib.sha256).hexdigest()

    def storage_path(self, key):
        return "/storage/" + "/".join(urllib.parse.quote(str(part), safe="") for part in key)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DravikSyncTest/1.0"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    # Idle keep-alive connections and stalled handshakes give up after this.
    timeout = 60

    def setup(self):
        # Headers and body leave in separate writes; without this, delayed
        # acknowledgements hold every kept-alive reply back by tens of ms.
        try:
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(self.timeout)
            self.request.do_handshake()
        super().setup()

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def do_PATCH(self):
        self.dispatch()

    # Plumbing

    def dispatch(self):
        self.started = time.perf_counter()
        self.waited = 0.0
        self.reply_status = None
        self.new_cookie = None
        self.extra_headers = []
        try:
            self.body = self.read_body()
        except ApiError as exc:
            self.close_connection = True
            self.send_json(exc.status, exc.body)
            return
        parsed = urllib.parse.urlsplit(self.path)
        self.route_path = parsed.path
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)

        if self.route_path == "/_control/release":
            # Outside the store's lock: the released requests need it.
            self.run(self.release, locked=False)
            return
        if self.route_path.startswith("/_control/"):
            self.run(self.control)
            return

        self.note_acceptance()
        rule = self.server.rules.take(self.command, self.route_path)
        held = None
        try:
            if rule and rule["kind"] == "hold":
                since = time.perf_counter()
                held = self.server.holds.hold(self.command, self.path)
                self.waited += time.perf_counter() - since
                if held.action == "drop":
                    self.close_connection = True
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass    # the client went first
                    return
                rule = self.server.rules.take(self.command, self.route_path)
            if rule and rule["kind"] == "drop":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if rule and rule["kind"] == "delay":
                time.sleep(rule["seconds"])
                self.waited += rule["seconds"]
                rule = self.server.rules.take(self.command, self.route_path)
                if rule and rule["kind"] == "drop":
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
            if rule and rule["kind"] == "fail":
                if "text" in rule:
                    self.send_bytes(rule["status"], rule["text"].encode("utf-8"),
                                    rule["content_type"], rule["headers"])
                else:
                    self.send_bytes(rule["status"], json.dumps(rule["body"]).encode("utf-8"),
                                    "application/json; charset=utf-8", rule["headers"])
                return
            if self.route_path.startswith("/storage/"):
                self.run_storage()
            else:
                self.run(self.route)
        finally:
            self.record()
            if held is not None:
                held.done.set()

    def quick_ack(self):
        # A client that writes its body in pieces (Qt writes 16 KB at a time)
        # holds each piece back (Nagle) until the one before is acknowledged;
        # acknowledge at once instead of after the delayed-acknowledgement
        # pause. Linux drops this mode again by itself, so it is asked for
        # before every read.
        if hasattr(socket, "TCP_QUICKACK") and not isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            except OSError:
                pass

    def read_body(self):
        self.quick_ack()
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            raise ApiError(411, "length_required", "send a Content-Length, not a chunked body")
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            raise ApiError(400, "bad_length", "Content-Length %r is not a number" % length)
        if n < 0:
            raise ApiError(400, "bad_length", "negative Content-Length")
        data = bytearray()
        while len(data) < n:
            self.quick_ack()
            piece = self.rfile.read1(n - len(data))
            if not piece:
                break
            data += piece
        data = bytes(data)
        if len(data) != n:
            raise ApiError(400, "bad_length", "body shorter than its Content-Length")
        return data

    def run(self, func, locked=True):
        try:
            if locked:
                with self.server.store.lock:
                    status, body = func()
            else:
                status, body = func()
            self.send_json(status, body)
        except ApiError as exc:
            self.send_json(exc.status, exc.body)
        except Exception as exc:    # a fault of this server: say so rather than drop the line
            traceback.print_exc()
            self.send_json(500, {"error": "server_fault", "message": repr(exc)})

    def timing_key(self):
        if self.route_path.startswith("/storage/"):
            return "storage " + self.command
        for method, pattern, name in self.ROUTES:
            if method == self.command and re.fullmatch(pattern, self.route_path):
                return name + ("_" + self.route_path.rsplit("/", 1)[-1][:-5] if name == "blob_url" else "")
        return "other"

    def record(self):
        if self.route_path.startswith("/_control/"):
            return
        elapsed = time.perf_counter() - self.started - self.waited
        key = self.timing_key()
        ended = time.perf_counter()
        with self.server.requests_lock:
            count, seconds = self.server.timing.get(key, (0, 0.0))
            self.server.timing[key] = (count + 1, seconds + elapsed)
            self.server.busy.append((ended - elapsed, ended))
        entry = {
            "time": time.time(),
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": self.body[:MAX_LOGGED_STORAGE_BODY if self.route_path.startswith("/storage/")
                              else MAX_LOGGED_BODY].decode("utf-8", "replace"),
            "body_length": len(self.body),
            "status": self.reply_status,
        }
        with self.server.requests_lock:
            self.server.requests.append(entry)
            del self.server.requests[:-MAX_LOGGED_REQUESTS]

    def send_json(self, status, body):
        self.send_bytes(status, json.dumps(body).encode("utf-8"), "application/json; charset=utf-8")

    def send_bytes(self, status, payload, content_type, headers=()):
        self.reply_status = status
        # These statuses carry no body; one sent anyway would be read as the
        # start of the next reply on a kept-alive connection.
        bodiless = status in (204, 304) or 100 <= status < 200
        try:
            self.send_response(status)
            if not bodiless:
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(payload)))
            if status == 401 and self.server.config["www_authenticate"]:
                self.send_header("WWW-Authenticate", 'Basic realm="DravikSync"')
            if self.new_cookie is not None:
                self.send_header("Set-Cookie", self.new_cookie)
            for name, value in list(headers) + self.extra_headers:
                self.send_header(name, value)
            if self.close_connection:
                self.send_header("Connection", "close")
            self.end_headers()
            if not bodiless and self.command != "HEAD":
                self.wfile.write(payload)
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    # Authorisation

    def basic_credentials(self):
        header = self.headers.get("Authorization")
        if header is None:
            return None
        scheme, _, value = header.partition(" ")
        if scheme != "Basic":
            raise ApiError(401, "invalid_credentials", "only Basic authorisation is accepted")
        try:
            text = base64.b64decode(value.strip().encode("ascii"), validate=True).decode("utf-8")
        except (ValueError, UnicodeError, base64.binascii.Error):
            raise ApiError(401, "invalid_credentials", "Basic credentials are not Base64 of UTF-8")
        email, sep, password = text.partition(":")
        if not sep:
            raise ApiError(401, "invalid_credentials", "Basic credentials lack the colon")
        return email, password

    def session_user(self):
        cookies = self.headers.get_all("Cookie") or []
        for header in cookies:
            for piece in header.split(";"):
                name, _, value = piece.strip().partition("=")
                if name == COOKIE_NAME:
                    row = self.server.store.q1("SELECT user_id FROM sessions WHERE token=?", value)
                    if row:
                        return row[0], value
        return None, None

    def authenticate(self, allow_cookie=False):
        """The user id of the request: Basic credentials, or (where allowed) the
        session cookie. A successful Basic log-in opens a session cookie."""
        store = self.server.store
        creds = self.basic_credentials()
        session_uid, token = self.session_user()
        if creds is not None:
            row = store.q1("SELECT id, password FROM users WHERE email=?", creds[0])
            if row is None or not hmac.compare_digest(row[1].encode("utf-8"), creds[1].encode("utf-8")):
                raise ApiError(401, "invalid_credentials", "e-mail address or password refused")
            uid = row[0]
            if session_uid != uid:
                token = secrets.token_hex(16)
                store.db.execute("INSERT INTO sessions(token, user_id) VALUES(?,?)", (token, uid))
                self.new_cookie = "%s=%s; Path=/; HttpOnly%s" % (
                    COOKIE_NAME, token, "; Secure" if self.server.tls else "")
            self.session_token = token
            return uid
        if allow_cookie and session_uid is not None:
            self.session_token = token
            return session_uid
        raise ApiError(401, "authentication_required",
                       "Basic authorisation required" if not allow_cookie
                       else "Basic authorisation or a session cookie required")

    def check_user_path(self, uid, path_uid):
        if path_uid != str(uid):
            raise ApiError(403, "forbidden", "user %s in the path is not the signed-in user %s"
                           % (path_uid, uid))

    def require_content_type(self, wanted):
        got = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if got != wanted:
            raise ApiError(415, "unsupported_media_type",
                           "Content-Type must be %s, not %r" % (wanted, got))

    def json_body(self):
        self.require_content_type("application/json")
        return parse_json_object(self.body, "request body")

    def form_body(self):
        self.require_content_type("application/x-www-form-urlencoded")
        try:
            text = self.body.decode("ascii")
        except UnicodeDecodeError:
            raise ApiError(400, "bad_form", "form body holds unescaped non-ASCII bytes")
        try:
            pairs = urllib.parse.parse_qsl(text, keep_blank_values=True, strict_parsing=False,
                                           errors="strict")
        except (ValueError, UnicodeError) as exc:
            raise ApiError(400, "bad_form", "form body does not decode: %s" % exc)
        return dict(pairs)

    # Locks

    def lock_holder(self, uid):
        row = self.server.store.q1("SELECT app_id, instance_id, touched FROM locks WHERE user_id=?", uid)
        if row is None:
            return None
        if time.time() - row[2] > self.server.config["lock_timeout"]:
            self.server.store.db.execute("DELETE FROM locks WHERE user_id=?", (uid,))
            return None
        return row

    def require_lock(self, uid, instance_id=None):
        holder = self.lock_holder(uid)
        if holder is None:
            raise ApiError(409, "lock_not_held", "take the account lock before sending")
        if instance_id is not None and holder[1] != instance_id:
            raise ApiError(409, "user_busy", "the account lock is held by another client")
        self.server.store.db.execute("UPDATE locks SET touched=? WHERE user_id=?", (time.time(), uid))
        return holder

    def note_acceptance(self):
        """A client shows it has handled a transactions reply by what it sends next;
        until then its last upload may be rolled back. Looked at before injected
        faults, because a request that reaches the server proves it even when the
        test then drops it."""
        store = self.server.store
        m = re.match(r"^/users/([^/]+)/(transactions|known_objects/sync)\.json$", self.route_path)
        if not m or self.command != "POST":
            return
        with store.lock:
            try:
                uid = int(m.group(1))
            except ValueError:
                return
            if m.group(2) == "known_objects/sync":
                holder = self.lock_holder(uid)
                if holder is not None:
                    store.confirm_upload(uid, holder[1])
                return
            try:
                body = json.loads(self.body.decode("utf-8"))
                instance_id, highest = body["instance_id"], body["HIGHEST_XACTION"]
            except (ValueError, UnicodeError, KeyError, TypeError):
                return
            row = store.q1("SELECT seqs FROM pending_uploads WHERE user_id=? AND instance_id=?",
                           uid, instance_id)
            if row and isinstance(highest, int) and json.loads(row[0]) \
                    and max(json.loads(row[0])) <= highest:
                store.confirm_upload(uid, instance_id)

    # Replies that carry transactions

    def with_transactions(self, uid, reply, seqs):
        """Puts the transactions into the reply, or behind a paged download when
        there are more than a page holds."""
        store = self.server.store
        if len(seqs) > self.server.config["page_size"]:
            identifier = secrets.token_hex(8)
            store.db.execute("INSERT INTO batches(identifier, user_id, seqs) VALUES(?,?,?)",
                             (identifier, uid, json.dumps(sorted(seqs))))
            reply["new_xactions"] = []
            reply["batched_download_identifier"] = identifier
        else:
            reply["new_xactions"] = store.wire(seqs)
        return reply

    def add_refresh(self, reply):
        if self.server.config["refresh_interval"] is not None:
            reply["refresh_interval"] = self.server.config["refresh_interval"]
        return reply

    # Routes

    ROUTES = [
        ("GET", r"/client/v([^/]+)/([^/]+)/([^/]+)/lock\.json", "lock"),
        ("GET", r"/client/([^/]+)/([^/]+)/unlock\.json", "unlock"),
        ("GET", r"/transactions/verify\.json", "verify"),
        ("POST", r"/transactions/rollback\.json", "rollback"),
        ("POST", r"/users\.json", "signup"),
        ("DELETE", r"/users/sign_out\.json", "sign_out"),
        ("POST", r"/users/change_password\.json", "change_password"),
        ("GET", r"/users/send_password_reset\.json", "password_reset"),
        ("DELETE", r"/users/account\.json", "delete_account"),
        ("POST", r"/users/([^/]+)/transactions\.json", "transactions"),
        ("GET", r"/users/([^/]+)/batchdownload\.json", "batch_page"),
        ("POST", r"/users/([^/]+)/known_objects/sync\.json", "known_objects"),
        ("GET", r"/clientinfo\.json", "get_clients"),
        ("POST", r"/clientinfo\.json", "post_client_info"),
        ("DELETE", r"/client_apps/([^/]+)/users/([^/]+)/delete_all_data\.json", "delete_all_data"),
        ("POST", r"/client_apps/([^/]+)/schema\.json", "schema"),
        ("GET", r"/client_apps/([^/]+)/blobs/([^/]+)/([^/]+)/(write|read|delete)\.json", "blob_url"),
        ("POST", r"/client_apps/([^/]+)/blobs/([^/]+)/([^/]+)/wrote\.json", "blob_wrote"),
    ]

    def route(self):
        allowed = []
        for method, pattern, name in self.ROUTES:
            m = re.fullmatch(pattern, self.route_path)
            if m is None:
                continue
            if method != self.command:
                allowed.append(method)
                continue
            try:
                args = [urllib.parse.unquote(g, errors="strict") for g in m.groups()]
            except UnicodeDecodeError:
                raise ApiError(400, "bad_path", "a path segment is not percent-encoded UTF-8")
            return getattr(self, "r_" + name)(*args)
        if allowed:
            self.extra_headers.append(("Allow", ", ".join(allowed)))
            raise ApiError(405, "method_not_allowed", "%s is not allowed here; use %s"
                           % (self.command, " or ".join(allowed)))
        raise ApiError(404, "not_found", "no such endpoint: %s" % self.route_path)

    def r_lock(self, version, app_id, instance_id):
        if version != PROTOCOL_VERSION:
            raise ApiError(400, "unsupported_protocol", "protocol version %r is not %s"
                           % (version, PROTOCOL_VERSION))
        uid = self.authenticate()
        store = self.server.store
        holder = self.lock_holder(uid)
        if holder is not None and holder[1] != instance_id:
            raise ApiError(409, "user_busy", "the account is locked by another client")
        now = time.time()
        store.db.execute("INSERT OR REPLACE INTO locks(user_id, app_id, instance_id, touched) "
                         "VALUES(?,?,?,?)", (uid, app_id, instance_id, now))
        lock_date = time.strftime("%Y-%m-%dT%H:%M:%S%z", time.localtime(now))
        store.db.execute("INSERT INTO clients(user_id, instance_id, app_id, info, lock_date) "
                         "VALUES(?,?,?,NULL,?) ON CONFLICT(user_id, instance_id) DO UPDATE "
                         "SET app_id=excluded.app_id, lock_date=excluded.lock_date",
                         (uid, instance_id, app_id, lock_date))
        # A new cycle: whatever the last one sent was taken.
        store.confirm_upload(uid, instance_id)
        return 200, self.add_refresh({"user_id": uid})

    def r_unlock(self, app_id, instance_id):
        uid = self.authenticate()
        store = self.server.store
        holder = self.lock_holder(uid)
        if holder is not None and holder[1] != instance_id:
            raise ApiError(409, "user_busy", "the account lock belongs to another client")
        store.db.execute("DELETE FROM locks WHERE user_id=?", (uid,))
        store.confirm_upload(uid, instance_id)
        return 200, {"unlocked": holder is not None}

    def r_verify(self):
        uid = self.authenticate()
        return 200, self.add_refresh({"user_id": uid})

    def r_transactions(self, path_uid):
        uid = self.authenticate()
        self.check_user_path(uid, path_uid)
        body = self.json_body()
        store = self.server.store

        def need(key, kind, what):
            if key not in body or not isinstance(body[key], kind) or isinstance(body[key], bool) != (kind is bool):
                raise ApiError(400, "bad_request", "%s must be %s" % (key, what))
            return body[key]

        xactions = need("xactions", dict, "an object of guid to transaction")
        highest = need("HIGHEST_XACTION", int, "a whole number")
        need("instance_id", str, "a string")
        need("model_version", str, "a string")
        multi_part = need("multi_part", bool, "a boolean")
        if body.get("protocol_version") != PROTOCOL_VERSION:
            raise ApiError(400, "unsupported_protocol", "protocol_version must be %r" % PROTOCOL_VERSION)
        for key in ("app_id", "api_key"):
            if key in body and not isinstance(body[key], str):
                raise ApiError(400, "bad_request", "%s must be a string when present" % key)
        for key in ("current_time", "client_date"):
            if not isinstance(body.get(key), str) or not DATE_RE.match(body[key]):
                raise ApiError(400, "bad_request", "%s %r is not of the form yyyy-MM-ddTHH:mm:ss+hhmm"
                               % (key, body.get(key)))
        if multi_part:
            if not isinstance(body.get("parts_remaining"), int) or isinstance(body["parts_remaining"], bool) \
                    or body["parts_remaining"] < 0:
                raise ApiError(400, "bad_request", "a multi_part body needs a whole parts_remaining")
        elif "parts_remaining" in body:
            raise ApiError(400, "bad_request", "parts_remaining belongs only to a multi_part body")
        if "schema" in body:
            if not isinstance(body["schema"], str):
                raise ApiError(400, "bad_request", "schema must be a string holding JSON text")
            try:
                json.loads(body["schema"])
            except ValueError as exc:
                raise ApiError(400, "bad_request", "schema string is not JSON text: %s" % exc)
        for guid, x in xactions.items():
            validate_xaction(guid, x)
        instance_id = body["instance_id"]
        self.require_lock(uid, instance_id)

        if "schema" in body:
            store.db.execute("INSERT INTO schemas VALUES(?,?,?,?)",
                             (uid, body.get("app_id"), body["model_version"], body["schema"]))
        store.db.execute("BEGIN")
        try:
            appended = self.server.store.append(uid, instance_id, xactions)
            store.db.execute("INSERT OR REPLACE INTO pending_uploads(user_id, instance_id, seqs) "
                             "VALUES(?,?,?)", (uid, instance_id, json.dumps(appended)))
            store.db.execute("COMMIT")
        except Exception:
            store.db.execute("ROLLBACK")
            raise
        mine = set(appended)
        seqs = [s for (s,) in store.q("SELECT seq FROM xactions WHERE user_id=? AND seq>?", uid, highest)
                if s not in mine]
        reply = {"HIGHEST_XACTION": store.highest(uid)}
        mode = self.server.config["sync_hash"]
        if mode == "hash":
            reply["SYNC_HASH"] = sync_hash(store.live_guids(uid))
        elif mode != "omit":
            reply["SYNC_HASH"] = mode
        self.add_refresh(reply)
        return 200, self.with_transactions(uid, reply, seqs)

    def r_batch_page(self, path_uid):
        uid = self.authenticate()
        self.check_user_path(uid, path_uid)
        identifier = self.query.get("identifier", [None])[0]
        page_text = self.query.get("page", [None])[0]
        try:
            page = int(page_text)
        except (TypeError, ValueError):
            raise ApiError(400, "bad_request", "page %r is not a number" % (page_text,))
        if page < 1:
            raise ApiError(400, "bad_request", "pages are counted from 1")
        row = self.server.store.q1("SELECT seqs FROM batches WHERE identifier=? AND user_id=?",
                                   identifier, uid)
        if row is None:
            raise ApiError(404, "no_such_batch", "no batched download %r" % (identifier,))
        size = self.server.config["page_size"]
        seqs = json.loads(row[0])[(page - 1) * size: page * size]
        return 200, {"page": page, "new_xactions": self.server.store.wire(seqs)}

    def r_known_objects(self, path_uid):
        uid = self.authenticate()
        self.check_user_path(uid, path_uid)
        body = self.json_body()
        known = body.get("allObjects")
        if not isinstance(known, list) or not all(isinstance(g, str) for g in known):
            raise ApiError(400, "bad_request", "allObjects must be an array of guid strings")
        if body.get("protocol_version") != PROTOCOL_VERSION:
            raise ApiError(400, "unsupported_protocol", "protocol_version must be %r" % PROTOCOL_VERSION)
        if not isinstance(body.get("client_date"), str) or not DATE_RE.match(body["client_date"]):
            raise ApiError(400, "bad_request", "client_date %r is not of the form "
                           "yyyy-MM-ddTHH:mm:ss+hhmm" % (body.get("client_date"),))
        self.require_lock(uid)
        store = self.server.store
        latest = store.latest_by_guid(uid)
        client = set(known)
        # What the client lacks: objects it does not list, and the deletion of
        # those it still lists; what the server lacks: guids it never heard of.
        seqs = []
        for guid, (seq, xtype) in latest.items():
            gone = xtype in ("DELETE_XACTION", "EXPIRED_XACTION")
            if (guid in client) == gone:
                seqs.append(seq)
        unknown = [g for g in dict.fromkeys(known) if g not in latest]
        reply = {"unknown_objects": unknown, "HIGHEST_XACTION": store.highest(uid)}
        return 200, self.with_transactions(uid, reply, seqs)

    def r_rollback(self):
        uid = self.authenticate()
        form = self.form_body()
        instance_id = form.get("instance_id")
        if not instance_id:
            raise ApiError(400, "bad_request", "instance_id is missing")
        store = self.server.store
        row = store.q1("SELECT seqs FROM pending_uploads WHERE user_id=? AND instance_id=?",
                       uid, instance_id)
        dropped = json.loads(row[0]) if row else []
        for seq in dropped:
            store.db.execute("DELETE FROM xactions WHERE seq=? AND user_id=?", (seq, uid))
        store.confirm_upload(uid, instance_id)
        return 200, {"rolled_back": len(dropped)}

    def r_signup(self):
        body = self.json_body()
        user = body.get("user")
        if not isinstance(user, dict):
            raise ApiError(422, "invalid_signup", "the body needs a \"user\" object")
        email, password = user.get("email"), user.get("password")
        if not isinstance(email, str) or not re.fullmatch(r"[^@\s]+@[^@\s]+", email):
            raise ApiError(422, "invalid_email", "%r is not an e-mail address" % (email,))
        if not isinstance(password, str) or not password:
            raise ApiError(422, "invalid_password", "the password is empty")
        if user.get("password_confirmation") != password:
            raise ApiError(422, "password_mismatch", "password_confirmation differs from password")
        store = self.server.store
        if store.q1("SELECT 1 FROM users WHERE email=?", email):
            raise ApiError(422, "email_taken", "%s already has an account" % email)
        cur = store.db.execute("INSERT INTO users(email, password) VALUES(?,?)", (email, password))
        return 200, {"user": {"id": cur.lastrowid, "email": email}}

    def r_sign_out(self):
        self.authenticate()
        token = getattr(self, "session_token", None)
        self.server.store.db.execute("DELETE FROM sessions WHERE token=?", (token,))
        self.new_cookie = "%s=; Path=/; Max-Age=0" % COOKIE_NAME
        return 204, {}

    def r_change_password(self):
        uid = self.authenticate()
        form = self.form_body()
        store = self.server.store
        current = store.q1("SELECT password FROM users WHERE id=?", uid)[0]
        if form.get("old_password") != current:
            raise ApiError(422, "invalid_old_password", "old_password does not match")
        new = form.get("new_password")
        if not new:
            raise ApiError(422, "invalid_password", "new_password is empty")
        store.db.execute("UPDATE users SET password=? WHERE id=?", (new, uid))
        return 200, {}

    def r_password_reset(self):
        email = self.query.get("email", [None])[0]
        if not email:
            raise ApiError(400, "bad_request", "email is missing")
        store = self.server.store
        if not store.q1("SELECT 1 FROM users WHERE email=?", email):
            raise ApiError(404, "unknown_email", "no account for %s" % email)
        store.db.execute("INSERT INTO resets VALUES(?,?)", (email, time.time()))
        return 200, {}

    def r_delete_account(self):
        uid = self.authenticate()
        self.wipe_user_data(uid)
        store = self.server.store
        for table in ("sessions", "locks", "clients"):
            store.db.execute("DELETE FROM %s WHERE user_id=?" % table, (uid,))
        store.db.execute("DELETE FROM users WHERE id=?", (uid,))
        return 200, {}

    def wipe_user_data(self, uid, app_id=None):
        store = self.server.store
        for table in ("xactions", "pending_uploads", "batches", "schemas"):
            store.db.execute("DELETE FROM %s WHERE user_id=?" % table, (uid,))
        if app_id is None:
            store.db.execute("DELETE FROM blobs WHERE user_id=?", (uid,))
        else:
            store.db.execute("DELETE FROM blobs WHERE user_id=? AND app_id=?", (uid, app_id))

    def r_get_clients(self):
        uid = self.authenticate()
        clients = []
        for instance_id, app_id, info, lock_date in self.server.store.q(
                "SELECT instance_id, app_id, info, lock_date FROM clients WHERE user_id=? "
                "ORDER BY rowid", uid):
            entry = json.loads(info) if info else {}
            entry.update({"instance_id": instance_id, "app_id": app_id})
            if lock_date:
                entry["LockDate"] = lock_date
            clients.append(entry)
        return 200, {"registered_clients": clients}

    def r_post_client_info(self):
        uid = self.authenticate()
        form = self.form_body()
        instance_id = form.get("instance_id")
        if not instance_id:
            raise ApiError(400, "bad_request", "instance_id is missing")
        try:
            info = json.loads(form.get("client_info", ""))
        except ValueError as exc:
            raise ApiError(400, "bad_request", "client_info is not JSON text: %s" % exc)
        if not isinstance(info, dict):
            raise ApiError(400, "bad_request", "client_info is not a JSON object")
        self.server.store.db.execute(
            "INSERT INTO clients(user_id, instance_id, info) VALUES(?,?,?) "
            "ON CONFLICT(user_id, instance_id) DO UPDATE SET info=excluded.info",
            (uid, instance_id, json.dumps(info)))
        return 200, {}

    def r_delete_all_data(self, app_id, email):
        uid = self.authenticate()
        row = self.server.store.q1("SELECT email FROM users WHERE id=?", uid)
        if row[0] != email:
            raise ApiError(403, "forbidden", "%s in the path is not the signed-in account %s"
                           % (email, row[0]))
        self.wipe_user_data(uid, app_id)
        return 200, {}

    def r_schema(self, app_id):
        uid = self.authenticate()
        body = self.json_body()
        self.server.store.db.execute("INSERT INTO schemas VALUES(?,?,?,?)",
                                     (uid, app_id, None, json.dumps(body)))
        return 200, {}

    def r_blob_url(self, app_id, guid, col, action):
        uid = self.authenticate(allow_cookie=True)
        key = (uid, app_id, guid, col)
        expires = int(time.time() + self.server.config["url_ttl"])
        method = {"write": "POST", "read": "GET", "delete": "DELETE"}[action]
        signature = self.server.sign(method, key, expires)
        url = self.server.base_url + self.server.storage_path(key)
        if action == "write":
            return 200, {"url": url, "signature": {
                "key": "/".join(str(k) for k in key), "expires": str(expires), "signature": signature}}
        return 200, {"url": "%s?%s" % (url, urllib.parse.urlencode(
            {"expires": expires, "signature": signature}))}

    def r_blob_wrote(self, app_id, guid, col):
        uid = self.authenticate(allow_cookie=True)
        form = self.form_body()
        given = form.get("hash", "")
        store = self.server.store
        row = store.q1("SELECT data FROM blobs WHERE user_id=? AND app_id=? AND guid=? AND col=?",
                       uid, app_id, guid, col)
        if row is None:
            raise ApiError(404, "no_such_blob", "nothing was uploaded for %s %s" % (guid, col))
        actual = hashlib.sha1(row[0]).hexdigest()
        if given != actual:
            raise ApiError(422, "hash_mismatch", "hash %r is not the SHA-1 of the stored bytes %s"
                           % (given, actual))
        store.db.execute("UPDATE blobs SET confirmed=1 WHERE user_id=? AND app_id=? AND guid=? AND col=?",
                         (uid, app_id, guid, col))
        return 200, {"guid": guid, "column": col, "hash": actual, "size": len(row[0])}

    # Storage service

    def run_storage(self):
        try:
            with self.server.store.lock:
                status, payload, ctype = self.storage()
            self.send_bytes(status, payload, ctype)
        except Exception as exc:
            if not isinstance(exc, StorageError):    # a fault of this server
                traceback.print_exc()
                exc = StorageError(500, "InternalError", repr(exc))
            xml = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code>"
                   "<Message>%s</Message></Error>" % (exc.code, exc)).encode("utf-8")
            self.send_bytes(exc.status, xml, "application/xml")

    def storage(self):
        parts = self.route_path[len("/storage/"):].split("/")
        if len(parts) != 4:
            raise StorageError(404, "NoSuchKey", "no such storage path")
        key = tuple(urllib.parse.unquote(p) for p in parts)
        try:
            key = (int(key[0]),) + key[1:]
        except ValueError:
            raise StorageError(404, "NoSuchKey", "no such storage path")
        if self.command == "POST":
            fields, file_bytes = self.multipart()
            if fields.get("key") != "/".join(str(k) for k in key):
                raise StorageError(403, "AccessDenied", "form key does not match the URL")
            self.check_signature("POST", key, fields.get("expires"), fields.get("signature"))
            if file_bytes is None:
                raise StorageError(400, "InvalidArgument", "the form holds no part named \"file\"")
            self.server.store.db.execute(
                "INSERT OR REPLACE INTO blobs(user_id, app_id, guid, col, data, confirmed) "
                "VALUES(?,?,?,?,?,0)", key + (file_bytes,))
            status = self.server.config["upload_status"]
            return status, b"", "application/xml"
        if self.command not in ("GET", "DELETE"):
            raise StorageError(405, "MethodNotAllowed", "%s is not allowed" % self.command)
        self.check_signature(self.command, key, self.query.get("expires", [None])[0],
                             self.query.get("signature", [None])[0])
        where = "user_id=? AND app_id=? AND guid=? AND col=?"
        if self.command == "GET":
            row = self.server.store.q1("SELECT data FROM blobs WHERE " + where, *key)
            if row is None:
                raise StorageError(404, "NoSuchKey", "the specified key does not exist")
            return 200, bytes(row[0]), "application/octet-stream"
        self.server.store.db.execute("DELETE FROM blobs WHERE " + where, key)
        return 204, b"", "application/xml"

    def check_signature(self, method, key, expires, signature):
        if not expires or not signature:
            raise StorageError(403, "AccessDenied", "the request is not signed")
        try:
            expires_at = int(expires)
        except ValueError:
            raise StorageError(403, "AccessDenied", "expires is not a number")
        wanted = self.server.sign(method, key, expires_at)
        if not hmac.compare_digest(wanted, str(signature)):
            raise StorageError(403, "SignatureDoesNotMatch",
                               "the signature does not match this method, path and expiry")
        if time.time() > expires_at:
            raise StorageError(403, "AccessDenied", "request has expired")

    def multipart(self):
        ctype = self.headers.get("Content-Type", "")
        m = BOUNDARY_RE.search(ctype)
        if not ctype.lower().startswith("multipart/form-data") or m is None:
            raise StorageError(400, "InvalidArgument", "Content-Type must be multipart/form-data "
                               "with a boundary, not %r" % ctype)
        try:
            parts = parse_multipart(self.body, m.group(1).encode("ascii"))
        except ValueError as exc:
            raise StorageError(400, "MalformedPOSTRequest", str(exc))
        fields, file_bytes = {}, None
        for name, filename, content in parts:
            if name == "file" and filename is not None:
                file_bytes = content
            else:
                fields[name] = content.decode("utf-8", "replace")
        return fields, file_bytes

    # Control

    def control(self):
        server = self.server
        name = self.route_path[len("/_control/"):]
        if name == "requests":
            with server.requests_lock:
                if self.command == "DELETE":
                    server.requests.clear()
                    return 200, {}
                return 200, {"requests": list(server.requests)}
        if name == "state" and self.command == "GET":
            return 200, self.state()
        if name == "held" and self.command == "GET":
            return 200, {"held": server.holds.held()}
        if name == "timing":
            with server.requests_lock:
                if self.command == "DELETE":
                    server.timing = {}
                    server.busy = []
                    return 200, {}
                kinds = {k: {"count": c, "seconds": t} for k, (c, t) in sorted(server.timing.items())}
                spans = sorted(server.busy)
            busy, until = 0.0, None
            for start, end in spans:
                if until is None or start > until:
                    busy += end - start
                    until = end
                elif end > until:
                    busy += end - until
                    until = end
            return 200, {"requests": sum(k["count"] for k in kinds.values()),
                         "seconds": sum(k["seconds"] for k in kinds.values()),
                         "busy_seconds": busy, "by_kind": kinds}
        if self.command != "POST":
            raise ApiError(405, "method_not_allowed", "control requests are POST")
        spec = parse_json_object(self.body, "control body") if self.body else {}
        if name in ("fail", "delay", "drop", "hold"):
            try:
                return 200, {"rule": server.rules.add(name, spec)}
            except (TypeError, ValueError) as exc:
                raise ApiError(400, "bad_request", "bad rule: %s" % exc)
        if name == "reset":
            server.rules.clear()
            server.holds.release("drop")
            server.config = dict(DEFAULT_CONFIG)
            with server.requests_lock:
                server.requests.clear()
                server.timing = {}
                server.busy = []
            if spec.get("data", True):
                server.store.wipe()
            return 200, {}
        if name == "config":
            unknown = set(spec) - set(DEFAULT_CONFIG)
            if unknown:
                raise ApiError(400, "bad_request", "unknown settings: %s" % ", ".join(sorted(unknown)))
            server.config.update(spec)
            return 200, {"config": server.config}
        if name == "xactions":
            return self.inject(spec)
        raise ApiError(404, "not_found", "no control endpoint %s" % name)

    def release(self):
        if self.command != "POST":
            raise ApiError(405, "method_not_allowed", "control requests are POST")
        spec = parse_json_object(self.body, "control body") if self.body else {}
        action = spec.get("action", "handle")
        if action not in ("handle", "drop"):
            raise ApiError(400, "bad_request", "action is \"handle\" or \"drop\"")
        return 200, {"released": self.server.holds.release(action)}

    def inject(self, spec):
        """Adds transactions to an account as if another client had sent them."""
        store = self.server.store
        row = store.q1("SELECT id FROM users WHERE email=?", spec.get("email"))
        if row is None:
            raise ApiError(404, "unknown_email", "no account %r" % (spec.get("email"),))
        xactions = spec.get("xactions")
        if not isinstance(xactions, dict):
            raise ApiError(400, "bad_request", "xactions must be an object of guid to transaction")
        for guid, x in xactions.items():
            if not (isinstance(x, dict) and x.get("xaction_type") == "EXPIRED_XACTION"):
                validate_xaction(guid, x)
        seqs = store.append(row[0], spec.get("instance_id", "injected"), xactions)
        return 200, {"seqs": seqs, "HIGHEST_XACTION": store.highest(row[0])}

    def state(self):
        store = self.server.store
        users = []
        for uid, email, password in store.q("SELECT id, email, password FROM users ORDER BY id"):
            holder = self.lock_holder(uid)
            users.append({
                "id": uid, "email": email, "password": password,
                "lock": {"app_id": holder[0], "instance_id": holder[1]} if holder else None,
                "HIGHEST_XACTION": store.highest(uid),
                "xactions": [{"seq": s, "guid": g, "type": t, "instance_id": i}
                             for s, g, t, i in store.q("SELECT seq, guid, xtype, instance_id FROM xactions "
                                                       "WHERE user_id=? ORDER BY seq", uid)],
                "live_guids": sorted(store.live_guids(uid)),
                "sync_hash": sync_hash(store.live_guids(uid)),
                "blobs": [{"app_id": a, "guid": g, "column": c, "size": n, "confirmed": bool(k)}
                          for a, g, c, n, k in store.q("SELECT app_id, guid, col, length(data), confirmed "
                                                       "FROM blobs WHERE user_id=?", uid)],
                "schemas": len(store.q("SELECT 1 FROM schemas WHERE user_id=?", uid)),
            })
        resets = [e for (e,) in store.q("SELECT email FROM resets ORDER BY rowid")]
        return {"users": users, "password_resets": resets, "config": self.server.config}


def parse_multipart(body, boundary):
    """Strict multipart/form-data: [(name, filename or None, bytes)]."""
    delim = b"--" + boundary
    if not body.startswith(delim):
        raise ValueError("the body does not open with the boundary delimiter")
    parts, pos = [], len(delim)
    while True:
        if body[pos:pos + 2] == b"--":
            return parts
        if body[pos:pos + 2] != b"\r\n":
            raise ValueError("a boundary delimiter is not followed by CRLF or --")
        pos += 2
        end = body.find(b"\r\n" + delim, pos)
        if end < 0:
            raise ValueError("the closing boundary delimiter is missing")
        head, sep, content = body[pos:end].partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("a part has no blank line after its headers")
        disposition = None
        for line in head.split(b"\r\n"):
            hname, _, hvalue = line.decode("utf-8", "replace").partition(":")
            if hname.strip().lower() == "content-disposition":
                disposition = hvalue.strip()
        if disposition is None or not disposition.startswith("form-data"):
            raise ValueError("a part lacks Content-Disposition: form-data")
        name = re.search(r'(?:^|;)\s*name="([^"]*)"', disposition)
        filename = re.search(r'(?:^|;)\s*filename="([^"]*)"', disposition)
        if name is None:
            raise ValueError("a part has no name")
        parts.append((name.group(1), filename.group(1) if filename else None, content))
        pos = end + 2 + len(delim)


def main(argv=None):
    parser = argparse.ArgumentParser(description="DravikSync test server (loopback only)")
    parser.add_argument("--db", default=":memory:", help="SQLite file (default: in memory)")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--stdin-watch", action="store_true",
                        help="exit when standard input reaches end of file")
    parser.add_argument("--verbose", action="store_true", help="log each request to stderr")
    args = parser.parse_args(argv)

    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
    server = DravikServer(("127.0.0.1", args.port), Store(args.db), context, args.verbose)
    print("READY %s" % server.base_url, flush=True)
    if args.stdin_watch:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
