// Linked into every test program by varnoth_test(): before anything in the
// process can read a path, the program moves into scratch folders of its own,
// so a test run from a shell by hand touches the user's files no more than one
// run by ctest. The folders go when the program exits.
//
// This runs as the program's first constructor, ahead of the test's own
// static objects and of main(); the libraries' constructors have run, and none
// of ours reads a path. (The pre-initialisation array would run sooner, but
// the C library's own start-up resets the environment after it.) Only the C
// library is used here all the same.
#include "support/TestIsolation.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char s_scratch[PATH_MAX];
pid_t s_owner = 0;

[[noreturn]] void refuse(const char* what)
{
    // Running on without scratch folders would let the test write into the
    // user's own: better not to run at all.
    std::fprintf(stderr, "test isolation: %s: %s\n", what, std::strerror(errno));
    std::_Exit(70);
}

void makeFolder(const char* name, const char* variable, mode_t mode)
{
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/%s", s_scratch, name) >= int(sizeof path))
        refuse("scratch path too long");
    if (::mkdir(path, mode) != 0)
        refuse(path);
    ::setenv(variable, path, 1);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

void removeScratch()
{
    // A child forked without exec (and exiting through exit()) inherits this
    // handler; only the program that made the folders removes them.
    if (s_scratch[0] != '\0' && ::getpid() == s_owner)
        ::nftw(s_scratch, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

__attribute__((constructor(101))) void isolate()
{
    // A program started by an isolated test (a child holding a lock, a second
    // copy of the test, one under its own dbus-run-session) keeps the
    // environment its parent chose for it.
    if (const char* inherited = std::getenv(TestIsolation::ScratchVariable); inherited && *inherited)
        return;

    const char* temporary = std::getenv("TMPDIR");
    if (!temporary || *temporary != '/')
        temporary = "/tmp";
    if (std::snprintf(s_scratch, sizeof s_scratch, "%s/varnoth-test.XXXXXX", temporary) >= int(sizeof s_scratch))
        refuse("scratch path too long");
    if (!::mkdtemp(s_scratch))
        refuse(s_scratch);
    s_owner = ::getpid();
    std::atexit(removeScratch);

    makeFolder("home", "HOME", 0700);
    makeFolder("data", "XDG_DATA_HOME", 0700);
    makeFolder("config", "XDG_CONFIG_HOME", 0700);
    makeFolder("cache", "XDG_CACHE_HOME", 0700);
    makeFolder("state", "XDG_STATE_HOME", 0700);
    makeFolder("runtime", "XDG_RUNTIME_DIR", 0700);
    ::setenv(TestIsolation::ScratchVariable, s_scratch, 1);

    // Nor the user's keyring or desktop: tests that want a Secret Service
    // start their own bus.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("VARNOTH_KEYCHAIN_BACKEND", "file", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Nor the offers of a first start (installing for this user, the
    // welcome movie), which would wait for an answer: a test that is about
    // them turns them on.
    ::setenv("VARNOTH_START_OFFERS", "0", 1);
    // What a test prints (a sanitizer's report above all) must reach the one
    // who runs it, not a run log in a folder removed at exit.
    ::setenv("VARNOTH_KEEP_STDERR", "1", 1);
}

} // namespace

const char* TestIsolation::scratchFolder()
{
    return std::getenv(ScratchVariable);
}
