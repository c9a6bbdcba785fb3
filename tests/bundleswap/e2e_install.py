#!/usr/bin/env python3
"""An update from end to end, with copies that `cmake --install` made.

    e2e_install.py CMAKE BINARY_DIR VERSION

Installs the build twice: the installed copy (prefix opt/varnoth) and the new
one (downloads/Varnoth-new), whose program answers --version with a later
version (the installed file's version text rewritten in place, the same
length). The installed Varnoth runs offscreen with a home and XDG folders of
the test's own; the installed copy's own bundleswap, with "relaunch" "YES",
quits it and swaps the new copy in. Then the relaunched process's
/proc/<pid>/exe lies in the installed place, --version there prints the new
version, and the old copy is in the Trash. Exits 77 (skipped) when the
version cannot be rewritten.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "xvfb"))
from smoke import Failure, log, wait_until  # noqa: E402

SKIP = 77


def install(cmake, binary_dir, prefix):
    result = subprocess.run([cmake, "--install", binary_dir, "--prefix", prefix], capture_output=True, text=True,
                            timeout=600)
    if result.returncode != 0:
        raise Failure("cmake --install failed:\n%s%s" % (result.stdout[-2000:], result.stderr[-2000:]))


def later_version(version):
    parts = version.split(".")
    parts[-1] = str((int(parts[-1]) + 1) % 10) if len(parts[-1]) == 1 else parts[-1]
    return ".".join(parts)


def rewrite_version(program, old, new):
    with open(program, "rb") as binary:
        data = binary.read()
    needle = b"\0" + old.encode() + b"\0"
    if data.count(needle) != 1 or len(old) != len(new):
        return False
    mode = os.stat(program).st_mode
    with open(program + ".new", "wb") as binary:
        binary.write(data.replace(needle, b"\0" + new.encode() + b"\0"))
    os.chmod(program + ".new", mode)
    os.rename(program + ".new", program)
    return True


def version_of(program, env):
    result = subprocess.run([program, "--version"], env=env, capture_output=True, text=True, timeout=60)
    return result.stdout.strip() if result.returncode == 0 else None


def scratch_environment(root):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "BUNDLESWAP_STOP_AT")}
    for variable, name in {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config",
                           "XDG_CACHE_HOME": "cache", "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime"}.items():
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[variable] = path
    env.update({"QT_QPA_PLATFORM": "offscreen", "VARNOTH_KEYCHAIN_BACKEND": "file",
                "QTWEBENGINE_DISABLE_SANDBOX": "1", "QT_LOGGING_RULES": "varnoth.bundleswap.info=true",
                # The installed copy runs from a folder of the test's own: no
                # offer to install it for this user, no welcome movie.
                "VARNOTH_START_OFFERS": "0"})
    return env


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def run(cmake, binary_dir, version, root):
    installed = os.path.join(root, "opt", "varnoth")
    fresh = os.path.join(root, "downloads", "Varnoth-new")
    env = scratch_environment(root)
    install(cmake, binary_dir, installed)
    install(cmake, binary_dir, fresh)
    new_version = later_version(version)
    if new_version == version or not rewrite_version(os.path.join(fresh, "bin", "Varnoth"), version, new_version):
        log("skipped: the version text of the installed program cannot be rewritten")
        return SKIP
    if version_of(os.path.join(fresh, "bin", "Varnoth"), env) != "Varnoth " + new_version:
        raise Failure("the new copy does not answer with the new version")
    log("installed %s at opt/varnoth and %s at downloads/Varnoth-new" % (version, new_version))

    varnoth = subprocess.Popen([os.path.join(installed, "bin", "Varnoth")], env=env, stdin=subprocess.DEVNULL)
    relaunched = None
    try:
        runtime = env["XDG_RUNTIME_DIR"]
        wait_until(lambda: varnoth.poll() is not None or glob.glob(os.path.join(runtime, "varnoth-*.socket")),
                   "the installed copy's start", timeout=120)
        if varnoth.poll() is not None:
            raise Failure("the installed copy ended at start with %d" % varnoth.returncode)
        log("the installed copy runs as process %d" % varnoth.pid)

        result = subprocess.run(
            [os.path.join(installed, "bin", "bundleswap"), "-pid", str(varnoth.pid), "-quitEventClass", "aevt",
             "-quitEventID", "quit", "-srcPath", fresh, "-dstPath", installed,
             "-installerPath", os.path.join(root, "downloads", "files"), "-relaunch", "YES"],
            env=env, capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            raise Failure("bundleswap exited %d:\n%s" % (result.returncode, result.stderr[-4000:]))
        if varnoth.wait(60) != 0:
            raise Failure("the installed copy did not quit cleanly (%d)" % varnoth.returncode)
        match = re.search(r"relaunched .* as process (\d+)", result.stderr)
        if not match:
            raise Failure("bundleswap relaunched nothing:\n%s" % result.stderr[-4000:])
        relaunched = int(match.group(1))
        executable = os.readlink("/proc/%d/exe" % relaunched)
        if not executable.startswith(installed + "/"):
            raise Failure("the relaunched process runs %s, not a program in %s" % (executable, installed))
        with open("/proc/%d/stat" % relaunched) as stat:
            session = int(stat.read().rsplit(")", 1)[1].split()[3])
        if session != relaunched:
            raise Failure("the relaunched process runs in session %d, not one of its own" % session)
        log("relaunched as process %d from %s, in a session of its own" % (relaunched, executable))
        answer = version_of(os.path.join(installed, "bin", "Varnoth"), env)
        if answer != "Varnoth " + new_version:
            raise Failure("the installed place answers %r" % answer)
        if os.path.exists(fresh):
            raise Failure("the new copy is still in downloads/")
        files = os.path.join(env["XDG_DATA_HOME"], "Trash", "files")
        trashed = [os.path.join(files, name, "bin", "Varnoth") for name in os.listdir(files)] if os.path.isdir(files) else []
        if [version_of(program, env) for program in trashed] != ["Varnoth " + version]:
            raise Failure("the Trash holds %r" % trashed)
        log("the new copy is in place and the old one in the Trash")
        # The relaunched copy serves; it quits on SIGTERM as the desktop ends it.
        wait_until(lambda: not alive(relaunched) or glob.glob(os.path.join(runtime, "varnoth-*.socket")),
                   "the relaunched copy's start", timeout=120)
    finally:
        if varnoth.poll() is None:
            varnoth.kill()
            varnoth.wait()
        if relaunched and alive(relaunched):
            os.kill(relaunched, signal.SIGTERM)
            try:
                wait_until(lambda: not alive(relaunched), "the relaunched copy's end", timeout=60)
            except Failure:
                os.kill(relaunched, signal.SIGKILL)
    return 0


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: e2e_install.py CMAKE BINARY_DIR VERSION\n")
        return 2
    root = tempfile.mkdtemp(prefix="bundleswap-e2e-")
    try:
        return run(sys.argv[1], sys.argv[2], sys.argv[3], root)
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
