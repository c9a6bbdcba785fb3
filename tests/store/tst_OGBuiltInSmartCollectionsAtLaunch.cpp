/*
 * Starts the library twice on one home folder and checks where the built-in collections end up.
 * Each round builds the stack through the store manager, waits until the collections exist, saves
 * a new note together with a change to a built-in object, and then compares what the object
 * context sees with what SQL finds in the file. The second round opens the file the first one left
 * behind, so collections written there by mistake would show up in its counts.
 */
#include "../model/SmartCollectionFixture.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTrash.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

// The store manager makes the built-in collections at every launch, in its
// in-memory store only.
class tst_OGBuiltInSmartCollectionsAtLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyLaunchHasTheTwelveAndTheFileNone();

private:
    QTemporaryDir m_home;
};

void tst_OGBuiltInSmartCollectionsAtLaunch::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
}

void tst_OGBuiltInSmartCollectionsAtLaunch::everyLaunchHasTheTwelveAndTheFileNone()
{
    LibraryServices services;
    QString storePath;
    for (int launch = 1; launch <= 2; ++launch) {
        auto& storeManager = OGPersistentStoreManager::sharedManager();
        // Whoever waits for the configured stack finds the collections there.
        bool libraryFoundOnNotification = false;
        // Registered before persistentStoreCoordinator() is called, because that call builds the
        // stack; an observer added afterwards could miss the notification.
        auto observation = NotificationCenter::defaultCenter().addObserver(
            OGPersistentStoreManagerDidConfigurePersistenceStackNotification, nullptr, [&](const Notification&) {
                OGManagedObjectContext context(storeManager.persistentStoreCoordinator());
                libraryFoundOnNotification =
                    bool(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(&context));
            });
        auto coordinator = storeManager.persistentStoreCoordinator();
        QVERIFY(coordinator);
        storePath = storeManager.primaryStorePath();
        QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
        QTRY_VERIFY(libraryFoundOnNotification);
        observation.reset();

        OGManagedObjectContext context(coordinator);
        context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
        auto all = context.fetchObjects(FetchRequest(coordinator->model()->entity(u"Collection")));
        QVERIFY(all);
        QCOMPARE(all->size(), 12);
        for (const ObjectRef& collection : std::as_const(*all))
            QCOMPARE(collection->objectID().storeIdentifier(), storeManager.inMemoryStore()->identifier());
        auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(&context);
        auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(&context);
        QVERIFY(library && trash);
        QCOMPARE(library->sortPriority(), -100);
        QCOMPARE(trash->sortPriority(), 100);

        // Counted afresh in each round because the file keeps the note of the round before; the
        // check after the save is therefore relative, itemsBefore + 1.
        const int itemsBefore = sqliteQuery(storePath, QStringLiteral("SELECT COUNT(*) FROM ZITEM")).toInt();
        auto note = context.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QStringLiteral("note of launch %1").arg(launch));
        // One save now spans two stores: the note belongs in the file, the changed library object
        // in memory. The ZCOLLECTION count of 0 further down shows that the change did not drag
        // the collection into the file.
        library->setValue(u"comments", QStringLiteral("touched"));
        QVERIFY_OK(context.save());
        QCOMPARE(QString::number(library->items().size()),
                 sqliteQuery(storePath, QStringLiteral("SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0")));

        QCOMPARE(sqliteQuery(storePath, QStringLiteral("SELECT COUNT(*) FROM ZCOLLECTION")), QStringLiteral("0"));
        QCOMPARE(sqliteQuery(storePath, QStringLiteral("SELECT COUNT(*) FROM ZITEM")),
                 QString::number(itemsBefore + 1));
        services.closeLibrary();
        // The flag has to fall with the library, or the wait for it in the second round would pass
        // at once on the first round's value.
        QVERIFY(!OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    }
}

VARNOTH_TEST_MAIN(tst_OGBuiltInSmartCollectionsAtLaunch)
#include "tst_OGBuiltInSmartCollectionsAtLaunch.moc"
