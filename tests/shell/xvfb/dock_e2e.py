#!/usr/bin/env python3
"""The Drop Dock of the real application on a real X server.

    dock_e2e.py VARNOTH

With "OGDockEnabled" stored before the start, the dock's window appears at
the right edge on every workspace (_NET_WM_DESKTOP read back with xprop);
a click on its tab opens it and another closes it (xdotool
getwindowgeometry); with "OGDockAutoOpenMode" 2, a press dragged to the
screen edge opens it and letting go closes it. When another program's window (xmessage) is marked full
screen and active, as a window manager marks it, the dock's window unmaps,
and maps again when that window leaves full screen. Exits 77 (skipped)
without Xvfb, xdotool, xprop, xwininfo or xmessage.
"""

import os
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke import SKIP, Failure, library_window, log, quit_with_ctrl_q, scratch_environment, start_xvfb, stop, xdotool  # noqa: E402

TITLE = "Varnoth Drop Dock"
TOOLS = ("Xvfb", "xdotool", "xprop", "xwininfo", "xmessage")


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


def wait_until(check, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("%s did not happen within %d s" % (what, timeout))


def run(varnoth, root):
    xvfb, display = start_xvfb()
    processes = [xvfb]
    env = scratch_environment(root, display)
    preferences = os.path.join(env["XDG_CONFIG_HOME"], "Varnoth")
    os.makedirs(preferences, exist_ok=True)
    with open(os.path.join(preferences, "com.orlenwick.varnoth4.plist"), "wb") as file:
        plistlib.dump({"OGDockEnabled": True, "OGDockAutoOpenMode": 2, "FirstRunComplete": True}, file, fmt=plistlib.FMT_XML)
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

        # A click on the tab opens it; another closes it.
        xdotool(env, "mousemove", str(x + tab // 2), str(y + height // 2))
        xdotool(env, "click", "1")
        opened = settled_geometry(env, dock, lambda g: int(g["Width"]) > tab, "the dock opening")
        if int(opened["Absolute upper-left X"]) + int(opened["Width"]) != 1280:
            raise Failure("the open dock is not against the right edge: %s" % opened)
        log("open dock: %s" % opened)
        xdotool(env, "mousemove", str(int(opened["Absolute upper-left X"]) + tab // 2), str(y + height // 2))
        xdotool(env, "click", "1")
        settled_geometry(env, dock, lambda g: int(g["Width"]) == tab, "the dock closing")

        # Mode 2: a press dragged to the screen edge opens the dock; letting
        # go closes it again.
        xdotool(env, "mousemove", "600", str(y + height // 2))
        xdotool(env, "mousedown", "1")
        xdotool(env, "mousemove", "1279", str(y + height // 2))
        settled_geometry(env, dock, lambda g: int(g["Width"]) > tab, "the dock opening at the screen edge")
        log("a drag to the screen edge opened the dock")
        xdotool(env, "mouseup", "1")
        settled_geometry(env, dock, lambda g: int(g["Width"]) == tab, "the dock closing after the drag")
        xdotool(env, "mousemove", "600", str(y + height // 2))

        # Another program's window full screen and active: the dock goes away.
        other = subprocess.Popen(["xmessage", "-name", "fullscreen-other", "another program"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        processes.append(other)
        status, out = xdotool(env, "search", "--sync", "--classname", "fullscreen-other", timeout=30)
        if status != 0 or not out.split():
            raise Failure("xmessage showed no window")
        window = out.split()[0]
        run_tool(env, "xprop", "-id", window, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                 "_NET_WM_STATE_FULLSCREEN")
        run_tool(env, "xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW",
                 hex(int(window)))
        wait_until(lambda: geometry(env, dock)["Map State"] != "IsViewable", "the dock hiding")
        log("the dock hid behind the full-screen window")
        run_tool(env, "xprop", "-id", window, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                 "_NET_WM_STATE_ABOVE")
        wait_until(lambda: geometry(env, dock)["Map State"] == "IsViewable", "the dock showing again")
        log("the dock came back")

        status = quit_with_ctrl_q(env, library, varnoth_process)
        if status != 0:
            raise Failure("the application exited with %d after Ctrl+Q" % status)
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
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        log("skipped: %s missing" % ", ".join(missing))
        return SKIP
    varnoth = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="varnoth-dock-")
    try:
        run(varnoth, root)
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
