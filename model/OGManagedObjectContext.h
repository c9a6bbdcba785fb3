#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

// The class of every context the application makes. It has nothing of its
// own: its class alone tells the application's objects from those a sync
// service inserts through plain contexts (see OGManagedObject::isIncomingCloudObject).
class OGManagedObjectContext : public objectstore::ManagedObjectContext
{
    Q_OBJECT

public:
    explicit OGManagedObjectContext(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator = {},
                                    QObject* parent = nullptr);
};
