#!/usr/bin/env python3
"""Quitting the real application with windows left open, on a real X server.

    quit_e2e.py /path/to/bin/Varnoth

In scratch HOME and XDG folders the application starts; from the keyboard a
note is made (Ctrl+N, its name, Return) and opened in a window of its own
(Ctrl+O), the preferences are opened (Ctrl+,) and the How-to Videos window
from the Help menu (Alt+H, Return). With all three left open, Ctrl+Q in the
library window quits: the status must be 0 (a crash at exit gives 139, or
the sanitizers' 1), the lock is gone and the note is in the library file.
Then a second session opens the preferences and quits at once with them in
front.

Every wait is bounded, and every process started here is ended at the end.
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""

import glob
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from smoke import (Failure, data_folders, find_window, library_window, log, missing_tool,  # noqa: E402
                   quit_with_ctrl_q, scratch_environment, start_xvfb, stop, type_keys, type_text, wait_for_title_count,
                   xdotool)

NOTE_NAME = "Gullwing quit note"
MOVIE_TITLE = "Varnoth Quick Start"


def visible_windows(env):
    status, out = xdotool(env, "search", "--onlyvisible", "--name", ".")
    return set(out.split()) if status == 0 else set()


def new_window_after(env, before, what, process, timeout=30):
    """The first visible window that was not there before."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure("the application ended with %d while opening the %s" % (process.returncode, what))
        added = visible_windows(env) - before
        if added:
            return sorted(added)[0]
        time.sleep(0.2)
    raise Failure("no %s window appeared within %d s" % (what, timeout))


def open_everything(env, window, count, process):
    type_keys(env, window, "ctrl+n")
    wait_for_title_count(env, window, count + 1)
    type_text(env, window, NOTE_NAME)
    type_keys(env, window, "Return")
    log("Ctrl+N made the note %r" % NOTE_NAME)

    type_keys(env, window, "ctrl+o")
    editor = find_window(env, NOTE_NAME, timeout=30, visible=True)[0]
    log("Ctrl+O opened the note in window %s" % editor)

    before = visible_windows(env)
    type_keys(env, window, "ctrl+comma")
    preferences = new_window_after(env, before, "preferences", process)
    log("Ctrl+, opened the preferences (%s)" % preferences)

    before = visible_windows(env)
    type_keys(env, window, "alt+h")
    type_keys(env, window, "Return")
    movie = find_window(env, MOVIE_TITLE, timeout=30, visible=True)[0]
    log("Help ▸ How-to Videos opened the movie window %s" % movie)

    for name, shown in (("note", editor), ("preferences", preferences), ("movie", movie)):
        if shown not in visible_windows(env):
            raise Failure("the %s window closed before the quit" % name)


def check_library(env):
    folders = [folder for folder in data_folders(env) if os.path.isdir(folder)]
    for folder in folders:
        if os.path.lexists(os.path.join(folder, ".Varnoth.lock")):
            raise Failure("the lock is still there after quitting")
    stores = [path for folder in folders for path in
              glob.glob(os.path.join(folder, "Database.varnothstorage", "Contents", "Database", "Database.sqlite"))]
    if len(stores) != 1:
        raise Failure("expected one library file, found %r" % stores)
    connection = sqlite3.connect("file:%s?mode=ro" % stores[0], uri=True)
    try:
        names = [row[0] for row in connection.execute("SELECT ZNAME FROM ZITEM WHERE ZNAME = ?", (NOTE_NAME,))]
    finally:
        connection.close()
    if names != [NOTE_NAME]:
        raise Failure("the library file holds %r for the note" % names)


def run(varnoth, root):
    xvfb, display = start_xvfb()
    processes = [xvfb]
    env = scratch_environment(root, display)
    # Under the sanitizers a crash, a use after free or undefined behaviour at
    # quit still fails the run; the leak check does not, as in the other runs
    # of the real program: the movie's FFmpeg plugin leaves blocks behind that
    # cannot be named once it is unloaded. Our own leaks at quit are checked by
    # tst_QuitWithWindowsOpen, in-process.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"].replace("detect_leaks=1", "detect_leaks=0")
    output = open(os.path.join(root, "varnoth.log"), "wb")
    try:
        log("Xvfb on %s" % display)
        first = subprocess.Popen([varnoth], env=env, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        processes.append(first)
        window, count = library_window(env, first)
        open_everything(env, window, count, first)
        status = quit_with_ctrl_q(env, window, first)
        if status != 0:
            raise Failure("the application exited with %d after Ctrl+Q with its windows open" % status)
        check_library(env)
        log("Ctrl+Q with the note, the preferences and the movie open: exit 0, the note saved, no lock")

        second = subprocess.Popen([varnoth], env=env, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        processes.append(second)
        window, _ = library_window(env, second)
        before = visible_windows(env)
        type_keys(env, window, "ctrl+comma")
        preferences = new_window_after(env, before, "preferences", second)
        status = quit_with_ctrl_q(env, preferences, second)
        if status != 0:
            raise Failure("the application exited with %d after Ctrl+Q in the preferences window" % status)
        log("Ctrl+Q in the preferences window: exit 0")
    except Failure:
        output.flush()
        with open(os.path.join(root, "varnoth.log"), "rb") as file:
            sys.stdout.write(file.read()[-6000:].decode("utf-8", "replace"))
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
    varnoth = os.path.abspath(sys.argv[1])
    missing = [tool for tool in ("Xvfb", "xdotool") if not shutil.which(tool)]
    if missing:
        return missing_tool("%s missing" % ", ".join(missing))
    root = tempfile.mkdtemp(prefix="varnoth-xvfb-quit-")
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
