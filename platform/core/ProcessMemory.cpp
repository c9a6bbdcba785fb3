#include "platform/core/ProcessMemory.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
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
    // The software driver is what a program drawing with OpenGL on Xvfb
    // loads; loaded first, Mesa's own load and unload only count. The handle
    // is kept for good on purpose.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    for (const char* software : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                 "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
        if (::access(software, R_OK) == 0) {
            (void)dlopen(software, RTLD_LAZY | RTLD_NODELETE);
            return;
        }
    }
#endif
}

} // namespace ProcessMemory
