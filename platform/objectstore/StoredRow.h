#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QHash>

namespace objectstore {

// One object as a store holds it: attribute values in object form (dates as
// QDateTime...), to-one relationships as the destination's ManagedObjectID or
// nil. Lazily loaded attributes are absent until read.
struct StoredRow
{
    ManagedObjectID id;
    QHash<QString, Value> values;
    qint64 version = 0;
};

// An object's ID with the values of chosen keys, in the order the keys were
// asked for: attributes in object form (dates as QDateTime...), to-one
// relationships as the destination's ManagedObjectID or nil. Lists of many
// rows hold these instead of objects.
struct ObjectIDWithValues
{
    ManagedObjectID id;
    QList<Value> values;
};

} // namespace objectstore
