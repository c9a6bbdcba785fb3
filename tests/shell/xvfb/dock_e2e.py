#!/usr/bin/env python3
"""The Drop Dock of the real application on a real X server.

    dock_e2e.py VARNOTH X_TEST_CLIENT

With "OGDockEnabled" stored before the start, the dock's window appears at
the right edge on every workspace (_NET_WM_DESKTOP read back with xprop);
a click on its tab opens it and another closes it (xwininfo). A folder
made from the keyboard appears as a row. Another program (the X test
client) drags a file: moved onto the tab, the dock opens; released on the
folder's row, the dock closes and, after Ctrl+Q, the library file holds the
file's item in that folder (read with Python's sqlite3). With
"OGDockAutoOpenMode" 2, a press dragged to the screen edge opens it and
letting go closes it. When the test client's window is marked full screen
and active, as a window manager marks it, the dock's window unmaps, and
maps again when that window leaves full screen. No compositing manager
runs: the closed dock's window has the shape of its tab. Screenshots go to
$VARNOTH_SCREENSHOT_DIR when it is set. Exits 77 (skipped) without Xvfb,
xdotool, xprop or xwininfo.
"""

import os
import plistlib
import glob
import re
import select
import sqlite3
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke import (Failure, library_window, log, main_of_two_programs, quit_with_ctrl_q, scratch_environment,  # noqa: E402
                   start_xvfb, stop, wait_until, xdotool)

TITLE = "Varnoth Drop Dock"
TOOLS = ("Xvfb", "xdotool", "xprop", "xwininfo")
FOLDER = "Inbox"
DROPPED = "Quarterly report"
# Margin of the list inside the dock, and the large rows' height.
MARGIN = 4
ROW = 34


def run_tool(env, *arguments):
    result = subprocess.run(list(arguments), env=env, capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(arguments), result.stderr.strip()))
    return result.stdout


def find_dock(env, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure("the application ended with %d" % process.returncode)
        status, out = xdotool(env, "search", "--name", TITLE)
        if status == 0 and out.split():
            return out.split()[0]
        time.sleep(0.2)
    raise Failure("no window named %r within %d s" % (TITLE, timeout))


def geometry(env, window):
    out = run_tool(env, "xwininfo", "-id", window)
    values = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"):
        match = re.search(r"%s:\s+(\S+)" % re.escape(key), out)
        values[key] = match.group(1) if match else None
    return values


def shape_extents(env, window):
    """The extents of the window's shape (width, height, x, y): the whole
    window when it has no shape."""
    out = run_tool(env, "xwininfo", "-id", window, "-shape")
    match = re.search(r"Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", out)
    if not match:
        raise Failure("xwininfo told no shape extents: %s" % out)
    return tuple(int(value) for value in match.groups())


def settled_geometry(env, window, wanted, what, timeout=20):
    """The window's geometry once `wanted` holds for it and it stopped sliding."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        current = geometry(env, window)
        if wanted(current) and current == last:
            return current
        last = current if wanted(current) else None
        time.sleep(0.3)
    raise Failure("%s did not happen within %d s" % (what, timeout))


class Client:
    """The X test client in one of its modes; its stdout lines are read as
    they come, its stdin takes commands."""

    def __init__(self, client, env, *arguments):
        # Unbuffered, so that select() sees every line that is not read yet.
        self.process = subprocess.Popen([client, *arguments], env=env, stdin=subprocess.PIPE, bufsize=0,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.lines = []
        self.window = None

    def wait_for(self, line, timeout=30):
        deadline = time.monotonic() + timeout
        while line not in self.lines:
            remaining = deadline - time.monotonic()
            if self.process.poll() is not None and not select.select([self.process.stdout], [], [], 0)[0]:
                raise Failure("the test client ended with %s before saying %r" % (self.process.returncode, line))
            if remaining <= 0 or not select.select([self.process.stdout], [], [], remaining)[0]:
                raise Failure("the test client did not say %r within %d s (it said %r)" % (line, timeout, self.lines))
            text = self.process.stdout.readline().decode().strip()
            if text:
                self.lines.append(text)
                if text.startswith("window "):
                    self.window = text.split()[1]
        if self.window is None and line == "ready":
            self.wait_for_window()
        return line

    def wait_for_window(self):
        while self.window is None:
            text = self.process.stdout.readline().decode().strip()
            if not text:
                raise Failure("the test client named no window")
            self.lines.append(text)
            if text.startswith("window "):
                self.window = text.split()[1]

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def end(self):
        if self.process.poll() is None:
            try:
                self.send("quit")
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(10)


def screenshot(env, client, name):
    folder = os.environ.get("VARNOTH_SCREENSHOT_DIR")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "xvfb-%s.png" % name)
    if subprocess.run([client, "--screenshot", path], env=env, timeout=30).returncode != 0:
        log("could not write the screenshot %s" % path)


def window_centre(env, window):
    status, out = xdotool(env, "getwindowgeometry", "--shell", window)
    if status != 0:
        raise Failure("xdotool could not read the geometry of window %s" % window)
    where = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(where["X"]) + int(where["WIDTH"]) // 2, int(where["Y"]) + int(where["HEIGHT"]) // 2


def drag_in_steps(env, points):
    for x, y in points:
        xdotool(env, "mousemove", str(x), str(y))
        time.sleep(0.05)


def make_folder(env, library, dock, closed):
    """A folder collection made and named from the keyboard; it is listed in
    the dock (new folders are), so the dock grows by a row."""
    xdotool(env, "windowfocus", "--sync", library)
    xdotool(env, "key", "ctrl+shift+n")
    time.sleep(0.5)
    xdotool(env, "type", FOLDER)
    xdotool(env, "key", "Return")
    return settled_geometry(env, dock, lambda g: int(g["Height"]) > int(closed["Height"]), "a row for the folder")


def drop_a_file(env, client, root, dock, closed):
    """The test client drags a file onto the tab: the dock opens; released on
    the folder's row (the last of Library, Flagged Items and the folder), the
    dock closes again."""
    path = os.path.join(root, DROPPED + ".txt")
    with open(path, "w") as file:
        file.write("Figures of the quarter\n")
    source = Client(client, env, "--drag", path)
    try:
        source.wait_for("ready")
        start_x, start_y = window_centre(env, source.window)
        tab = int(closed["Width"])
        x, y, height = int(closed["Absolute upper-left X"]), int(closed["Absolute upper-left Y"]), int(closed["Height"])
        tab_x, tab_y = x + tab // 2, y + height // 2
        xdotool(env, "mousemove", str(start_x), str(start_y))
        xdotool(env, "mousedown", "1")
        # Onto the tab, never within the screen edge's two points: only the
        # drag entering the tab opens the dock.
        drag_in_steps(env, [(start_x + (tab_x - start_x) * i // 10, start_y + (tab_y - start_y) * i // 10)
                            for i in range(1, 11)])
        # A hand moves on a little within the tab: a drag's source holds a
        # position back while an answer to its last one is due, so a single
        # motion onto the tab may go untold on a loaded machine.
        drag_in_steps(env, [(tab_x, tab_y - 4), (tab_x, tab_y)])
        opened = settled_geometry(env, dock, lambda g: int(g["Width"]) > tab, "the dock opening for the drag")
        log("a drag onto the tab opened the dock: %s" % opened)
        rows = 3
        row = ROW if int(opened["Height"]) >= 2 * MARGIN + rows * ROW else 18
        row_x = int(opened["Absolute upper-left X"]) + int(opened["Width"]) // 2
        row_y = int(opened["Absolute upper-left Y"]) + MARGIN + (rows - 1) * row + row // 2
        drag_in_steps(env, [(tab_x - (tab_x - row_x) * i // 4, tab_y + (row_y - tab_y) * i // 4) for i in range(1, 5)])
        time.sleep(0.3)
        screenshot(env, client, "dock-drag-over-folder")
        xdotool(env, "mouseup", "1")
        source.wait_for("dropped")
        settled_geometry(env, dock, lambda g: int(g["Width"]) == tab, "the dock closing after the drop")
        log("the file was dropped on the folder's row; the dock closed")
    finally:
        source.end()


def edge_drag(env, client, root, dock, tab):
    path = os.path.join(root, "Edge note.txt")
    with open(path, "w") as file:
        file.write("Dragged to the edge\n")
    source = Client(client, env, "--drag", path)
    try:
        source.wait_for("ready")
        start_x, start_y = window_centre(env, source.window)
        xdotool(env, "mousemove", str(start_x), str(start_y))
        xdotool(env, "mousedown", "1")
        drag_in_steps(env, [(start_x + (1279 - start_x) * i // 10, start_y) for i in range(1, 11)])
        settled_geometry(env, dock, lambda g: int(g["Width"]) > tab, "the dock opening at the screen edge")
        log("a drag to the screen edge opened the dock")
        xdotool(env, "mouseup", "1")
        source.wait_for("dropped nowhere")
        settled_geometry(env, dock, lambda g: int(g["Width"]) == tab, "the dock closing after the drag")
        xdotool(env, "mousemove", "600", "600")
    finally:
        source.end()


def check_dropped_file(env):
    """The dropped file is an item of the folder in the library file."""
    folders = [os.path.join(env["HOME"], "Varnoth"), os.path.join(env["XDG_DATA_HOME"], "Varnoth")]
    stores = [path for folder in folders for path in
              glob.glob(os.path.join(folder, "Database.varnothstorage", "Contents", "Database", "Database.sqlite"))]
    if len(stores) != 1:
        raise Failure("expected one library file, found %r" % stores)
    connection = sqlite3.connect("file:%s?mode=ro" % stores[0], uri=True)
    try:
        tables = {row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        if "Z_FOLDERCOLLECTION_ITEMS" in tables:
            join, folder_key, item_key = "Z_FOLDERCOLLECTION_ITEMS", "Z_SRC", "Z_DST"
        elif "Z_ITEM_FOLDERCOLLECTIONS" in tables:
            join, folder_key, item_key = "Z_ITEM_FOLDERCOLLECTIONS", "Z_DST", "Z_SRC"
        else:
            raise Failure("the library has no table of folder members: %r" % sorted(tables))
        items = [row[0] for row in connection.execute("SELECT ZNAME FROM ZITEM WHERE ZNAME = ?", (DROPPED,))]
        members = [row[0] for row in connection.execute(
            "SELECT i.ZNAME FROM %s m JOIN ZITEM i ON i.Z_PK = m.%s JOIN ZCOLLECTION c ON c.Z_PK = m.%s "
            "WHERE c.ZNAME = ?" % (join, item_key, folder_key), (FOLDER,))]
    finally:
        connection.close()
    if items != [DROPPED]:
        raise Failure("ZITEM holds %r for the dropped file" % items)
    if members != [DROPPED]:
        raise Failure("the folder %r holds %r" % (FOLDER, members))


def run(varnoth, client, root):
    xvfb, display = start_xvfb()
    processes = [xvfb]
    env = scratch_environment(root, display)
    preferences = os.path.join(env["XDG_CONFIG_HOME"], "Varnoth")
    os.makedirs(preferences, exist_ok=True)
    with open(os.path.join(preferences, "com.orlenwick.varnoth4.plist"), "wb") as file:
        plistlib.dump({"OGDockEnabled": True, "OGDockAutoOpenMode": 2, "FirstRunComplete": True}, file, fmt=plistlib.FMT_XML)
    # The dock's own account of drags and of opening and closing, in the
    # output shown when a step fails.
    env["QT_LOGGING_RULES"] = "varnoth.shell.debug=true"
    output = open(os.path.join(root, "varnoth.log"), "wb")
    try:
        log("Xvfb on %s" % display)
        varnoth_process = subprocess.Popen([varnoth], env=env, stdout=output, stderr=subprocess.STDOUT,
                                           start_new_session=True)
        processes.append(varnoth_process)
        library, _ = library_window(env, varnoth_process)
        dock = find_dock(env, varnoth_process)
        desktop = run_tool(env, "xprop", "-id", dock, "_NET_WM_DESKTOP")
        if "4294967295" not in desktop:
            raise Failure("the dock is not on every workspace: %s" % desktop.strip())
        closed = wait_until(lambda: (lambda g: g if g["Map State"] == "IsViewable" else None)(geometry(env, dock)),
                            "the dock showing")
        tab = int(closed["Width"])
        x, y, height = int(closed["Absolute upper-left X"]), int(closed["Absolute upper-left Y"]), int(closed["Height"])
        if x + tab != 1280:
            raise Failure("the closed dock is not against the right edge: %s" % closed)
        log("closed dock: %s" % closed)
        # No compositing manager runs: the window takes its tab's shape
        # instead of showing black around it.
        width, height, _, _ = shape_extents(env, dock)
        if width != tab or height >= int(closed["Height"]):
            raise Failure("the closed dock's shape is %dx%d, not its tab's" % (width, height))
        screenshot(env, client, "dock-closed")
        closed = make_folder(env, library, dock, closed)
        log("with the folder's row: %s" % closed)

        # A click on the tab opens it; another closes it.
        xdotool(env, "mousemove", str(x + tab // 2), str(y + height // 2))
        xdotool(env, "click", "1")
        opened = settled_geometry(env, dock, lambda g: int(g["Width"]) > tab, "the dock opening")
        if int(opened["Absolute upper-left X"]) + int(opened["Width"]) != 1280:
            raise Failure("the open dock is not against the right edge: %s" % opened)
        log("open dock: %s" % opened)
        if shape_extents(env, dock)[:2] != (int(opened["Width"]), int(opened["Height"])):
            raise Failure("the open dock's shape %r does not cover it" % (shape_extents(env, dock),))
        screenshot(env, client, "dock-open")
        xdotool(env, "mousemove", str(int(opened["Absolute upper-left X"]) + tab // 2), str(y + height // 2))
        xdotool(env, "click", "1")
        settled_geometry(env, dock, lambda g: int(g["Width"]) == tab, "the dock closing")

        drop_a_file(env, client, root, dock, closed)

        # Mode 2: another program's drag reaching the screen edge, far above
        # the tab (only the polled pointer can tell), opens the dock; letting
        # go there, where nothing takes the drop, closes it again.
        edge_drag(env, client, root, dock, tab)

        # Another program's window full screen and active: the dock goes away.
        other = Client(client, env, "--fullscreen")
        try:
            other.wait_for("ready")
            wait_until(lambda: geometry(env, dock)["Map State"] != "IsViewable", "the dock hiding")
            log("the dock hid behind the full-screen window")
            other.send("leave")
            other.wait_for("left")
            wait_until(lambda: geometry(env, dock)["Map State"] == "IsViewable", "the dock showing again")
            log("the dock came back")
        finally:
            other.end()

        status = quit_with_ctrl_q(env, library, varnoth_process)
        if status != 0:
            raise Failure("the application exited with %d after Ctrl+Q" % status)
        check_dropped_file(env)
        log("the library holds %r in the folder %r" % (DROPPED, FOLDER))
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
    return main_of_two_programs(__doc__, TOOLS, "varnoth-dock-", run)


if __name__ == "__main__":
    sys.exit(main())
