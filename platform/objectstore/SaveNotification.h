#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/StoredRow.h"
#include "platform/objectstore/Value.h"

#include <QHash>
#include <QSet>
#include <memory>

namespace objectstore {

class PersistentStoreCoordinator;

// What one save wrote. It outlives the saving context and may be merged
// later on any thread: other threads read only the IDs and the stored
// values, never the objects (which belong to the saving context's thread).
// IDs are permanent; deleted objects keep their last values.
struct SaveNotification
{
    const void* context = nullptr;
    const PersistentStoreCoordinator* coordinator = nullptr;
    ObjectSet inserted;
    ObjectSet updated;
    ObjectSet deleted;
    QSet<ManagedObjectID> insertedIDs;
    QSet<ManagedObjectID> updatedIDs;
    QSet<ManagedObjectID> deletedIDs;
    // The stored values after the save, in stored form: to-one relationships
    // as ManagedObjectID, to-many relationships kept in join tables as a
    // QVariantList of IDs (only when they changed). Binary attributes not
    // loaded in the saving context are absent.
    QHash<ManagedObjectID, RowValues> committed;
    // The properties each updated object changed in this save (transients included).
    QHash<ManagedObjectID, QSet<QString>> changedKeys;
    // The row version each inserted or updated object has after the save.
    QHash<ManagedObjectID, qint64> versions;
};

using SaveNotificationRef = std::shared_ptr<const SaveNotification>;

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::SaveNotificationRef)
