# Writes a keyed archive in the structure NSKeyedArchiver gives it, with the
# mutable class names, a URL with a base, shared and nil members.
# Usage: keyedarchive_build.py OUTPUT
import plistlib, sys
U = plistlib.UID
objs = ["$null"]
classes = {}
def add(o):
    objs.append(o)
    return U(len(objs) - 1)
def cls(name, *supers):
    if name not in classes:
        classes[name] = add({"$classname": name, "$classes": [name, *supers, "NSObject"]})
    return classes[name]
def obj(name, supers, fields):
    return add({**fields, "$class": cls(name, *supers)})
def dictionary(name, supers, pairs):
    return obj(name, supers, {"NS.keys": [k for k, _ in pairs], "NS.objects": [v for _, v in pairs]})

minus5, two, big, quarter, yes = add(-5), add("two"), add(2**64 - 1), add(1.25), add(True)
string = obj("NSMutableString", ["NSString"], {"NS.string": "mutable \u2603"})
base = obj("NSURL", [], {"NS.base": U(0), "NS.relative": add("https://example.org/dir/")})
url = obj("NSURL", [], {"NS.base": base, "NS.relative": add("sub/page.html")})
root = dictionary("NSMutableDictionary", ["NSDictionary"], [
    (add("array"), obj("NSMutableArray", ["NSArray"], {"NS.objects": [minus5, two, big, quarter, U(0), minus5, yes]})),
    (add("string"), string),
    (add("data"), obj("NSMutableData", ["NSData"], {"NS.data": b"\x00\x01\x02"})),
    (add("date"), obj("NSDate", [], {"NS.time": -31622400.5})),
    (add("url"), url),
    (add("set"), obj("NSMutableSet", ["NSSet"], {"NS.objects": [two, minus5]})),
    (add("null"), obj("NSNull", [], {})),
    (add("event"), obj("OGWebsiteExporterEvent", [],
                       {"type": 101, "done": False, "objectURI": url, "$$dollar": add("plain"), "raw": b"\x09"})),
    (add("\u00fcml\u00e4ut"), string),
    (add("dict"), dictionary("NSDictionary", [], [(two, string)])),
])
archive = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root}, "$objects": objs}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)
