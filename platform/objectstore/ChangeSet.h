#pragma once

#include "platform/objectstore/Value.h"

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
    bool isEmpty() const
    {
        return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty() && refreshed.isEmpty()
               && invalidated.isEmpty();
    }
};

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::ChangeSet)
