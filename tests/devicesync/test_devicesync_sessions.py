"""The desktop (devicesync_host: the real manager and store) and the companion
(companion.py) as two processes over 127.0.0.1: an initial sync, changes in
update syncs, also across a quit, and either side dying mid-way.

Run with DEVICESYNC_HOST set to the devicesync_host program:
    DEVICESYNC_HOST=build/tests/devicesync/devicesync_host python3 -m unittest -v test_devicesync_sessions

Library sizes: VARNOTH_DEVICESYNC_ITEMS (scale, default 300) with
VARNOTH_DEVICESYNC_CHANGES changes (default 150), and
VARNOTH_DEVICESYNC_KILL_ITEMS (kills, default 400); the full runs use 10,000
items with 1,000 changes, and 2,000 items."""

import os
import tempfile
import time
import unittest

import devicesync_harness as h

SCALE_ITEMS = int(os.environ.get("VARNOTH_DEVICESYNC_ITEMS", "300"))
KILL_ITEMS = int(os.environ.get("VARNOTH_DEVICESYNC_KILL_ITEMS", "400"))
# Changes of the scale test: two thirds in an update sync on the open
# connection, a third across a quit. The full run makes 1,000.
SCALE_CHANGES = int(os.environ.get("VARNOTH_DEVICESYNC_CHANGES", "150"))


@unittest.skipUnless(h.HOST and os.path.exists(h.HOST), "DEVICESYNC_HOST is not set")
class SessionTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.home = os.path.join(tmp.name, "home")
        self.store = os.path.join(tmp.name, "companion.sqlite")

    def host(self):
        host = h.Host(self.home, "--reply-timeout", "20000")
        self.addCleanup(host.kill)
        return host

    def companion(self, *options, port=0):
        comp = h.Companion(self.store, *options, port=port)
        self.addCleanup(comp.stop)
        return comp

    def generate(self, host, items):
        made = host.command("generate %d" % items, timeout=1200)
        self.assertEqual(made["event"], "ok", made)
        return made

    def assert_sound(self, comp, password, items=None):
        """No protocol fault in any session (nothing sent twice in one); every blob and secret decrypts; the
        items all arrived. Answers the companion's dump."""
        d = comp.dump(password)
        self.assertEqual(d["violations"], [])
        self.assertEqual(d["errors"], [])
        broken = {u: o for u, o in d["objects"].items()
                  if "decrypt_error" in o or "note_error" in o or "archive_error" in o or o["partial"]}
        self.assertEqual(broken, {})
        notes = [o for o in d["objects"].values() if o["entity"] == "NoteBlob"]
        self.assertTrue(notes and all("note" in o for o in notes))
        if items is not None:
            self.assertEqual(len(h.items_in(d)), items)
        return d

    def assert_equal_stores(self, host, comp, password, items=None):
        """The companion holds the library as the host reads it now, object by object."""
        theirs = self.assert_sound(comp, password, items)
        ours = host.dump(password)
        self.assertEqual(ours["unbuilt"], [])
        self.assertEqual(ours["errors"], [])
        self.assertEqual(h.store_differences(ours, theirs), "")
        return ours


class Scale(SessionTest):
    def test_initial_sync_then_changes_in_update_syncs_also_across_a_quit(self):
        host = self.host()
        made = self.generate(host, SCALE_ITEMS)
        password = made["masterPassword"]
        comp = self.companion()
        host.attach(comp.port)
        done = comp.event("complete", timeout=1200)
        self.assertEqual(done["kind"], "initial")
        self.assertEqual(done["changes"], done["announced"])
        first = self.assert_equal_stores(host, comp, password, made["libraryItems"])
        self.assertEqual(len(h.items_in(first)), made["libraryItems"])
        self.assertTrue(comp.dump()["complete"])

        # Changes in an update sync on the open connection.
        mutated = host.command("mutate %d 7" % (SCALE_CHANGES - SCALE_CHANGES // 3), timeout=1200)
        self.assertEqual(mutated["event"], "ok", mutated)
        comp.write("sync")
        done = comp.event("complete", timeout=1200)
        self.assertEqual(done["kind"], "update")
        self.assert_equal_stores(host, comp, password)

        # Changes made, then a quit: they wait in the queue file and travel after the next launch.
        mutated = host.command("mutate %d 11" % max(1, SCALE_CHANGES // 3), timeout=1200)
        self.assertEqual(mutated["event"], "ok", mutated)
        host.write("status")
        status = host.wait_for(lambda e: e.get("event") == "status", 60, "status")
        self.assertEqual(host.quit(), 0)
        self.assertTrue(os.path.exists(status["queueFile"]))
        events = h.read_queue_file(status["queueFile"])
        self.assertGreater(len(events), 0)
        self.assertTrue(all(kind in (100, 101, 102) for kind, _ in events))
        comp.event("closed", timeout=60)

        again = self.host()
        again.attach(comp.port)
        done = comp.event("complete", timeout=1200)
        self.assertEqual(done["kind"], "update")
        # The keys, and at least one change for each kind of change made.
        self.assertGreater(done["changes"], len(mutated["kinds"]))
        self.assert_equal_stores(again, comp, password)


class Kills(SessionTest):
    def kill_and_restart(self, host, comp):
        """SIGKILL for the desktop, a new launch on the same home; answers the session that follows."""
        host.kill()
        comp.event("closed", timeout=60)
        again = self.host()
        again.attach(comp.port)
        return again, comp.event("complete", timeout=1200)

    def test_companion_dies_mid_initial_sync_and_asks_again(self):
        for request in ("initial", "update"):
            with self.subTest(request):
                self.setUp()
                host = self.host()
                made = self.generate(host, KILL_ITEMS)
                at = KILL_ITEMS // 2
                comp = self.companion("--die-before-store", str(at), "--request", "initial")
                host.attach(comp.port)
                comp.wait_for(lambda e: e.get("event") == "dying", 1200, "dying")
                self.assertEqual(comp.proc.wait(60), 3)
                comp.close_pipes()
                back = self.companion("--request", request, port=comp.port)
                done = back.event("complete", timeout=1200)
                self.assertEqual(done["kind"], request)
                self.assert_equal_stores(host, back, made["masterPassword"], made["libraryItems"])
                host.kill()
                back.stop()

    def test_host_killed_during_a_full_sync(self):
        host = self.host()
        made = self.generate(host, KILL_ITEMS)
        comp = self.companion()
        host.attach(comp.port)
        comp.wait_for(lambda e: e.get("event") == "change" and e.get("n", 0) >= KILL_ITEMS // 2, 1200,
                      "half the changes")
        again, done = self.kill_and_restart(host, comp)
        self.assertEqual(done["kind"], "initial")
        self.assert_equal_stores(again, comp, made["masterPassword"], made["libraryItems"])

    def test_host_killed_during_an_update_sync(self):
        host = self.host()
        made = self.generate(host, KILL_ITEMS)
        comp = self.companion("--ack-delay", "0.01")
        host.attach(comp.port)
        comp.event("complete", timeout=1200)
        mutated = host.command("mutate 100 3")
        # The queue file is current within a second of a change.
        time.sleep(1.5)
        comp.write("sync")
        update = comp.event("request", timeout=60, kind="update")
        comp.wait_for(lambda e: e.get("event") == "change" and e.get("session") == update["session"], 600,
                      "a change of the update sync")
        again, done = self.kill_and_restart(host, comp)
        self.assertEqual(done["kind"], "update")
        self.assertGreater(done["changes"], 1)
        deleted = mutated["kinds"].get("delete", 0)
        self.assert_equal_stores(again, comp, made["masterPassword"], made["libraryItems"] - deleted)


if __name__ == "__main__":
    unittest.main()
