#pragma once

#include "platform/objectstore/StoredRow.h"

#include <QList>

#include <utility>

namespace objectstore {

class RelationshipDescription;

// One row to write in a save. Values hold the changed stored properties (all
// of them for an insert) in StoredRow form; joins hold, for each changed
// to-many relationship kept in a join table, the whole new set of destinations.
struct RowChange
{
    enum class Kind { Insert, Update, Delete };
    using Join = std::pair<const RelationshipDescription*, QList<ManagedObjectID>>;
    Kind kind = Kind::Update;
    StoredRow row;
    QList<Join> joins;
    // For updates and deletes: the row version the saving context read; the
    // write fails with a conflict when the stored row has another one (or
    // has gone, for an update). 0: not checked.
    qint64 expectedVersion = 0;
};

} // namespace objectstore
