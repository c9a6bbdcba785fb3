#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/SaveNotification.h"

#include <QList>

namespace objectstore {
class PersistentStoreCoordinator;
}

// The items one save touched, as the workers that follow the library's saves
// (metadata files, the website export) see them: inserted items, updated
// items together with the items whose content (blob, and with
// `includeTextRecords` the blob's text record) changed, and deleted items
// that are not faults. Only saves on `coordinator` count; any thread.
struct OGItemSaveChanges
{
    QList<objectstore::ObjectRef> insertedItems;
    QList<objectstore::ManagedObjectID> updatedItems; // each once, never temporary
    QList<objectstore::ObjectRef> deletedItems;

    bool isEmpty() const { return insertedItems.isEmpty() && updatedItems.isEmpty() && deletedItems.isEmpty(); }

    static OGItemSaveChanges fromSave(const objectstore::SaveNotificationRef& notification,
                                      const objectstore::PersistentStoreCoordinator& coordinator,
                                      bool includeTextRecords);
};
