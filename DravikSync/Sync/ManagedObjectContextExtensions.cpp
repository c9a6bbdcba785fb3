/*
 * Fetches by entity name or prepared request, and carries object sets between contexts as IDs. A
 * caller collects IDs with objectIdsForObjects in one context and hands them to
 * objectsForObjectsWithIds in another, which looks each one up there. The functions keep no state
 * of their own. A failed fetch or ID request comes back as the error value, while a failed lookup
 * of a single ID is only logged.
 */
#include "DravikSync/Sync/ManagedObjectContextExtensions.h"

#include "DravikSync/TarnquistLib/DAZOva.h"
#include "platform/objectstore/ManagedObjectContext.h"

using namespace objectstore;

namespace DravikSyncContexts {

std::expected<QList<ObjectRef>, Error> allEntitiesOfType(ManagedObjectContext* context, const QString& entityName)
{
    const EntityDescription* entity =
        context->coordinator() ? context->coordinator()->model()->entity(entityName) : nullptr;
    if (!entity)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 134020, QStringLiteral("No entity named %1.").arg(entityName)));
    return context->fetchObjects(FetchRequest(entity));
}

std::expected<QSet<ManagedObjectID>, Error> objectIdsForObjects(ManagedObjectContext* context,
                                                                const QList<ObjectRef>& objects)
{
    if (auto obtained = context->obtainPermanentIDs(objects); !obtained)
        return std::unexpected(obtained.error());
    // Being a set, the result holds one ID for an object listed twice, and the order of the list
    // is lost.
    QSet<ManagedObjectID> ids;
    for (const ObjectRef& object : objects)
        ids.insert(object->objectID());
    return ids;
}

ObjectSet objectsForObjectsWithIds(ManagedObjectContext* context, const QSet<ManagedObjectID>& ids)
{
    ObjectSet objects;
    for (const ManagedObjectID& id : ids) {
        auto object = context->existingObjectWithID(id);
        if (object)
            objects.insert(*object);
        else
            DAZOVA_LOG(DAZOva::Errors,
                       QStringLiteral("Error: %1\n%2").arg(object.error().debugDescription(), id.uri().toString()));
    }
    return objects;
}

std::expected<ObjectRef, Error> firstMatchForRequest(ManagedObjectContext* context, const FetchRequest& request)
{
    // The limit is set on a copy, so the caller's request keeps its own. With several matches, the
    // request's sort order decides which one comes first.
    FetchRequest first = request;
    first.fetchLimit = 1;
    auto found = context->fetchObjects(first);
    if (!found)
        return std::unexpected(found.error());
    return found->isEmpty() ? ObjectRef() : found->first();
}

} // namespace DravikSyncContexts
