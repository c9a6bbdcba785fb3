#pragma once

// A network of the test's own: the program runs itself again inside new
// network and mount namespaces (`unshare --net --mount`), where only a
// loopback interface exists, and gives that interface multicast and /run a
// scratch tmpfs. DNS-SD daemons started there (AvahiDaemons.h) see nothing
// of the host's network, and tests that use them can run side by side.
//
//     int main(int argc, char** argv)
//     {
//         if (auto status = NetworkNamespace::runInside(argc, argv))
//             return *status;          // the run inside has ended
//         QApplication application(argc, argv);
//         ...                           // inside, or NetworkNamespace::skipReason()
//     }
//
// Where namespaces cannot be made (not root, no unshare), the program runs on
// where it is and skipReason() says why: the test then skips, so that ctest
// shows it skipped, not passed.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace NetworkNamespace {

inline constexpr const char* InsideVariable = "VARNOTH_NETWORK_NAMESPACE";

inline std::string& skipReasonStorage()
{
    static std::string reason;
    return reason;
}

// Why the test runs without a network of its own; empty inside one.
inline const std::string& skipReason()
{
    return skipReasonStorage();
}

inline bool isInside()
{
    const char* inside = std::getenv(InsideVariable);
    return inside && *inside && skipReason().empty();
}

namespace detail {

// Runs a command (no shell) and answers its exit status, -1 when it did not run.
inline int run(std::vector<const char*> arguments, bool quiet = true)
{
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (quiet) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        ::execvp(arguments[0], const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside: loopback up with multicast, and a /run of our own.
inline bool setUpInside(std::string& failure)
{
    if (run({"ip", "link", "set", "lo", "up"}) != 0 || run({"ip", "link", "set", "lo", "multicast", "on"}) != 0) {
        failure = "cannot bring up the namespace's loopback interface with multicast";
        return false;
    }
    // Multicast DNS goes to 224.0.0.251; the only way there is loopback.
    run({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"});
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        failure = std::string("cannot mount a scratch /run: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace detail

// See the top of the file. Answers the exit status of the run inside, or
// nothing when the caller is to go on (inside, or where none can be made).
inline std::optional<int> runInside(int argc, char** argv)
{
    if (const char* inside = std::getenv(InsideVariable); inside && *inside) {
        std::string failure;
        if (!detail::setUpInside(failure))
            skipReasonStorage() = failure;
        return std::nullopt;
    }
    if (::geteuid() != 0) {
        skipReasonStorage() = "making network namespaces needs root";
        return std::nullopt;
    }
    if (detail::run({"unshare", "--net", "--mount", "true"}) != 0) {
        skipReasonStorage() = "unshare --net --mount is not available here";
        return std::nullopt;
    }
    // Our own path now: behind unshare, /proc/self/exe would name unshare.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        skipReasonStorage() = "cannot find the test program's own path";
        return std::nullopt;
    }
    self[length] = '\0';
    ::setenv(InsideVariable, "1", 1);
    std::vector<const char*> arguments{"unshare", "--net", "--mount", "--", self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::unsetenv(InsideVariable);
        skipReasonStorage() = std::string("cannot start the run inside: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (child == 0) {
        // Killed with us: a time-out of the test runner ends the run inside.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execvp(arguments[0], const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    std::fprintf(stderr, "the run inside the network namespace ended by signal %d\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}

} // namespace NetworkNamespace
