#!/usr/bin/env python3
"""The installer's wait alert on a real X server.

    xvfb_alert.py BUNDLESWAP INSTANCE_PROBE

The running copy is the instance tests' pretend application, answering the
forwarded quit with 1 (its user kept it running) and staying. With the waits
shortened (BUNDLESWAP_TEST_WAITS_MS), the installer's message box "Please
quit ... before continuing with this update." appears (xdotool search
--sync); Return dismisses it; it comes back; when the copy ends, the alert
closes by itself and the update goes on: the new copy is in place and the
installer exits 0. Screenshots of the alert go to $VARNOTH_SCREENSHOT_DIR.
Exits 77 (skipped) without Xvfb or xdotool.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "xvfb"))
from smoke import (Failure, find_window, log, missing_tool, scratch_environment, start_xvfb, stop,  # noqa: E402
                   wait_for_no_window, xdotool)

APPLICATION = "Varnoth Fixture"


def make_copy(folder, tag):
    os.makedirs(os.path.join(folder, "bin"))
    program = os.path.join(folder, "bin", "Varnoth")
    with open(program, "w") as script:
        script.write('#!/bin/sh\n[ "$1" = "--version" ] && echo "Varnoth %s"\nexit 0\n' % tag)
    os.chmod(program, 0o755)
    os.makedirs(os.path.join(folder, "share", "applications"))
    with open(os.path.join(folder, "share", "applications", "com.orlenwick.varnoth4.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=%s\nExec=Varnoth\n" % APPLICATION)
    with open(os.path.join(folder, "TAG"), "w") as marker:
        marker.write(tag)


def screenshot(env, name):
    folder = os.environ.get("VARNOTH_SCREENSHOT_DIR")
    if not folder or not shutil.which("ffmpeg"):
        return
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1280x1024",
                    "-i", env["DISPLAY"], "-frames:v", "1", os.path.join(folder, name)],
                   env=env, capture_output=True, timeout=30)


def visible_alert(env, timeout=60):
    """The alert's window once it is mapped: a window found before that takes no keys."""
    return find_window(env, APPLICATION, timeout=timeout, visible=True)[0]


def press_return(env, window):
    # No window manager gives the focus: the test does.
    xdotool(env, "windowactivate", "--sync", window)
    xdotool(env, "windowfocus", "--sync", window)
    xdotool(env, "key", "--window", window, "Return")


def run(bundleswap, probe, root):
    # Without auto-repeat: on a loaded machine a key held a little too long
    # would repeat into the next alert and dismiss it too.
    xvfb, display = start_xvfb(options=("-r",))
    target = installer = None
    try:
        env = scratch_environment(root, display)
        make_copy(os.path.join(root, "opt", "varnoth"), "old")
        make_copy(os.path.join(root, "downloads", "Varnoth-new"), "new")

        target = subprocess.Popen([probe, os.path.join(root, "library")], env=dict(env, PROBE_ANSWER_CODE="1"),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = target.stdout.readline()
        if not ready.startswith("READY "):
            raise Failure("the pretend copy did not serve: %r" % ready)

        installer = subprocess.Popen(
            [bundleswap, "-pid", str(target.pid), "-quitEventClass", "aevt", "-quitEventID", "quit",
             "-srcPath", os.path.join(root, "downloads", "Varnoth-new"), "-dstPath", os.path.join(root, "opt", "varnoth"),
             "-installerPath", os.path.join(root, "downloads", "files"), "-relaunch", "NO"],
            env=dict(env, BUNDLESWAP_TEST_WAITS_MS="1000,1000", QT_LOGGING_RULES="varnoth.bundleswap.info=true"), stderr=subprocess.PIPE, text=True)

        request = target.stdout.readline()
        if '"--quit"' not in request:
            raise Failure("the running copy was not asked to quit: %r" % request)
        window = visible_alert(env)
        log("the alert is up")
        screenshot(env, "bundleswap-wait-alert.png")
        press_return(env, window)
        wait_for_no_window(env, APPLICATION)
        log("Return dismissed it")
        if installer.poll() is not None:
            raise Failure("the installer ended while the copy still ran (status %d)" % installer.returncode)
        try:
            visible_alert(env)
        except Failure:
            stop(installer)
            raise Failure("the alert did not come back (installer status %s):\n%s"
                          % (installer.poll(), installer.stderr.read()[-4000:]))
        log("it came back")

        target.stdin.close()  # the pretend copy quits
        target.wait(20)
        wait_for_no_window(env, APPLICATION)
        log("it closed by itself once the copy had ended")
        _, errors = installer.communicate(timeout=60)
        if installer.returncode != 0:
            raise Failure("the installer exited %d:\n%s" % (installer.returncode, errors))
        with open(os.path.join(root, "opt", "varnoth", "TAG")) as marker:
            if marker.read() != "new":
                raise Failure("the new copy is not in place")
        log("the update went on: the new copy is in place")
    finally:
        stop(installer)
        stop(target)
        stop(xvfb)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: xvfb_alert.py BUNDLESWAP INSTANCE_PROBE\n")
        return 2
    if not all(shutil.which(tool) for tool in ("Xvfb", "xdotool")):
        return missing_tool("Xvfb or xdotool is missing")
    root = tempfile.mkdtemp(prefix="bundleswap-alert-")
    try:
        run(sys.argv[1], sys.argv[2], root)
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
