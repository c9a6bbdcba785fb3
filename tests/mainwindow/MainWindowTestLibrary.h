#pragma once

// The library the window tests run on: the application's own store, with
// each test program's items alone in it, and the main context a window
// controller is made on.

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "store/OGPersistentStoreManager.h"

#include <QTest>

#include <memory>

namespace MainWindowTestLibrary {

// Waits for the store and its built-in collections, and deletes in `maker`
// whatever items a new library comes with: the fixture is the test's own.
// The caller saves `maker`. Fails the running test when the store is missing.
inline void prepare(OGManagedObjectContext& maker)
{
    auto& storeManager = OGPersistentStoreManager::sharedManager();
    QVERIFY(storeManager.persistentStoreCoordinator());
    QTRY_VERIFY(storeManager.isPersistenceStackConfigured());
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    auto existing = maker.fetchObjects(objectstore::FetchRequest(maker.coordinator()->model()->entity(u"Item")));
    QVERIFY(existing);
    for (const objectstore::ObjectRef& item : std::as_const(*existing))
        maker.deleteObject(item);
}

// A main context on the application's store, merging as the application's
// does, with an undo manager when asked.
inline std::unique_ptr<OGManagedObjectContext> makeMainContext(bool undo = false)
{
    auto context = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    if (undo)
        context->setUndoManager(new objectstore::UndoManager(context.get()));
    return context;
}

// The collection with this uuid, or none.
inline std::shared_ptr<OGCollection> collectionWithUUID(OGManagedObjectContext& context, const QString& uuid)
{
    auto found = context.fetchObjects(
        objectstore::FetchRequest(context.coordinator()->model()->entity(u"Collection"),
                                  objectstore::Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid})));
    return found && !found->isEmpty() ? std::dynamic_pointer_cast<OGCollection>(found->first()) : nullptr;
}

} // namespace MainWindowTestLibrary
