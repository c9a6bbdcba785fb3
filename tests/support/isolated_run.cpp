// Runs a command (a fake peer's own Python self-test) inside the scratch
// folders the test isolation gives this program, and answers its exit status.
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s program [argument ...]\n", argv[0]);
        return 64;
    }
    pid_t child = 0;
    if (const int error = ::posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ); error != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(error));
        return 127;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    // Returning, not exec'ing, lets the scratch folders be removed at exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
