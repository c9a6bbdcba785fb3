"""Self-test of the DravikSync test server: a real server process on 127.0.0.1,
driven with urllib and http.client the way a client would."""

import base64
import hashlib
import http.client
import http.cookiejar
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
APP = "com.orlenwick.varnoth4"


def start_server(*extra):
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "server.py"), "--stdin-watch", *extra],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != "READY":
        proc.kill()
        raise RuntimeError("server did not start: %r" % line)
    return proc, line[1]


def stop_server(proc):
    proc.stdin.close()
    proc.terminate()
    proc.wait(timeout=10)
    proc.stdout.close()


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%S%z")


def midnight_text():
    t = time.localtime()
    return time.strftime("%Y-%m-%dT00:00:00%z", t)


def wire(xtype, guid, obj=None, otype="OGNote"):
    """A transaction in the form a client sends."""
    x = {"xaction_time": now_text(), "xaction_type": xtype,
         "xaction_object_type": otype, "xaction_object_guid": guid}
    if xtype != "DELETE_XACTION":
        text = json.dumps(obj if obj is not None else {"guid": guid, "name": guid})
        x["xaction_object"] = base64.b64encode(zlib.compress(text.encode("utf-8"))).decode("ascii")
    return x


def changes_body(instance, xactions, highest=-1, remaining=None):
    body = {"xactions": xactions, "HIGHEST_XACTION": highest, "current_time": now_text(),
            "protocol_version": "1.5", "app_id": APP, "model_version": "1.0",
            "instance_id": instance, "multi_part": remaining is not None, "client_date": midnight_text()}
    if remaining is not None:
        body["parts_remaining"] = remaining
    return body


def received_object(entry):
    """Decodes a received transaction's object as a client does: drop the first
    and last characters, Base64, inflate, JSON."""
    text = entry["transaction"]["xaction_object"]
    return json.loads(zlib.decompress(base64.b64decode(text[1:-1], validate=True)))


def guid_hash(guids):
    ordered = sorted(set(guids), key=lambda g: (g.lower(), g))
    return base64.b64encode(hashlib.sha256("".join(ordered).encode()).digest()).decode()


class Client:
    """One client installation: its own cookie jar, like the framework's HTTP layer."""

    def __init__(self, base, email=None, password=None, instance="inst-A", context=None):
        self.base, self.email, self.password, self.instance = base, email, password, instance
        self.jar = http.cookiejar.CookieJar()
        handlers = [urllib.request.HTTPCookieProcessor(self.jar)]
        if context is not None:
            handlers.append(urllib.request.HTTPSHandler(context=context))
        self.opener = urllib.request.build_opener(*handlers)
        self.user_id = None

    def request(self, method, path, body=None, *, auth=True, ctype=None, form=None, timeout=10):
        url = path if path.startswith("http") else self.base + path
        headers = {}
        data = None
        if form is not None:
            data = urllib.parse.urlencode(form).encode("ascii")
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        elif body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
            headers["Content-Type"] = ctype or "application/json"
        if ctype is not None:
            headers["Content-Type"] = ctype
        if auth and self.email is not None:
            creds = ("%s:%s" % (self.email, self.password)).encode("utf-8")
            headers["Authorization"] = "Basic " + base64.b64encode(creds).decode("ascii")
        req = urllib.request.Request(url, data=data, headers=headers, method=method)
        try:
            with self.opener.open(req, timeout=timeout) as reply:
                return reply.status, reply.read(), reply.headers
        except urllib.error.HTTPError as err:
            with err:
                return err.code, err.read(), err.headers

    def json(self, method, path, body=None, **kw):
        status, raw, _ = self.request(method, path, body, **kw)
        return status, (json.loads(raw) if raw else None)

    def lock(self):
        status, reply = self.json("GET", "/client/v1.5/%s/%s/lock.json" % (APP, self.instance))
        if status == 200:
            self.user_id = reply["user_id"]
        return status, reply

    def unlock(self):
        return self.json("GET", "/client/%s/%s/unlock.json" % (APP, self.instance))

    def send(self, xactions, highest=-1, remaining=None):
        return self.json("POST", "/users/%s/transactions.json" % self.user_id,
                         changes_body(self.instance, xactions, highest, remaining))


class ServerTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.base = start_server()

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.proc)

    def setUp(self):
        self.control("reset")

    def control(self, name, body=None):
        req = urllib.request.Request(self.base + "/_control/" + name, method="POST",
                                     data=json.dumps(body or {}).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            return json.loads(reply.read())

    def state(self):
        with urllib.request.urlopen(self.base + "/_control/state", timeout=10) as reply:
            return json.loads(reply.read())

    def user_state(self, email):
        return next(u for u in self.state()["users"] if u["email"] == email)

    def signup(self, email="ann@example.com", password="secret"):
        anon = Client(self.base)
        status, reply = anon.json("POST", "/users.json", {"user": {
            "email": email, "password": password, "password_confirmation": password}})
        self.assertEqual(status, 200, reply)
        return Client(self.base, email, password)


class AccountTests(ServerTestCase):
    def test_signup_refusals(self):
        self.signup()
        anon = Client(self.base)
        cases = [
            ({"user": {"email": "ann@example.com", "password": "x", "password_confirmation": "x"}},
             "application/json", 422, "email_taken"),
            ({"user": {"email": "bob@example.com", "password": "x", "password_confirmation": "y"}},
             "application/json", 422, "password_mismatch"),
            ({"user": {"email": "not-an-address", "password": "x", "password_confirmation": "x"}},
             "application/json", 422, "invalid_email"),
            ({"email": "bob@example.com"}, "application/json", 422, "invalid_signup"),
            ({"user": {"email": "bob@example.com", "password": "x", "password_confirmation": "x"}},
             "text/plain", 415, "unsupported_media_type"),
        ]
        for body, ctype, status, code in cases:
            with self.subTest(code=code):
                got, reply = anon.json("POST", "/users.json", body, ctype=ctype)
                self.assertEqual((got, reply["error"]), (status, code))
        got, reply = anon.json("POST", "/users.json", b"{not json", ctype="application/json")
        self.assertEqual((got, reply["error"]), (400, "bad_json"))

    def test_lock_credentials_and_contention(self):
        ann = self.signup()
        wrong = Client(self.base, ann.email, "wrong")
        status, raw, headers = wrong.request("GET", "/client/v1.5/%s/x/lock.json" % APP)
        self.assertEqual((status, json.loads(raw)["error"]), (401, "invalid_credentials"))
        self.assertEqual(headers["WWW-Authenticate"], 'Basic realm="DravikSync"')
        self.control("config", {"www_authenticate": False})
        self.assertIsNone(wrong.request("GET", "/client/v1.5/%s/x/lock.json" % APP)[2]["WWW-Authenticate"])
        nobody = Client(self.base)
        self.assertEqual(nobody.lock()[0], 401)

        status, reply = ann.lock()
        self.assertEqual(status, 200)
        self.assertIsInstance(reply["user_id"], int)
        self.assertEqual(reply["refresh_interval"], 60)
        self.assertTrue(any(c.name == "_draviksync_session" for c in ann.jar), "no session cookie")
        self.assertEqual(ann.lock()[0], 200, "the holder may lock again")

        other = Client(self.base, ann.email, ann.password, instance="inst-B")
        status, reply = other.lock()
        self.assertEqual((status, reply["error"]), (409, "user_busy"))
        self.assertEqual(other.unlock()[0], 409, "only the holder unlocks")
        self.assertEqual(ann.unlock(), (200, {"unlocked": True}))
        self.assertEqual(other.lock()[0], 200)

        status, reply = ann.json("GET", "/client/v1.4/%s/x/lock.json" % APP)
        self.assertEqual((status, reply["error"]), (400, "unsupported_protocol"))
        status, reply = ann.json("GET", "/transactions/verify.json")
        self.assertEqual((status, reply["user_id"]), (200, other.user_id))

        self.control("config", {"refresh_interval": None})
        self.assertNotIn("refresh_interval", other.lock()[1])

    def test_lapsed_lock(self):
        ann = self.signup()
        ann.lock()
        self.control("config", {"lock_timeout": -1})
        other = Client(self.base, ann.email, ann.password, instance="inst-B")
        self.assertEqual(other.lock()[0], 200)

    def test_password_change_with_form_special_characters(self):
        ann = self.signup(password="old+pass&x=1")
        new = "n\u00e9w +&=%; pass"
        status, _ = ann.json("POST", "/users/change_password.json",
                             form={"old_password": "old+pass&x=1", "new_password": new})
        self.assertEqual(status, 200)
        self.assertEqual(self.user_state(ann.email)["password"], new)
        self.assertEqual(ann.lock()[0], 401, "the old password is refused")
        ann.password = new
        self.assertEqual(ann.lock()[0], 200)
        status, reply = ann.json("POST", "/users/change_password.json",
                                 form={"old_password": "guess", "new_password": "x"})
        self.assertEqual((status, reply["error"]), (422, "invalid_old_password"))
        # An unescaped "+" arrives as a space, as form encoding says.
        status, _, _ = ann.request("POST", "/users/change_password.json",
                                   body=("old_password=%s&new_password=a+b&" % urllib.parse.quote(new, safe="")).encode(),
                                   ctype="application/x-www-form-urlencoded")
        self.assertEqual(status, 200)
        self.assertEqual(self.user_state(ann.email)["password"], "a b")

    def test_password_reset(self):
        self.signup("ann+sync@example.com")
        anon = Client(self.base)
        self.assertEqual(anon.json("GET", "/users/send_password_reset.json?email=ann%2Bsync%40example.com")[0], 200)
        status, reply = anon.json("GET", "/users/send_password_reset.json?email=ann+sync@example.com")
        self.assertEqual((status, reply["error"]), (404, "unknown_email"), "a raw + is a space")
        self.assertEqual(self.state()["password_resets"], ["ann+sync@example.com"])

    def test_client_info_and_registered_clients(self):
        ann = self.signup()
        ann.lock()
        info = {"HostName": "desk & co", "MarketingVersion": "4.0", "BuildNumber": "400+1"}
        status, _ = ann.json("POST", "/clientinfo.json",
                             form={"instance_id": ann.instance, "client_info": json.dumps(info)})
        self.assertEqual(status, 200)
        status, reply = ann.json("GET", "/clientinfo.json")
        self.assertEqual(status, 200)
        [client] = reply["registered_clients"]
        self.assertEqual({k: client[k] for k in info}, info)
        self.assertEqual(client["instance_id"], ann.instance)
        self.assertRegex(client["LockDate"], r"^\d{4}-\d\d-\d\dT")
        status, reply = ann.json("POST", "/clientinfo.json",
                                 form={"instance_id": ann.instance, "client_info": "{broken"})
        self.assertEqual(status, 400)
        self.assertEqual(Client(self.base).json("GET", "/clientinfo.json")[0], 401)

    def test_sign_out_ends_the_session_and_delete_account(self):
        ann = self.signup()
        ann.lock()
        status, raw, headers = ann.request("DELETE", "/users/sign_out.json")
        self.assertEqual((status, raw), (204, b""))
        self.assertIn("Max-Age=0", headers["Set-Cookie"])
        status, _ = ann.json("DELETE", "/users/account.json")
        self.assertEqual(status, 200)
        self.assertEqual(ann.lock()[0], 401)
        self.assertEqual(self.state()["users"], [])

    def test_unknown_paths_and_methods(self):
        ann = self.signup()
        status, reply = ann.json("GET", "/nothing/here.json")
        self.assertEqual((status, reply["error"]), (404, "not_found"))
        status, raw, headers = ann.request("POST", "/transactions/verify.json", body={})
        self.assertEqual(status, 405)
        self.assertEqual(headers["Allow"], "GET")


class TransactionTests(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.ann = self.signup()
        self.bob = Client(self.base, self.ann.email, self.ann.password, instance="inst-B")

    def test_changes_travel_between_clients(self):
        ann, bob = self.ann, self.bob
        ann.lock()
        sent = {"g1": wire("INSERT_XACTION", "g1", {"guid": "g1", "name": "caf\u00e9"}),
                "g2": wire("INSERT_XACTION", "g2")}
        status, reply = ann.send(sent)
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["new_xactions"], [], "a client does not get its own changes back")
        self.assertEqual(reply["SYNC_HASH"], guid_hash(["g1", "g2"]))
        first_highest = reply["HIGHEST_XACTION"]
        ann.unlock()

        bob.lock()
        status, reply = bob.send({"g2": wire("DELETE_XACTION", "g2")})
        self.assertEqual(status, 200, reply)
        got = [e["transaction"] for e in reply["new_xactions"]]
        self.assertEqual([t["xaction_object_guid"] for t in got], ["g1", "g2"])
        self.assertEqual(received_object(reply["new_xactions"][0]), {"guid": "g1", "name": "caf\u00e9"})
        self.assertEqual(reply["SYNC_HASH"], guid_hash(["g1"]))
        self.assertGreater(reply["HIGHEST_XACTION"], first_highest)
        ids = [e["id"] for e in reply["new_xactions"]]
        self.assertEqual(ids, sorted(ids))
        # Sending from what it has seen, a client gets nothing twice.
        status, reply2 = bob.send({}, highest=reply["HIGHEST_XACTION"])
        self.assertEqual(reply2["new_xactions"], [])
        self.assertEqual(reply2["HIGHEST_XACTION"], reply["HIGHEST_XACTION"])

    def test_sync_hash_modes(self):
        self.ann.lock()
        for mode, expected in (("IN_SYNC", "IN_SYNC"), ("OUT_OF_SYNC", "OUT_OF_SYNC")):
            self.control("config", {"sync_hash": mode})
            self.assertEqual(self.ann.send({})[1]["SYNC_HASH"], expected)
        self.control("config", {"sync_hash": "omit"})
        self.assertNotIn("SYNC_HASH", self.ann.send({})[1])
        self.control("config", {"sync_hash": "hash"})
        self.assertEqual(self.ann.send({})[1]["SYNC_HASH"],
                         "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", "SHA-256 of nothing")

    def test_refused_bodies_change_nothing(self):
        ann = self.ann
        ann.lock()
        good = wire("INSERT_XACTION", "g1")
        delete_with_object = wire("DELETE_XACTION", "g2")
        delete_with_object["xaction_object"] = good["xaction_object"]
        not_base64 = wire("INSERT_XACTION", "g3")
        not_base64["xaction_object"] = "not base64!"
        not_zlib = wire("INSERT_XACTION", "g4")
        not_zlib["xaction_object"] = base64.b64encode(b'{"a":1}').decode()
        bad_time = wire("UPDATE_XACTION", "g5")
        bad_time["xaction_time"] = "2026-12-12 10:00:00"
        wrong_guid = wire("UPDATE_XACTION", "other")
        expired = wire("DELETE_XACTION", "g6")
        expired["xaction_type"] = "EXPIRED_XACTION"
        for name, x in (("delete with object", delete_with_object), ("not base64", not_base64),
                        ("not zlib", not_zlib), ("bad time", bad_time),
                        ("guid differs from key", wrong_guid), ("expired from a client", expired)):
            with self.subTest(name):
                status, reply = ann.send({"g1": good, "gx": x})
                self.assertEqual((status, reply["error"]), (400, "invalid_transaction"))
        body = changes_body(ann.instance, {})
        for name, change in (("no instance", {"instance_id": None}),
                             ("protocol", {"protocol_version": "1.4"}),
                             ("highest not a number", {"HIGHEST_XACTION": "7"}),
                             ("multi_part without parts_remaining", {"multi_part": True}),
                             ("parts_remaining without multi_part", {"parts_remaining": 0}),
                             ("schema as an object", {"schema": {"a": 1}}),
                             ("client_date", {"client_date": "today"})):
            with self.subTest(name):
                status, _ = ann.json("POST", "/users/%s/transactions.json" % ann.user_id, {**body, **change})
                self.assertEqual(status, 400)
        status, _ = ann.json("POST", "/users/%s/transactions.json" % ann.user_id, body, ctype="text/plain")
        self.assertEqual(status, 415)
        status, reply = ann.json("POST", "/users/%s/transactions.json" % (ann.user_id + 1), body)
        self.assertEqual((status, reply["error"]), (403, "forbidden"))
        self.assertEqual(self.user_state(ann.email)["xactions"], [])

    def test_sending_needs_the_lock(self):
        ann, bob = self.ann, self.bob
        ann.lock()
        bob.user_id = ann.user_id
        status, reply = bob.send({"g1": wire("INSERT_XACTION", "g1")})
        self.assertEqual((status, reply["error"]), (409, "user_busy"))
        ann.unlock()
        status, reply = ann.send({})
        self.assertEqual((status, reply["error"]), (409, "lock_not_held"))

    def test_schema_and_multi_part(self):
        ann = self.ann
        ann.lock()
        body = changes_body(ann.instance, {"g1": wire("INSERT_XACTION", "g1")}, remaining=0)
        body["schema"] = json.dumps({"entities": []})
        status, _ = ann.json("POST", "/users/%s/transactions.json" % ann.user_id, body)
        self.assertEqual(status, 200)
        self.assertEqual(self.user_state(ann.email)["schemas"], 1)

    def test_paged_download(self):
        self.control("config", {"page_size": 2})
        ann, bob = self.ann, self.bob
        ann.lock()
        ann.send({"g%d" % i: wire("INSERT_XACTION", "g%d" % i) for i in range(5)})
        ann.unlock()
        bob.lock()
        status, reply = bob.send({})
        self.assertEqual(reply["new_xactions"], [])
        identifier = reply["batched_download_identifier"]
        pages = []
        for page in range(1, 10):
            status, got = bob.json("GET", "/users/%s/batchdownload.json?page=%d&identifier=%s"
                                   % (bob.user_id, page, identifier))
            self.assertEqual(status, 200)
            if not got["new_xactions"]:
                break
            pages.append([e["transaction"]["xaction_object_guid"] for e in got["new_xactions"]])
        self.assertEqual(pages, [["g0", "g1"], ["g2", "g3"], ["g4"]])
        for query, status in (("page=1&identifier=nope", 404), ("page=0&identifier=" + identifier, 400),
                              ("page=x&identifier=" + identifier, 400)):
            with self.subTest(query):
                self.assertEqual(bob.json("GET", "/users/%s/batchdownload.json?%s" % (bob.user_id, query))[0], status)

    def test_known_objects(self):
        ann, bob = self.ann, self.bob
        ann.lock()
        ann.send({"g1": wire("INSERT_XACTION", "g1"), "g2": wire("INSERT_XACTION", "g2"),
                  "gen": wire("UPDATE_XACTION", "gen", otype="GENERIC_OBJECT")})
        ann.send({"g2": wire("DELETE_XACTION", "g2")}, highest=10**6)
        ann.unlock()
        bob.lock()
        listing = {"client_date": midnight_text(), "allObjects": ["g2", "g3", "gen", "g3"],
                   "protocol_version": "1.5", "app_id": APP}
        status, reply = bob.json("POST", "/users/%s/known_objects/sync.json" % bob.user_id, listing)
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["unknown_objects"], ["g3"])
        got = sorted((e["transaction"]["xaction_object_guid"], e["transaction"]["xaction_type"])
                     for e in reply["new_xactions"])
        self.assertEqual(got, [("g1", "INSERT_XACTION"), ("g2", "DELETE_XACTION")])
        self.assertEqual(reply["HIGHEST_XACTION"], self.user_state(bob.email)["HIGHEST_XACTION"])

        self.control("config", {"page_size": 1})
        status, reply = bob.json("POST", "/users/%s/known_objects/sync.json" % bob.user_id, listing)
        self.assertIn("batched_download_identifier", reply)
        status, reply = bob.json("POST", "/users/%s/known_objects/sync.json" % bob.user_id,
                                 {**listing, "allObjects": "g1"})
        self.assertEqual(status, 400)
        bob.unlock()
        status, reply = bob.json("POST", "/users/%s/known_objects/sync.json" % bob.user_id, listing)
        self.assertEqual((status, reply["error"]), (409, "lock_not_held"))

    def test_rollback_drops_only_the_unconfirmed_upload(self):
        ann = self.ann
        ann.lock()
        status, first = ann.send({"g1": wire("INSERT_XACTION", "g1")}, remaining=0)
        # The next chunk, sent from the first reply's number, shows the first was taken.
        status, second = ann.send({"g2": wire("INSERT_XACTION", "g2")}, highest=first["HIGHEST_XACTION"])
        status, reply = ann.json("POST", "/transactions/rollback.json", form={"instance_id": ann.instance})
        self.assertEqual((status, reply), (200, {"rolled_back": 1}))
        self.assertEqual(self.user_state(ann.email)["live_guids"], ["g1"])
        status, reply = ann.json("POST", "/transactions/rollback.json", form={"instance_id": ann.instance})
        self.assertEqual(reply, {"rolled_back": 0}, "a rollback happens once")

        # A chunk that the server never answered (dropped) still proves the one before it.
        status, third = ann.send({"g3": wire("INSERT_XACTION", "g3")}, highest=second["HIGHEST_XACTION"])
        self.control("drop", {"method": "POST", "path": "/users/*/transactions.json"})
        with self.assertRaises((urllib.error.URLError, http.client.HTTPException, ConnectionError)):
            ann.send({"g4": wire("INSERT_XACTION", "g4")}, highest=third["HIGHEST_XACTION"])
        status, reply = ann.json("POST", "/transactions/rollback.json", form={"instance_id": ann.instance})
        self.assertEqual(reply, {"rolled_back": 0})
        self.assertEqual(self.user_state(ann.email)["live_guids"], ["g1", "g3"])

    def test_delete_all_data(self):
        ann = self.signup("ann+x@example.com")
        ann.lock()
        ann.send({"g1": wire("INSERT_XACTION", "g1")})
        path = "/client_apps/%s/users/%s/delete_all_data.json" % (APP, urllib.parse.quote("ann+x@example.com", safe=""))
        self.assertEqual(self.ann.json("DELETE", path)[0], 403, "another account's data")
        self.assertEqual(ann.json("DELETE", path)[0], 200)
        self.assertEqual(self.user_state(ann.email)["xactions"], [])
        self.assertEqual(ann.lock()[0], 200, "the account stays")


class BlobTests(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.ann = self.signup()
        self.ann.lock()       # opens the session that the blob requests ride on
        self.session = Client(self.base, instance=self.ann.instance)
        self.session.jar = self.ann.jar
        self.session.opener = self.ann.opener

    def blob_path(self, action, guid="user:1234", col="data"):
        return "/client_apps/%s/blobs/%s/%s/%s.json" % (APP, urllib.parse.quote(guid, safe=""), col, action)

    def upload(self, payload, form_fields=None, url=None):
        status, form = self.session.json("GET", self.blob_path("write"))
        self.assertEqual(status, 200, form)
        fields = dict(form["signature"]) if form_fields is None else form_fields
        boundary = "0xKhTmLbOuNdArY"
        body = b"".join(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                         % (boundary, k, v)).encode() for k, v in fields.items())
        body += ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"filename\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode()
        body += payload + ("\r\n--%s--" % boundary).encode()
        return self.session.request("POST", url or form["url"], body,
                                    ctype="multipart/form-data; boundary=" + boundary)

    def test_upload_confirm_download_delete(self):
        payload = bytes(range(256)) * 40 + b"\r\n--0xKhTmLbOu"
        status, raw, _ = self.upload(payload)
        self.assertEqual((status, raw), (204, b""))
        status, reply = self.session.json("POST", self.blob_path("wrote"), form={"hash": "0" * 40})
        self.assertEqual((status, reply["error"]), (422, "hash_mismatch"))
        sha1 = hashlib.sha1(payload).hexdigest()
        status, reply = self.session.json("POST", self.blob_path("wrote"), form={"hash": sha1})
        self.assertEqual((status, reply["hash"], reply["size"]), (200, sha1, len(payload)))
        self.assertEqual(self.user_state(self.ann.email)["blobs"][0]["confirmed"], True)

        status, reply = self.session.json("GET", self.blob_path("read"))
        read_url = reply["url"]
        self.assertEqual(self.session.request("GET", read_url)[:2], (200, payload))
        status, reply = self.session.json("GET", self.blob_path("delete"))
        status, raw, _ = self.session.request("DELETE", reply["url"])
        self.assertEqual((status, raw), (204, b""))
        status, raw, headers = self.session.request("GET", read_url)
        self.assertEqual(status, 404)
        self.assertIn(b"NoSuchKey", raw)

    def test_empty_blob(self):
        self.assertEqual(self.upload(b"")[0], 204)
        status, _ = self.session.json("POST", self.blob_path("wrote"),
                                      form={"hash": hashlib.sha1(b"").hexdigest()})
        self.assertEqual(status, 200)

    def test_signatures_are_checked(self):
        self.upload(b"content")
        read_url = self.session.json("GET", self.blob_path("read"))[1]["url"]
        delete_url = self.session.json("GET", self.blob_path("delete"))[1]["url"]
        parts = urllib.parse.urlsplit(read_url)
        query = dict(urllib.parse.parse_qsl(parts.query))
        tampered_sig = read_url.replace(query["signature"], ("0" if query["signature"][0] != "0" else "1")
                                        + query["signature"][1:])
        later = read_url.replace("expires=" + query["expires"], "expires=%d" % (int(query["expires"]) + 1000))
        other_path = read_url.replace("/data?", "/other?")
        cases = [("GET", tampered_sig, "SignatureDoesNotMatch"), ("GET", later, "SignatureDoesNotMatch"),
                 ("GET", other_path, "SignatureDoesNotMatch"), ("DELETE", read_url, "SignatureDoesNotMatch"),
                 ("GET", delete_url, "SignatureDoesNotMatch"), ("GET", read_url.split("?")[0], "AccessDenied")]
        for method, url, code in cases:
            with self.subTest(method=method, url=url):
                status, raw, _ = self.session.request(method, url)
                self.assertEqual(status, 403)
                self.assertIn(code.encode(), raw)
        self.assertEqual(self.user_state(self.ann.email)["blobs"][0]["size"], 7, "nothing was deleted")

        form = self.session.json("GET", self.blob_path("write"))[1]
        fields = dict(form["signature"], key="%s/%s/user:1234/other" % (self.ann.user_id, APP))
        self.assertEqual(self.upload(b"x", form_fields=fields, url=form["url"])[0], 403)
        self.assertEqual(self.upload(b"x", form_fields={})[0], 403)

        self.control("config", {"url_ttl": -5})
        expired = self.session.json("GET", self.blob_path("read"))[1]["url"]
        status, raw, _ = self.session.request("GET", expired)
        self.assertEqual(status, 403)
        self.assertIn(b"expired", raw)
        self.assertEqual(self.upload(b"late")[0], 403)

    def test_malformed_multipart(self):
        form = self.session.json("GET", self.blob_path("write"))[1]
        for name, body, ctype in (
                ("no boundary", b"--x\r\n", "multipart/form-data"),
                ("not closed", b"--B\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nv", "multipart/form-data; boundary=B"),
                ("not multipart", b"key=v", "application/x-www-form-urlencoded")):
            with self.subTest(name):
                self.assertEqual(self.session.request("POST", form["url"], body, ctype=ctype)[0], 400)

    def test_blob_urls_need_a_session(self):
        stranger = Client(self.base)
        status, reply = stranger.json("GET", self.blob_path("write"))
        self.assertEqual((status, reply["error"]), (401, "authentication_required"))
        with_basic = Client(self.base, self.ann.email, self.ann.password)
        self.assertEqual(with_basic.json("GET", self.blob_path("read"))[0], 200)
        # The transactions path wants Basic even from a client with a session.
        self.assertEqual(self.session.json("GET", "/transactions/verify.json")[0], 401)


class ControlTests(ServerTestCase):
    def test_fail_rule_counts_down(self):
        ann = self.signup()
        self.control("fail", {"method": "GET", "path": "/client/*/lock.json", "status": 500, "count": 2,
                              "body": {"error": "boom"}})
        for _ in range(2):
            self.assertEqual(ann.lock(), (500, {"error": "boom"}))
        self.assertEqual(ann.lock()[0], 200)
        self.control("fail", {"method": "GET", "path": "/transactions/verify.json", "status": 404})
        status, reply = ann.json("POST", "/transactions/verify.json", {})
        self.assertEqual(status, 405, "the method does not match the rule")
        status, reply = ann.json("GET", "/transactions/verify.json")
        self.assertEqual((status, reply["error"]), (404, "injected_failure"))

    def test_canned_replies(self):
        ann = self.signup()
        self.control("fail", {"method": "GET", "path": "/transactions/verify.json", "status": 500,
                              "text": "<html><body>Internal Server Error</body></html>"})
        status, raw, headers = ann.request("GET", "/transactions/verify.json")
        self.assertEqual((status, headers["Content-Type"]), (500, "text/html; charset=utf-8"))
        self.assertTrue(raw.startswith(b"<html>"))
        self.control("fail", {"path": "/clientinfo.json", "status": 200, "body": {"registered_clients": []},
                              "headers": [["Set-Cookie", "extra=1; Path=/"]]})
        self.assertEqual(ann.json("GET", "/clientinfo.json"), (200, {"registered_clients": []}))
        self.assertIn("extra", [c.name for c in ann.jar])
        # Statuses without a body leave a kept-alive connection usable.
        conn = http.client.HTTPConnection(urllib.parse.urlsplit(self.base).netloc, timeout=10)
        for status in (204, 304):
            self.control("fail", {"path": "/storage/*", "status": status})
            conn.request("GET", "/storage/1/a/b/c")
            reply = conn.getresponse()
            self.assertEqual((reply.status, reply.read()), (status, b""))
        conn.request("GET", "/transactions/verify.json")
        self.assertEqual(conn.getresponse().status, 401)
        conn.close()

    def test_drop_and_delay(self):
        ann = self.signup()
        self.control("drop", {"path": "/transactions/verify.json"})
        conn = http.client.HTTPConnection(urllib.parse.urlsplit(self.base).netloc, timeout=10)
        conn.request("GET", "/transactions/verify.json")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            conn.getresponse()
        conn.close()
        self.assertEqual(ann.json("GET", "/transactions/verify.json")[0], 200)

        self.control("delay", {"path": "/transactions/verify.json", "seconds": 3})
        with self.assertRaises((socket.timeout, urllib.error.URLError)):
            ann.request("GET", "/transactions/verify.json", timeout=0.5)
        self.assertEqual(ann.json("GET", "/transactions/verify.json")[0], 200)

    def test_hold_waits_for_the_release(self):
        ann = self.signup()
        ann.lock()

        def held():
            with urllib.request.urlopen(self.base + "/_control/held", timeout=10) as reply:
                return json.loads(reply.read())["held"]

        def wait_until_held(count):
            # Bounded: the request reaches the server in well under this.
            for _ in range(1000):
                if len(held()) == count:
                    return
                time.sleep(0.01)
            self.fail("the request was not held")

        # Handled: the release returns once the change is in the log.
        self.control("hold", {"method": "POST", "path": "/users/*/transactions.json"})
        replies = []
        sender = threading.Thread(target=lambda: replies.append(ann.send({"G1": wire("INSERT_XACTION", "G1")})))
        sender.start()
        wait_until_held(1)
        self.assertEqual(held()[0]["method"], "POST")
        self.assertEqual(self.user_state(ann.email)["HIGHEST_XACTION"], 0)
        self.assertEqual(self.control("release", {"action": "handle"}), {"released": 1})
        self.assertEqual(self.user_state(ann.email)["live_guids"], ["G1"])
        sender.join()
        self.assertEqual(replies[0][0], 200)
        self.assertEqual(held(), [])

        # Dropped: the connection closes and nothing is stored.
        self.control("hold", {"method": "POST", "path": "/users/*/transactions.json"})
        failures = []

        def send_dropped():
            try:
                ann.send({"G2": wire("INSERT_XACTION", "G2")})
            except (http.client.RemoteDisconnected, ConnectionError, urllib.error.URLError) as exc:
                failures.append(exc)

        sender = threading.Thread(target=send_dropped)
        sender.start()
        wait_until_held(1)
        self.assertEqual(self.control("release", {"action": "drop"}), {"released": 1})
        sender.join()
        self.assertEqual(len(failures), 1)
        self.assertEqual(self.user_state(ann.email)["live_guids"], ["G1"])
        self.assertEqual(self.control("release"), {"released": 0})

    def test_timing_counts_overlapping_requests_once(self):
        ann = self.signup()
        ann.lock()
        timing_url = self.base + "/_control/timing"
        urllib.request.urlopen(urllib.request.Request(timing_url, method="DELETE"), timeout=10).close()
        netloc = urllib.parse.urlsplit(self.base).netloc

        def slow_post():
            # The body arrives in two halves: the server is busy reading it in between.
            conn = http.client.HTTPConnection(netloc, timeout=10)
            body = json.dumps({"user": {"email": "x"}}).encode("utf-8")
            conn.putrequest("POST", "/users.json")
            conn.putheader("Content-Type", "application/json")
            conn.putheader("Content-Length", str(len(body)))
            conn.endheaders()
            conn.send(body[:5])
            # Longer than the figures asserted below: the server's clock for a
            # request starts a little after the client's, more so on a loaded machine.
            time.sleep(0.5)
            conn.send(body[5:])
            conn.getresponse().read()
            conn.close()

        threads = [threading.Thread(target=slow_post) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        with urllib.request.urlopen(timing_url, timeout=10) as reply:
            timing = json.loads(reply.read())
        self.assertEqual(timing["requests"], 2)
        self.assertGreaterEqual(timing["seconds"], 0.8)
        self.assertGreaterEqual(timing["busy_seconds"], 0.4)
        self.assertLess(timing["busy_seconds"], 0.7, "the two requests ran at the same time")

    def test_request_log_and_reset(self):
        ann = self.signup()
        ann.lock()
        with urllib.request.urlopen(self.base + "/_control/requests", timeout=10) as reply:
            log = json.loads(reply.read())["requests"]
        self.assertEqual([(r["method"], r["status"]) for r in log], [("POST", 200), ("GET", 200)])
        headers = dict((k.lower(), v) for k, v in log[1]["headers"])
        self.assertTrue(headers["authorization"].startswith("Basic "))
        self.assertIn('"password_confirmation"', log[0]["body"])
        self.control("fail", {"path": "*", "status": 503, "count": -1})
        self.assertEqual(ann.lock()[0], 503)
        self.control("reset")
        self.assertEqual(ann.lock()[0], 401, "reset forgets accounts and rules")
        with self.assertRaises(urllib.error.HTTPError) as err:
            self.control("config", {"no_such_setting": 1})
        self.assertEqual(err.exception.code, 400)
        err.exception.close()


class PersistenceTests(unittest.TestCase):
    def test_state_survives_a_restart_with_db(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "server.sqlite")
            proc, base = start_server("--db", db)
            try:
                anon = Client(base)
                anon.json("POST", "/users.json", {"user": {
                    "email": "p@example.com", "password": "pw", "password_confirmation": "pw"}})
                ann = Client(base, "p@example.com", "pw")
                ann.lock()
                status, first = ann.send({"g1": wire("INSERT_XACTION", "g1")})
                self.assertEqual(status, 200)
            finally:
                stop_server(proc)
            proc, base = start_server("--db", db)
            try:
                bob = Client(base, "p@example.com", "pw", instance="inst-B")
                self.assertEqual(bob.lock()[0], 409, "the lock is kept too")
                ann.base = base
                ann.unlock()
                bob.lock()
                status, reply = bob.send({}, highest=-1)
                self.assertEqual([e["transaction"]["xaction_object_guid"] for e in reply["new_xactions"]], ["g1"])
                self.assertEqual(reply["HIGHEST_XACTION"], first["HIGHEST_XACTION"])
            finally:
                stop_server(proc)


class TlsTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="draviksync-certs-")
        subprocess.run(["sh", os.path.join(HERE, "make_certs.sh"), cls.dir], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.proc, cls.base = start_server("--tls", os.path.join(cls.dir, "server.pem"),
                                          os.path.join(cls.dir, "server.key"))

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.proc)
        shutil.rmtree(cls.dir)

    def test_https_with_the_test_ca(self):
        self.assertTrue(self.base.startswith("https://127.0.0.1:"))
        context = ssl.create_default_context(cafile=os.path.join(self.dir, "ca.pem"))
        anon = Client(self.base, context=context)
        status, reply = anon.json("POST", "/users.json", {"user": {
            "email": "tls@example.com", "password": "pw", "password_confirmation": "pw"}})
        self.assertEqual(status, 200)
        ann = Client(self.base, "tls@example.com", "pw", context=context)
        self.assertEqual(ann.lock()[0], 200)
        cookie = next(c for c in ann.jar if c.name == "_draviksync_session")
        self.assertTrue(cookie.secure)
        self.assertEqual(ann.json("GET", "/clientinfo.json")[0], 200)

    def test_certificate_is_checked(self):
        # The system's own authorities do not know the test CA.
        with self.assertRaises(urllib.error.URLError) as err:
            urllib.request.urlopen(self.base + "/transactions/verify.json", timeout=10,
                                   context=ssl.create_default_context())
        self.assertIsInstance(err.exception.reason, ssl.SSLCertVerificationError)
        # The server survives a refused handshake.
        context = ssl.create_default_context(cafile=os.path.join(self.dir, "ca.pem"))
        self.assertEqual(Client(self.base, context=context).json("GET", "/transactions/verify.json")[0], 401)


if __name__ == "__main__":
    unittest.main()
