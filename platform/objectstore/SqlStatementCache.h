#pragma once

#include "platform/objectstore/FetchRequest.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariantList>

#include <optional>

namespace objectstore {

// The SELECT texts of fetches already translated, by the shape of the fetch:
// its entity, columns, sort, limits and the structure of its predicate with
// every constant replaced by its type. A fetch repeated with other constants
// (a lookup by uuid, one per row of a list) then skips the translator and
// binds its own constants in their order.
//
// Only plain numbers and texts count as replaceable constants: for nil, lists,
// object IDs and the like the translator writes SQL that depends on the value,
// so a predicate holding one has no shape and is translated every time.
class SqlStatementCache
{
public:
    // The shape of the SELECT `request` gives with `columns` (what the caller
    // puts after SELECT), and the predicate's constants in the order of the
    // predicate; nullopt when the request has no shape.
    static std::optional<QString> shapeOf(const FetchRequest& request, bool applyPredicate, bool applySortAndLimit,
                                          const QString& columns, QVariantList& constants);

    std::optional<QString> find(const QString& shape) const;
    // Keeps `sql` for `shape` when the translator bound exactly `constants`, in
    // their order; with two equal constants their order cannot be told from
    // the bindings, and nothing is kept.
    void insert(const QString& shape, const QString& sql, const QVariantList& constants, const QVariantList& bindings);

private:
    // Enough for the fetches of a session; paging past it starts afresh.
    static constexpr int Capacity = 256;

    mutable QMutex m_mutex;
    QHash<QString, QString> m_statements;
};

} // namespace objectstore
