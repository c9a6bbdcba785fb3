#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QHash>

namespace objectstore {

// The objects one objects-did-change notice is about. Objects merged in from
// another context's save are listed as inserted although isInserted() is
// false; merged updates are listed both as updated and as refreshed.
struct ChangeSet
{
    ObjectSet inserted;
    ObjectSet updated;
    ObjectSet deleted;
    ObjectSet refreshed;
    ObjectSet invalidated;
    // The keys that changed, per updated object, so that a list re-sorts or
    // re-filters only when a key it uses changed. A merge names every object
    // the other save updated, registered here or not (lists of IDs hold no
    // objects); objects rolled back name the keys their changes had touched.
    // An updated or refreshed object without an entry may have changed in
    // any key.
    QHash<ManagedObjectID, QSet<QString>> changedKeys;
    // The IDs a merge deleted, registered here or not, so that a list of IDs
    // drops rows whose objects it never made.
    QSet<ManagedObjectID> deletedIDs;
    bool isEmpty() const
    {
        return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty() && refreshed.isEmpty()
               && invalidated.isEmpty() && changedKeys.isEmpty() && deletedIDs.isEmpty();
    }
};

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::ChangeSet)
