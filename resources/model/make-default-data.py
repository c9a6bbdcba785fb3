#!/usr/bin/env python3
"""Writes OGDefaultData.plist, the items a new library starts with, in the
sample data document format: a binary property list
{"version": 7, "items": [{"entityName": ..., "attributes": {...}}]}.
Note content is bare RTF, which notes read as they read their own format.
The uuids are fixed, so that the document is the same on every run."""
import datetime
import plistlib
import sys


def rtf(paragraphs):
    def escape(text):
        out = []
        for ch in text:
            if ch in "\\{}":
                out.append("\\" + ch)
            elif ord(ch) > 127:
                out.append("\\u%d?" % (ord(ch) if ord(ch) < 32768 else ord(ch) - 65536))
            else:
                out.append(ch)
        return "".join(out)

    body = []
    for bold, text in paragraphs:
        body.append(("\\b " if bold else "") + escape(text) + ("\\b0" if bold else "") + "\\par\n")
    return ("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n"
            "\\f0\\fs24 " + "".join(body) + "}").encode("ascii")


CREATED = datetime.datetime(2026, 1, 1, 9, 0, 0)

ITEMS = [
    {
        "entityName": "Note",
        "attributes": {
            "uuid": "6B1F3C52-8E0A-4D27-9B44-1A5E7C3D9F01",
            "name": "Welcome to Varnoth",
            "comments": "Start here.",
            "dateCreated": CREATED,
            "flagged": True,
            "blob.bytes": rtf([
                (True, "Welcome to Varnoth"),
                (False, "Varnoth keeps your notes, web pages, PDF documents, images, passwords, "
                        "serial numbers and bookmarks in one library."),
                (False, "Drop a file, a link or some text on the main window or on the Drop Dock "
                        "to add it. Give items tags and a color label, and gather them in folders."),
                (False, "When you no longer need this note, move it to the Trash."),
            ]),
        },
    },
    {
        "entityName": "Note",
        "attributes": {
            "uuid": "0D9A6E14-37C2-4B8F-A1D5-62F0B8E4C702",
            "name": "Keeping Secrets",
            "dateCreated": CREATED,
            "blob.bytes": rtf([
                (True, "Keeping Secrets"),
                (False, "Notes and archives can be encrypted under your master password, and "
                        "passwords are always kept encrypted."),
                (False, "Choose a master password you will remember: nobody can recover it for you."),
            ]),
        },
    },
]

if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "OGDefaultData.plist"
    with open(path, "wb") as f:
        plistlib.dump({"version": 7, "items": ITEMS}, f, fmt=plistlib.FMT_BINARY, sort_keys=True)
