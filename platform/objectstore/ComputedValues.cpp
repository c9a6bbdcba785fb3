/*
 * Keeps the one process-wide resolver in an atomic pointer, so lookups take no lock.
 */
#include "platform/objectstore/ComputedValues.h"

#include <atomic>

namespace objectstore {

namespace {
std::atomic<ComputedValueResolver> s_resolver{nullptr};
}

void setComputedValueResolver(ComputedValueResolver resolver)
{
    s_resolver.store(resolver, std::memory_order_release);
}

std::optional<Value> computedValue(const ManagedObject& object, QStringView key)
{
    // Loaded once, so the null test and the call use the same pointer even if it is replaced
    // meanwhile.
    const ComputedValueResolver resolver = s_resolver.load(std::memory_order_acquire);
    return resolver ? resolver(object, key) : std::nullopt;
}

} // namespace objectstore
