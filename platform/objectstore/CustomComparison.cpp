/*
 * Keeps named comparison functions in one table guarded by a read-write lock, with the prefix test
 * present from the start.
 */
#include "platform/objectstore/CustomComparison.h"

#include "platform/objectstore/Comparison.h"

#include <QHash>
#include <QReadWriteLock>

namespace objectstore {

namespace {

struct Registry
{
    QReadWriteLock lock;
    QHash<QString, CustomComparison::Function> functions;

    Registry()
    {
        // The tag and label completion test: does the value start with the
        // argument, ignoring case?
        functions.insert(QStringLiteral("hasCaseInsensitivePrefix:"), [](const Value& lhs, const Value& rhs) {
            return Comparison::compare(Predicate::Operator::BeginsWith, Predicate::CaseInsensitive, lhs, rhs);
        });
    }
};

Registry& registry()
{
    // Built on first use; C++ makes this initialisation thread-safe, so the built-in entry is in
    // place before a caller takes the lock.
    static Registry instance;
    return instance;
}

} // namespace

void CustomComparison::registerComparison(const QString& selector, Function function)
{
    QWriteLocker locker(&registry().lock);
    // A selector that is already registered gets the new function, the built-in one included.
    registry().functions.insert(selector, std::move(function));
}

std::optional<CustomComparison::Function> CustomComparison::find(const QString& selector)
{
    QReadLocker locker(&registry().lock);
    auto it = registry().functions.constFind(selector);
    if (it == registry().functions.constEnd())
        return std::nullopt;
    // Hands out a copy, so the caller runs the function after the lock is released and a later
    // registration cannot disturb it.
    return *it;
}

} // namespace objectstore
