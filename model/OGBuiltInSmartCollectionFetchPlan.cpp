/*
 * Holds the process-wide table of fetch plans and the default count and membership answers. The
 * table is reached under one mutex, with uuids upper-cased on both writing and reading, so "ab"
 * and "AB" name the same plan. Both defaults run the plan's whole fetch.
 */
#include "model/OGBuiltInSmartCollectionFetchPlan.h"

#include "model/OGBuiltInSmartCollection.h"

#include <QHash>
#include <QMutex>
#include <algorithm>

namespace {
QMutex registryLock;

// Callers hold registryLock while they use the returned reference.
QHash<QString, std::shared_ptr<OGBuiltInSmartCollectionFetchPlan>>& registry()
{
    static QHash<QString, std::shared_ptr<OGBuiltInSmartCollectionFetchPlan>> plans;
    return plans;
}

// Identifiers are upper-case hex by convention, but sync and links compare
// them without regard to case.
QString registryKey(const QString& uuid)
{
    return uuid.toUpper();
}
} // namespace

std::shared_ptr<OGBuiltInSmartCollectionFetchPlan>
OGBuiltInSmartCollectionFetchPlan::fetchPlanForBuiltInSmartCollection(const OGBuiltInSmartCollection& collection)
{
    // The uuid is read before locking, so no managed object is touched under the mutex.
    const QString key = registryKey(collection.uuid());
    QMutexLocker locker(&registryLock);
    // Returns a shared copy, or null for an unknown key. The caller can run the plan after the
    // lock is gone, even if it is replaced meanwhile.
    return registry().value(key);
}

void OGBuiltInSmartCollectionFetchPlan::setFetchPlan(std::shared_ptr<OGBuiltInSmartCollectionFetchPlan> plan,
                                                     const QString& collectionUUID)
{
    const QString key = registryKey(collectionUUID);
    QMutexLocker locker(&registryLock);
    if (plan)
        registry().insert(key, std::move(plan));
    else
        registry().remove(key);
}

std::expected<qint64, Error>
OGBuiltInSmartCollectionFetchPlan::countForBuiltInSmartCollection(OGBuiltInSmartCollection& collection)
{
    // A failed fetch is passed on as an error, not as a count of 0.
    auto fetched = performFetchForBuiltInSmartCollection(collection);
    if (!fetched)
        return std::unexpected(fetched.error());
    return qint64(fetched->size());
}

std::expected<bool, Error>
OGBuiltInSmartCollectionFetchPlan::containsItemForBuiltInSmartCollection(OGBuiltInSmartCollection& collection,
                                                                         const objectstore::ManagedObjectID& itemID)
{
    auto fetched = performFetchForBuiltInSmartCollection(collection);
    if (!fetched)
        return std::unexpected(fetched.error());
    // Compares object IDs, not pointers, and skips null entries.
    return std::any_of(fetched->cbegin(), fetched->cend(),
                       [&](const objectstore::ObjectRef& item) { return item && item->objectID() == itemID; });
}
