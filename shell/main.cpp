// Varnoth's launcher. The program itself (ProgramMain.cpp and every layer
// below it) is a shared library beside the launcher's folder, with the
// hundred-odd libraries it links: what a start can answer without them
// (--help, --version) is answered before any of them is mapped, and every
// other start loads the program and hands it the command line.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#ifndef VARNOTH_PROGRAM_LIBRARY
#error "VARNOTH_PROGRAM_LIBRARY names the program's library relative to the launcher's folder"
#endif

namespace {

constexpr const char* Usage = R"(Usage: Varnoth [OPTION]... [FILE | URL]... [-- FILE...]

Opens the library window and imports each FILE, opens each x-varnoth link or
web address. When Varnoth already runs with this library, the running copy
does the work, and this start exits with its answer: 0, or 1 with the reason
on standard error.

  --import-pdf FILE       imports a PDF, asking for the import options
  --no-options            (after --import-pdf) imports it with the last options
  --new-note TEXT         makes a note of TEXT; "-" reads it from standard input
  --add-url URL           makes a bookmark or a web archive of URL, as the
                          preferences choose
  --new-bookmark URL      makes a bookmark of URL
  --new-web-archive URL   makes a web archive of the page at URL
  --quick-input           shows or hides the Quick Input panel
  --drop-dock             shows or hides the Drop Dock
  --find-in-library       brings the library window forward, ready to search
  --activate              brings Varnoth forward
  --add-clipboard         adds what the clipboard holds: an image, an address
                          or a text
  --quit                  asks the running copy to quit, as File > Quit does; 1
                          when its user keeps it running
  --hidden                opens the library window minimised (a start at login)
  --                      what follows is a file, whatever its name
  --bus-name              shows the name scripts reach this library by on the
                          session bus
  -h, --help              shows this text
  -v, --version           shows the version
)";

// What only this start answers, from the command line alone. -1 when the
// start goes on.
int answerAlone(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0)
            break;
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-v") == 0) {
            std::printf("Varnoth %s\n", VARNOTH_VERSION);
            return 0;
        }
    }
    return -1;
}

// The program's library, found from where this launcher really is (a link
// to it elsewhere is followed), never from a search path.
std::string programLibraryPath()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string folder(self, size_t(length));
    folder.erase(folder.rfind('/'));
    return folder + "/" VARNOTH_PROGRAM_LIBRARY;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const int status = answerAlone(argc, argv); status >= 0)
        return status;
    const std::string path = programLibraryPath();
    if (path.empty()) {
        std::perror("Varnoth cannot find where it is installed");
        return 1;
    }
    // Offered to the plug-ins the program loads later: they take the
    // program's own code from it. Its calls are bound as they are first made
    // (the libraries it links bind theirs at once, as they were built to): it
    // was linked with every symbol it needs, so nothing can be missing.
    void* program = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!program) {
        std::fprintf(stderr, "Varnoth cannot start: %s\n", ::dlerror());
        return 1;
    }
    using ProgramMain = int (*)(int, char*[]);
    auto run = reinterpret_cast<ProgramMain>(::dlsym(program, "varnoth_program_main"));
    if (!run) {
        std::fprintf(stderr, "Varnoth cannot start: %s\n", ::dlerror());
        return 1;
    }
    // The library stays loaded to the end: its objects' destructors run as
    // the process exits, after this returns.
    return run(argc, argv);
}
