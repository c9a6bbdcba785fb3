#!/usr/bin/env python3
"""The real application driven over the session bus, as a user's scripts drive it.

    e2e_scripting.py /path/to/bin/Varnoth /path/to/README.md

Run under a session bus of its own (ctest starts it with dbus-run-session and
a configuration that lets other users connect, so that the refusal of another
user is Varnoth's and not the bus's). Two libraries in two scratch homes, each
with its own copy of Varnoth, offscreen:

- `Varnoth --bus-name` gives each library its own name; the first copy also
  holds the plain name "com.orlenwick.varnoth4", the second does not;
- every ```sh and ```python block of the README's "Scripting" section runs as
  written, against the first copy, and exits 0;
- a note made through each copy's own name lands in its own library and in no
  other (read with sqlite3 after quitting);
- every property of the dictionary reads on an object of its class, and every
  writable one takes a value and reads it back;
- as root, a caller under `setpriv --reuid=65534` gets AccessDenied and changes
  nothing (reported as skipped when not root or without setpriv);
- Quit("no") ends each copy with status 0.

Every wait is bounded and every process started here is ended at the end.
"""

import glob
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "xvfb"))
from smoke import tools_required  # noqa: E402

PLAIN_NAME = "com.orlenwick.varnoth4"
OBJECT_PATH = "/com/orlenwick/varnoth4"
INTERFACE = "com.orlenwick.varnoth4.Scripting"
# A start of the sanitizer build on a loaded machine takes a while.
START_TIMEOUT = 180
CALL_TIMEOUT = 120


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def scratch_environment(root):
    env = {key: value for key, value in os.environ.items()
           if key not in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "SESSION_MANAGER")}
    folders = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache",
               "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime"}
    for variable, name in folders.items():
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[variable] = path
    env.update({"QT_QPA_PLATFORM": "offscreen", "VARNOTH_KEEP_STDERR": "1", "VARNOTH_KEYCHAIN_BACKEND": "file"})
    env["VARNOTH_START_OFFERS"] = "0"  # no install offer, no welcome movie: a test turns them on
    return env


def bus_name(varnoth, env):
    result = subprocess.run([varnoth, "--bus-name"], env=env, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise Failure("Varnoth --bus-name failed: %s" % result.stderr[-2000:])
    name = result.stdout.strip()
    if not re.fullmatch(r"com\.orlenwick\.varnoth4\.L[0-9a-f]{16}", name):
        raise Failure("Varnoth --bus-name printed %r" % result.stdout)
    if os.listdir(env["XDG_DATA_HOME"]) or os.path.exists(os.path.join(env["HOME"], "Varnoth")):
        raise Failure("Varnoth --bus-name made folders: %r" % os.listdir(env["XDG_DATA_HOME"]))
    return name


def wait_for_name(bus, name, process, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure("Varnoth ended with status %s before taking %s" % (process.returncode, name))
        if bus.name_has_owner(name):
            return
        time.sleep(0.2)
    raise Failure("%s did not appear on the bus within %d s" % (name, timeout))


def scripting(bus, name):
    return dbus.Interface(bus.get_object(name, OBJECT_PATH), INTERFACE)


def library_file(env):
    stores = [path for folder in (os.path.join(env["HOME"], "Varnoth"), os.path.join(env["XDG_DATA_HOME"], "Varnoth"))
              for path in glob.glob(os.path.join(folder, "Database.varnothstorage", "Contents", "Database",
                                                 "Database.sqlite"))]
    if len(stores) != 1:
        raise Failure("expected one library file, found %r" % stores)
    return stores[0]


def item_names(env):
    connection = sqlite3.connect("file:%s?mode=ro" % library_file(env), uri=True)
    try:
        return {row[0] for row in connection.execute("SELECT ZNAME FROM ZITEM")}
    finally:
        connection.close()


def readme_examples(readme):
    """The ```sh and ```python blocks of the README's "Scripting" section."""
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    match = re.search(r"^## Scripting\n(.*?)(?=^## )", text, re.S | re.M)
    if not match:
        raise Failure("the README has no Scripting section")
    blocks = re.findall(r"^```(sh|python)\n(.*?)^```", match.group(1), re.S | re.M)
    if not any(kind == "sh" for kind, _ in blocks) or not any(kind == "python" for kind, _ in blocks):
        raise Failure("the README's Scripting section lacks a gdbus or a Python example")
    return blocks


def run_readme_examples(readme, env):
    for kind, code in readme_examples(readme):
        command = ["bash", "-euo", "pipefail", "-c", code] if kind == "sh" else ["/usr/bin/python3", "-c", code]
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=CALL_TIMEOUT)
        log("README %s example:\n%s-> %s" % (kind, code, result.stdout.strip()))
        if result.returncode != 0:
            raise Failure("the README's %s example failed (%d):\n%s\n%s" % (kind, result.returncode, code,
                                                                          result.stderr[-3000:]))


# Values a writable property of each type takes, and what reads back.
SAMPLES = {
    "text": "Scripted value",
    "boolean": True,
    "integer": 3,
}
BUILT_IN = ("library", "trash")
# Properties whose values must name something, or be of a form.
PROPERTY_SAMPLES = {
    "labelName": "Dictionary label",
    "URL": "https://example.org/scripted",
}


def check_dictionary_properties(varnoth):
    """Every property of every class with an object to read from reads; the
    writable ones of a simple type take a value and give it back."""
    dictionary = json.loads(str(varnoth.Dictionary()))
    classes = {entry["name"]: entry for entry in dictionary["classes"]}

    def properties_of(name):
        seen, chain = set(), []
        while name and name not in seen:
            seen.add(name)
            chain.append(classes[name])
            name = classes[name].get("superclass")
        return [prop for entry in reversed(chain) for prop in entry.get("properties", [])]

    made = {
        "note": varnoth.Make("note", {"name": "Dictionary note"}, "Its text", ""),
        "bookmark": varnoth.Make("bookmark", {"name": "Dictionary bookmark", "URL": "https://example.org/"},
                                 dbus.ObjectPath("/"), ""),
        "serialNumber": varnoth.Make("serialNumber", {"name": "Dictionary serial"}, dbus.ObjectPath("/"), ""),
        "folderCollection": varnoth.Make("folderCollection", {"name": "Dictionary folder"}, dbus.ObjectPath("/"), ""),
        "tagCollection": varnoth.Make("tagCollection", {"name": "Dictionary tags"}, dbus.ObjectPath("/"), ""),
        "label": varnoth.Make("label", {"name": "Dictionary label"}, dbus.ObjectPath("/"), ""),
        "tag": varnoth.Make("tag", {"name": "dictionary-tag"}, dbus.ObjectPath("/"), ""),
    }
    objects = {name: str(path) for name, path in made.items()}
    objects["application"] = ""
    objects["library"] = "library"
    objects["trash"] = "trash"
    objects["browserWindow"] = "browserWindows[1]"

    read = written = 0
    for class_name, specifier in objects.items():
        for prop in properties_of(class_name):
            key = prop["key"]
            path = key if not specifier else specifier + "/" + key
            try:
                varnoth.Get(path, timeout=CALL_TIMEOUT)
            except dbus.DBusException as error:
                raise Failure("reading %s failed: %s" % (path, error))
            read += 1
            sample = PROPERTY_SAMPLES.get(key, SAMPLES.get(prop.get("type")))
            if prop.get("readOnly") or sample is None:
                continue
            if class_name in BUILT_IN:
                # The built-in collections keep their names, comments and icons.
                try:
                    varnoth.Set(path, sample, timeout=CALL_TIMEOUT)
                except dbus.DBusException as error:
                    if error.get_dbus_name() != "com.orlenwick.varnoth4.Error.NotHandled":
                        raise
                    continue
            else:
                varnoth.Set(path, sample, timeout=CALL_TIMEOUT)
            back = varnoth.Get(path, timeout=CALL_TIMEOUT)
            if back != sample:
                raise Failure("%s reads back %r after setting %r" % (path, back, sample))
            written += 1
    log("dictionary: %d properties read, %d written and read back" % (read, written))
    if not read or not written:
        raise Failure("no property was read or written")


def check_other_user_refused(name, env):
    """Another user's call is refused; that it made nothing is checked in the
    library after quitting."""
    if os.geteuid() != 0:
        log("SKIP: another user's call needs root")
        return
    if not shutil.which("setpriv"):
        if tools_required():
            raise Failure("setpriv is not installed (VARNOTH_REQUIRE_TOOLS=1: scripts/setup installs it)")
        log("SKIP: another user's call needs setpriv")
        return
    code = ("import dbus, sys\n"
            "v = dbus.Interface(dbus.SessionBus().get_object(%r, %r), %r)\n"
            "try:\n"
            "    v.Make('note', {'name': 'From another user'}, 'x', '')\n"
            "except dbus.DBusException as e:\n"
            "    print(e.get_dbus_name()); sys.exit(0)\n"
            "print('accepted'); sys.exit(1)\n") % (name, OBJECT_PATH, INTERFACE)
    other = dict(env)
    other["HOME"] = "/nonexistent"
    # From the root folder: the checkout and the build may lie in a folder that user cannot enter.
    result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/usr/bin/python3", "-c", code], env=other, capture_output=True, text=True,
                            timeout=CALL_TIMEOUT, cwd="/")
    if result.returncode != 0 or result.stdout.strip() != "org.freedesktop.DBus.Error.AccessDenied":
        raise Failure("another user's call was not refused: %s %s" % (result.stdout, result.stderr[-2000:]))


def stop(process, timeout=20):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout)


def run(varnoth, readme, root):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        raise Failure("no session bus: run under dbus-run-session")
    bus = dbus.SessionBus()
    envs = [scratch_environment(os.path.join(root, "first")), scratch_environment(os.path.join(root, "second"))]
    names = [bus_name(varnoth, env) for env in envs]
    if names[0] == names[1]:
        raise Failure("two libraries share the bus name %s" % names[0])
    processes = []
    try:
        for env, name in zip(envs, names):
            processes.append(subprocess.Popen([varnoth], env=env))
            wait_for_name(bus, name, processes[-1])
        owner = bus.get_name_owner(PLAIN_NAME)
        if owner != bus.get_name_owner(names[0]):
            raise Failure("the plain name is not the first copy's")

        first, second = scripting(bus, names[0]), scripting(bus, names[1])
        first.Make("note", {"name": "Only in the first"}, "one", "", timeout=CALL_TIMEOUT)
        second.Make("note", {"name": "Only in the second"}, "two", "", timeout=CALL_TIMEOUT)

        run_readme_examples(readme, envs[0])
        check_dictionary_properties(first)
        check_other_user_refused(names[0], envs[0])

        for interface, process in zip((first, second), processes):
            try:
                interface.Quit("no", timeout=CALL_TIMEOUT)
            except dbus.DBusException as error:
                # The reply may be lost as the program goes.
                if "NoReply" not in error.get_dbus_name() and "Disconnected" not in error.get_dbus_name():
                    raise
            if process.wait(CALL_TIMEOUT) != 0:
                raise Failure("Varnoth quit with status %d" % process.returncode)
    finally:
        for process in processes:
            stop(process)

    first_names, second_names = item_names(envs[0]), item_names(envs[1])
    if "Only in the first" not in first_names or "Only in the first" in second_names:
        raise Failure("the first copy's note is not where it belongs: %r / %r" % (first_names, second_names))
    if "Only in the second" not in second_names or "Only in the second" in first_names:
        raise Failure("the second copy's note is not where it belongs: %r / %r" % (first_names, second_names))
    if "From another user" in first_names:
        raise Failure("another user's call made a note")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = tempfile.mkdtemp(prefix="varnoth-scripting-")
    try:
        run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), root)
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    log("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
