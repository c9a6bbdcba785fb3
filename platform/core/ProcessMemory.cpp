#include "platform/core/ProcessMemory.h"

#include <malloc.h>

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

} // namespace ProcessMemory
