#!/usr/bin/env python3
"""Independent reader and writer of the web-archive property list for the tests.

  dump FILE    prints the archive as JSON (data as hex) after checking its layout
  build FILE   writes a binary web archive with a subresource, a subframe
               archive, a response blob and a main frame name of ""
"""
import json
import plistlib
import sys

RESOURCE_KEYS = {"WebResourceURL", "WebResourceMIMEType", "WebResourceTextEncodingName",
                 "WebResourceData", "WebResourceFrameName", "WebResourceResponse"}


def resource_json(resource):
    assert isinstance(resource, dict), "resource is not a dictionary"
    assert isinstance(resource["WebResourceURL"], str)
    assert isinstance(resource["WebResourceMIMEType"], str)
    assert isinstance(resource["WebResourceData"], bytes), "WebResourceData is not data"
    out = {}
    for key, value in resource.items():
        out[key] = value.hex() if isinstance(value, bytes) else value
    return out


def archive_json(archive):
    assert isinstance(archive, dict), "archive is not a dictionary"
    out = {"WebMainResource": resource_json(archive["WebMainResource"])}
    if "WebSubresources" in archive:
        out["WebSubresources"] = [resource_json(r) for r in archive["WebSubresources"]]
    if "WebSubframeArchives" in archive:
        out["WebSubframeArchives"] = [archive_json(a) for a in archive["WebSubframeArchives"]]
    unknown = set(archive) - {"WebMainResource", "WebSubresources", "WebSubframeArchives"}
    assert not unknown, "unknown archive keys %r" % unknown
    return out


def build():
    frame = {
        "WebMainResource": {
            "WebResourceURL": "https://example.org/frame.html",
            "WebResourceMIMEType": "text/html",
            "WebResourceTextEncodingName": "iso-8859-1",
            "WebResourceFrameName": "sidebar",
            "WebResourceData": "<html><body><p>Men\xfc f\xfcr caf\xe9</p></body></html>".encode("latin-1"),
        }
    }
    return {
        "WebMainResource": {
            "WebResourceURL": "https://example.org/index.html",
            "WebResourceMIMEType": "text/html",
            "WebResourceTextEncodingName": "UTF-8",
            "WebResourceFrameName": "",
            "WebResourceData": "<html><head><title>T</title></head><body><h1>Stra\u00dfe</h1></body></html>".encode("utf-8"),
            "WebResourceResponse": b"\x62\x70\x6c\x69\x73\x74\x30\x30opaque-response",
        },
        "WebSubresources": [
            {
                "WebResourceURL": "https://example.org/logo.png",
                "WebResourceMIMEType": "image/png",
                "WebResourceData": b"\x89PNG\r\n\x1a\n\x00\x01\x02",
            }
        ],
        "WebSubframeArchives": [frame],
    }


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "dump":
        with open(path, "rb") as f:
            data = f.read()
        assert data.startswith(b"bplist00"), "not a binary property list"
        print(json.dumps(archive_json(plistlib.loads(data)), sort_keys=True))
    elif mode == "build":
        with open(path, "wb") as f:
            plistlib.dump(build(), f, fmt=plistlib.FMT_BINARY)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
