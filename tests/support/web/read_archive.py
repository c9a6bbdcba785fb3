#!/usr/bin/env python3
"""Reads a web archive with plistlib (not with our code) and prints it as JSON:

    python3 read_archive.py ARCHIVE [--fetch]

Each resource gives its URL, MIME type, text encoding, frame name, length and
SHA-256; with --fetch the URL is loaded again (loopback only) and "same" says
whether the archived bytes are the server's bytes.
"""

import hashlib
import json
import plistlib
import sys
import urllib.request


def resource(entry, fetch):
    data = entry["WebResourceData"]
    out = {
        "url": entry["WebResourceURL"],
        "mime": entry["WebResourceMIMEType"],
        "encoding": entry.get("WebResourceTextEncodingName"),
        "frameName": entry.get("WebResourceFrameName"),
        "length": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    }
    if fetch and out["url"].startswith("http://127.0.0.1"):
        with urllib.request.urlopen(out["url"], timeout=10) as answer:
            out["same"] = answer.read() == data
    return out


def archive(plist, fetch):
    return {
        "main": resource(plist["WebMainResource"], fetch),
        "subresources": [resource(r, fetch) for r in plist.get("WebSubresources", [])],
        "frames": [archive(a, fetch) for a in plist.get("WebSubframeArchives", [])],
    }


def main():
    with open(sys.argv[1], "rb") as f:
        plist = plistlib.load(f)
    print(json.dumps(archive(plist, "--fetch" in sys.argv[2:])))


if __name__ == "__main__":
    main()
