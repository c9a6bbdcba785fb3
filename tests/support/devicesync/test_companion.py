"""Self-test of the device sync companion: a small scripted desktop written with
blip.py drives it over 127.0.0.1, and the store is read back with `dump`."""

import contextlib
import hashlib
import io
import json
import os
import plistlib
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "blip"))
sys.path.insert(0, HERE)
import blip  # noqa: E402
import companion  # noqa: E402

COMPANION = os.path.join(HERE, "companion.py")
PASSWORD = "correct horse"
# Printable, so that openssl can read it as a pass phrase when the fixtures are made.
MASTER = b"M" * 20 + b"aster key of forty-eight bytes"[:28]
U = plistlib.UID


# ---------------------------------------------------------------- fixtures

def keyed_archive(root):
    """Archives as the desktop's archiver does: mutable class names, shared strings, inline data."""
    objects = ["$null"]
    classes = {}

    def add(o):
        objects.append(o)
        return U(len(objects) - 1)

    def cls(name, *supers):
        if name not in classes:
            classes[name] = add({"$classname": name, "$classes": [name, *supers, "NSObject"]})
        return classes[name]

    def enc(v):
        if isinstance(v, (str, bytes, int, float)):
            return add(v)
        if isinstance(v, set):
            return add({"NS.objects": [enc(m) for m in sorted(v)], "$class": cls("NSMutableSet", "NSSet")})
        if isinstance(v, list):
            return add({"NS.objects": [enc(m) for m in v], "$class": cls("NSMutableArray", "NSArray")})
        if isinstance(v, tuple) and v[0] == "sort":
            return add({"NSKey": enc(v[1]), "NSAscending": v[2], "NSSelector": enc("compare:"),
                        "$class": cls("NSSortDescriptor")})
        if isinstance(v, tuple) and v[0] == "date":
            return add({"NS.time": v[1], "$class": cls("NSDate")})
        keys = [enc(k) for k in v]
        values = [enc(m) for m in v.values()]
        return add({"NS.keys": keys, "NS.objects": values, "$class": cls("NSMutableDictionary", "NSDictionary")})

    root = enc(root)
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY)


def openssl_encrypt(data, passphrase):
    with tempfile.NamedTemporaryFile() as f:
        f.write(passphrase)
        f.flush()
        return subprocess.run(["openssl", "enc", "-e", "-aes-256-cbc", "-md", "sha1", "-nosalt",
                               "-pass", "file:" + f.name], input=data, capture_output=True, check=True).stdout


def note_zip(name, text):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(name + ".rtfd/", b"")
        z.writestr(name + ".rtfd/TXT.rtf", ("{\\rtf1\\ansi %s}" % text).encode())
    return out.getvalue()


def metadata(count, keys=None):
    values = {"OGDeviceSyncMachineNameKey": "host", "OGDeviceSyncConsoleUserNameKey": "Tess Tester",
              "OGDeviceSyncHiddenSmartCollections": [], "OGDeviceSyncItemsInThisSessionKey": count,
              "OGDeviceSyncDatabaseSizeOnDisk": 123456, "OGDeviceSyncConversationVersion": 3,
              "OGDeviceSyncItemsInLibrary": 4}
    order = keys or companion.METADATA_KEYS
    return keyed_archive({k: values[k] for k in order})


def change(uuid, entity, body, command=companion.UPDATE, display="Untitled", key=None):
    props = {companion.COMMAND: command, companion.UUID_KEY: uuid, companion.ENTITY_KEY: entity,
             companion.DISPLAY_KEY: display}
    if key:
        props[companion.BLOB_KEY_KEY] = key
    return props, body


def item(entity, **fields):
    return keyed_archive({**fields, "OGDeviceSyncItemEntityName": entity, "name": fields.get("name", "")})


def delete(uuid, body=None):
    return {companion.COMMAND: companion.DELETE, companion.UUID_KEY: uuid}, \
        keyed_archive(uuid) if body is None else body


def chunks(props, body, size=companion.CHUNK_SIZE):
    out = []
    for offset in range(0, len(body), size):
        piece = body[offset:offset + size]
        out.append(({**props, companion.COMMAND: companion.CHUNK, "offset": str(offset),
                     "length": str(len(piece))}, piece))
    return out


def _two_tops():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("a.rtfd/TXT.rtf", b"{\\rtf1 a}")
        z.writestr("b.rtfd/TXT.rtf", b"{\\rtf1 b}")
    return out.getvalue()


BIG = bytes(range(256)) * 9766 + b"tail"       # 2,500,000 bytes: three chunks
EXACT = b"e" * companion.CHUNK_SIZE              # one chunk with offset 0
KEY = "KEY-1"
LOCKED_NOTE = note_zip("Locked", "hidden")


def library():
    """One session's changes: the key first, then every kind of body."""
    secret = openssl_encrypt("s3cret \u2603".encode(), MASTER)
    locked_note = openssl_encrypt(LOCKED_NOTE, MASTER)
    return [
        change(KEY, "EncryptionKey", item("EncryptionKey", encryptedKey=openssl_encrypt(MASTER, PASSWORD.encode()),
                                          cipher="AES-256-CBC", digest="D")),
        change("F1", "FolderCollection", item("FolderCollection", name="Folder", OGDeviceSyncCollectionSortDescriptors=[
            ("sort", "dateModified", False)]), display="Folder"),
        change("T1", "Tag", item("Tag", name="red"), display="red"),
        change("N1", "Note", item("Note", name="Plain", OGDeviceSyncBlobUUID="NB1", OGDeviceSyncTags=["T1"],
                                  collectionUUIDs=["F1"], dateModified=("date", 1000.5)),
               command=companion.INSERT, display="Plain"),
        change("NB1", "NoteBlob", note_zip("Plain", "hello"), display="Plain"),
        change("NB2", "NoteBlob", locked_note, display="Locked", key=KEY),
        change("P1", "Password", item("Password", name="Bank", encryptedPassword=secret,
                                      OGDeviceSyncBlobEncryptionKeyUUID=KEY), display="Bank"),
        *chunks(change("AB1", "PDFArchiveBlob", BIG, display="Scan")[0], BIG),
        *chunks(change("AB2", "ImageArchiveBlob", EXACT, display="Exact")[0], EXACT),
        delete("GONE"),
    ]


# ---------------------------------------------------------------- the two processes

def dump(store, *options):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        companion.main(["dump", "--store", store, *options])
    return json.loads(out.getvalue())


class CompanionProcess:
    def __init__(self, test, *options, store=None):
        self.store = store or os.path.join(test.tmp.name, "store.sqlite")
        self.proc = subprocess.Popen([sys.executable, COMPANION, "serve", "--store", self.store,
                                      "--idle-timeout", "60", *options],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        test.addCleanup(self.stop)
        self.pending = b""
        line = self.read_line(30)
        test.assertTrue(line and line.startswith("READY "), line)
        self.port = int(line.split()[1])
        self.events = []

    def read_line(self, timeout):
        # Unbuffered, so that select() sees every line that is not yet read.
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                return None
            data = os.read(self.proc.stdout.fileno(), 65536)
            if not data:
                return None
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_event(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.events:
                if e.get("event") == name:
                    self.events.remove(e)
                    return e
            line = self.read_line(deadline - time.monotonic())
            if line is None:
                break
            self.events.append(json.loads(line))
        raise AssertionError("no %s event; saw %s" % (name, self.events))

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        if self.proc.poll() is None:
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def dump(self, *options):
        return dump(self.store, *options)


class Desktop:
    """The desktop's side, scripted: it connects, and pushes what it is told to."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.peer = blip.Peer(self.sock, timeout=timeout)

    def accept_request(self, reply=companion.OK):
        msg = self.peer.read_message()
        assert msg.type == blip.MSG, msg
        self.peer.send_reply(msg, blip.Message(blip.RPY, 0, {}, reply.encode()))
        return msg

    def send(self, props, body=b""):
        number = self.peer.send_request(props, body)
        reply = self.peer.wait_response(number)
        return "ERROR" if reply.error() else reply.body.decode()

    def session(self, changes, count=None):
        replies = [self.send({companion.COMMAND: companion.METADATA}, metadata(count or len(changes)))]
        replies += [self.send(p, b) for p, b in changes]
        replies.append(self.send({companion.COMMAND: companion.COMPLETE}))
        return replies

    def close(self):
        self.sock.close()


class CompanionTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def start(self, *options, **kw):
        return CompanionProcess(self, *options, **kw)

    def connect(self, comp):
        desktop = Desktop(comp.port)
        self.addCleanup(desktop.close)
        return desktop

    def violations(self, comp, session=None):
        return [v["text"] for v in comp.dump()["violations"] if session in (None, v["session"])]


class Sessions(CompanionTest):
    def test_initial_sync_stores_everything_then_update_lists_the_store(self):
        comp = self.start("--password", PASSWORD)
        desktop = self.connect(comp)
        request = desktop.accept_request()
        self.assertEqual(request.props[companion.COMMAND], companion.REQUEST_INITIAL)
        changes = library()
        replies = desktop.session(changes, count=10)
        expected = ["OGDeviceSyncCommandOK"] + ["ACK:" + p[companion.UUID_KEY] for p, _ in changes] \
            + ["OGDeviceSyncCommandOK"]
        self.assertEqual(replies, expected)
        comp.wait_event("complete")

        bodies = os.path.join(self.tmp.name, "bodies")
        d = comp.dump("--password", PASSWORD, "--bodies", bodies)
        self.assertEqual(d["violations"], [])
        self.assertEqual(d["errors"], [])
        self.assertTrue(d["complete"])
        objs = d["objects"]
        self.assertEqual(sorted(objs), ["AB1", "AB2", "F1", KEY, "N1", "NB1", "NB2", "P1", "T1"])
        self.assertEqual(objs["F1"]["fields"]["OGDeviceSyncCollectionSortDescriptors"],
                         [{"$sort": ["dateModified", False, "compare:"]}])
        self.assertEqual(objs["N1"]["fields"]["dateModified"], {"$date": 1000.5})
        self.assertEqual(objs["N1"]["fields"]["collectionUUIDs"], ["F1"])
        self.assertEqual(objs["P1"]["secret"], "s3cret \u2603")
        self.assertEqual(objs["AB1"]["cleartext_sha256"], hashlib.sha256(BIG).hexdigest())
        self.assertTrue(objs["AB1"]["chunked"] and not objs["AB1"]["partial"])
        self.assertEqual(objs["AB2"]["size"], companion.CHUNK_SIZE)
        self.assertEqual(objs["NB1"]["note"]["top"], "Plain.rtfd/")
        self.assertEqual(objs["NB2"]["note"]["top"], "Locked.rtfd/")
        with open(os.path.join(bodies, "NB2"), "rb") as f:
            self.assertEqual(f.read(), LOCKED_NOTE)
        self.assertEqual(d["sessions"][0]["metadata"]["OGDeviceSyncItemsInThisSessionKey"], 10)

        # A complete store asks for an update with every uuid it holds, as a keyed archive of a set.
        desktop.close()
        again = self.connect(comp)
        request = again.accept_request()
        self.assertEqual(request.props[companion.COMMAND], companion.REQUEST_UPDATE)
        raw = plistlib.loads(request.body)
        objects = raw["$objects"]
        root = objects[raw["$top"]["root"].data]
        self.assertEqual(objects[root["$class"].data]["$classname"], "NSSet")
        self.assertEqual(sorted(objects[u.data] for u in root["NS.objects"]), sorted(objs))

        self.assertEqual(again.session([change(KEY, "EncryptionKey", changes[0][1]), delete("T1")]),
                         ["OGDeviceSyncCommandOK", "ACK:" + KEY, "ACK:T1", "OGDeviceSyncCommandOK"])
        comp.wait_event("complete")
        d = comp.dump()
        self.assertNotIn("T1", d["objects"])
        self.assertTrue(d["complete"])
        self.assertEqual([s["kind"] for s in d["sessions"]], ["initial", "update"])

    def test_interrupted_initial_sync_is_asked_again_and_replaces_the_store(self):
        comp = self.start()
        desktop = self.connect(comp)
        desktop.accept_request()
        desktop.send({companion.COMMAND: companion.METADATA}, metadata(3))
        desktop.send(*change("T1", "Tag", item("Tag", name="a")))
        desktop.close()
        comp.wait_event("session-end")
        self.assertFalse(comp.dump()["complete"])
        again = self.connect(comp)
        self.assertEqual(again.accept_request().props[companion.COMMAND], companion.REQUEST_INITIAL)
        self.assertEqual(comp.dump()["objects"], {})
        # Told to, it asks for an update instead although the store is incomplete.
        comp.command("sync update")
        self.assertEqual(again.accept_request().props[companion.COMMAND], companion.REQUEST_UPDATE)

    def test_empty_session_completes_without_metadata(self):
        comp = self.start()
        desktop = self.connect(comp)
        desktop.accept_request()
        self.assertEqual(desktop.send({companion.COMMAND: companion.COMPLETE}), companion.OK)
        comp.wait_event("complete")
        self.assertTrue(comp.dump()["complete"])
        self.assertEqual(self.violations(comp), [])


T = ("T1", "Tag")


class ProtocolFaults(CompanionTest):
    """Each script breaks one rule; the companion names it, and refuses what it cannot store."""

    CASES = [
        # name, changes after the metadata (None: the script sends them before it), expected reply of the
        # last change, a text the violation contains
        ("change before metadata", None, "ACK:T1", "in state requested"),
        ("key after an item", [change(*T, item("Tag")), change(KEY, "EncryptionKey", item("EncryptionKey"))],
         "ACK:" + KEY, "after other changes"),
        ("sent twice", [change(*T, item("Tag")), change(*T, item("Tag"))], "ACK:T1", "twice"),
        ("not an archive", [change(*T, b"\x00no plist\xff")], companion.FAILURE, "not a property list"),
        ("wrong entity field", [change(*T, item("Label"))], companion.FAILURE, "entity field"),
        ("archive missing $null", [change(*T, item("Tag").replace(b"$null", b"$nul!"))], companion.FAILURE,
         "$null"),
        ("too large for one request", [change("B1", "PDFArchiveBlob", b"x" * 1048576)], "ACK:B1",
         "in one request"),
        ("chunk at a wrong offset", [*chunks(change("B1", "PDFArchiveBlob", BIG)[0], BIG)[:1],
                                     ({**chunks(change("B1", "PDFArchiveBlob", BIG)[0], BIG)[1][0], "offset": "5"},
                                      EXACT)], companion.FAILURE, "offset 5"),
        ("chunk continuing nothing", [chunks(change("B1", "PDFArchiveBlob", BIG)[0], BIG)[1]], companion.FAILURE,
         "continues no body"),
        ("chunk length not the body's", [({**chunks(change("B1", "PDFArchiveBlob", b"z" * 10)[0], b"z" * 10)[0][0],
                                           "length": "11"}, b"z" * 10)], companion.FAILURE, "length 11"),
        ("chunked although small", [*chunks(change("B1", "PDFArchiveBlob", b"z" * 10)[0], b"z" * 10),
                                    change(*T, item("Tag"))], "ACK:T1", "chunked although"),
        ("key not sent first", [change("NB", "PDFArchiveBlob", b"cipher", key="NOKEY")], companion.FAILURE,
         "did not send first"),
        ("empty note", [change("NB", "NoteBlob", b"")], companion.FAILURE, "empty"),
        ("note that is no zip", [change("NB", "NoteBlob", b"PK but not")], companion.FAILURE, "not a zip"),
        ("note with two top folders", [change("NB", "NoteBlob", _two_tops())],
         companion.FAILURE, "2 top entries"),
        ("delete carrying another uuid", [delete("T1", keyed_archive("T2"))], companion.FAILURE, "carries"),
    ]

    def test_faults(self):
        comp = self.start()
        for name, script, last_reply, text in self.CASES:
            with self.subTest(name):
                desktop = self.connect(comp)
                desktop.accept_request()
                session = comp.wait_event("request")["session"]
                if script is None:
                    replies = [desktop.send(*change(*T, item("Tag")))]
                else:
                    desktop.send({companion.COMMAND: companion.METADATA}, metadata(len(script)))
                    replies = [desktop.send(p, b) for p, b in script]
                self.assertEqual(replies[-1], last_reply)
                found = self.violations(comp, session)
                self.assertTrue(any(text in v for v in found), found)
                desktop.close()

    def test_metadata_faults_are_refused(self):
        wrong_order = list(reversed(companion.METADATA_KEYS))
        comp = self.start()
        for name, body in [("keys out of order", metadata(1, wrong_order)),
                           ("a key missing", metadata(1, companion.METADATA_KEYS[:-1])),
                           ("not an archive", b"metadata")]:
            with self.subTest(name):
                desktop = self.connect(comp)
                desktop.accept_request()
                session = comp.wait_event("request")["session"]
                self.assertEqual(desktop.send({companion.COMMAND: companion.METADATA}, body), companion.FAILURE)
                # Nothing may follow a refused metadata request.
                desktop.send(*change(*T, item("Tag")))
                found = self.violations(comp, session)
                self.assertTrue(any("metadata" in v for v in found), found)
                self.assertTrue(any("in state refused" in v for v in found), found)
                desktop.close()


class Misbehaviour(CompanionTest):
    """The companion misbehaves at the second change when told to."""

    CASES = [
        # options, reply to change 2 (None: none arrives), exit status, change 2 stored
        (["--fail-metadata"], "metadata:" + companion.FAILURE, None, False),
        (["--fail-change", "2"], companion.FAILURE, None, False),
        (["--reply-at", "2", "OGDeviceSyncCommandOK"], "OGDeviceSyncCommandOK", None, True),
        (["--reply-at", "2", "ACK:someone-else"], "ACK:someone-else", None, True),
        (["--error-at", "2"], "ERROR", None, True),
        (["--silent-at", "2"], None, None, True),
        (["--drop-at", "2"], "EOF", None, False),
        (["--die-before-store", "2"], "EOF", 3, False),
        (["--die-after-store", "2"], "EOF", 3, True),
    ]

    def test_misbehaviour(self):
        for options, reply, status, stored in self.CASES:
            with self.subTest(" ".join(options)):
                self.tmp = tempfile.TemporaryDirectory()
                self.addCleanup(self.tmp.cleanup)
                comp = self.start(*options)
                desktop = self.connect(comp)
                desktop.accept_request()
                answer = desktop.send({companion.COMMAND: companion.METADATA}, metadata(2))
                if options == ["--fail-metadata"]:
                    self.assertEqual("metadata:" + answer, reply)
                    comp.stop()
                    continue
                self.assertEqual(desktop.send(*change("T1", "Tag", item("Tag"))), "ACK:T1")
                number = desktop.peer.send_request(*change("T2", "Tag", item("Tag")))
                desktop.sock.settimeout(1.5)
                try:
                    got = desktop.peer.wait_response(number)
                    got = "ERROR" if got.error() else got.body.decode()
                except EOFError:
                    got = "EOF"
                except socket.timeout:
                    got = None
                except ConnectionResetError:
                    got = "EOF"
                self.assertEqual(got, reply)
                if status is not None:
                    self.assertEqual(comp.proc.wait(10), status)
                self.assertEqual("T2" in comp.dump()["objects"], stored)
                self.assertIn("T1", comp.dump()["objects"])
                comp.stop()

    def test_ack_delay_reports_requests_that_do_not_wait(self):
        comp = self.start("--ack-delay", "0.3")
        desktop = self.connect(comp)
        desktop.accept_request()
        desktop.session([change(*T, item("Tag"))])
        comp.wait_event("complete")
        self.assertEqual(self.violations(comp), [])
        # A desktop that sends the next change before the answer to the last one.
        desktop.close()
        eager = self.connect(comp)
        eager.accept_request()
        eager.send({companion.COMMAND: companion.METADATA}, metadata(2))
        first = eager.peer.send_request(*change(*T, item("Tag")))
        second = eager.peer.send_request(*change("T2", "Tag", item("Tag")))
        self.assertEqual(eager.peer.wait_response(first).body, b"ACK:T1")
        self.assertEqual(eager.peer.wait_response(second).body, b"ACK:T2")
        self.assertEqual(self.violations(comp), ["a request arrived before the previous one was answered"])


class Archives(unittest.TestCase):
    def test_reads_what_the_desktop_archiver_writes(self):
        body = keyed_archive({"name": "n", "data": b"\x00\x01", "when": ("date", -5.25), "set": {"b", "a"},
                              "sorts": [("sort", "name", True)], "n": 7, "f": 0.5})
        self.assertEqual(companion.to_json(companion.unarchive(body)),
                         {"name": "n", "data": {"$data": "AAE="}, "when": {"$date": -5.25}, "set": {"$set": ["a", "b"]},
                          "sorts": [{"$sort": ["name", True, "compare:"]}], "n": 7, "f": 0.5})

    def test_own_archive_of_a_set_reads_back(self):
        body = companion.archive({"u2", "u1"})
        self.assertEqual(sorted(companion.unarchive(body)), ["u1", "u2"])
        self.assertIsInstance(companion.unarchive(body), companion.ArchivedSet)

    def test_hostile_update_bodies_are_no_set_of_strings(self):
        uuids = ["u1", "u2"]
        for kind in companion.HOSTILE_BODIES:
            with self.subTest(kind):
                body = companion.hostile_body(kind, uuids)
                try:
                    root = companion.unarchive(body)
                except companion.ArchiveError:
                    continue
                self.assertFalse(isinstance(root, companion.ArchivedSet) and all(isinstance(u, str) for u in root),
                                 root)

    def test_dump_of_a_new_store(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(dump(os.path.join(tmp, "s")),
                             {"complete": False, "sessions": [], "objects": {}, "errors": [], "violations": []})

    def test_key_derivation_matches_openssl(self):
        for material in (b"abc", bytes(range(11, 70)), MASTER):
            with self.subTest(material=material):
                clear = b"sixteen byte msg" * 3
                sealed = openssl_encrypt(clear, material)
                self.assertEqual(len(sealed), 64)
                self.assertEqual(companion.openssl_decrypt(sealed, key_material=material), clear)
                with self.assertRaises(companion.CryptoError):
                    companion.openssl_decrypt(sealed, key_material=material + b"x")


class Hostile(CompanionTest):
    def test_update_request_carries_the_hostile_body(self):
        for kind in ("garbage", "self-containing"):
            with self.subTest(kind):
                self.tmp = tempfile.TemporaryDirectory()
                self.addCleanup(self.tmp.cleanup)
                comp = self.start("--request", "update", "--hostile-update", kind)
                desktop = self.connect(comp)
                request = desktop.accept_request()
                self.assertEqual(request.props[companion.COMMAND], companion.REQUEST_UPDATE)
                self.assertEqual(request.body, companion.hostile_body(kind, []))
                comp.stop()


if __name__ == "__main__":
    unittest.main()
