#!/usr/bin/env python3
"""Installing for this user, as a user does it, on a real X server (Xvfb).

    install_e2e.py CMAKE BUILD_FOLDER

This build is installed (`cmake --install`) into a scratch folder whose
name a shell would trip on, and started from there with the start offers on
and a scratch HOME that has a quote in its name. The offer comes up; Return
takes its first button ("Install for This User"); the started copy ends
with 0, and a new process whose /proc/PID/exe is ~/.local/opt/varnoth/bin/Varnoth
shows the library window, with the welcome of a new library: Return (Watch
Now) opens the quick-start movie's window. The desktop entry in
$XDG_DATA_HOME passes desktop-file-validate and names the installed program.
Ctrl+Q quits the installed copy.

Exits 77 (skipped) without Xvfb, xdotool or desktop-file-validate.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke import (Failure, library_window, log, missing_tool, quit_with_ctrl_q, scratch_environment,  # noqa: E402
                   start_xvfb, stop, wait_until, xdotool)


def installed_processes(program):
    """The processes running `program`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class Running:
    """A process this script did not start, as smoke.py's helpers ask of one."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if os.path.exists("/proc/%d" % self.pid):
            return None
        self.returncode = 0
        return 0

    def wait(self, timeout):
        try:
            wait_until(lambda: self.poll() is not None, "the end of process %d" % self.pid, timeout)
        except Failure:
            raise subprocess.TimeoutExpired("process %d" % self.pid, timeout)
        return 0


def run(cmake, build, root):
    unpacked = os.path.join(root, "Down'loads", "var noth $x")
    installed = subprocess.run([cmake, "--install", build, "--prefix", unpacked], capture_output=True, text=True)
    if installed.returncode != 0:
        raise Failure("cmake --install: %s" % installed.stdout[-2000:] + installed.stderr[-2000:])
    server, display = start_xvfb()
    env = scratch_environment(os.path.join(root, "it's home"), display)
    env["VARNOTH_START_OFFERS"] = "1"
    started = installed_copy = None
    target = os.path.join(env["HOME"], ".local", "opt", "varnoth")
    program = os.path.join(target, "bin", "Varnoth")
    try:
        started = subprocess.Popen([os.path.join(unpacked, "bin", "Varnoth")], env=env, cwd=env["HOME"],
                                   start_new_session=True)
        offer = wait_until(lambda: xdotool(env, "search", "--onlyvisible", "--pid", str(started.pid))[1].split(),
                           "a window of the started copy", timeout=60)
        log("the offer is up (window %s); Return installs" % offer[0])
        xdotool(env, "windowfocus", "--sync", offer[0])
        xdotool(env, "key", "Return")
        status = started.wait(300)
        started = None
        if status != 0:
            raise Failure("the started copy ended with %d after installing" % status)
        pids = wait_until(lambda: installed_processes(program), "a process running %s" % program, timeout=60)
        installed_copy = pids[0]
        log("the installed copy runs: /proc/%d/exe is %s" % (installed_copy, program))
        running = Running(installed_copy)
        window, _ = library_window(env, running)
        entry = os.path.join(env["XDG_DATA_HOME"], "applications", "com.orlenwick.varnoth4.desktop")
        validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        if validated.returncode != 0 or validated.stdout:
            raise Failure("desktop-file-validate %s: %s" % (entry, validated.stdout + validated.stderr))
        with open(entry, encoding="utf-8") as file:
            # Bare where xdg-open could run it as it stands, else quoted
            # (this home's name holds a quote and a space).
            named = program if re.fullmatch(r"[A-Za-z0-9/._+,:@-]+", program) else '"%s"' % program
            if ('Exec=%s %%U' % named) not in file.read():
                raise Failure("the entry's Exec does not name %s" % program)
        # The new library's welcome: Return watches the movie, in its window.
        sheet = wait_until(lambda: [found for found in xdotool(env, "search", "--onlyvisible", "--pid",
                                                               str(installed_copy))[1].split() if found != window],
                           "the welcome on the new library", timeout=60)
        xdotool(env, "windowfocus", "--sync", sheet[0])
        xdotool(env, "key", "Return")
        wait_until(lambda: xdotool(env, "search", "--onlyvisible", "--name", "Varnoth Quick Start")[1],
                   "the quick-start movie window after Watch Now", timeout=60)
        log("Watch Now opened the quick-start movie")
        quit_with_ctrl_q(env, window, running)
        installed_copy = None
        return 0
    finally:
        stop(started)
        if installed_copy:
            try:
                os.kill(installed_copy, 9)
            except OSError:
                pass
        stop(server)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    missing = [tool for tool in ("Xvfb", "xdotool", "desktop-file-validate") if not shutil.which(tool)]
    if missing:
        return missing_tool("%s missing" % ", ".join(missing))
    root = tempfile.mkdtemp(prefix="varnoth-install-")
    try:
        return run(sys.argv[1], sys.argv[2], root)
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
