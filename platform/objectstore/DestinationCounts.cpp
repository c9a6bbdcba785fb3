/*
 * Counts, per destination, how many matching rows point to it, adding up the answers of the
 * coordinator's stores. SQLite stores answer first with their own count. The remaining stores are
 * set aside and served together by one ID fetch through the context, followed by a read of the
 * relationship for each fetched row. The first error ends the work, and no partial counts are
 * returned.
 */
#include "platform/objectstore/DestinationCounts.h"

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/RelationshipDescription.h"
#include "platform/objectstore/SQLiteStore.h"

namespace objectstore {

std::expected<QHash<ManagedObjectID, qint64>, Error>
countDestinations(ManagedObjectContext& context, const FetchRequest& request, const QString& relationshipKey)
{
    const RelationshipDescription* relationship =
        request.entity ? request.entity->relationship(relationshipKey) : nullptr;
    // A request without an entity ends here too, since its relationship is null; the message then
    // says "no entity".
    if (!relationship || !relationship->isToMany)
        return std::unexpected(ObjectStoreError::own(
            ObjectStoreError::InvalidFetchRequest,
            QStringLiteral("\"%1\" is not a to-many relationship of %2.")
                .arg(relationshipKey, request.entity ? request.entity->name() : QStringLiteral("no entity"))));
    QHash<ManagedObjectID, qint64> result;
    QList<PersistentStore*> others;
    for (PersistentStore* store : context.coordinator()->stores()) {
        if (!store->mayHoldRowsFor(request))
            continue;
        auto* sqlite = dynamic_cast<SQLiteStore*>(store);
        if (!sqlite) {
            others.append(store);
            continue;
        }
        auto counts = sqlite->countDestinations(request, relationship);
        if (!counts)
            return std::unexpected(counts.error());
        // A missing key starts at 0, so counts of 3 and 2 for the same destination from two stores
        // give 5.
        for (auto it = counts->cbegin(); it != counts->cend(); ++it)
            result[it.key()] += it.value();
    }
    if (others.isEmpty())
        return result;
    // A store that leaves predicates to the context: the context finds the
    // stored rows, and each row's store reads its relationship.
    FetchRequest stored = request;
    // Keeps this path to stored rows, so that its counts can be added to those of the SQLite
    // stores.
    stored.includesPendingChanges = false;
    stored.sortDescriptors.clear();
    auto ids = context.fetchObjectIDs(stored);
    if (!ids)
        return std::unexpected(ids.error());
    for (const ManagedObjectID& id : std::as_const(*ids)) {
        for (PersistentStore* store : std::as_const(others)) {
            // The fetch goes through the whole context, so it can also return rows of SQLite
            // stores. Their IDs match no store in this list and are not counted twice.
            if (store->uuid() != id.storeUUID())
                continue;
            auto destinations = store->loadToMany(id, relationship);
            if (!destinations)
                return std::unexpected(destinations.error());
            for (const ManagedObjectID& destination : std::as_const(*destinations))
                ++result[destination];
        }
    }
    return result;
}

} // namespace objectstore
