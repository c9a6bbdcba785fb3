#!/usr/bin/env python3
"""The mobile companion of device sync, as test equipment.

Written from the protocol description alone (standard library, the BLIP peer in
../blip and the openssl command), so that the desktop side is checked by a
second, independent implementation.

    companion.py serve --store FILE [options]
        Listens on 127.0.0.1 (a free port unless --port) and prints
        "READY <port>". The desktop connects; on each connection the companion
        asks for an initial sync until its store holds a complete copy, then
        for update syncs listing every uuid it holds. Each change is stored in
        the SQLite store (WAL) before "ACK:<uuid>" answers it. Every body and
        the order of the commands are checked; what breaks the protocol is
        printed and kept as a violation. One JSON object per line on stdout.

        Commands on stdin, one per line: "sync" (ask again, initial or update
        as above), "sync initial", "sync update", "drop" (close the
        connection), "quit". End of stdin quits too.

    companion.py dump --store FILE [--password PW] [--bodies DIR] [--log]
        Prints the store as one JSON object: "complete", "sessions",
        "violations" and "objects" (uuid -> entity, display name, key uuid,
        decoded fields, body digests; with --password also the cleartext
        digest of encrypted blobs and the secrets of passwords). --bodies
        writes each blob's cleartext to DIR/<uuid>.

Misbehaviour on request (N counts the changes this process received, from 1):
    --fail-metadata           answer "OGDeviceSyncCommandFailure" to metadata
    --fail-change N           answer "OGDeviceSyncCommandFailure" to change N
    --reply-at N TEXT         answer TEXT (anything but the ACK) to change N
    --error-at N              answer change N with a BLIP error reply
    --silent-at N             never answer change N
    --drop-at N               close the connection when change N arrives
    --die-before-store N      exit (status 3) when change N arrives
    --die-after-store N       store change N, then exit (status 3) unanswered
    --hostile-update KIND     ask for update syncs with a hostile body
                              (see HOSTILE_BODIES)
    --ack-delay SECONDS       wait before every answer and report any request
                              that arrives before it (stop-and-wait)

Every socket is on 127.0.0.1, and the program ends by itself: at the end of
stdin, after --exit-after completed sessions, or after --idle-timeout seconds
without traffic.
"""

import argparse
import base64
import hashlib
import io
import json
import os
import plistlib
import re
import select
import socket
import sqlite3
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blip"))
import blip  # noqa: E402
from blip import Message  # noqa: E402

COMMAND = "OGDeviceSyncCommandKey"
REQUEST_INITIAL = "OGDeviceSyncDeviceRequestingInitialSyncCommand"
REQUEST_UPDATE = "OGDeviceSyncDeviceRequestingUpdateSyncCommand"
METADATA = "OGDeviceSyncMetadataCommand"
INSERT = "OGDeviceSyncInsertItemCommand"
UPDATE = "OGDeviceSyncUpdateItemCommand"
DELETE = "OGDeviceSyncDeleteItemCommand"
CHUNK = "OGDeviceSyncChunkedBlobCommand"
COMPLETE = "OGDeviceSyncCompleteCommand"
OK = "OGDeviceSyncCommandOK"
FAILURE = "OGDeviceSyncCommandFailure"

UUID_KEY = "OGDeviceSyncAffectedItemUUID"
ENTITY_KEY = "OGDeviceSyncItemEntityName"
DISPLAY_KEY = "OGDeviceSyncDisplayName"
BLOB_KEY_KEY = "OGDeviceSyncBlobEncryptionKeyUUID"
ITEM_ENTITY_FIELD = "OGDeviceSyncItemEntityName"
PASSWORD_KEY_FIELD = "OGDeviceSyncBlobEncryptionKeyUUID"

METADATA_KEYS = [
    "OGDeviceSyncMachineNameKey",
    "OGDeviceSyncConsoleUserNameKey",
    "OGDeviceSyncHiddenSmartCollections",
    "OGDeviceSyncItemsInThisSessionKey",
    "OGDeviceSyncDatabaseSizeOnDisk",
    "OGDeviceSyncConversationVersion",
    "OGDeviceSyncItemsInLibrary",
]
CONVERSATION_VERSION = 3

# Larger bodies travel in chunks of exactly this size, the last one shorter or equal.
CHUNK_SIZE = 1048576
SINGLE_LIMIT = 1048575

KEY_ENTITY = "EncryptionKey"
NOTE_BLOB = "NoteBlob"
CIPHER = "AES-256-CBC"


def emit(**fields):
    print(json.dumps(fields, sort_keys=True), flush=True)


def is_blob_entity(entity):
    # Blob bodies are the content itself; every other entity sends a keyed archive.
    return entity == "Blob" or entity.endswith("Blob")


# ---------------------------------------------------------------- keyed archives

class ArchiveError(Exception):
    pass


class ArchivedSet(list):
    """The members of an archived set, in archive order."""


class ArchivedDate(float):
    """Seconds since 2001-01-01 UTC."""


class ArchivedObject:
    def __init__(self, classname, classes, fields):
        self.classname, self.classes, self.fields = classname, classes, fields

    def __repr__(self):
        return "ArchivedObject(%s, %r)" % (self.classname, self.fields)


NULL = object()
MAX_DEPTH = 64


class _Reader:
    def __init__(self, objects):
        self.objects = objects
        self.done = {}
        self.busy = set()

    def uid(self, value, depth):
        if not isinstance(value, plistlib.UID):
            raise ArchiveError("a reference that is not a UID: %r" % (value,))
        index = value.data
        if index == 0:
            return None
        if index >= len(self.objects):
            raise ArchiveError("UID %d beyond $objects (%d)" % (index, len(self.objects)))
        if index in self.done:
            return self.done[index]
        if index in self.busy:
            raise ArchiveError("object %d contains itself" % index)
        if depth > MAX_DEPTH:
            raise ArchiveError("nested deeper than %d" % MAX_DEPTH)
        self.busy.add(index)
        result = self.decode(self.objects[index], depth + 1)
        self.busy.discard(index)
        self.done[index] = result
        return result

    def classinfo(self, obj):
        ref = obj.get("$class")
        if not isinstance(ref, plistlib.UID) or not 0 < ref.data < len(self.objects):
            raise ArchiveError("object without a valid $class: %r" % (obj,))
        cls = self.objects[ref.data]
        if not isinstance(cls, dict):
            raise ArchiveError("$class does not point to a class description")
        name, chain = cls.get("$classname"), cls.get("$classes")
        if not isinstance(name, str) or not isinstance(chain, list) or not chain or chain[0] != name \
                or not all(isinstance(c, str) for c in chain):
            raise ArchiveError("bad class description %r" % (cls,))
        return name, chain

    def uids(self, obj, key, depth):
        values = obj.get(key)
        if not isinstance(values, list):
            raise ArchiveError("%s is not an array" % key)
        return [self.uid(v, depth) for v in values]

    def decode(self, obj, depth):
        if isinstance(obj, (str, bytes, bool, int, float)):
            if obj == "$null":
                raise ArchiveError("a reference to \"$null\" other than UID 0")
            return obj
        if not isinstance(obj, dict):
            raise ArchiveError("unexpected object %r" % (obj,))
        name, chain = self.classinfo(obj)
        if "NSDictionary" in chain:
            keys, values = self.uids(obj, "NS.keys", depth), self.uids(obj, "NS.objects", depth)
            if len(keys) != len(values):
                raise ArchiveError("dictionary with %d keys and %d objects" % (len(keys), len(values)))
            out = {}
            for k, v in zip(keys, values):
                if not isinstance(k, str):
                    raise ArchiveError("dictionary key that is not a string: %r" % (k,))
                if k in out:
                    raise ArchiveError("dictionary key %r twice" % k)
                out[k] = v
            return out
        if "NSArray" in chain or "NSOrderedSet" in chain:
            return self.uids(obj, "NS.objects", depth)
        if "NSSet" in chain:
            return ArchivedSet(self.uids(obj, "NS.objects", depth))
        if "NSString" in chain:
            if isinstance(obj.get("NS.string"), str):
                return obj["NS.string"]
            if isinstance(obj.get("NS.bytes"), bytes):
                return obj["NS.bytes"].decode("utf-8")
            raise ArchiveError("string object without NS.string")
        if "NSData" in chain:
            if not isinstance(obj.get("NS.data"), bytes):
                raise ArchiveError("data object without NS.data")
            return obj["NS.data"]
        if name == "NSDate":
            if not isinstance(obj.get("NS.time"), (int, float)):
                raise ArchiveError("date without NS.time")
            return ArchivedDate(obj["NS.time"])
        if name == "NSNull":
            return NULL
        if name == "NSURL":
            return ("url", self.uid(obj.get("NS.base"), depth), self.uid(obj.get("NS.relative"), depth))
        fields = {}
        for k, v in obj.items():
            if k == "$class":
                continue
            fields[k] = self.uid(v, depth) if isinstance(v, plistlib.UID) else v
        return ArchivedObject(name, chain, fields)


def unarchive(data):
    """Checks the structure of a keyed archive and answers its root object."""
    if not data:
        raise ArchiveError("empty body")
    try:
        top = plistlib.loads(data)
    except Exception as e:  # plistlib raises several kinds for bad input
        raise ArchiveError("not a property list: %s" % e) from None
    if not isinstance(top, dict):
        raise ArchiveError("top level is not a dictionary")
    if top.get("$archiver") != "NSKeyedArchiver":
        raise ArchiveError("$archiver is %r" % (top.get("$archiver"),))
    if top.get("$version") != 100000:
        raise ArchiveError("$version is %r" % (top.get("$version"),))
    objects = top.get("$objects")
    if not isinstance(objects, list) or not objects or objects[0] != "$null":
        raise ArchiveError("$objects does not begin with \"$null\"")
    tops = top.get("$top")
    if not isinstance(tops, dict) or not isinstance(tops.get("root"), plistlib.UID):
        raise ArchiveError("$top has no root UID")
    return _Reader(objects).uid(tops["root"], 0)


def archive(root):
    """A keyed archive of strings, numbers, data, lists, dicts and sets."""
    objects = ["$null"]
    classes = {}
    strings = {}

    def add(o):
        objects.append(o)
        return plistlib.UID(len(objects) - 1)

    def cls(name):
        if name not in classes:
            classes[name] = add({"$classname": name, "$classes": [name, "NSObject"]})
        return classes[name]

    def enc(v):
        if v is None:
            return plistlib.UID(0)
        if isinstance(v, str):
            if v not in strings:
                strings[v] = add(v)
            return strings[v]
        if isinstance(v, (bool, int, float, bytes)):
            return add(v)
        if isinstance(v, (set, frozenset, ArchivedSet)):
            members = [enc(m) for m in (sorted(v) if isinstance(v, (set, frozenset)) else v)]
            return add({"NS.objects": members, "$class": cls("NSSet")})
        if isinstance(v, (list, tuple)):
            return add({"NS.objects": [enc(m) for m in v], "$class": cls("NSArray")})
        if isinstance(v, dict):
            keys = [enc(k) for k in v]
            values = [enc(m) for m in v.values()]
            return add({"NS.keys": keys, "NS.objects": values, "$class": cls("NSDictionary")})
        raise TypeError("cannot archive %r" % (v,))

    root_uid = enc(root)
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                           "$top": {"root": root_uid}, "$objects": objects}, fmt=plistlib.FMT_BINARY)


def to_json(value):
    """Decoded archive values as JSON: data, dates, sets and sort descriptors tagged."""
    if value is None or value is NULL:
        return None
    if isinstance(value, ArchivedDate):
        return {"$date": float(value)}
    if isinstance(value, ArchivedSet):
        return {"$set": sorted((to_json(v) for v in value), key=lambda x: json.dumps(x, sort_keys=True))}
    if isinstance(value, bytes):
        return {"$data": base64.b64encode(value).decode("ascii")}
    if isinstance(value, (str, bool, int, float)):
        return value
    if isinstance(value, dict):
        return {k: to_json(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [to_json(v) for v in value]
    if isinstance(value, ArchivedObject):
        if value.classname == "NSSortDescriptor":
            return {"$sort": [to_json(value.fields.get("NSKey")), to_json(value.fields.get("NSAscending")),
                              to_json(value.fields.get("NSSelector"))]}
        return {"$class": value.classname, "fields": {k: to_json(v) for k, v in value.fields.items()}}
    raise TypeError("no JSON form for %r" % (value,))


# ---------------------------------------------------------------- hostile update bodies

def _hostile_archive(objects, root):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                           "$top": {"root": plistlib.UID(root)}, "$objects": objects}, fmt=plistlib.FMT_BINARY)


def _deep_archive(levels):
    objects = ["$null", {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}]
    for i in range(levels):
        inner = [plistlib.UID(len(objects) + 1)] if i + 1 < levels else []
        objects.append({"NS.objects": inner, "$class": plistlib.UID(1)})
    return _hostile_archive(objects, 2)


def hostile_body(kind, uuids):
    U = plistlib.UID
    set_class = {"$classname": "NSSet", "$classes": ["NSSet", "NSObject"]}
    table = {
        "garbage": lambda: b"\x00\xffthis is not a property list\x01" * 8,
        "empty": lambda: b"",
        "truncated": lambda: archive(set(uuids))[: max(8, len(archive(set(uuids))) // 2)],
        "xml-plist": lambda: plistlib.dumps(sorted(uuids)),
        "array": lambda: archive(sorted(uuids)),
        "dictionary": lambda: archive({u: u for u in uuids}),
        "string": lambda: archive("not a set"),
        "set-of-numbers": lambda: archive(set(range(len(uuids) or 1))),
        "self-containing": lambda: _hostile_archive(["$null", {"NS.objects": [U(1)], "$class": U(2)}, set_class], 1),
        "uid-out-of-range": lambda: _hostile_archive(["$null", {"NS.objects": [U(999999)], "$class": U(2)},
                                                      set_class], 1),
        "class-not-a-class": lambda: _hostile_archive(["$null", {"NS.objects": [], "$class": U(2)}, "NSSet"], 1),
        "root-missing": lambda: plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                                                "$top": {}, "$objects": ["$null"]}, fmt=plistlib.FMT_BINARY),
        "deep": lambda: _deep_archive(20000),
        "wrong-archiver": lambda: archive(set(uuids)).replace(b"NSKeyedArchiver", b"XSKeyedArchiver"),
    }
    if kind not in table:
        raise KeyError(kind)
    return table[kind]()


HOSTILE_BODIES = ["garbage", "empty", "truncated", "xml-plist", "array", "dictionary", "string",
                  "set-of-numbers", "self-containing", "uid-out-of-range", "class-not-a-class",
                  "root-missing", "deep", "wrong-archiver"]


# ---------------------------------------------------------------- encryption

def bytes_to_key(material, key_len=32, iv_len=16):
    """EVP_BytesToKey with SHA-1, no salt, one round: what openssl -md sha1 -nosalt derives."""
    out, block = b"", b""
    while len(out) < key_len + iv_len:
        block = hashlib.sha1(block + material).digest()
        out += block
    return out[:key_len], out[key_len:key_len + iv_len]


class CryptoError(Exception):
    pass


_decrypted = {}


def openssl_decrypt(data, password=None, key_material=None):
    """Decrypts AES-256-CBC bytes with openssl enc: under a password (openssl derives the
    key itself) or under binary key material (derived here, given as -K/-iv). The same
    bytes under the same secret are decrypted once per process."""
    if not data:
        return b""
    remembered = (bytes(data), password, key_material)
    if remembered not in _decrypted:
        _decrypted[remembered] = _openssl_decrypt(data, password, key_material)
    return _decrypted[remembered]


def _openssl_decrypt(data, password, key_material):
    cmd = ["openssl", "enc", "-d", "-aes-256-cbc"]
    env = dict(os.environ)
    if password is not None:
        cmd += ["-md", "sha1", "-nosalt", "-pass", "env:COMPANION_PASSWORD"]
        env["COMPANION_PASSWORD"] = password
    else:
        key, iv = bytes_to_key(key_material)
        cmd += ["-K", key.hex(), "-iv", iv.hex()]
    run = subprocess.run(cmd, input=data, capture_output=True, env=env, timeout=60)
    if run.returncode != 0:
        raise CryptoError(run.stderr.decode("utf-8", "replace").strip() or "openssl failed")
    return run.stdout


class Keys:
    """The master keys of the received key records, unwrapped with the master password."""

    def __init__(self, password):
        self.password = password
        self.masters = {}

    def learn(self, uuid, fields):
        if self.password is None or not isinstance(fields, dict):
            return
        wrapped = fields.get("encryptedKey")
        if not isinstance(wrapped, bytes):
            raise CryptoError("key %s has no encryptedKey" % uuid)
        if fields.get("cipher", CIPHER) != CIPHER:
            raise CryptoError("key %s uses cipher %r" % (uuid, fields.get("cipher")))
        self.masters[uuid] = openssl_decrypt(wrapped, password=self.password)

    def decrypt(self, key_uuid, data):
        if key_uuid not in self.masters:
            raise CryptoError("no master key %s" % key_uuid)
        return openssl_decrypt(data, key_material=self.masters[key_uuid])


def note_package(data):
    """Checks a zipped RTFD: one top folder "<name>.rtfd/" holding TXT.rtf."""
    try:
        zf = zipfile.ZipFile(io.BytesIO(data))
        bad = zf.testzip()
        names = zf.namelist()
    except (zipfile.BadZipFile, OSError, ValueError, EOFError) as e:
        raise ArchiveError("note is not a zip: %s" % e) from None
    if bad is not None:
        raise ArchiveError("note zip member %s is damaged" % bad)
    tops = {n.split("/", 1)[0] for n in names}
    if len(tops) != 1:
        raise ArchiveError("note zip has %d top entries: %s" % (len(tops), sorted(tops)))
    top = tops.pop() + "/"
    if not top.endswith(".rtfd/"):
        raise ArchiveError("note zip's top folder %r is no .rtfd" % top)
    if top + "TXT.rtf" not in names:
        raise ArchiveError("note zip has no %sTXT.rtf" % top)
    rtf = zf.read(top + "TXT.rtf")
    contents = {n: hashlib.sha256(zf.read(n)).hexdigest() for n in names if not n.endswith("/")}
    return {"top": top, "files": sorted(names), "rtf_sha256": hashlib.sha256(rtf).hexdigest(),
            "contents": contents}, rtf


# ---------------------------------------------------------------- the store

SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS objects (
    uuid TEXT PRIMARY KEY, entity TEXT, display TEXT, keyuuid TEXT, command TEXT,
    body BLOB, session INTEGER, partial INTEGER DEFAULT 0, chunked INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY, kind TEXT, started REAL, metadata TEXT, announced INTEGER,
    received INTEGER DEFAULT 0, completed INTEGER DEFAULT 0, outcome TEXT);
CREATE TABLE IF NOT EXISTS received (
    seq INTEGER PRIMARY KEY, session INTEGER, command TEXT, uuid TEXT, entity TEXT, size INTEGER);
CREATE TABLE IF NOT EXISTS violations (seq INTEGER PRIMARY KEY, session INTEGER, text TEXT);
"""


class Store:
    def __init__(self, path):
        self.db = sqlite3.connect(path, isolation_level=None, timeout=30)
        mode = self.db.execute("PRAGMA journal_mode=WAL").fetchone()[0]
        if mode.lower() != "wal":
            raise RuntimeError("the store is not in WAL mode (%s)" % mode)
        # NORMAL survives the death of this process; the machine staying up is all tests need.
        self.db.execute("PRAGMA synchronous=NORMAL")
        self.db.executescript(SCHEMA)

    def transaction(self):
        return _Transaction(self.db)

    def meta(self, key, default=None):
        row = self.db.execute("SELECT value FROM meta WHERE key=?", (key,)).fetchone()
        return row[0] if row else default

    def set_meta(self, key, value):
        self.db.execute("INSERT OR REPLACE INTO meta VALUES (?, ?)", (key, str(value)))

    def complete(self):
        return self.meta("complete") == "1"

    def uuids(self):
        return [r[0] for r in self.db.execute("SELECT uuid FROM objects ORDER BY uuid")]

    def violation(self, session, text):
        self.db.execute("INSERT INTO violations (session, text) VALUES (?, ?)", (session, text))


class _Transaction:
    def __init__(self, db):
        self.db = db

    def __enter__(self):
        self.db.execute("BEGIN IMMEDIATE")
        return self.db

    def __exit__(self, kind, value, tb):
        self.db.execute("COMMIT" if kind is None else "ROLLBACK")
        return False


# ---------------------------------------------------------------- serving

class Dying(Exception):
    pass


class Companion:
    def __init__(self, args):
        self.args = args
        self.store = Store(args.store)
        self.keys = Keys(args.password)
        self.peer = None
        self.changes = 0          # changes this process received (misbehaviour counts these)
        self.sessions_done = 0
        self.session = None       # id of the running session
        self.state = "idle"       # idle, requested, pumping, refused, silent
        self.kind = None
        self.pending_request = None
        self.seen = set()         # uuids changed in this session
        self.session_keys = set()
        self.session_changes = 0
        self.announced = None
        self.chunk = None         # [uuid, received bytes, last chunk length, properties]
        self.last_traffic = time.monotonic()

    # -- bookkeeping
    def violation(self, text):
        with self.store.transaction():
            self.store.violation(self.session, text)
        emit(event="violation", session=self.session, text=text)

    def fail_check(self, text):
        # A body or order fault found before storing: kept, then refused.
        self.violation(text)
        return FAILURE

    # -- sessions
    def ask(self, kind=None):
        if self.peer is None:
            emit(event="error", text="no connection to ask on")
            return
        if self.state in ("requested", "pumping"):
            self.end_session("superseded")
        if kind is None:
            kind = "update" if (self.store.complete() or self.args.request == "update") else "initial"
            if self.args.request == "initial":
                kind = "initial"
        uuids = self.store.uuids()
        if kind == "initial":
            props, body = {COMMAND: REQUEST_INITIAL}, b""
        elif self.args.hostile_update:
            props, body = {COMMAND: REQUEST_UPDATE}, hostile_body(self.args.hostile_update, uuids)
        else:
            props, body = {COMMAND: REQUEST_UPDATE}, archive(set(uuids))
        with self.store.transaction() as db:
            if kind == "initial":
                # An initial sync replaces the whole store.
                db.execute("DELETE FROM objects")
                self.store.set_meta("complete", 0)
            cur = db.execute("INSERT INTO sessions (kind, started) VALUES (?, ?)", (kind, time.time()))
            self.session = cur.lastrowid
        self.kind = kind
        self.state = "requested"
        self.seen, self.session_keys, self.session_changes, self.announced = set(), set(), 0, None
        self.chunk = None
        self.pending_request = self.peer.send_request(props, body)
        emit(event="request", kind=kind, session=self.session, uuids=len(uuids), size=len(body))

    def end_session(self, outcome):
        self.finish_chunk()
        if self.session is not None:
            with self.store.transaction() as db:
                db.execute("UPDATE sessions SET outcome=?, received=? WHERE id=?",
                           (outcome, self.session_changes, self.session))
        emit(event="session-end", session=self.session, outcome=outcome, changes=self.session_changes)
        self.state = "idle"

    # -- replies
    def answer(self, request, text, error=False):
        if self.args.ack_delay > 0:
            self.delay_checking_early_requests(self.args.ack_delay)
        if error:
            self.peer.send_reply(request, blip.error_reply(0, "Companion", 500, "Requested failure"))
        else:
            self.peer.send_reply(request, Message(blip.RPY, 0, {}, text.encode("utf-8")))

    def delay_checking_early_requests(self, seconds):
        """Stop-and-wait: nothing may arrive while an answer is outstanding."""
        deadline = time.monotonic() + seconds
        while True:
            if self.early_request_buffered():
                self.violation("a request arrived before the previous one was answered")
                return
            left = deadline - time.monotonic()
            if left <= 0:
                return
            readable, _, _ = select.select([self.peer.sock], [], [], left)
            if not readable:
                return
            data = self.peer.sock.recv(65536)
            if not data:
                return
            self.peer.buffer += data

    def early_request_buffered(self):
        buf = self.peer.buffer
        if len(buf) < blip.HEADER.size:
            return False
        _magic, _number, flags, _size = blip.HEADER.unpack(bytes(buf[:blip.HEADER.size]))
        return (flags & blip.TYPE_MASK) == blip.MSG and not flags & blip.META

    # -- incoming messages
    def handle(self, msg):
        self.last_traffic = time.monotonic()
        if msg.type != blip.MSG:
            self.handle_reply(msg)
            return
        if msg.flags & blip.META:
            if msg.props.get("Profile") == "Bye":
                self.peer.send_reply(msg, Message(blip.RPY))
            elif not msg.flags & blip.NOREPLY:
                self.peer.send_reply(msg, blip.error_reply(0, "BLIP", 404, "No handler was found"))
            return
        command = msg.props.get(COMMAND)
        if self.state == "silent":
            self.violation("%s arrived while a change was still unanswered" % command)
        if command == METADATA:
            self.on_metadata(msg)
        elif command in (INSERT, UPDATE, CHUNK, DELETE):
            self.on_change(msg, command)
        elif command == COMPLETE:
            self.on_complete(msg)
        else:
            self.violation("unknown command %r" % (command,))
            self.answer(msg, FAILURE)

    def handle_reply(self, msg):
        if msg.number != self.pending_request:
            self.violation("reply to request #%d, which is not outstanding" % msg.number)
            return
        self.pending_request = None
        text = msg.body.decode("utf-8", "replace")
        emit(event="request-reply", session=self.session, reply=text, error=msg.error())
        if msg.error() or text != OK:
            self.violation("the sync request was answered %r %r" % (text, msg.error()))

    def on_metadata(self, msg):
        if self.state != "requested":
            self.violation("metadata in state %s" % self.state)
        reply = OK
        try:
            meta = unarchive(msg.body)
            if not isinstance(meta, dict):
                raise ArchiveError("metadata root is not a dictionary")
            if list(meta) != METADATA_KEYS:
                raise ArchiveError("metadata keys %s" % list(meta))
            if meta["OGDeviceSyncConversationVersion"] != CONVERSATION_VERSION:
                raise ArchiveError("conversation version %r" % meta["OGDeviceSyncConversationVersion"])
            for key in ("OGDeviceSyncItemsInThisSessionKey", "OGDeviceSyncDatabaseSizeOnDisk",
                        "OGDeviceSyncItemsInLibrary"):
                if not isinstance(meta[key], int) or isinstance(meta[key], bool) or meta[key] < 0:
                    raise ArchiveError("%s is %r" % (key, meta[key]))
            if not isinstance(meta["OGDeviceSyncHiddenSmartCollections"], list):
                raise ArchiveError("hidden smart collections are not an array")
            for key in METADATA_KEYS[:2]:
                if not isinstance(meta[key], str):
                    raise ArchiveError("%s is not a string" % key)
            self.announced = meta["OGDeviceSyncItemsInThisSessionKey"]
            if self.announced == 0:
                raise ArchiveError("metadata announces an empty session")
        except ArchiveError as e:
            reply = self.fail_check("metadata: %s" % e)
            meta = None
        if self.args.fail_metadata and reply == OK:
            reply = FAILURE
        with self.store.transaction() as db:
            db.execute("UPDATE sessions SET metadata=?, announced=? WHERE id=?",
                       (json.dumps(to_json(meta)) if meta is not None else None, self.announced, self.session))
        self.state = "pumping" if reply == OK else "refused"
        emit(event="metadata", session=self.session, items=self.announced, reply=reply)
        self.answer(msg, reply)

    def on_complete(self, msg):
        if self.state not in ("requested", "pumping"):
            self.violation("complete in state %s" % self.state)
        self.finish_chunk()
        if self.announced is not None and self.session_changes > self.announced:
            self.violation("%d changes after metadata announced %d" % (self.session_changes, self.announced))
        if msg.body:
            self.violation("complete with a body")
        with self.store.transaction() as db:
            db.execute("UPDATE sessions SET completed=1, received=?, outcome='complete' WHERE id=?",
                       (self.session_changes, self.session))
            if self.kind == "initial" and self.state in ("requested", "pumping"):
                self.store.set_meta("complete", 1)
        emit(event="complete", session=self.session, kind=self.kind, changes=self.session_changes,
             announced=self.announced)
        self.state = "idle"
        self.sessions_done += 1
        self.answer(msg, OK)

    # -- changes
    def on_change(self, msg, command):
        continuing = (command == CHUNK and self.chunk is not None and msg.props.get("offset") != "0")
        if not continuing:
            self.finish_chunk()
            self.changes += 1
        n = self.changes
        uuid = msg.props.get(UUID_KEY, "")
        if not continuing:
            self.misbehave_before_store(n)
        if self.state != "pumping":
            self.violation("%s for %s in state %s" % (command, uuid, self.state))
        if not continuing and self.args.fail_change == n:
            reply = FAILURE
        else:
            reply = self.check_and_store(msg, command, uuid, continuing)
        emit(event="change", session=self.session, n=n, command=command, uuid=uuid,
             entity=msg.props.get(ENTITY_KEY), size=len(msg.body), offset=msg.props.get("offset"),
             reply=reply)
        if reply is None:
            return
        if not continuing and self.args.die_after_store == n:
            emit(event="dying", at=n, stored=True)
            raise Dying()
        if not continuing and self.args.silent_at == n:
            self.state = "silent"
            return
        if not continuing and self.args.reply_at and int(self.args.reply_at[0]) == n:
            reply = self.args.reply_at[1]
        error = not continuing and self.args.error_at == n
        if error or not reply.startswith("ACK:"):
            # The desktop drops the session on anything but an acknowledgement.
            self.state = "refused"
        self.answer(msg, reply, error=error)

    def misbehave_before_store(self, n):
        if self.args.die_before_store == n:
            emit(event="dying", at=n, stored=False)
            raise Dying()
        if self.args.drop_at == n:
            emit(event="dropping", at=n)
            raise ConnectionAbortedError("dropped on request")

    def check_and_store(self, msg, command, uuid, continuing):
        props = msg.props
        if not uuid:
            return self.fail_check("%s without %s" % (command, UUID_KEY))
        if command == DELETE:
            return self.store_delete(msg, uuid)
        entity, display = props.get(ENTITY_KEY), props.get(DISPLAY_KEY)
        if not entity or display is None:
            return self.fail_check("%s for %s without entity or display name" % (command, uuid))
        key_uuid = props.get(BLOB_KEY_KEY)
        if command == CHUNK:
            return self.store_chunk(msg, uuid, entity, display, key_uuid, continuing)
        if len(msg.body) > SINGLE_LIMIT:
            self.violation("%s for %s carries %d bytes in one request" % (command, uuid, len(msg.body)))
        return self.store_whole(command, uuid, entity, display, key_uuid, msg.body)

    def note_sent(self, uuid, entity):
        if uuid in self.seen:
            self.violation("%s sent twice in one session" % uuid)
        self.seen.add(uuid)
        if entity == KEY_ENTITY:
            if self.session_changes > len(self.session_keys):
                self.violation("key %s after other changes" % uuid)
            self.session_keys.add(uuid)
        self.session_changes += 1

    def check_body(self, uuid, entity, key_uuid, body):
        """The body's faults, as text (None when sound); decodes what it can."""
        if key_uuid is not None and key_uuid not in self.session_keys:
            return "%s is encrypted under key %s, which this session did not send first" % (uuid, key_uuid)
        if is_blob_entity(entity):
            if entity == NOTE_BLOB and not body:
                return "note blob %s is empty" % uuid
            try:
                clear = body
                if key_uuid is not None:
                    if self.keys.password is None:
                        return None
                    clear = self.keys.decrypt(key_uuid, body)
                if entity == NOTE_BLOB:
                    note_package(clear)
            except (ArchiveError, CryptoError) as e:
                return "%s %s: %s" % (entity, uuid, e)
            return None
        if not body:
            return None  # an object without a dictionary is sent without data
        try:
            fields = unarchive(body)
            if not isinstance(fields, dict):
                raise ArchiveError("root is not a dictionary")
            if fields.get(ITEM_ENTITY_FIELD) != entity:
                raise ArchiveError("entity field %r" % (fields.get(ITEM_ENTITY_FIELD),))
            if not isinstance(fields.get("name", ""), str):
                raise ArchiveError("name is not a string")
            if entity == KEY_ENTITY:
                self.keys.learn(uuid, fields)
            secret_key = fields.get(PASSWORD_KEY_FIELD)
            if secret_key is not None and secret_key not in self.session_keys:
                raise ArchiveError("secret under key %s, which this session did not send first" % secret_key)
            if self.keys.password is not None and isinstance(fields.get("encryptedPassword"), bytes):
                self.keys.decrypt(secret_key, fields["encryptedPassword"]).decode("utf-8")
        except (ArchiveError, CryptoError, UnicodeDecodeError) as e:
            return "%s %s: %s" % (entity, uuid, e)
        return None

    def store_whole(self, command, uuid, entity, display, key_uuid, body):
        fault = self.check_body(uuid, entity, key_uuid, body)
        if fault:
            return self.fail_check(fault)
        self.note_sent(uuid, entity)
        with self.store.transaction() as db:
            db.execute("INSERT OR REPLACE INTO objects (uuid, entity, display, keyuuid, command, body, session,"
                       " partial, chunked) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0)",
                       (uuid, entity, display, key_uuid, command, body, self.session))
            db.execute("INSERT INTO received (session, command, uuid, entity, size) VALUES (?, ?, ?, ?, ?)",
                       (self.session, command, uuid, entity, len(body)))
        return "ACK:" + uuid

    def store_delete(self, msg, uuid):
        try:
            archived = unarchive(msg.body)
        except ArchiveError as e:
            return self.fail_check("delete %s: %s" % (uuid, e))
        if archived != uuid:
            return self.fail_check("delete %s carries %r" % (uuid, archived))
        self.note_sent(uuid, None)
        with self.store.transaction() as db:
            db.execute("DELETE FROM objects WHERE uuid=?", (uuid,))
            db.execute("INSERT INTO received (session, command, uuid, entity, size) VALUES (?, ?, ?, NULL, ?)",
                       (self.session, DELETE, uuid, len(msg.body)))
        return "ACK:" + uuid

    def store_chunk(self, msg, uuid, entity, display, key_uuid, continuing):
        props, body = msg.props, msg.body
        offset, length = props.get("offset", ""), props.get("length", "")
        if not re.fullmatch(r"0|[1-9][0-9]*", offset) or not re.fullmatch(r"0|[1-9][0-9]*", length):
            return self.fail_check("chunk for %s with offset %r and length %r" % (uuid, offset, length))
        offset, length = int(offset), int(length)
        if length != len(body) or not 0 < length <= CHUNK_SIZE:
            return self.fail_check("chunk for %s: length %d, body %d bytes" % (uuid, length, len(body)))
        if offset == 0:
            if uuid in self.seen:
                self.violation("%s sent twice in one session" % uuid)
            self.seen.add(uuid)
            self.session_changes += 1
            self.chunk = [uuid, 0, 0, (entity, display, key_uuid)]
            with self.store.transaction() as db:
                db.execute("INSERT OR REPLACE INTO objects (uuid, entity, display, keyuuid, command, body, session,"
                           " partial, chunked) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 1)",
                           (uuid, entity, display, key_uuid, CHUNK, body, self.session))
                db.execute("INSERT INTO received (session, command, uuid, entity, size) VALUES (?, ?, ?, ?, ?)",
                           (self.session, CHUNK, uuid, entity, len(body)))
        else:
            current = self.chunk
            if current is None or current[0] != uuid:
                return self.fail_check("chunk for %s at offset %d continues no body" % (uuid, offset))
            if offset != current[1] or current[2] != CHUNK_SIZE:
                self.chunk = None
                return self.fail_check("chunk for %s at offset %d after %d bytes in chunks of %d"
                                       % (uuid, offset, current[1], current[2]))
            if current[3] != (entity, display, key_uuid):
                return self.fail_check("chunk for %s changes its properties" % uuid)
            with self.store.transaction() as db:
                (so_far,) = db.execute("SELECT body FROM objects WHERE uuid=?", (uuid,)).fetchone()
                db.execute("UPDATE objects SET body=? WHERE uuid=?", (bytes(so_far) + body, uuid))
                db.execute("UPDATE received SET size = size + ? WHERE seq = (SELECT MAX(seq) FROM received)",
                           (len(body),))
        self.chunk[1] += length
        self.chunk[2] = length
        if length < CHUNK_SIZE:
            # A short chunk is the last one; a full one may be too: the next request tells.
            self.finish_chunk()
        return "ACK:" + uuid

    def finish_chunk(self):
        if self.chunk is None:
            return
        uuid, total, _last, (entity, _display, key_uuid) = self.chunk
        self.chunk = None
        if total <= SINGLE_LIMIT:
            self.violation("%s was chunked although its %d bytes fit one request" % (uuid, total))
        body = self.store.db.execute("SELECT body FROM objects WHERE uuid=?", (uuid,)).fetchone()[0]
        fault = self.check_body(uuid, entity, key_uuid, body)
        if fault:
            self.violation(fault)
        with self.store.transaction() as db:
            db.execute("UPDATE objects SET partial=0 WHERE uuid=?", (uuid,))

    # -- the loop
    def connection_lost(self, how):
        if self.state in ("requested", "pumping", "refused", "silent"):
            self.end_session("interrupted: " + how)
        emit(event="closed", how=how)
        try:
            self.peer.sock.close()
        except OSError:
            pass
        self.peer = None
        self.state = "idle"

    def stdin_command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "sync":
            self.ask(words[1] if len(words) > 1 else None)
        elif words[0] == "drop" and self.peer is not None:
            self.connection_lost("dropped")
        elif words[0] == "quit":
            return False
        else:
            emit(event="error", text="unknown command %r" % line)
        return True

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.args.port))
        listener.listen(4)
        print("READY %d" % listener.getsockname()[1], flush=True)
        stdin = sys.stdin.buffer.raw if hasattr(sys.stdin.buffer, "raw") else sys.stdin.buffer
        pending_stdin = b""
        stdin_open = True
        while stdin_open:
            if self.args.exit_after and self.sessions_done >= self.args.exit_after:
                break
            if time.monotonic() - self.last_traffic > self.args.idle_timeout:
                emit(event="idle-timeout")
                break
            watch = [listener] + ([stdin] if self.args.use_stdin else [])
            if self.peer is not None:
                watch.append(self.peer.sock)
            # Bytes already buffered by the BLIP reader need no wait.
            if self.peer is not None and self.peer.buffer:
                readable = [self.peer.sock]
            else:
                readable, _, _ = select.select(watch, [], [], 1.0)
            if stdin in readable:
                chunk = os.read(stdin.fileno(), 4096)
                if not chunk:
                    stdin_open = False
                pending_stdin += chunk
                while b"\n" in pending_stdin:
                    line, pending_stdin = pending_stdin.split(b"\n", 1)
                    if not self.stdin_command(line.decode("utf-8", "replace")):
                        stdin_open = False
            if listener in readable:
                sock, _addr = listener.accept()
                if self.peer is not None:
                    self.connection_lost("replaced by a new connection")
                self.peer = blip.Peer(sock, timeout=self.args.read_timeout)
                self.last_traffic = time.monotonic()
                emit(event="connected")
                if self.args.auto_sync:
                    self.ask()
            if self.peer is not None and self.peer.sock in readable:
                try:
                    self.handle(self.peer.read_message())
                except EOFError:
                    self.connection_lost("eof")
                except ConnectionAbortedError:
                    self.connection_lost("dropped on request")
                except (blip.ProtocolError, socket.timeout, OSError) as e:
                    self.connection_lost("error: %s" % e)
        if self.peer is not None:
            self.connection_lost("quit")
        emit(event="exit", sessions=self.sessions_done, changes=self.changes)
        return 0


# ---------------------------------------------------------------- dump

def describe(rows, password=None, bodies=None):
    """Objects as the dump shows them, from rows of (uuid, entity, display
    name, key uuid, body, partial, chunked); answers (objects, errors). With
    the master password, encrypted blobs and secrets are decrypted; with
    `bodies`, each blob's cleartext goes to bodies/<uuid>."""
    keys = Keys(password)
    objects = {}
    decoded = {}
    for uuid, entity, _display, _key, body, _partial, _chunked in rows:
        if not is_blob_entity(entity) and body:
            try:
                decoded[uuid] = unarchive(body)
            except ArchiveError as e:
                decoded[uuid] = e
    errors = []
    for uuid, entity, _display, _key, body, _partial, _chunked in rows:
        if entity == KEY_ENTITY and isinstance(decoded.get(uuid), dict):
            try:
                keys.learn(uuid, decoded[uuid])
            except CryptoError as e:
                errors.append("key %s: %s" % (uuid, e))
    if bodies:
        os.makedirs(bodies, exist_ok=True)
    for uuid, entity, display, key_uuid, body, partial, chunked in rows:
        body = body or b""
        entry = {"entity": entity, "display": display, "key": key_uuid, "size": len(body),
                 "sha256": hashlib.sha256(body).hexdigest(), "partial": bool(partial), "chunked": bool(chunked)}
        if is_blob_entity(entity):
            clear = body
            if key_uuid is not None:
                clear = None
                if password is not None:
                    try:
                        clear = keys.decrypt(key_uuid, body)
                    except CryptoError as e:
                        entry["decrypt_error"] = str(e)
            if clear is not None:
                entry["cleartext_sha256"] = hashlib.sha256(clear).hexdigest()
                if entity == NOTE_BLOB:
                    try:
                        entry["note"] = note_package(clear)[0]
                    except ArchiveError as e:
                        entry["note_error"] = str(e)
                if bodies:
                    with open(os.path.join(bodies, uuid), "wb") as f:
                        f.write(clear)
        elif uuid in decoded:
            fields = decoded[uuid]
            if isinstance(fields, ArchiveError):
                entry["archive_error"] = str(fields)
            else:
                entry["fields"] = to_json(fields)
                if isinstance(fields, dict) and isinstance(fields.get("encryptedPassword"), bytes) \
                        and password is not None:
                    try:
                        entry["secret"] = keys.decrypt(fields.get(PASSWORD_KEY_FIELD),
                                                       fields["encryptedPassword"]).decode("utf-8")
                    except (CryptoError, UnicodeDecodeError) as e:
                        entry["decrypt_error"] = str(e)
        objects[uuid] = entry
    return objects, errors


def dump_store(path, password=None, bodies=None, log=False):
    """The store as the dump prints it, as a dictionary."""
    store = Store(path)
    rows = store.db.execute("SELECT uuid, entity, display, keyuuid, body, partial, chunked FROM objects "
                            "ORDER BY uuid").fetchall()
    objects, errors = describe(rows, password, bodies)
    sessions = [dict(zip(("id", "kind", "announced", "received", "completed", "outcome", "metadata"), r))
                for r in store.db.execute("SELECT id, kind, announced, received, completed, outcome, metadata "
                                          "FROM sessions ORDER BY id")]
    for s in sessions:
        s["metadata"] = json.loads(s["metadata"]) if s["metadata"] else None
        s["completed"] = bool(s["completed"])
    out = {"complete": store.complete(), "sessions": sessions, "objects": objects, "errors": errors,
           "violations": [{"session": s, "text": t} for s, t in
                          store.db.execute("SELECT session, text FROM violations ORDER BY seq")]}
    if log:
        out["log"] = [{"session": s, "command": c, "uuid": u, "entity": e, "size": n} for s, c, u, e, n in
                      store.db.execute("SELECT session, command, uuid, entity, size FROM received ORDER BY seq")]
    store.db.close()
    return out


def dump(args):
    out = dump_store(args.store, args.password, args.bodies, args.log)
    json.dump(out, sys.stdout, sort_keys=True)
    sys.stdout.write("\n")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--store", required=True)
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--password")
    s.add_argument("--request", choices=("auto", "initial", "update"), default="auto",
                   help="what to ask for: auto asks initial until the store is complete")
    s.add_argument("--no-auto-sync", dest="auto_sync", action="store_false",
                   help="ask only when told so on stdin")
    s.add_argument("--ignore-stdin", dest="use_stdin", action="store_false",
                   help="no commands on stdin; ends by --exit-after or --idle-timeout only")
    s.add_argument("--ack-delay", type=float, default=0.0)
    s.add_argument("--fail-metadata", action="store_true")
    s.add_argument("--fail-change", type=int)
    s.add_argument("--reply-at", nargs=2, metavar=("N", "TEXT"))
    s.add_argument("--error-at", type=int)
    s.add_argument("--silent-at", type=int)
    s.add_argument("--drop-at", type=int)
    s.add_argument("--die-before-store", type=int)
    s.add_argument("--die-after-store", type=int)
    s.add_argument("--hostile-update", choices=HOSTILE_BODIES)
    s.add_argument("--exit-after", type=int, default=0, help="completed sessions before exiting")
    s.add_argument("--idle-timeout", type=float, default=300.0)
    s.add_argument("--read-timeout", type=float, default=60.0)
    d = sub.add_parser("dump")
    d.add_argument("--store", required=True)
    d.add_argument("--password")
    d.add_argument("--bodies")
    d.add_argument("--log", action="store_true")
    args = parser.parse_args(argv)
    if args.mode == "dump":
        return dump(args)
    companion = Companion(args)
    try:
        return companion.run()
    except Dying:
        sys.stdout.flush()
        os._exit(3)


# ---------------------------------------------------------------------------
# Pairing: companion.py pair PORT STEP...
#
# The companion's side of pairing with the desktop's pairing sheet. Connects
# to 127.0.0.1:PORT and sends one request per STEP, its command in
# "OGDeviceSyncCommandKey" and a keyed archive as its body:
#
#     passkey:TEXT        OGDeviceSyncValidatePasskeyCommand, archive of TEXT
#     record:ID:NAME      OGDeviceSyncRecordDeviceIDCommand, archive of a
#                         dictionary with OGDeviceSyncDeviceIdentifierKey = ID
#                         and OGDeviceSyncDeviceDisplayNameKey = NAME
#     record-no-name:ID   the same without a display name
#     record-number:N     the identifier as a number instead of a string
#     raw-passkey:HEX     the passkey command with these bytes as its body
#     big-passkey:N       the passkey command with an N-byte body
#     other               a command the desktop does not know
#     hangup              closes from this side, with BLIP's "Bye", and ends
#
# Prints one JSON line per reply ({"step", "reply", "error"}), then keeps
# answering until the desktop closes the connection (60 s at most) and prints
# {"event": "closed", "handshake": true|false}: true when the desktop asked to
# close with BLIP's "Bye" before the socket closed. A step whose connection
# has gone prints {"step", "gone": true} and ends the run.
# ---------------------------------------------------------------------------

PAIR_VALIDATE = "OGDeviceSyncValidatePasskeyCommand"
PAIR_RECORD = "OGDeviceSyncRecordDeviceIDCommand"
PAIR_ID_KEY = "OGDeviceSyncDeviceIdentifierKey"
PAIR_NAME_KEY = "OGDeviceSyncDeviceDisplayNameKey"


def pairing_request(step):
    kind, _, rest = step.partition(":")
    if kind == "passkey":
        return PAIR_VALIDATE, archive(rest)
    if kind == "record":
        identifier, _, name = rest.partition(":")
        return PAIR_RECORD, archive({PAIR_ID_KEY: identifier, PAIR_NAME_KEY: name})
    if kind == "record-no-name":
        return PAIR_RECORD, archive({PAIR_ID_KEY: rest})
    if kind == "record-number":
        return PAIR_RECORD, archive({PAIR_ID_KEY: int(rest), PAIR_NAME_KEY: "Numbered"})
    if kind == "raw-passkey":
        return PAIR_VALIDATE, bytes.fromhex(rest)
    if kind == "big-passkey":
        return PAIR_VALIDATE, b"7" * int(rest)
    if kind == "other":
        return "OGDeviceSyncSomethingElse", b""
    raise SystemExit("unknown pairing step %r" % step)


def pair(argv):
    port = int(argv[0])
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    peer = blip.Peer(sock, timeout=60)
    for step in argv[1:]:
        if step == "hangup":
            try:
                peer.close(handshake=True)
            except (EOFError, OSError, blip.ProtocolError):
                pass
            emit(event="closed", handshake=False, hungup=True)
            return 0
        command, body = pairing_request(step)
        try:
            number = peer.send_request({COMMAND: command}, body)
            reply = peer.wait_response(number)
        except (EOFError, OSError, blip.ProtocolError):
            emit(step=step, gone=True)
            emit(event="closed", handshake=peer.close_requested)
            return 0
        emit(step=step, reply=reply.body.decode("utf-8", "replace"), error=reply.error())
    # The desktop decides when the connection ends; answer its "Bye".
    try:
        while True:
            peer.serve_one()
    except (EOFError, OSError, blip.ProtocolError):
        pass
    emit(event="closed", handshake=peer.close_requested)
    sock.close()
    return 0


_serve_or_dump_main = main


def main(argv=None):  # noqa: F811 (adds the pairing mode in front of the others)
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["pair"]:
        return pair(argv[1:])
    return _serve_or_dump_main(argv)


if __name__ == "__main__":
    sys.exit(main())
