#include "support/DescriptorLimit.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <utility>

namespace {

std::atomic<int> limitsDown{0};

using TypeCheck = void (*)(void* data, std::uintptr_t pointer, std::uintptr_t hash);

// The sanitizer's own handler, found past this program's.
TypeCheck sanitizerHandler(const char* name)
{
    return reinterpret_cast<TypeCheck>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// UBSan calls these when a call's dynamic type is not in its cache yet. They
// stand in front of its own handlers, which they call unless a limit is down.
extern "C" void __ubsan_handle_dynamic_type_cache_miss(void* data, std::uintptr_t pointer, std::uintptr_t hash)
{
    static const TypeCheck check = sanitizerHandler("__ubsan_handle_dynamic_type_cache_miss");
    if (limitsDown.load() == 0 && check)
        check(data, pointer, hash);
}

extern "C" void __ubsan_handle_dynamic_type_cache_miss_abort(void* data, std::uintptr_t pointer, std::uintptr_t hash)
{
    static const TypeCheck check = sanitizerHandler("__ubsan_handle_dynamic_type_cache_miss_abort");
    if (limitsDown.load() == 0 && check)
        check(data, pointer, hash);
}

DescriptorLimit::DescriptorLimit(int available)
{
    m_valid = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
    if (!m_valid)
        return;
    // New descriptors take the lowest free numbers: the limit goes just
    // above the `available`-th free one.
    rlim_t limit = 0;
    for (int free = 0; limit < m_saved.rlim_cur; ++limit) {
        if (::fcntl(int(limit), F_GETFD) == -1 && errno == EBADF && ++free > available)
            break;
    }
    rlimit lowered = m_saved;
    lowered.rlim_cur = limit;
    ++limitsDown;
    m_valid = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    if (!m_valid)
        --limitsDown;
}

void DescriptorLimit::restore()
{
    if (!std::exchange(m_valid, false))
        return;
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
    --limitsDown;
}
