#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

// What the tag and label managers need of the store manager, which sits above
// the item model: the coordinator, whether a migration runs, the store
// metadata and the wait for the configured stack. The store layer installs
// the real answers at start-up (tests install their own stack); until then
// there is no coordinator, no migration and no metadata.
struct OGModelStoreServices
{
    std::function<std::shared_ptr<objectstore::PersistentStoreCoordinator>()> coordinator;
    std::function<bool()> isPersistenceStackConfigured;
    std::function<void(std::function<void()> work, QObject* owner)> performWhenPersistenceStackConfigured;
    std::function<bool()> migratingPersistentStore;
    std::function<QVariant(const QString& key)> metadataValueForKey;
    std::function<void(const QVariant& value, const QString& key)> setMetadataValueForKey;
    objectstore::ManagedObjectContext::MergePolicy defaultMergePolicy =
        objectstore::ManagedObjectContext::MergePolicy::PropertyObjectTrump;

    static const OGModelStoreServices& current();
    static void install(OGModelStoreServices services);

    // Convenience readers with the "nothing installed" answers.
    static std::shared_ptr<objectstore::PersistentStoreCoordinator> sharedCoordinator();
    static bool stackConfigured();
    static bool migrating();
    static void whenConfigured(std::function<void()> work, QObject* owner);
};
