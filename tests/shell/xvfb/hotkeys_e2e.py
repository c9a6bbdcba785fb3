#!/usr/bin/env python3
"""The global hot keys of the real application on a real X server.

    hotkeys_e2e.py VARNOTH X_TEST_CLIENT

With the four hot keys stored as on (Ctrl+Alt+Shift with V, D, F and A),
keys typed through XTEST while another program's window has the focus:
Ctrl+Alt+Shift+D opens and closes the Drop Dock (xwininfo), also with Num
Lock on; Ctrl+Alt+Shift+F brings the library window forward with the focus
in its search field, so that typed text narrows the title's count;
Ctrl+Alt+Shift+A takes the focus from the test client's window
(xdotool getwindowfocus). A second start with --drop-dock toggles the dock
and exits 0. Then two more starts: one with --drop-dock and "OGHotkeysEnabled" 0 opens
the dock once start-up has finished, and then nothing fires (the Window
menu, shown in a screenshot, still names the combinations); and one
with the test client holding Ctrl+Alt+Shift+D first, Varnoth's grab is
refused and logged as held by another program, and the press reaches the
client; Preferences, opened with Ctrl+, on the Hot Keys pane it was left
on, shows the conflict badge (told in the debug log, and shown in a
screenshot). Exits 77 (skipped) without Xvfb, xdotool or xwininfo.
"""

import os
import plistlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke import (Failure, find_window, library_window, log, main_of_two_programs, quit_with_ctrl_q,  # noqa: E402
                   scratch_environment, start_xvfb, stop, tell_logs, type_keys, type_text, wait_for_title,
                   wait_for_title_count, wait_until, xdotool)
from dock_e2e import Client, find_dock, geometry, screenshot, settled_geometry  # noqa: E402

TOOLS = ("Xvfb", "xdotool", "xwininfo")
# Ctrl (0x100000) + Alt (0x80000) + Shift (0x20000), and the evdev codes of V, D, F and A.
MODIFIERS = 0x1A0000
HOTKEYS = {"OGShowQuickInputWindow": 47, "OGShowDropDock": 32, "OGFindInLibrary": 33, "OGBringApplicationToFront": 30}
# The X server's key code of D (evdev + 8) and Shift|Control|Mod1.
X_KEYCODE_D = 32 + 8
X_MODIFIERS = 1 | 4 | 8


def write_preferences(env):
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Varnoth")
    os.makedirs(folder, exist_ok=True)
    values = {"FirstRunComplete": True, "OGDockEnabled": True}
    for name, key in HOTKEYS.items():
        values["OGHotkey " + name] = {"keyCode": key, "modifierFlags": MODIFIERS, "enabled": True}
    with open(os.path.join(folder, "com.orlenwick.varnoth4.plist"), "wb") as file:
        plistlib.dump(values, file, fmt=plistlib.FMT_XML)


def start(varnoth, env, root, name, *arguments):
    output = open(os.path.join(root, name + ".log"), "wb")
    process = subprocess.Popen([varnoth, *arguments], env=env, stdout=output, stderr=subprocess.STDOUT,
                               start_new_session=True)
    return process, os.path.join(root, name + ".log")


def press(env, keys):
    status, _ = xdotool(env, "key", "--delay", "40", keys)
    if status != 0:
        raise Failure("xdotool could not press %s" % keys)


def focused(env):
    status, out = xdotool(env, "getwindowfocus", "-f")
    return out if status == 0 else None


def is_open(closed):
    return lambda current: current["Map State"] == "IsViewable" and int(current["Width"]) > int(closed["Width"])


def is_closed(closed):
    return lambda current: int(current["Width"]) == int(closed["Width"])


def toggle_dock(env, dock, closed, wanted_open, what):
    press(env, "ctrl+alt+shift+d")
    return settled_geometry(env, dock, is_open(closed) if wanted_open else is_closed(closed), what)


def other_window(client, env):
    """The test client's window in front with the focus."""
    client.send("focus")
    wait_until(lambda: focused(env) == client.window, "the focus on the test client's window")


def hot_keys_fire(varnoth, client_path, env, root):
    process, _ = start(varnoth, env, root, "varnoth")
    client = None
    try:
        library, count = library_window(env, process)
        # Two notes, so that a search can narrow the list.
        for name in ("Alpha minutes", "Beta minutes"):
            type_keys(env, library, "ctrl+n")
            # The new note is counted once it is in the list with its name
            # open for editing.
            count += 1
            wait_for_title_count(env, library, count)
            type_text(env, library, name)
            type_keys(env, library, "Return")
        dock = find_dock(env, process)
        closed = settled_geometry(env, dock, lambda g: g["Map State"] == "IsViewable", "the dock's closed tab")

        client = Client(client_path, env, "--window", "Elsewhere")
        client.wait_for("ready")
        other_window(client, env)

        log("the Drop Dock's hot key")
        toggle_dock(env, dock, closed, True, "the dock opening on Ctrl+Alt+Shift+D")
        screenshot(env, client_path, "hotkeys-dock-open")
        toggle_dock(env, dock, closed, False, "the dock closing on Ctrl+Alt+Shift+D")
        press(env, "Num_Lock")
        try:
            toggle_dock(env, dock, closed, True, "the dock opening on Ctrl+Alt+Shift+D with Num Lock on")
            toggle_dock(env, dock, closed, False, "the dock closing with Num Lock on")
            other_window(client, env)
            press(env, "ctrl+alt+shift+a")
            wait_until(lambda: focused(env) == library, "the library window taking the focus with Num Lock on")
        finally:
            press(env, "Num_Lock")

        log("activate")
        # Activate: the focus leaves the other program's window.
        other_window(client, env)
        press(env, "ctrl+alt+shift+a")
        wait_until(lambda: focused(env) == library, "the library window taking the focus on Ctrl+Alt+Shift+A")

        log("find in library")
        # Find in library: the search field has the focus; typing narrows the list.
        other_window(client, env)
        press(env, "ctrl+alt+shift+f")
        wait_until(lambda: focused(env) == library, "the library window taking the focus on Ctrl+Alt+Shift+F")
        status, _ = xdotool(env, "type", "--delay", "60", "Alpha")
        if status != 0:
            raise Failure("xdotool could not type the search")
        wait_for_title(env, library, "Varnoth — Library (1 matching item)")
        screenshot(env, client_path, "hotkeys-find-in-library")
        press(env, "Escape")

        log("a second start with --drop-dock")
        # A second start hands --drop-dock to the running copy.
        second = subprocess.run([varnoth, "--drop-dock"], env=env, capture_output=True, timeout=60)
        if second.returncode != 0:
            raise Failure("Varnoth --drop-dock exited %d: %s" % (second.returncode, second.stderr.decode().strip()))
        settled_geometry(env, dock, is_open(closed), "the dock opening on Varnoth --drop-dock")

        quit_with_ctrl_q(env, library, process)
    finally:
        if client:
            client.end()
        stop(process)


def switched_off(varnoth, client_path, env, root):
    """Hot keys off for the launch, which starts with --drop-dock: the dock
    opens once start-up has finished, and its hot key then closes nothing."""
    log("hot keys off, a start with --drop-dock")
    off = dict(env, OGHotkeysEnabled="0")
    process, _ = start(varnoth, off, root, "varnoth-off", "--drop-dock")
    client = None
    try:
        library, _ = library_window(off, process)
        dock = find_dock(off, process)
        opened = settled_geometry(off, dock, lambda g: g["Map State"] == "IsViewable" and int(g["Width"]) > 100,
                                  "the dock opening after a start with --drop-dock")
        client = Client(client_path, off, "--window", "Elsewhere")
        client.wait_for("ready")
        other_window(client, off)
        press(off, "ctrl+alt+shift+d")
        press(off, "ctrl+alt+shift+a")
        # The Window menu names the combinations all the same.
        type_keys(off, library, "alt+w")
        time.sleep(1)
        screenshot(off, client_path, "hotkeys-off-window-menu")
        press(off, "Escape")
        if geometry(off, dock)["Width"] != opened["Width"]:
            raise Failure("the dock closed on its hot key though hot keys are off")
        quit_with_ctrl_q(off, library, process)
    finally:
        if client:
            client.end()
        stop(process)


def leave_preferences_on(env, identifier):
    """Preferences open on the pane the user left them on."""
    path = os.path.join(env["XDG_CONFIG_HOME"], "Varnoth", "com.orlenwick.varnoth4.plist")
    with open(path, "rb") as file:
        values = plistlib.load(file)
    values["OGPreferencesSelectedModuleIdentifier"] = identifier
    with open(path, "wb") as file:
        plistlib.dump(values, file, fmt=plistlib.FMT_XML)


def logged(path, line):
    with open(path, errors="replace") as file:
        return line in file.read()


def held_by_another_program(varnoth, client_path, env, root):
    log("a combination another program holds")
    # The dock's and the pane's debug lines tell what they show.
    env = dict(env, QT_LOGGING_RULES="varnoth.shell.debug=true")
    leave_preferences_on(env, "Hotkeys")
    holder = Client(client_path, env, "--grab", str(X_KEYCODE_D), str(X_MODIFIERS))
    # A grab has no window to wait for.
    holder.window = "none"
    process = None
    try:
        holder.wait_for("ready")
        process, log_path = start(varnoth, env, root, "varnoth-held")
        library, _ = library_window(env, process)
        dock = find_dock(env, process)
        closed = settled_geometry(env, dock, lambda g: g["Map State"] == "IsViewable", "the dock's closed tab")

        wait_until(lambda: logged(log_path, "another program holds it"),
                   "Varnoth telling that another program holds Ctrl+Alt+Shift+D")
        press(env, "ctrl+alt+shift+d")
        holder.wait_for("pressed")
        if geometry(env, dock)["Width"] != closed["Width"] or logged(log_path, "The Drop Dock opened"):
            raise Failure("the dock opened on a combination another program holds")

        log("the conflict badge in Preferences")
        type_keys(env, library, "ctrl+comma")
        pane = find_window(env, "Hot Keys")[0]
        wait_until(lambda: logged(log_path, "The hot keys' conflict warning is shown"),
                   "the Hot Keys pane showing its conflict warning")
        time.sleep(1)
        screenshot(env, client_path, "hotkeys-conflict-badge")
        type_keys(env, pane, "Escape")
        quit_with_ctrl_q(env, library, process)
    finally:
        holder.end()
        stop(process)


def run(varnoth, client, root):
    xvfb, display = start_xvfb()
    try:
        log("Xvfb on %s" % display)
        env = scratch_environment(root, display)
        env["XDG_SESSION_TYPE"] = "x11"
        write_preferences(env)
        hot_keys_fire(varnoth, client, env, root)
        switched_off(varnoth, client, env, root)
        held_by_another_program(varnoth, client, env, root)
    except Failure:
        tell_logs(root, ("varnoth", "varnoth-off", "varnoth-held"))
        raise
    finally:
        stop(xvfb)


def main():
    return main_of_two_programs(__doc__, TOOLS, "varnoth-hotkeys-", run)


if __name__ == "__main__":
    sys.exit(main())
