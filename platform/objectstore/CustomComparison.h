#pragma once

#include "platform/objectstore/Value.h"

#include <QString>
#include <functional>
#include <optional>

namespace objectstore {

// Named comparisons a predicate can use ("name hasCaseInsensitivePrefix: $value").
// They are registered once for the process and are evaluated the same way in
// memory and inside SQL (through a SQL function of ours), so fetches with them
// need no fallback. Both values arrive in comparison form.
class CustomComparison
{
public:
    using Function = std::function<bool(const Value& lhs, const Value& rhs)>;

    static void registerComparison(const QString& selector, Function function);
    static std::optional<Function> find(const QString& selector);
};

} // namespace objectstore
