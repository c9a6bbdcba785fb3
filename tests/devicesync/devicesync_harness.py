"""What the device sync integration tests share: the desktop side (the host
program around the real manager and store) and the companion as processes,
and the comparison of the companion's store with the library."""

import base64
import json
import os
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COMPANION = os.environ.get("DEVICESYNC_COMPANION") or os.path.join(HERE, "..", "support", "devicesync",
                                                                   "companion.py")
sys.path.insert(0, os.path.dirname(os.path.abspath(COMPANION)))
import companion  # noqa: E402


class LineProcess:
    """A child that prints one JSON object per line; read without blocking past a deadline."""

    def __init__(self, argv, env=None, cwd=None):
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=cwd)
        self.pending = b""
        self.lines = []

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                return None
            data = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not data:
                return None
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def next_json(self, timeout):
        while True:
            line = self.read_line(timeout)
            if line is None:
                return None
            try:
                value = json.loads(line)
            except ValueError:
                continue  # a log line
            if isinstance(value, dict):
                return value

    def wait_for(self, predicate, timeout, what):
        """The first line (kept ones first) that satisfies the predicate."""
        for i, value in enumerate(self.lines):
            if predicate(value):
                del self.lines[i]
                return value
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.next_json(deadline - time.monotonic())
            if value is None:
                break
            if predicate(value):
                return value
            self.lines.append(value)
        raise AssertionError("%s: no %s within %ss; last lines %s; exit %s" % (
            os.path.basename(self.argv[0 if not self.argv[0].endswith("python3") else 1]), what, timeout,
            self.lines[-5:], self.proc.poll()))

    def write(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)
        self.close_pipes()

    def close_pipes(self):
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except OSError:
                pass

    def stop(self, timeout=60):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.close_pipes()
        return self.proc.returncode


class Companion(LineProcess):
    def __init__(self, store, *options, port=0):
        super().__init__([sys.executable, COMPANION, "serve", "--store", store, "--port", str(port),
                          "--idle-timeout", "600", *options])
        self.store = store
        line = self.read_line(60)
        if not line or not line.startswith("READY "):
            raise AssertionError("the companion did not start: %r" % line)
        self.port = int(line.split()[1])

    def event(self, name, timeout=120, **match):
        return self.wait_for(lambda e: e.get("event") == name and all(e.get(k) == v for k, v in match.items()),
                             timeout, name)

    def dump(self, password=None):
        """The companion's store as its dump prints it (read in this process, so that decrypting the
        same bytes again costs nothing)."""
        return companion.dump_store(self.store, password)


def read_queue_file(path):
    """The events of a queue file, checked as a keyed archive of OGDeviceSyncEvent records."""
    with open(path, "rb") as f:
        root = companion.unarchive(f.read())
    if not isinstance(root, list):
        raise AssertionError("queue file root is %r" % (root,))
    events = []
    for e in root:
        if not isinstance(e, companion.ArchivedObject) or e.classname != "OGDeviceSyncEvent":
            raise AssertionError("queue file member %r" % (e,))
        kind = e.fields.get("type")
        if kind in (100, 101):
            uri = e.fields.get("objectURI")
            if not (isinstance(uri, tuple) and uri[0] == "url"):
                raise AssertionError("event without objectURI: %r" % (e,))
            events.append((kind, uri[2]))
        elif kind == 102:
            if not isinstance(e.fields.get("objectUUID"), str):
                raise AssertionError("delete event without objectUUID: %r" % (e,))
            events.append((kind, e.fields["objectUUID"]))
        else:
            raise AssertionError("event type %r" % (kind,))
    return events


HOST = os.environ.get("DEVICESYNC_HOST", "")


class Host(LineProcess):
    """The desktop: the real manager and store in a home folder of its own."""

    def __init__(self, home, *options):
        super().__init__([HOST, "--home", home, *options])
        self.home = home
        self.wait_for(lambda e: e.get("event") == "ready", 300, "ready")

    def command(self, line, timeout=600):
        self.write(line)
        name = line.split()[0]
        return self.wait_for(lambda e: e.get("command") == name and e.get("event") in ("ok", "error"),
                             timeout, "answer to " + name)

    def attach(self, port):
        """Paired with the companion at `port`, launched as the application is."""
        for line in ("pair companion-1 Test Companion", "connect 127.0.0.1 %d" % port, "launch"):
            answer = self.command(line)
            if answer["event"] != "ok":
                raise AssertionError("%s: %s" % (line, answer))

    def dump(self, password, path=None):
        """The library as a session would send it now, described as the companion's dump describes its store."""
        path = path or os.path.join(self.home, "host-dump.jsonl")
        answer = self.command("dump " + path, timeout=1200)
        if answer["event"] != "ok":
            raise AssertionError("dump: %s" % answer)
        rows, unbuilt = [], []
        with open(path, encoding="utf-8") as f:
            for line in f:
                o = json.loads(line)
                if "unbuilt" in o:
                    unbuilt.append(o)
                    continue
                rows.append((o["uuid"], o["entity"], o["display"], o["key"], base64.b64decode(o["body"]), 0, 0))
        os.remove(path)
        if len({r[0] for r in rows}) != len(rows):
            raise AssertionError("the host dump lists a uuid twice")
        objects, errors = companion.describe(rows, password)
        return {"objects": objects, "errors": errors, "unbuilt": unbuilt}

    def quit(self):
        self.write("quit")
        self.wait_for(lambda e: e.get("event") == "bye", 300, "bye")
        return self.stop()


# Entities a session sends that are not library items.
NOT_ITEMS = {"EncryptionKey", "FolderCollection", "Folder", "Tag", "TagCollection", "Label", "Collection"}


def items_in(dumped):
    return {u: o for u, o in dumped["objects"].items()
            if not companion.is_blob_entity(o["entity"]) and o["entity"] not in NOT_ITEMS}


def comparable(entry):
    """What must be equal on both sides: a note's package by its files (the zip
    itself carries times), other blobs by their cleartext, everything else by
    its decoded fields and secret. Encrypted bodies differ by their salt only."""
    out = {k: entry.get(k) for k in ("entity", "display", "key", "fields", "secret")}
    if entry["entity"] == companion.NOTE_BLOB:
        out["note"] = entry.get("note")
    elif companion.is_blob_entity(entry["entity"]):
        out["cleartext_sha256"] = entry.get("cleartext_sha256")
    return out


def store_differences(host_dump, companion_dump, limit=5):
    """Text naming what differs between the library and the companion's store; empty when equal."""
    ours, theirs = host_dump["objects"], companion_dump["objects"]
    lines = []
    missing = sorted(set(ours) - set(theirs))
    extra = sorted(set(theirs) - set(ours))
    if missing:
        lines.append("%d missing on the companion, e.g. %s" % (
            len(missing), [(u, ours[u]["entity"], ours[u]["display"]) for u in missing[:limit]]))
    if extra:
        lines.append("%d extra on the companion, e.g. %s" % (
            len(extra), [(u, theirs[u]["entity"], theirs[u]["display"]) for u in extra[:limit]]))
    differing = [u for u in sorted(set(ours) & set(theirs)) if comparable(ours[u]) != comparable(theirs[u])]
    if differing:
        lines.append("%d differ:" % len(differing))
        for u in differing[:limit]:
            a, b = comparable(ours[u]), comparable(theirs[u])
            keys = sorted(k for k in a if a[k] != b[k])
            detail = []
            for k in keys:
                if isinstance(a[k], dict) and isinstance(b[k], dict):
                    sub = sorted(set(a[k]) | set(b[k]))
                    detail.append("%s: %s" % (k, {s: (a[k].get(s), b[k].get(s)) for s in sub
                                                  if a[k].get(s) != b[k].get(s)}))
                else:
                    detail.append("%s: %r != %r" % (k, a[k], b[k]))
            lines.append("  %s %s: %s" % (u, a["entity"], "; ".join(detail)[:2000]))
    return "\n".join(lines)
