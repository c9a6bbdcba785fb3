#!/usr/bin/env python3
"""Links, item-making URLs and the command line's services on a real X server.

    e2e_links.py /path/to/bin/Varnoth /path/to/README.md

Run under a session bus of its own (ctest starts it with dbus-run-session).
Under Xvfb, in scratch HOME and XDG folders, with one running Varnoth:

- `Varnoth --new-note -` makes a note of its standard input and exits 0;
- Ctrl+Alt+C (Copy Item Link) in the library window puts the note's link on
  the clipboard; `Varnoth "$(xclip -o -selection clipboard)"` exits 0 and the
  note's own window opens;
- a collection's link selects the collection (`Get` of
  `browserWindows[1]/selectedCollections` over the bus);
- a create URL with an upper-case prefix, an escaped location, two tags and
  flagged=yes exits 0, and the library file holds the flagged bookmark with
  both tags;
- a failing URL from a start without a terminal shows an alert, which
  xdotool closes, and the start exits 1; with a terminal, the start is told
  on standard error and no alert opens;
- the copy, started from the build folder and never installed, made itself
  the handler of its three URL schemes in the scratch XDG folders:
  `xdg-mime query default` names its entry, `xdg-open` of a note's item
  link opens the note's window, and `xdg-open 'x-varnoth://…'` makes an item;
- `--add-url` and `--new-web-archive` with a page of a server on 127.0.0.1;
- `--add-clipboard` with xclip holding an image, an address, a text, then
  nothing usable (exit 1, "No service handler found for data in event.");
- every ```sh and ```python block of the README's "Links and services"
  section runs as written (Varnoth on the PATH, Debian's python3 with
  dbus-python) and exits 0.

Every wait is bounded, and every process started here is ended at the end.
Exits 77 (skipped) when Xvfb, xdotool, xclip, gdbus or xdg-open is missing.
"""

import glob
import http.server
import os
import pty
import re
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import struct
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke import (Failure, find_window, library_window, log, missing_tool, start_xvfb, stop, type_keys,  # noqa: E402
                   xdotool)

# A start of the sanitizer build on a loaded machine takes a while.
START_TIMEOUT = 180
RUN_TIMEOUT = 120
BUS = ["--session", "--dest", "com.orlenwick.varnoth4", "--object-path", "/com/orlenwick/varnoth4"]
NOTE_TEXT = "Gooseberry chutney\nthree jars, top shelf\n"
PAGE = b"<html><head><title>Loopback page</title></head><body><p>Served on 127.0.0.1</p></body></html>"
def png(width=2, height=2):
    """A small valid PNG, made here so that every chunk's CRC is right."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def scratch_environment(root, display, bin_folder):
    env = {key: value for key, value in os.environ.items()
           if key not in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "XDG_CURRENT_DESKTOP",
                          "DESKTOP_SESSION", "QT_QPA_PLATFORM")}
    folders = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache",
               "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime"}
    for variable, name in folders.items():
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[variable] = path
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "VARNOTH_KEEP_STDERR": "1",
                "VARNOTH_KEYCHAIN_BACKEND": "file", "QTWEBENGINE_DISABLE_SANDBOX": "1",
                # The web engine's own allocations trip these checks at exit, as in the other tests of pages.
                "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0", "PATH": bin_folder + os.pathsep + env.get("PATH", "")})
    env["VARNOTH_START_OFFERS"] = "0"  # no install offer, no welcome movie: a test turns them on
    return env


def library_file(env):
    stores = glob.glob(os.path.join(env["HOME"], "Varnoth", "Database.varnothstorage", "Contents", "Database",
                                    "Database.sqlite"))
    if len(stores) != 1:
        raise Failure("expected one library file, found %r" % stores)
    return stores[0]


def query(env, sql, *arguments):
    connection = sqlite3.connect("file:%s?mode=ro" % library_file(env), uri=True, timeout=30)
    try:
        return connection.execute(sql, arguments).fetchall()
    finally:
        connection.close()


def items_of(env, entity):
    return query(env, "SELECT ZNAME, ZUUID, ZFLAGGED, ZURLSTRING FROM ZITEM WHERE Z_ENT = "
                      "(SELECT Z_ENT FROM Z_ENTITIES WHERE Z_NAME = ?) ORDER BY Z_PK", entity)


def wait_until(what, test, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("%s: not within %d s" % (what, timeout))
        time.sleep(0.2)


def start(varnoth, env, arguments, stdin=None, terminal=True):
    """A later start; answers (status, what it wrote on standard error). With
    `terminal` its standard error is a pseudo-terminal, as in a shell."""
    if not terminal:
        result = subprocess.run([varnoth, *arguments], env=env, input=stdin, capture_output=True,
                                timeout=RUN_TIMEOUT)
        return result.returncode, result.stderr.decode(errors="replace")
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([varnoth, *arguments], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        slave = None
        if stdin is not None:
            process.stdin.write(stdin)
        process.stdin.close()
        output = b""
        deadline = time.monotonic() + RUN_TIMEOUT
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                process.kill()
                raise Failure("Varnoth %r did not end within %d s" % (arguments, RUN_TIMEOUT))
            if select.select([master], [], [], min(remaining, 1))[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    chunk = b""  # the terminal's other end is closed
                if not chunk:
                    break
                output += chunk
            elif process.poll() is not None:
                break
        return process.wait(RUN_TIMEOUT), output.decode(errors="replace")
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)


def expect_start(varnoth, env, arguments, status=0, stdin=None, terminal=True, message=None):
    code, err = start(varnoth, env, arguments, stdin=stdin, terminal=terminal)
    if code != status or (message is not None and message not in err):
        raise Failure("Varnoth %r exited %d (expected %d) with %r" % (arguments, code, status, err[-2000:]))
    log("Varnoth %r -> %d %s" % (arguments, code, err.strip()[:200]))
    return err


def gdbus(env, method, *arguments):
    result = subprocess.run(["gdbus", "call", *BUS, "--method", "com.orlenwick.varnoth4.Scripting." + method,
                             *arguments], env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    if result.returncode != 0:
        raise Failure("gdbus %s %r failed: %s" % (method, arguments, result.stderr))
    return result.stdout


def set_clipboard(env, data, mime_type):
    """xclip serves the clipboard from the background until another program takes it."""
    subprocess.run(["xclip", "-selection", "clipboard", "-t", mime_type, "-i"], input=data, env=env,
                   check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def get_clipboard(env):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True, text=True,
                          timeout=30).stdout


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *arguments):
        pass


def links(varnoth, env):
    """The note's link from the Edit menu's key, then the collection's."""
    expect_start(varnoth, env, ["--new-note", "-"], stdin=NOTE_TEXT.encode())
    notes = wait_until("the note from standard input", lambda: [n for n in items_of(env, "Note")
                                                                if n[0] and "Gooseberry" in n[0]])
    name, uuid = notes[0][0], notes[0][1]
    log("--new-note - made the note %r" % name)

    # The new note is revealed, so selected: Ctrl+Alt+C copies its link.
    window, _ = library_window(env, process=STATE["varnoth"])
    type_keys(env, window, "ctrl+alt+c")
    link = wait_until("the item link on the clipboard",
                      lambda: get_clipboard(env).strip() if get_clipboard(env).startswith("x-varnoth-item://") else "")
    if uuid.upper() not in link.upper():
        raise Failure("Copy Item Link put %r on the clipboard, not the link of %s" % (link, uuid))
    expect_start(varnoth, env, [link])
    find_window(env, re.escape(name), timeout=60)
    log("%s opened the note's window" % link)

    made = gdbus(env, "Make", "folderCollection", "{'name': <'Linked shelf'>}", "<objectpath '/'>", "")
    path = re.search(r"'(/com/orlenwick/varnoth4/collections/[^']+)'", made)
    if not path:
        raise Failure("Make answered %r" % made)
    collection = path.group(1).rsplit("/", 1)[1].replace("_", "-")
    expect_start(varnoth, env, ["x-varnoth-collection://" + collection.lower()])
    selected = wait_until("the collection selected", lambda: path.group(1) in gdbus(
        env, "Get", "browserWindows[1]/selectedCollections"))
    log("the collection link selected %s" % collection)
    return selected


def create_urls(varnoth, env):
    url = ("X-VARNOTH://CREATEITEM?kind=Bookmark&name=Linked%20recipe&location=https%3A%2F%2Fexample.org%2Fjam%3Fq%3D1"
           "&tags=preserves,%20autumn&flagged=yes")
    expect_start(varnoth, env, [url])
    bookmarks = wait_until("the bookmark", lambda: [b for b in items_of(env, "WebBookmark") if b[0] == "Linked recipe"])
    _, uuid, flagged, address = bookmarks[0]
    tags = {row[0] for row in query(env, "SELECT ZTAG.ZNAME FROM ZTAG JOIN Z_ITEM_TAGS ON Z_ITEM_TAGS.Z_DST = ZTAG.Z_PK "
                                         "JOIN ZITEM ON ZITEM.Z_PK = Z_ITEM_TAGS.Z_SRC WHERE ZITEM.ZUUID = ?", uuid)}
    if flagged != 1 or address != "https://example.org/jam?q=1" or tags != {"preserves", "autumn"}:
        raise Failure("the bookmark is flagged=%r at %r with tags %r" % (flagged, address, tags))
    log("the create URL made the flagged bookmark with its two tags")

    # Failing, told to a terminal: no alert.
    bad = "x-varnoth://CreateItem?kind=Note"
    expect_start(varnoth, env, [bad], status=1, message='Varnoth cannot create an item with kind: "Note"')
    # Failing from a start without a terminal: the alert, closed from the keyboard.
    before = set(alert_windows(env))
    process = subprocess.Popen([varnoth, bad], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        alert = wait_until("the alert", lambda: sorted(set(alert_windows(env)) - before))
        log("the failing URL without a terminal shows an alert (window %s)" % alert[0])
        code = process.wait(RUN_TIMEOUT)
        err = process.stderr.read().decode(errors="replace")
        if code != 1 or "Note" not in err:
            raise Failure("the start without a terminal exited %d with %r" % (code, err))
        type_keys(env, alert[0], "Return")
        wait_until("the alert to close", lambda: not (set(alert_windows(env)) - before))
    finally:
        stop(process)


def alert_windows(env):
    """The application's visible top-level windows (xdotool finds a dialog by
    its class, not always by its name); a new one after a failing start is
    the alert."""
    status, out = xdotool(env, "search", "--onlyvisible", "--class", "Varnoth")
    return out.split() if status == 0 else []


def xdg_open(varnoth, env):
    """The copy under test was never installed: its start made its own entry
    the handler of the three schemes, so xdg-open (no desktop session, its
    generic rules) opens an item link in the item's own window."""
    entry = "com.orlenwick.varnoth4.uninstalled.desktop"
    for scheme in ("x-varnoth", "x-varnoth-item", "x-varnoth-collection"):
        answer = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/" + scheme], env=env,
                                capture_output=True, text=True, timeout=60).stdout.strip()
        if answer != entry:
            raise Failure("xdg-mime names %r, not %s, for %s" % (answer, entry, scheme))
    with open(os.path.join(env["XDG_DATA_HOME"], "applications", entry), encoding="utf-8") as file:
        if ("Exec=%s %%U" % os.path.realpath(varnoth)) not in file.read():
            raise Failure("the entry does not start %s" % os.path.realpath(varnoth))
    if os.path.exists(os.path.join(env["HOME"], ".local", "opt", "varnoth")):
        raise Failure("the copy under test was installed")

    expect_start(varnoth, env, ["--new-note", "-"], stdin=b"Rhubarb cordial\nfor the summer\n")
    notes = wait_until("the note to open", lambda: [n for n in items_of(env, "Note")
                                                     if n[0] and n[0].startswith("Rhubarb cordial")])
    name, link = notes[0][0], "x-varnoth-item://" + notes[0][1]
    if xdotool(env, "search", "--name", re.escape(name))[1].split():
        raise Failure("the note's window is open before its link was")
    subprocess.run(["xdg-open", link], env=env, check=True, timeout=RUN_TIMEOUT)
    find_window(env, re.escape(name), timeout=60)
    log("xdg-open %s opened the note's window in the copy that is not installed" % link)
    subprocess.run(["xdg-open", "x-varnoth://CreateItem?kind=SerialNumber&name=Opened%20by%20xdg-open"
                                "&serialNumber=ABCD-1234"], env=env, check=True, timeout=RUN_TIMEOUT)
    wait_until("the serial number made through xdg-open",
               lambda: [s for s in items_of(env, "SerialNumber") if s[0] == "Opened by xdg-open"])
    log("xdg-open reached the running copy")


def services(varnoth, env, port):
    page = "http://127.0.0.1:%d/page.html" % port
    bookmarks = len(items_of(env, "WebBookmark"))
    expect_start(varnoth, env, ["--add-url", page])
    wait_until("--add-url's bookmark", lambda: len(items_of(env, "WebBookmark")) == bookmarks + 1)
    archives = len(items_of(env, "WebArchive"))
    expect_start(varnoth, env, ["--new-web-archive", page])
    wait_until("--new-web-archive's archive", lambda: len(items_of(env, "WebArchive")) == archives + 1)
    wait_until("the archived page", lambda: query(env, "SELECT COUNT(*) FROM ZITEM JOIN ZBLOB ON ZITEM.ZBLOB = ZBLOB.Z_PK "
                                                        "WHERE ZITEM.ZSOURCEURLSTRING = ? OR ZITEM.ZURLSTRING = ?",
                                                  page, page)[0][0] >= 1)
    expect_start(varnoth, env, ["--new-bookmark", "javascript:alert(1)"], status=1,
                 message="The New Varnoth Bookmark service could not create a new item.")

    images = len(items_of(env, "ImageArchive"))
    set_clipboard(env, png(), "image/png")
    expect_start(varnoth, env, ["--add-clipboard"])
    wait_until("the clipboard's image", lambda: len(items_of(env, "ImageArchive")) == images + 1)
    set_clipboard(env, b"https://example.org/from-the-clipboard", "UTF8_STRING")
    expect_start(varnoth, env, ["--add-clipboard"])
    wait_until("the clipboard's address", lambda: [b for b in items_of(env, "WebBookmark")
                                                   if b[3] == "https://example.org/from-the-clipboard"])
    notes = len(items_of(env, "Note"))
    set_clipboard(env, b"Plain words from the clipboard", "UTF8_STRING")
    expect_start(varnoth, env, ["--add-clipboard"])
    wait_until("the clipboard's text", lambda: len(items_of(env, "Note")) == notes + 1)
    set_clipboard(env, b"\x00\x01\x02", "application/x-nothing-usable")
    expect_start(varnoth, env, ["--add-clipboard"], status=1, message="No service handler found for data in event.")
    log("--add-clipboard took an image, an address and a text, and refused the rest")


def run_readme_examples(readme, env):
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    match = re.search(r"^## Links and services\n(.*?)(?=^## )", text, re.S | re.M)
    if not match:
        raise Failure("the README has no \"Links and services\" section")
    blocks = re.findall(r"^```(sh|python)\n(.*?)^```", match.group(1), re.S | re.M)
    if not blocks:
        raise Failure("the README's \"Links and services\" section has no examples")
    for kind, code in blocks:
        command = ["bash", "-euo", "pipefail", "-c", code] if kind == "sh" else ["/usr/bin/python3", "-c", code]
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT)
        log("README %s example -> %d %s" % (kind, result.returncode, result.stdout.strip()[:200]))
        if result.returncode != 0:
            raise Failure("the README's %s example failed:\n%s\n%s" % (kind, code, result.stderr[-3000:]))


STATE = {}


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    varnoth, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    for tool in ("Xvfb", "xdotool", "xclip", "gdbus", "xdg-open", "xdg-mime", "update-desktop-database"):
        if not shutil.which(tool):
            return missing_tool("%s is not installed (scripts/setup installs it)" % tool)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Failure("no session bus: run under dbus-run-session")
    root = tempfile.mkdtemp(prefix="varnoth-links-")
    xvfb = server = None
    try:
        xvfb, display = start_xvfb()
        bin_folder = os.path.join(root, "bin")
        os.makedirs(bin_folder)
        os.symlink(varnoth, os.path.join(bin_folder, "Varnoth"))
        env = scratch_environment(root, display, bin_folder)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()

        with open(os.path.join(root, "varnoth.log"), "wb") as output:
            STATE["varnoth"] = subprocess.Popen([varnoth], env=env, stdout=output, stderr=subprocess.STDOUT)
        library_window(env, STATE["varnoth"], timeout=START_TIMEOUT)
        wait_until("the bus name", lambda: subprocess.run(
            ["gdbus", "call", *BUS, "--method", "org.freedesktop.DBus.Peer.Ping"], env=env,
            capture_output=True, timeout=30).returncode == 0, timeout=START_TIMEOUT)

        links(varnoth, env)
        create_urls(varnoth, env)
        xdg_open(varnoth, env)
        services(varnoth, env, server.server_address[1])
        run_readme_examples(readme, env)

        gdbus(env, "Quit", "no")
        status = STATE["varnoth"].wait(RUN_TIMEOUT)
        if status != 0:
            raise Failure("Varnoth ended with %d" % status)
        log("PASS")
        return 0
    except Failure as failure:
        log("FAIL: %s" % failure)
        log_file = os.path.join(root, "varnoth.log")
        if os.path.exists(log_file):
            with open(log_file, errors="replace") as file:
                log("--- the application's output (end) ---\n" + file.read()[-6000:])
        return 1
    finally:
        stop(STATE.get("varnoth"))
        if server:
            server.shutdown()
        stop(xvfb)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
