# Checks a keyed archive we wrote, walking its structure as plistlib reads it.
# Usage: keyedarchive_check.py ARCHIVE; prints "ok".
import datetime, plistlib, sys
raw = open(sys.argv[1], "rb").read()
assert raw.startswith(b"bplist00")
a = plistlib.loads(raw)
assert set(a) == {"$archiver", "$version", "$top", "$objects"}, set(a)
assert a["$archiver"] == "NSKeyedArchiver" and a["$version"] == 100000
objs = a["$objects"]
assert objs[0] == "$null"
top = a["$top"]
assert list(top) == ["root"] and isinstance(top["root"], plistlib.UID)

def class_of(o):
    c = objs[o["$class"].data]
    assert c["$classes"][0] == c["$classname"], c
    return c["$classname"], c["$classes"]

def res(u):
    assert isinstance(u, plistlib.UID), u
    if u.data == 0:
        return None
    o = objs[u.data]
    if isinstance(o, (str, int, float, bytes)):
        return o
    name, chain = class_of(o)
    if name.startswith("NS"):
        assert chain == [name, "NSObject"], chain
    if name == "NSDictionary":
        assert len(o["NS.keys"]) == len(o["NS.objects"])
        return {res(k): res(v) for k, v in zip(o["NS.keys"], o["NS.objects"])}
    if name == "NSArray":
        return [res(v) for v in o["NS.objects"]]
    if name == "NSSet":
        return ("set", sorted(repr(res(v)) for v in o["NS.objects"]))
    if name == "NSDate":
        assert set(o) == {"NS.time", "$class"} and isinstance(o["NS.time"], float)
        return datetime.datetime(2001, 1, 1) + datetime.timedelta(seconds=o["NS.time"])
    if name == "NSURL":
        assert o["NS.base"] == plistlib.UID(0)
        return ("url", res(o["NS.relative"]))
    if name == "NSNull":
        assert set(o) == {"$class"}
        return "NSNull"
    return (name, chain, {k: res(v) if isinstance(v, plistlib.UID) else v for k, v in o.items() if k != "$class"})

text = "gr\u00fc\u00dfe \u2014 \u65e5\u672c \U0001F600"
event = ("OGSearchIndexEvent", ["OGSearchIndexEvent", "NSObject"],
         {"type": 100, "flag": True, "objectURI": ("url", "x-coredata://store-1/Item/p7"), "$$odd": "shared"})
expected = {
    "text": text, "again": text, "shared": "shared",
    "int": 42, "negative": -9000000000, "big": 2**64 - 1, "real": 2.5, "yes": True, "no": False,
    "date": datetime.datetime(2020, 5, 6, 7, 8, 9, 250000),
    "data": b"\x00\xff\x10",
    "url": ("url", "https://example.org/dir/p%C3%A4ge?q=1"),
    "null": "NSNull", "nil": None,
    "set": ("set", sorted([repr(1), repr("a")])),
    "list": [1, {"k": ["x"]}, []],
    "events": [event, event],
}
root = res(top["root"])
for key in sorted(set(root) | set(expected)):
    assert key in root and key in expected and root[key] == expected[key], (key, root.get(key), expected.get(key))
    assert type(root[key]) is type(expected[key]), key

# Equal strings and class entries are stored once.
strings = [o for o in objs if isinstance(o, str)]
assert len(strings) == len(set(strings)), strings
names = [o["$classname"] for o in objs if isinstance(o, dict) and "$classname" in o]
assert len(names) == len(set(names)), names
print("ok")
