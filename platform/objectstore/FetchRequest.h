#pragma once

#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QStringList>
#include <optional>

namespace objectstore {

class EntityDescription;

// What to fetch and how to return it.
struct FetchRequest
{
    enum class ResultType { Objects, ObjectIDs, Count, Dictionaries };

    // A column of a dictionary result computed over the rows of a group:
    // "count" = count:(uuid) is CountExpression{"count", "uuid"}.
    struct CountExpression
    {
        QString name;
        QString keyPath;
        bool operator==(const CountExpression&) const = default;
    };

    const EntityDescription* entity = nullptr;
    std::optional<Predicate> predicate;
    QList<SortDescriptor> sortDescriptors;
    int fetchLimit = 0; // 0: no limit
    int fetchOffset = 0;
    // With a batch size, objects come back as faults that load when first read,
    // so that a large result never sits in memory whole.
    int fetchBatchSize = 0;
    bool includesSubentities = true;
    bool includesPendingChanges = true;
    // A hint: without property values, objects come back as faults.
    bool includesPropertyValues = true;
    ResultType resultType = ResultType::Objects;

    // Dictionary results (store rows only; pending changes are ignored).
    QStringList propertiesToFetch;
    QList<CountExpression> countExpressions;
    QStringList propertiesToGroupBy;
    bool returnsDistinctResults = false;

    FetchRequest() = default;
    explicit FetchRequest(const EntityDescription* e, std::optional<Predicate> p = std::nullopt)
        : entity(e), predicate(std::move(p))
    {
    }
};

} // namespace objectstore
