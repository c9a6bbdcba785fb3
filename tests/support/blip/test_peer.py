"""Self-test of the BLIP test peer: its framing against the protocol's worked
examples, and two peers talking over 127.0.0.1."""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import blip  # noqa: E402


class Framing(unittest.TestCase):
    def test_property_blocks(self):
        self.assertEqual(blip.encode_properties({}), b"\0\0")
        self.assertEqual(blip.encode_properties({"Content-Type": "text/plain; charset=UTF-8"}),
                         bytes([0, 4, 1, 0, 4, 0]))
        self.assertEqual(blip.decode_properties(b"\0\0"), ({}, 2))
        self.assertEqual(blip.decode_properties(b"\0\x05abc"), (None, 0))
        self.assertEqual(blip.decode_properties(b"\0\x08x\0a\0x\0b\0")[0], {"x": "b"})
        self.assertEqual(blip.decode_properties(b"\0\x04\x20\0v\0")[0], {" ": "v"})
        for bad in (b"\0\x06a\0b\0c\0", b"\0\x02\x0a\0", b"\0\x03ab\x01"):
            with self.assertRaises(blip.ProtocolError):
                blip.decode_properties(bad)

    def test_message_split_into_frames(self):
        empty = blip.Message(blip.MSG, 1).frames()
        self.assertEqual([len(f) for f in empty], [14])
        self.assertEqual(empty[0][:4], bytes.fromhex("9B34F206"))
        props = {"k" * 49: "v" * 49}  # 2 + 100 bytes of properties
        frames = blip.Message(blip.MSG, 1, props, bytes(20000)).frames(16384)
        self.assertEqual([len(f) for f in frames], [16384, 20102 - (16384 - 12) + 12])
        self.assertTrue(int.from_bytes(frames[0][8:10], "big") & blip.MORE_COMING)
        self.assertFalse(int.from_bytes(frames[1][8:10], "big") & blip.MORE_COMING)

    def test_error_reply_codes(self):
        self.assertEqual(blip.error_reply(1, "BLIP", 404, "No handler was found").error(), ("BLIP", 404))
        self.assertEqual(blip.Message(blip.ERR, 1, {}).error(), ("BLIP", 599))


class TwoPeers(unittest.TestCase):
    def run_pair(self, *client_args):
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "peer.py"), "serve", "--timeout", "20"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().split()[1])
            out = subprocess.run([sys.executable, os.path.join(HERE, "peer.py"), "client", str(port),
                                  "--timeout", "20", *client_args],
                                 capture_output=True, text=True, timeout=60)
            server_out, _ = server.communicate(timeout=30)
        finally:
            server.kill()
        lines = [json.loads(line) for line in out.stdout.splitlines()]
        events = [json.loads(line) for line in server_out.splitlines()]
        return out.returncode, lines, events

    def test_large_compressed_echo_and_close(self):
        code, lines, events = self.run_pair("--count", "3", "--size", "300000", "--compressed")
        self.assertEqual(code, 0, lines)
        self.assertTrue(all(line["echoed"] for line in lines if line["event"] == "reply"))
        self.assertEqual(lines[-1]["event"], "done")
        self.assertEqual(events[-1]["how"], "bye")
        self.assertEqual([e["number"] for e in events if e["event"] == "request"], [1, 2, 3])

    def test_error_profile(self):
        _code, lines, _ = self.run_pair("--profile", "error")
        self.assertEqual(lines[0]["error"], ["Test", 42])

    def test_requests_in_both_directions(self):
        code, lines, events = self.run_pair("--profile", "ask", "--size", "5000")
        self.assertEqual(code, 0, lines)
        asked = [line for line in lines if line["event"] == "request"]
        self.assertEqual(len(asked), 1)
        self.assertEqual(asked[0]["size"], 5000)
        self.assertTrue([line for line in lines if line["event"] == "reply"][0]["echoed"])
        self.assertTrue(any(e["event"] == "answer" for e in events))


if __name__ == "__main__":
    unittest.main()
