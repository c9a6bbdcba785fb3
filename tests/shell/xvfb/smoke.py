#!/usr/bin/env python3
"""The application on a real X server (Xvfb), as a user starts it.

    smoke.py /path/to/bin/Varnoth

In scratch HOME and XDG folders: the first start shows "Varnoth — Library
(N items)"; a second start with a text file hands it to the first and the
title counts N+1; from the keyboard, Ctrl+N makes a note (N+2), its name is
typed and Return ends the editing, and Ctrl+Alt+F (select the search field)
and its name find it: the title ends in "(1 matching item)"; Ctrl+Q quits
with status 0 and leaves no lock; the library file holds both notes and the
user defaults say the first run is complete. Then the notes get a tag in the
library file (as another program would write it), the tag explorer is set to
show, and a second session clicks the tag in the explorer: the title reads
"Varnoth — Library (N matching items)", N being the notes tagged.

    smoke.py --without-keyboard /path/to/bin/Varnoth

leaves out the steps typed on the keyboard.

With VARNOTH_XVFB_NOTE_WINDOW=1 (or --note-window) the typed note is also
opened in a window of its own (Ctrl+O), a line is typed into its text, and
Ctrl+W closes the window; after quitting, the line must be in the note's
"TXT.rtf", read from the library file with sqlite3 and zipfile. ctest runs it
with --note-window.

Every wait is bounded, and every process started here is ended at the end.
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""

import glob
import io
import os
import plistlib
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

SKIP = 77
TITLE = re.compile(r"^Varnoth — Library \((\d[\d,.\u00a0\u202f]*) items?\)$")
NOTE_NAME = "xvfb-smoke-note"
NOTE_TEXT = "Quinceberry marmalade, third shelf"
# The note made from the keyboard, and the word that finds it alone.
TYPED_NOTE_NAME = "Zephyrquill pantry list"
TYPED_SEARCH = "Zephyrquill"
SEARCH_TITLE = "Varnoth — Library (1 matching item)"
# Typed into the note's own window.
TYPED_NOTE_TEXT = "Brambleworth jam, two jars"
# The tag the second session clicks in the tag explorer.
SMOKE_TAG = "xvfb-smoke-tag"


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def tools_required():
    """Whether a missing tool is a failure here: VARNOTH_REQUIRE_TOOLS=1, which
    scripts/test, installing every tool, sets, so that a fault cannot pass as
    a skip."""
    return os.environ.get("VARNOTH_REQUIRE_TOOLS") == "1"


def missing_tool(reason):
    """The exit status of a test that cannot run for want of a tool: SKIP, or
    1 (failed) where tools_required()."""
    if tools_required():
        log("FAIL: %s (VARNOTH_REQUIRE_TOOLS=1: scripts/setup installs every tool the tests use)" % reason)
        return 1
    log("skipped: %s" % reason)
    return SKIP


def start_xvfb(timeout=20, options=()):
    """Starts Xvfb on a display it picks itself; answers (process, ":N")."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
         *options],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                raise Failure("Xvfb named no display within %d s" % timeout)
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended before naming a display (status %s)" % process.poll())
            number += chunk
    except BaseException:
        stop(process)
        raise
    finally:
        os.close(read_end)
    return process, ":" + number.decode().strip()


def stop(process, timeout=10):
    """Ends a process started here: SIGTERM, then SIGKILL."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout)


def xdotool(env, *arguments, timeout=10):
    result = subprocess.run(["xdotool", *arguments], env=env, capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout.strip()


def wait_until(check, what, timeout=20):
    """`check()`'s first true answer, asked every tenth of a second until the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("%s did not happen within %d s" % (what, timeout))


def find_window(env, name, timeout=60, visible=False):
    """The windows whose titles contain `name`, waited for with --sync; with
    `visible`, only mapped ones (a window found before it is mapped takes no keys)."""
    arguments = ["search", "--sync"] + (["--onlyvisible"] if visible else []) + ["--name", name]
    what = "visible window" if visible else "window"
    try:
        status, out = xdotool(env, *arguments, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("no %s named %r within %d s" % (what, name, timeout))
    windows = out.split()
    if status != 0 or not windows:
        raise Failure("xdotool search found no %s named %r" % (what, name))
    return windows


def window_title(env, window):
    status, out = xdotool(env, "getwindowname", window)
    return out if status == 0 else None


def library_window(env, process, timeout=60):
    """The library window and the count its title shows; searched a few
    seconds at a time, so that an application that ended is told at once."""
    deadline = time.monotonic() + timeout
    while True:
        if process.poll() is not None:
            raise Failure("the application ended with %d before showing its window" % process.returncode)
        try:
            windows = find_window(env, "Varnoth — Library", max(1, min(5, deadline - time.monotonic())))
        except Failure:
            windows = []
        for window in windows:
            match = TITLE.match(window_title(env, window) or "")
            if match:
                return window, int(re.sub(r"\D", "", match.group(1)))
        if time.monotonic() > deadline:
            raise Failure("no window titled \"Varnoth — Library (N items)\" within %d s" % timeout)
        time.sleep(0.2)


def wait_for_title_count(env, window, count, timeout=30):
    deadline = time.monotonic() + timeout
    title = None
    while time.monotonic() < deadline:
        title = window_title(env, window)
        match = TITLE.match(title or "")
        if match and int(re.sub(r"\D", "", match.group(1))) == count:
            return
        time.sleep(0.2)
    raise Failure("the title stayed %r, expected %d items" % (title, count))


def wait_for_title(env, window, expected, timeout=30):
    deadline = time.monotonic() + timeout
    title = None
    while time.monotonic() < deadline:
        title = window_title(env, window)
        if title == expected:
            return
        time.sleep(0.2)
    raise Failure("the title stayed %r, expected %r" % (title, expected))


def type_keys(env, window, *keys):
    """Keys typed through XTEST into the window, which takes the focus first
    (there is no window manager to give it)."""
    xdotool(env, "windowfocus", "--sync", window)
    status, _ = xdotool(env, "key", "--clearmodifiers", "--delay", "40", *keys)
    if status != 0:
        raise Failure("xdotool could not type %s" % " ".join(keys))


def type_text(env, window, text):
    xdotool(env, "windowfocus", "--sync", window)
    status, _ = xdotool(env, "type", "--clearmodifiers", "--delay", "40", text, timeout=30)
    if status != 0:
        raise Failure("xdotool could not type %r" % text)


def make_and_find_a_note(env, window, count, note_window=False):
    """Ctrl+N, the name, Return (with `note_window`, the note is then opened
    in its own window, typed into and closed); then Ctrl+Alt+F and a word of
    the name."""
    type_keys(env, window, "ctrl+n")
    try:
        wait_for_title_count(env, window, count + 1)
    except Failure as failure:
        raise Failure("Ctrl+N (New Note) made no note: %s" % failure)
    log("Ctrl+N made a note: the title counts %d items" % (count + 1))
    # The new note's name is open for editing with its text selected.
    type_text(env, window, TYPED_NOTE_NAME)
    type_keys(env, window, "Return")
    wait_for_title_count(env, window, count + 1)
    if note_window:
        edit_the_note_in_its_own_window(env, window)

    type_keys(env, window, "ctrl+alt+f")
    type_text(env, window, TYPED_SEARCH)
    try:
        wait_for_title(env, window, SEARCH_TITLE)
    except Failure as failure:
        raise Failure("searching %r after Ctrl+Alt+F (Select Search Field) did not find the note alone: %s"
                      % (TYPED_SEARCH, failure))
    log("Ctrl+Alt+F and %r: %r" % (TYPED_SEARCH, SEARCH_TITLE))


def wait_for_no_window(env, name, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status, out = xdotool(env, "search", "--onlyvisible", "--name", name)
        if status != 0 or not out.split():
            return
        time.sleep(0.2)
    raise Failure("the window %r is still there after %d s" % (name, timeout))


def edit_the_note_in_its_own_window(env, window):
    """The note just named is selected in the list: Ctrl+O opens it in a window
    titled with its name, the text view has the focus, a line is typed, and
    Ctrl+W closes the window, which saves it."""
    type_keys(env, window, "ctrl+o")
    try:
        editors = find_window(env, TYPED_NOTE_NAME, timeout=30)
    except Failure as failure:
        raise Failure("Ctrl+O opened no window for the note: %s" % failure)
    editor = editors[0]
    log("Ctrl+O opened the note in window %s" % editor)
    type_text(env, editor, TYPED_NOTE_TEXT)
    type_keys(env, editor, "ctrl+w")
    wait_for_no_window(env, TYPED_NOTE_NAME)
    log("typed %r into the note's window and closed it with Ctrl+W" % TYPED_NOTE_TEXT)


def note_rtf(connection, name):
    """The note's "TXT.rtf", out of the zip its blob holds."""
    item_columns = [row[1] for row in connection.execute("PRAGMA table_info(ZITEM)")]
    blob_columns = [row[1] for row in connection.execute("PRAGMA table_info(ZBLOB)")]
    if "ZBLOB" in item_columns:
        query = "SELECT b.ZBYTES FROM ZITEM i JOIN ZBLOB b ON b.Z_PK = i.ZBLOB WHERE i.ZNAME = ?"
    elif "ZOWNER" in blob_columns:
        query = "SELECT b.ZBYTES FROM ZITEM i JOIN ZBLOB b ON b.ZOWNER = i.Z_PK WHERE i.ZNAME = ?"
    else:
        raise Failure("no link between ZITEM and ZBLOB among %r and %r" % (item_columns, blob_columns))
    rows = [row[0] for row in connection.execute(query, (name,))]
    if len(rows) != 1 or rows[0] is None:
        raise Failure("the note %r has %d blobs with bytes" % (name, len([r for r in rows if r is not None])))
    try:
        with zipfile.ZipFile(io.BytesIO(rows[0])) as archive:
            return archive.read("TXT.rtf").decode("latin-1")
    except (zipfile.BadZipFile, KeyError) as error:
        raise Failure("the note's bytes hold no TXT.rtf: %s" % error)


def quit_with_ctrl_q(env, window, process, timeout=30):
    """Ctrl+Q sent to the window; when it is not taken within a few seconds
    (some clients ignore sent events), focused and typed through XTEST."""
    xdotool(env, "key", "--window", window, "ctrl+q")
    try:
        return process.wait(5)
    except subprocess.TimeoutExpired:
        pass
    log("Ctrl+Q sent to the window was not taken; typing it into the focused window")
    xdotool(env, "windowfocus", "--sync", window)
    xdotool(env, "key", "ctrl+q")
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the application did not quit within %d s of Ctrl+Q" % timeout)


def scratch_environment(root, display):
    env = {key: value for key, value in os.environ.items()
           if key not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SESSION_MANAGER")}
    folders = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache",
               "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime"}
    for variable, name in folders.items():
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[variable] = path
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "VARNOTH_KEEP_STDERR": "1",
                "VARNOTH_KEYCHAIN_BACKEND": "file"})
    # No session bus, as for the tests without a display: left unset, every
    # program would start one through the X server (dbus-launch), a daemon
    # that outlives the test, and two programs doing so at once on a loaded
    # machine may leave one of them waiting for the bus for ever. A test of
    # the bus runs under a bus of its own (dbus-run-session).
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "no-session-bus")
    env["VARNOTH_START_OFFERS"] = "0"  # no install offer, no welcome movie: a test turns them on
    return env


def tell_logs(root, names):
    """The end of each named log in `root` that exists, after a failure."""
    for name in names:
        path = os.path.join(root, name + ".log")
        if os.path.exists(path):
            with open(path, errors="replace") as file:
                log("---- %s\n%s" % (name, file.read()[-4000:]))


def main_of_two_programs(doc, tools, prefix, run):
    """The main() of a test that takes VARNOTH and X_TEST_CLIENT: skipped
    (77) without one of `tools`, `run(varnoth, client, root)` in a scratch
    folder removed afterwards; 1 on a Failure."""
    if len(sys.argv) != 3:
        print(doc)
        return 2
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        return missing_tool("%s missing" % ", ".join(missing))
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), root)
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


def data_folders(env):
    return [os.path.join(env["HOME"], "Varnoth"), os.path.join(env["XDG_DATA_HOME"], "Varnoth")]


def check_library(env, keyboard, note_window=False):
    folders = [folder for folder in data_folders(env) if os.path.isdir(folder)]
    if not folders:
        raise Failure("no data folder in %s" % " or ".join(data_folders(env)))
    for folder in folders:
        if os.path.lexists(os.path.join(folder, ".Varnoth.lock")):
            raise Failure("the lock %s is still there after quitting" % os.path.join(folder, ".Varnoth.lock"))
    stores = [path for folder in folders for path in
              glob.glob(os.path.join(folder, "Database.varnothstorage", "Contents", "Database", "Database.sqlite"))]
    if len(stores) != 1:
        raise Failure("expected one library file, found %r" % stores)
    connection = sqlite3.connect("file:%s?mode=ro" % stores[0], uri=True)
    try:
        names = [row[0] for row in connection.execute("SELECT ZNAME FROM ZITEM WHERE ZNAME LIKE ?",
                                                      (NOTE_NAME + "%",))]
        texts = connection.execute("SELECT COUNT(*) FROM ZBLOBSTRINGREP WHERE ZSTRING LIKE ?",
                                   ("%" + NOTE_TEXT + "%",)).fetchone()[0]
        typed = [row[0] for row in connection.execute("SELECT ZNAME FROM ZITEM WHERE ZNAME LIKE ?",
                                                      ("%" + TYPED_SEARCH + "%",))]
        rtf = note_rtf(connection, TYPED_NOTE_NAME) if keyboard and note_window else None
    finally:
        connection.close()
    if len(names) != 1:
        raise Failure("ZITEM holds %r for the imported note" % names)
    if texts != 1:
        raise Failure("the note's text is in %d text records" % texts)
    if keyboard and typed != [TYPED_NOTE_NAME]:
        raise Failure("ZITEM holds %r for the note made from the keyboard" % typed)
    if rtf is not None and TYPED_NOTE_TEXT not in rtf:
        raise Failure("the note's TXT.rtf does not hold %r: %r" % (TYPED_NOTE_TEXT, rtf[-400:]))


def check_defaults(env):
    path = os.path.join(env["XDG_CONFIG_HOME"], "Varnoth", "com.orlenwick.varnoth4.plist")
    try:
        with open(path, "rb") as file:
            defaults = plistlib.load(file)
    except (OSError, plistlib.InvalidFileException) as error:
        raise Failure("the user defaults cannot be read: %s" % error)
    if defaults.get("FirstRunComplete") is not True:
        raise Failure("FirstRunComplete is %r in %s" % (defaults.get("FirstRunComplete"), path))


def tag_the_notes(env):
    """Gives the smoke notes the tag SMOKE_TAG, written into the library file
    with sqlite3 as the store lays it out; answers how many notes carry it."""
    stores = [path for folder in data_folders(env) for path in
              glob.glob(os.path.join(folder, "Database.varnothstorage", "Contents", "Database", "Database.sqlite"))]
    if len(stores) != 1:
        raise Failure("expected one library file, found %r" % stores)
    connection = sqlite3.connect(stores[0])
    try:
        tables = {row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        join = next((name for name in ("Z_ITEM_TAGS", "Z_TAG_ITEMS") if name in tables), None)
        if join is None:
            raise Failure("the library has no table of item tags: %r" % sorted(tables))
        entity = connection.execute("SELECT Z_ENT FROM Z_ENTITIES WHERE Z_NAME = 'Tag'").fetchone()[0]
        key = max(connection.execute("SELECT COALESCE(MAX(Z_PK), 0) FROM ZTAG").fetchone()[0],
                  (connection.execute("SELECT COALESCE(MAX(Z_MAX), 0) FROM Z_PRIMARYKEY WHERE Z_NAME = 'Tag'")
                   .fetchone() or [0])[0]) + 1
        columns = {row[1] for row in connection.execute("PRAGMA table_info(ZTAG)")}
        values = {"Z_PK": key, "Z_ENT": entity, "Z_OPT": 1, "ZNAME": SMOKE_TAG}
        if "ZUUID" in columns:
            values["ZUUID"] = str(uuid.uuid4()).upper()
        connection.execute("INSERT INTO ZTAG (%s) VALUES (%s)" % (", ".join(values), ", ".join("?" * len(values))),
                           list(values.values()))
        connection.execute("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) VALUES ('Tag', ?)", (key,))
        notes = [row[0] for row in connection.execute(
            "SELECT Z_PK FROM ZITEM WHERE ZNAME LIKE ? OR ZNAME LIKE ?", (NOTE_NAME + "%", "%" + TYPED_SEARCH + "%"))]
        source, destination = ("Z_SRC", "Z_DST") if join == "Z_ITEM_TAGS" else ("Z_DST", "Z_SRC")
        for note in notes:
            connection.execute("INSERT INTO %s (%s, %s) VALUES (?, ?)" % (join, source, destination), (note, key))
        if "ZHASTAGS" in {row[1] for row in connection.execute("PRAGMA table_info(ZITEM)")}:
            connection.executemany("UPDATE ZITEM SET ZHASTAGS = 1 WHERE Z_PK = ?", [(note,) for note in notes])
        connection.commit()
    finally:
        connection.close()
    if not notes:
        raise Failure("no smoke note to tag in the library")
    return len(notes)


def show_the_tag_explorer(env):
    """The user default that keeps the tag explorer shown."""
    path = os.path.join(env["XDG_CONFIG_HOME"], "Varnoth", "com.orlenwick.varnoth4.plist")
    with open(path, "rb") as file:
        data = file.read()
    defaults = plistlib.loads(data)
    defaults["OGTagExplorerHidden"] = False
    fmt = plistlib.FMT_BINARY if data.startswith(b"bplist00") else plistlib.FMT_XML
    with open(path, "wb") as file:
        plistlib.dump(defaults, file, fmt=fmt)


def click_the_tag(env, window, tagged, timeout=60):
    """Clicks down the middle of the tag explorer (the right-hand column)
    until the tag's token takes the click: the title then counts the tagged
    notes as matching items."""
    expected = "Varnoth — Library (%d matching item%s)" % (tagged, "" if tagged == 1 else "s")
    status, out = xdotool(env, "getwindowgeometry", "--shell", window)
    if status != 0:
        raise Failure("xdotool could not read the window's geometry")
    geometry = dict(line.split("=", 1) for line in out.split() if "=" in line)
    x = int(geometry["X"]) + int(geometry["WIDTH"]) - 100
    top = int(geometry["Y"])
    deadline = time.monotonic() + timeout
    for y in range(top + 4, top + min(int(geometry["HEIGHT"]), 420), 6):
        if time.monotonic() > deadline:
            break
        xdotool(env, "mousemove", "--sync", str(x), str(y))
        xdotool(env, "click", "1")
        time.sleep(0.15)
        if window_title(env, window) == expected:
            return expected
    raise Failure("no click in the tag explorer gave the title %r (it is %r)" % (expected, window_title(env, window)))


def explore_the_tag(varnoth, env, output, processes):
    """A second session over the tagged library, the tag explorer shown."""
    tagged = tag_the_notes(env)
    show_the_tag_explorer(env)
    session = subprocess.Popen([varnoth], env=env, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    processes.append(session)
    window, _ = library_window(env, session)
    title = click_the_tag(env, window, tagged)
    log("the tag explorer's %r narrows the list: %r" % (SMOKE_TAG, title))
    status = quit_with_ctrl_q(env, window, session)
    if status != 0:
        raise Failure("the application exited with %d after Ctrl+Q in the second session" % status)


def run(varnoth, root, keyboard, note_window=False):
    xvfb, display = start_xvfb()
    processes = [xvfb]
    env = scratch_environment(root, display)
    output = open(os.path.join(root, "varnoth.log"), "wb")
    try:
        log("Xvfb on %s" % display)
        first = subprocess.Popen([varnoth], env=env, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        processes.append(first)
        window, count = library_window(env, first)
        log("window %s shows %d items" % (window, count))

        note = os.path.join(root, NOTE_NAME + ".txt")
        with open(note, "w", encoding="utf-8") as file:
            file.write(NOTE_TEXT + "\n")
        second = subprocess.Popen([varnoth, note], env=env, stdout=output, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        processes.append(second)
        try:
            status = second.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the second start did not end within 30 s")
        if status != 0:
            raise Failure("the second start exited with %d" % status)
        wait_for_title_count(env, window, count + 1)
        log("the title counts %d items" % (count + 1))
        if keyboard:
            make_and_find_a_note(env, window, count + 1, note_window)

        status = quit_with_ctrl_q(env, window, first)
        if status != 0:
            raise Failure("the application exited with %d after Ctrl+Q" % status)
        check_library(env, keyboard, note_window)
        check_defaults(env)
        log("quit with 0, no lock, the %s in ZITEM, FirstRunComplete set" % ("notes" if keyboard else "note"))
        explore_the_tag(varnoth, env, output, processes)
    except Failure:
        output.flush()
        with open(os.path.join(root, "varnoth.log"), "rb") as file:
            sys.stdout.write(file.read()[-4000:].decode("utf-8", "replace"))
        raise
    finally:
        for process in reversed(processes):
            if process is not xvfb and process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(10)
        stop(xvfb)
        output.close()


def main():
    arguments = sys.argv[1:]
    keyboard = "--without-keyboard" not in arguments
    note_window = "--note-window" in arguments or os.environ.get("VARNOTH_XVFB_NOTE_WINDOW") == "1"
    arguments = [argument for argument in arguments if argument not in ("--without-keyboard", "--note-window")]
    if len(arguments) != 1:
        print(__doc__)
        return 2
    varnoth = os.path.abspath(arguments[0])
    missing = [tool for tool in ("Xvfb", "xdotool") if not shutil.which(tool)]
    if missing:
        return missing_tool("%s missing" % ", ".join(missing))
    if not os.access(varnoth, os.X_OK):
        raise SystemExit("no application at %s" % varnoth)
    root = tempfile.mkdtemp(prefix="varnoth-xvfb-")
    try:
        run(varnoth, root, keyboard, note_window)
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    finally:
        if not os.environ.get("VARNOTH_KEEP_SMOKE_FOLDER"):
            shutil.rmtree(root, ignore_errors=True)
        else:
            log("scratch folder kept: %s" % root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
