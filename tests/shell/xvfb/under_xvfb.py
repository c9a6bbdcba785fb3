#!/usr/bin/env python3
"""A test program on a real X server of its own (Xvfb), with Qt's xcb platform.

    under_xvfb.py PROGRAM [ARGUMENT...]

Starts Xvfb on a display it picks itself, runs PROGRAM with DISPLAY naming
it and QT_QPA_PLATFORM=xcb in scratch HOME and XDG folders of its own (named
as the test's scratch folder, so that the program's test isolation keeps
this environment instead of going offscreen), and answers PROGRAM's status;
the server is ended and the folders removed whatever happens. Exits 77 (skipped) when Xvfb or xclip is missing:
the tests run here read the clipboard as another program would, with xclip.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke import Failure, log, missing_tool, scratch_environment, start_xvfb, stop  # noqa: E402

# Longer than any test function takes; ctest's own timeout is the one that counts.
TIMEOUT = 600


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    missing = [tool for tool in ("Xvfb", "xclip") if not shutil.which(tool)]
    if missing:
        return missing_tool("%s missing" % ", ".join(missing))
    try:
        server, display = start_xvfb()
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    root = tempfile.mkdtemp(prefix="varnoth-xvfb-")
    env = scratch_environment(root, display)
    env.update({"VARNOTH_TEST_SCRATCH": root, "QTWEBENGINE_DISABLE_SANDBOX": "1"})
    program = None
    try:
        program = subprocess.Popen(sys.argv[1:], env=env, start_new_session=True)
        return program.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        log("FAIL: %s still running after %d s" % (sys.argv[1], TIMEOUT))
        return 1
    finally:
        stop(program)
        stop(server)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
