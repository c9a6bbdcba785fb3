#!/usr/bin/env python3
"""Records the quick-start movie from the real program on a screen of its own.

    resources/quickstart/record-quick-start.py [/path/to/bin/Varnoth] [OUTPUT.webm]

Starts Xvfb (1024 x 640), Varnoth in scratch HOME and XDG folders (a new
library), and ffmpeg grabbing the screen (x11grab); then, as a user's first
minutes go: makes a note and names it, gives it a tag
(Items > Change Tags…), finds it with the search field, and imports a text
file by handing it to the running program, as the desktop does. The result
is VP8 WebM, by default resources/quickstart/varnoth-quick-start.webm, kept
under 5 MB. Run it by hand when the windows change, and commit the movie;
CI never runs it.

It installs nothing: Xvfb, xdotool and ffmpeg must be there ("apt-get install
ffmpeg" brings ffmpeg; scripts/setup the rest). The pauses are for the
viewer, not for the program: each step also waits for the window title that
shows it happened. Shares the X helpers of the end-to-end test
(tests/shell/xvfb/smoke.py).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell", "xvfb"))
from smoke import (Failure, library_window, log, quit_with_ctrl_q, scratch_environment, stop,  # noqa: E402
                   type_keys, type_text, wait_for_title, wait_for_title_count, xdotool)

WIDTH, HEIGHT = 1024, 640
SIZE_LIMIT = 5 * 1024 * 1024
NOTE_NAME = "Weekend shopping list"
TAG = "errands"
SEARCH = "shopping"
IMPORTED = "Trip ideas.txt"


def start_xvfb():
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise Failure("Xvfb ended before naming a display")
        number += chunk
    os.close(read_end)
    return process, ":" + number.decode().strip()


def pause(seconds):
    # For the viewer: a step stays on the screen long enough to be read.
    time.sleep(seconds)


def record(varnoth, output):
    missing = [tool for tool in ("Xvfb", "xdotool", "ffmpeg") if not shutil.which(tool)]
    if missing:
        hint = " (apt-get install ffmpeg)" if "ffmpeg" in missing else ""
        print("record-quick-start: missing %s%s" % (", ".join(missing), hint), file=sys.stderr)
        return 1
    root = tempfile.mkdtemp(prefix="varnoth-quickstart-")
    server = program = grabber = None
    try:
        server, display = start_xvfb()
        env = scratch_environment(root, display)
        imported = os.path.join(env["HOME"], IMPORTED)
        with open(imported, "w", encoding="utf-8") as file:
            file.write("Lakes in the north\nThe old harbour town\n")
        program = subprocess.Popen([varnoth], env=env, cwd=env["HOME"], start_new_session=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window, count = library_window(env, program)
        xdotool(env, "windowmove", window, "0", "0")
        xdotool(env, "windowsize", window, str(WIDTH), str(HEIGHT))
        pause(2)

        grabber = subprocess.Popen(
            ["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "8",
             "-video_size", "%dx%d" % (WIDTH, HEIGHT), "-i", display, "-c:v", "libvpx", "-b:v", "500k",
             "-deadline", "good", "-auto-alt-ref", "0", "-an", output],
            stdin=subprocess.PIPE, env=env)
        pause(2)

        log("a note")
        type_keys(env, window, "ctrl+n")
        wait_for_title_count(env, window, count + 1)
        pause(1)
        type_text(env, window, NOTE_NAME)
        pause(1)
        type_keys(env, window, "Return")
        pause(2)

        log("a tag")
        type_keys(env, window, "alt+i")
        pause(1)
        # Change Tags… by its underlined letter.
        xdotool(env, "key", "--clearmodifiers", "c")
        pause(1)
        # The sheet's field, clicked: nothing gives a new window the focus
        # on a screen without a window manager.
        # (The sheet hangs below the window's top edge, its field across the middle.)
        xdotool(env, "mousemove", str(WIDTH // 2 - 12), "51", "click", "1")
        xdotool(env, "type", "--delay", "60", TAG)
        pause(1)
        # Its OK button, below the field on the right.
        xdotool(env, "mousemove", str(WIDTH // 2 + 54), "82", "click", "1")
        xdotool(env, "mousemove", "0", str(HEIGHT - 1))
        pause(2)

        log("a search")
        type_keys(env, window, "ctrl+alt+f")
        pause(1)
        type_text(env, window, SEARCH)
        wait_for_title(env, window, "Varnoth — Library (1 matching item)")
        pause(3)
        type_keys(env, window, "Escape")
        pause(1)

        log("an import")
        handed = subprocess.run([varnoth, imported], env=env, cwd=env["HOME"], timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if handed.returncode != 0:
            raise Failure("the second start with %s answered %d" % (IMPORTED, handed.returncode))
        wait_for_title_count(env, window, count + 2)
        pause(4)

        grabber.communicate(b"q", timeout=60)
        grabber = None
        quit_with_ctrl_q(env, window, program)
        program = None
    except Failure as failure:
        print("record-quick-start: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if grabber:
            grabber.communicate(b"q", timeout=60)
        stop(program)
        stop(server)
        shutil.rmtree(root, ignore_errors=True)
    size = os.path.getsize(output)
    print("record-quick-start: %s, %d bytes" % (output, size))
    if size > SIZE_LIMIT:
        print("record-quick-start: larger than 5 MB; lower the bit rate", file=sys.stderr)
        return 1
    return 0


def main():
    varnoth = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-run", "bin", "Varnoth")
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "resources", "quickstart",
                                                                "varnoth-quick-start.webm")
    return record(os.path.abspath(varnoth), os.path.abspath(output))


if __name__ == "__main__":
    sys.exit(main())
