#pragma once

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExternalProcess.h"

#include <QByteArray>
#include <QList>

// The running application's library file as sqlite3 dumps it: equal dumps
// before and after a refused request show that it changed nothing.
inline QByteArray libraryFileDump()
{
    const ProcessResult result =
        runProcess(QStringLiteral("sqlite3"), {OGPersistentStoreManager::sharedManager().existingStorePath(), ".dump"});
    if (!result.ok())
        return "sqlite3 failed: " + result.report();
    return result.out;
}

// Every item the context's store holds.
inline QList<objectstore::ManagedObjectID> libraryItemIDs(objectstore::ManagedObjectContext& context)
{
    objectstore::FetchRequest request(context.coordinator()->model()->entity(u"Item"));
    auto ids = context.fetchObjectIDs(request);
    return ids ? *ids : QList<objectstore::ManagedObjectID>{};
}
