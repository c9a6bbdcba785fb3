#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QSet>
#include <expected>

namespace objectstore {
class ManagedObjectContext;
}

// Small context operations of the sync engine: objects cross threads as IDs.
namespace DravikSyncContexts {

// All objects of the named entity, sub-entities included; an unknown name is an error.
std::expected<QList<objectstore::ObjectRef>, Error> allEntitiesOfType(objectstore::ManagedObjectContext* context,
                                                                      const QString& entityName);
// Permanent IDs first (a new object's temporary ID means nothing to another context).
std::expected<QSet<objectstore::ManagedObjectID>, Error>
objectIdsForObjects(objectstore::ManagedObjectContext* context, const QList<objectstore::ObjectRef>& objects);
// The objects that still exist; the others are logged and left out.
objectstore::ObjectSet objectsForObjectsWithIds(objectstore::ManagedObjectContext* context,
                                                const QSet<objectstore::ManagedObjectID>& ids);
// The first result, or nil; a failed fetch is the error.
std::expected<objectstore::ObjectRef, Error> firstMatchForRequest(objectstore::ManagedObjectContext* context,
                                                                  const objectstore::FetchRequest& request);

} // namespace DravikSyncContexts
