#!/usr/bin/env python3
"""The real Varnoth and the real VarnothHelper on a real X server.

    quickinput_e2e.py VARNOTH X_TEST_CLIENT

Varnoth starts its helper beside itself. xclip puts a URL on the
clipboard; the Quick Input hot key (Ctrl+Alt+Shift+V, on by default),
pressed through XTEST, shows the panel (found with xdotool by its title)
filled from it, with the bookmark module. Ctrl+1 shows the note module; a
name and a line of text are typed, and keypad Enter in the text makes the
note: the library window counts one item more, and after Ctrl+Q the library
file holds the note with its text (read with Python's sqlite3). The panel is
shown again and closed with Escape; xclip then puts another URL on the
clipboard, and the next show offers the autofill strip. The helper tells
what it shows under its debug switch. A second session is
ended with SIGKILL: the helper ends within 2 s. At every step the helper
holds no file of the data folder open or mapped (/proc/PID/fd, each link
read, and /proc/PID/maps).
Screenshots of the panel go to $VARNOTH_SCREENSHOT_DIR when it is set.
Exits 77 (skipped) without Xvfb, xdotool or xclip.
"""

import glob
import os
import plistlib
import signal
import sqlite3
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell", "xvfb"))
from smoke import (Failure, data_folders, find_window, library_window, log, main_of_two_programs, quit_with_ctrl_q,  # noqa: E402
                   scratch_environment, start_xvfb, stop, tell_logs, wait_for_no_window, wait_for_title_count,
                   wait_until, xdotool)
from dock_e2e import screenshot  # noqa: E402

TOOLS = ("Xvfb", "xdotool", "xclip")
PANEL_TITLE = "Varnoth Quick Input"
HELPER = "VarnothHelper"
NOTE_NAME = "Larkspur seed order"
NOTE_LINE = "Twelve packets of larkspur, sow in March"
# Copied before the first show, and again (another one) while the panel keeps its values.
FIRST_URL = "https://example.org/quick-input/larkspur"
COPIED_URL = "https://example.org/quick-input/delphinium"
# The helper's lines, switched on for its debug category.
SHOWN = "panel shown"
PAINTED = "panel painted"
STRIP_OFFERED = "the autofill strip is offered"
NO_STRIP = "no autofill strip"
LINKED = "linked to the application"
MODULE_SHOWN = "module shown: "
NOTE_MODULE = "OGQuickInputNoteModule"
BOOKMARK_MODULE = "OGQuickInputBookmarkModule"
# How long the helper may outlive an application killed with SIGKILL.
OWNER_GONE_S = 2.0


class Session:
    """One run of the application, its log, and the helper it started."""

    def __init__(self, varnoth, env, root, name):
        self.log_path = os.path.join(root, name + ".log")
        self.output = open(self.log_path, "wb")
        self.process = subprocess.Popen([varnoth], env=env, stdout=self.output, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.helper = None

    def lines(self):
        with open(self.log_path, errors="replace") as file:
            return file.read().splitlines()

    def count(self, text):
        return sum(1 for line in self.lines() if text in line)

    def wait_for_line(self, text, before, what, timeout=20):
        wait_until(lambda: self.count(text) > before, what, timeout)

    def module_shown(self, before, module, what):
        """Waits for the helper to tell that it shows `module`, among the
        lines after the first `before`."""
        wait_until(lambda: MODULE_SHOWN + module in "\n".join(self.lines()[before:]), what)

    def find_helper(self, timeout=30):
        """The helper's process: VarnothHelper with --owner-pid of this session."""
        def search():
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as file:
                        arguments = file.read().split(b"\0")
                except OSError:
                    continue
                if (arguments and os.path.basename(arguments[0].decode(errors="replace")) == HELPER
                        and b"--owner-pid" in arguments
                        and arguments[arguments.index(b"--owner-pid") + 1:][:1] == [str(self.process.pid).encode()]):
                    return int(entry)
            if self.process.poll() is not None:
                raise Failure("the application ended with %d" % self.process.returncode)
            return None
        self.helper = wait_until(search, "the application starting %s" % HELPER, timeout)
        return self.helper

    def end(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(10)
        if self.helper and helper_running(self.helper):
            os.kill(self.helper, signal.SIGKILL)
        self.output.close()


def helper_running(pid):
    """Whether the process runs: a zombie (its parent gone, nobody has reaped
    it yet) has ended."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            stat = file.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


def check_no_library_files(env, pid, step):
    """Every descriptor of the helper read, and every file it maps: none may
    be of the data folder, nor a library or its lock anywhere."""
    folders = [os.path.realpath(folder) + os.sep for folder in data_folders(env)]
    opened = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            opened.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            continue  # closed meanwhile
    if not opened:
        raise Failure("no descriptor of the helper could be read %s" % step)
    with open("/proc/%d/maps" % pid) as file:
        mapped = {line.split(None, 5)[5].strip() for line in file if len(line.split(None, 5)) == 6}
    held = sorted({path for path in opened + list(mapped) if any(path.startswith(folder) for folder in folders)
                   or ".sqlite" in os.path.basename(path) or os.path.basename(path) == ".Varnoth.lock"})
    if held:
        raise Failure("the helper holds files of the library %s: %r" % (step, held))


def press(env, keys):
    status, _ = xdotool(env, "key", "--delay", "40", keys)
    if status != 0:
        raise Failure("xdotool could not press %s" % keys)


def type_into_focus(env, text):
    status, _ = xdotool(env, "type", "--delay", "40", text, timeout=30)
    if status != 0:
        raise Failure("xdotool could not type %r" % text)


def visible_panel(env, timeout=20):
    return find_window(env, PANEL_TITLE, timeout=timeout, visible=True)[0]


def show_panel(env, session, what):
    """The hot key, then the panel mapped, painted and holding the focus;
    answers the panel's window and the lines the helper told since the key."""
    before = len(session.lines())
    shown, painted = session.count(SHOWN), session.count(PAINTED)
    press(env, "ctrl+alt+shift+v")
    panel = visible_panel(env)
    session.wait_for_line(SHOWN, shown, "the helper telling that the panel is shown %s" % what)
    session.wait_for_line(PAINTED, painted, "the helper telling that the panel painted %s" % what)
    wait_until(lambda: xdotool(env, "getwindowfocus")[1] == panel, "the panel taking the focus %s" % what)
    return panel, session.lines()[before:]


def window_geometry(env, window):
    status, out = xdotool(env, "getwindowgeometry", "--shell", window)
    if status != 0:
        raise Failure("xdotool could not read the geometry of window %s" % window)
    return {key: int(value) for key, value in (line.split("=", 1) for line in out.split() if "=" in line)
            if key in ("X", "Y", "WIDTH", "HEIGHT")}


def click_into_note_text(env, panel):
    """The note's text fills the middle of the panel's right-hand part (the
    module list is the left-hand column)."""
    where = window_geometry(env, panel)
    x = where["X"] + 150 + (where["WIDTH"] - 150) // 2
    y = where["Y"] + where["HEIGHT"] // 2
    xdotool(env, "mousemove", "--sync", str(x), str(y))
    xdotool(env, "click", "1")


def write_preferences(env):
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Varnoth")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "com.orlenwick.varnoth4.plist"), "wb") as file:
        plistlib.dump({"FirstRunComplete": True}, file, fmt=plistlib.FMT_XML)


def copy_to_clipboard(env, text):
    """xclip owns the clipboard from its own background process until the X
    server ends or another program takes the selection."""
    # Its background process keeps the output open: nothing of it is read.
    result = subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    if result.returncode != 0:
        raise Failure("xclip could not take the clipboard (status %d)" % result.returncode)
    status = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True, timeout=20)
    if status.stdout.decode() != text:
        raise Failure("the clipboard holds %r, not %r" % (status.stdout.decode(), text))


def check_note_in_library(env):
    stores = [path for folder in data_folders(env) for path in
              glob.glob(os.path.join(folder, "Database.varnothstorage", "Contents", "Database", "Database.sqlite"))]
    if len(stores) != 1:
        raise Failure("expected one library file, found %r" % stores)
    connection = sqlite3.connect("file:%s?mode=ro" % stores[0], uri=True)
    try:
        kinds = [row[0] for row in connection.execute(
            "SELECT e.Z_NAME FROM ZITEM i JOIN Z_ENTITIES e ON e.Z_ENT = i.Z_ENT WHERE i.ZNAME = ?", (NOTE_NAME,))]
        texts = connection.execute("SELECT COUNT(*) FROM ZBLOBSTRINGREP WHERE ZSTRING LIKE ?",
                                   ("%" + NOTE_LINE + "%",)).fetchone()[0]
    finally:
        connection.close()
    if kinds != ["Note"]:
        raise Failure("the library holds %r for the note %r made in the panel" % (kinds, NOTE_NAME))
    if texts != 1:
        raise Failure("the note's line is in %d text records" % texts)


def make_a_note(varnoth, client, env, root):
    session = Session(varnoth, env, root, "varnoth")
    try:
        library, count = library_window(env, session.process)
        helper = session.find_helper()
        session.wait_for_line(LINKED, 0, "the helper linking to the application")
        log("the helper %d linked to the application %d" % (helper, session.process.pid))
        check_no_library_files(env, helper, "once linked")

        log("a URL copied in another program; the hot key shows the panel with the bookmark")
        copy_to_clipboard(env, FIRST_URL)
        panel, told = show_panel(env, session, "on the hot key")
        if any(STRIP_OFFERED in line for line in told):
            raise Failure("the first show offered the autofill strip: %r" % told)
        if not any(MODULE_SHOWN + BOOKMARK_MODULE in line for line in told):
            raise Failure("the panel filled from a copied URL did not show the bookmark: %r" % told)
        screenshot(env, client, "quickinput-bookmark")
        check_no_library_files(env, helper, "with the panel shown")

        log("Ctrl+1 shows the note; a name and a line are typed")
        before = len(session.lines())
        press(env, "ctrl+1")
        session.module_shown(before, NOTE_MODULE, "Ctrl+1 showing the note module")
        # The name field keeps the focus, filled from the URL.
        press(env, "ctrl+a")
        type_into_focus(env, NOTE_NAME)
        click_into_note_text(env, panel)
        type_into_focus(env, NOTE_LINE)
        screenshot(env, client, "quickinput-note")
        press(env, "KP_Enter")
        wait_for_no_window(env, PANEL_TITLE)
        wait_for_title_count(env, library, count + 1)
        log("keypad Enter made the note: the library counts %d items" % (count + 1))
        check_no_library_files(env, helper, "after the create")

        log("a second URL copied while the panel keeps its values: the next show offers the autofill strip")
        _, told = show_panel(env, session, "a second time")
        if not any(NO_STRIP in line for line in told):
            raise Failure("a show with the clipboard unchanged offered the autofill strip: %r" % told)
        press(env, "Escape")
        wait_for_no_window(env, PANEL_TITLE)
        copy_to_clipboard(env, COPIED_URL)
        _, told = show_panel(env, session, "after the copy")
        if not any(STRIP_OFFERED in line for line in told):
            raise Failure("the show after a new copy did not offer the autofill strip: %r" % told)
        screenshot(env, client, "quickinput-autofill-strip")
        check_no_library_files(env, helper, "with the autofill strip")
        press(env, "Escape")
        wait_for_no_window(env, PANEL_TITLE)

        status = quit_with_ctrl_q(env, library, session.process)
        if status != 0:
            raise Failure("the application exited with %d after Ctrl+Q" % status)
        wait_until(lambda: not helper_running(helper), "the helper ending when the application quits", 10)
        check_note_in_library(env)
        log("after Ctrl+Q the helper ended and the library file holds the note")
    finally:
        session.end()
    return session


def kill_the_application(varnoth, env, root):
    session = Session(varnoth, env, root, "varnoth-killed")
    try:
        library_window(env, session.process)
        helper = session.find_helper()
        session.wait_for_line(LINKED, 0, "the helper of the second session linking to the application")
        check_no_library_files(env, helper, "in the second session")
        # Only the application: the helper shares its process group.
        os.kill(session.process.pid, signal.SIGKILL)
        killed = time.monotonic()
        session.process.wait(10)
        deadline = killed + OWNER_GONE_S
        while helper_running(helper):
            if time.monotonic() > deadline:
                raise Failure("the helper %d still runs %.1f s after its application was killed"
                              % (helper, OWNER_GONE_S))
            time.sleep(0.05)
        log("SIGKILL of the application: the helper ended after %.2f s" % (time.monotonic() - killed))
    finally:
        session.end()


def run(varnoth, client, root):
    xvfb, display = start_xvfb()
    try:
        log("Xvfb on %s" % display)
        env = scratch_environment(root, display)
        env["XDG_SESSION_TYPE"] = "x11"
        env["QT_LOGGING_RULES"] = "varnoth.helper.debug=true"
        write_preferences(env)
        make_a_note(varnoth, client, env, root)
        kill_the_application(varnoth, env, root)
    except Failure:
        tell_logs(root, ("varnoth", "varnoth-killed"))
        raise
    finally:
        stop(xvfb)


def main():
    return main_of_two_programs(__doc__, TOOLS, "varnoth-quickinput-", run)


if __name__ == "__main__":
    sys.exit(main())
