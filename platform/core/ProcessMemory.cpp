#include "platform/core/ProcessMemory.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>
#endif

namespace ProcessMemory {

void mapLargeBuffersSeparately()
{
    // Setting the threshold also turns off glibc's moving of it.
    mallopt(M_MMAP_THRESHOLD, LargeBufferBytes);
}

void returnFreedMemory()
{
    malloc_trim(0);
}

void keepGraphicsDriversLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const char* name = info->dlpi_name;
            const size_t length = name ? std::strlen(name) : 0;
            if (length > 8 && std::strstr(name, "/dri/") && std::strcmp(name + length - 7, "_dri.so") == 0)
                static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    // The software driver is loaded by whichever program draws with OpenGL on
    // Xvfb; loading it first means Mesa's own load and unload only count.
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        for (const char* software : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                     "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
            if (::access(software, R_OK) == 0) {
                drivers.emplace_back(software);
                break;
            }
        }
    }
    // The handles are kept for good on purpose.
    for (const std::string& driver : drivers)
        (void)dlopen(driver.c_str(), RTLD_LAZY | RTLD_NODELETE);
#endif
}

} // namespace ProcessMemory
