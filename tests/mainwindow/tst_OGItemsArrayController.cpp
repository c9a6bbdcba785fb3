#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTrash.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"

#include <QTest>

using namespace objectstore;

// The items list of the library window, on a library of the store manager.
class tst_OGItemsArrayController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void contentFollowsTheLibrary();

private:
    std::unique_ptr<OGManagedObjectContext> m_context;
};

void tst_OGItemsArrayController::initTestCase()
{
    auto& storeManager = OGPersistentStoreManager::sharedManager();
    QVERIFY(storeManager.persistentStoreCoordinator());
    QTRY_VERIFY(storeManager.isPersistenceStackConfigured());
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    m_context = std::make_unique<OGManagedObjectContext>(storeManager.persistentStoreCoordinator());
    m_context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    auto existing = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item")));
    QVERIFY(existing);
    for (const ObjectRef& item : std::as_const(*existing))
        m_context->deleteObject(item);
    QVERIFY_OK(m_context->save());
}

void tst_OGItemsArrayController::cleanupTestCase()
{
    OGMainWindowController::destroySharedMainWindowController();
    m_context.reset();
    OGPersistentStoreManager::resetSharedManager();
}

// Inserts, trashing, folder membership and a union of collections, each
// kept current; the Library's list never reads a collection's item set.
void tst_OGItemsArrayController::contentFollowsTheLibrary()
{
    auto* controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    controller->showWindow();
    OGItemsArrayController* items = controller->itemsArrayController();
    OGCollectionsArrayController* collections = controller->collectionsArrayController();
    auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get());
    auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get());
    auto folder =
        std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject(QStringLiteral("FolderCollection")));
    QVERIFY(folder);
    folder->setName(QStringLiteral("Glazes"));
    QVERIFY_OK(m_context->save());
    QVERIFY(collections->fetch());
    const quint64 reads = OGCollection::itemsReadCount();

    collections->setSelectedObjectIDs({library->objectID()});
    QCOMPARE(items->arrangedCount(), 0);
    QCOMPARE(items->lastSelectedCollectionIDs(), QList<ManagedObjectID>{library->objectID()});

    // A note saved by another context arrives through the merge (the
    // application's context listener merges every save into the main context).
    {
        OGManagedObjectContext other(m_context->coordinator());
        connect(&other, &ManagedObjectContext::didSave, m_context.get(),
                [this](const SaveNotificationRef& saved) { m_context->mergeChanges(*saved); });
        other.insertNewObject(QStringLiteral("Note"))->setValue(u"name", QStringLiteral("Celadon"));
        QVERIFY_OK(other.save());
    }
    QTRY_COMPARE(items->arrangedCount(), 1);
    auto note = items->arrangedObjectAt(0);
    QCOMPARE(note->value(u"name").toString(), QStringLiteral("Celadon"));
    // A newer one comes first.
    auto newer = m_context->insertNewObject(QStringLiteral("Note"));
    newer->setValue(u"name", QStringLiteral("Tenmoku"));
    newer->setValue(u"dateModified", QDateTime::currentDateTimeUtc().addSecs(60));
    QVERIFY_OK(m_context->save());
    QTRY_COMPARE(items->arrangedCount(), 2);
    QCOMPARE(items->arrangedObjectAt(0)->value(u"name").toString(), QStringLiteral("Tenmoku"));

    // Trashed: gone from the Library.
    note->setValue(u"inTrash", true);
    m_context->processPendingChanges();
    QTRY_COMPARE(items->arrangedCount(), 1);
    QCOMPARE(OGCollection::itemsReadCount(), reads);

    // The folder and the Trash together: their union. (Changing a folder's
    // items reads its item set; showing it does not.)
    folder->addItemsObject(newer);
    m_context->processPendingChanges();
    collections->setSelectedObjectIDs({folder->objectID(), trash->objectID()});
    QCOMPARE(items->arrangedCount(), 2);
    QVERIFY(items->arrangedIndexOfObjectID(note->objectID()) >= 0);
    QVERIFY(items->arrangedIndexOfObjectID(newer->objectID()) >= 0);
    // Taken out of the folder: only the trashed note is left.
    folder->removeItemsObject(newer);
    m_context->processPendingChanges();
    QTRY_COMPARE(items->arrangedCount(), 1);
    QCOMPARE(items->arrangedObjectIDAt(0), note->objectID());
}

QTEST_MAIN(tst_OGItemsArrayController)
#include "tst_OGItemsArrayController.moc"
