/*
 * Exercises emptying the trash collection and the icons it shows. Each test builds a TrashFixture,
 * which saves a chosen number of trashed and kept notes, and then calls emptyTrash or iconForSize
 * on that context's trash collection. What emptying did is read from the collection, the context's
 * pending changes and the undo manager, and once from the SQLite table after a save. Services a
 * test installs through m_services last until cleanup ends them.
 */
#include "SmartCollectionFixture.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGInterfaceServices.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTrash.h"

#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QTest>

using namespace objectstore;

namespace {

// A library with its built-in collections and a context with undo, as the main window has.
struct TrashFixture : MemoryBackedLibrary
{
    std::unique_ptr<OGManagedObjectContext> context;
    UndoManager undo;
    std::shared_ptr<OGTrash> trash;

    explicit TrashFixture(int trashed, int kept)
    {
        // The built-in collections have to exist before the trash is looked up at the end of this
        // constructor.
        OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
        context = newContext();
        for (int i = 0; i < trashed + kept; ++i) {
            auto item = std::dynamic_pointer_cast<OGItem>(context->insertNewObject(QStringLiteral("Note")));
            item->setName(QStringLiteral("item %1").arg(i));
            // The lowest numbers go into the trash: with (3, 2), items 0 to 2 are trashed and
            // items 3 and 4 are kept.
            item->setInTrash(i < trashed);
        }
        if (!context->save())
            qFatal("items were not saved");
        // Attached only after the save, so the inserts above are not on the undo stack and canUndo
        // speaks for emptyTrash alone.
        context->setUndoManager(&undo);
        trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(context.get());
    }

    // The library's stack, closing after them, takes the built-in collections along.
    ~TrashFixture()
    {
        // Member order alone would destroy undo before the context that was given its address, so
        // the context is released here first.
        trash.reset();
        context.reset();
    }
};

} // namespace

class tst_OGTrash : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void emptyingDeletesTheTrashedItemsAsOneUndoableAction();
    void emptyingAnEmptyTrashDoesNothing();
    void editsThatCannotBeCommittedStopTheEmptying();
    void iconShowsWhetherTheTrashHoldsItems();

private:
    TestServices m_services;
};

void tst_OGTrash::cleanup()
{
    m_services.end();
}

void tst_OGTrash::emptyingDeletesTheTrashedItemsAsOneUndoableAction()
{
    TrashFixture fixture(3, 2);
    QVERIFY(fixture.trash);
    QCOMPARE(fixture.trash->items().size(), 3);

    fixture.trash->emptyTrash();
    QVERIFY(fixture.trash->items().isEmpty());
    // Notes take their content records with them; three items went.
    int deletedItems = 0;
    for (const ObjectRef& object : fixture.context->deletedObjects())
        deletedItems += std::dynamic_pointer_cast<OGItem>(object) ? 1 : 0;
    QCOMPARE(deletedItems, 3);
    QVERIFY(fixture.undo.canUndo());
    QCOMPARE(fixture.undo.undoActionName(), QStringLiteral("Empty Trash"));

    // One undo has to bring back all three items, which shows that the deletions were grouped.
    fixture.undo.undo();
    fixture.context->processPendingChanges();
    QCOMPARE(fixture.trash->items().size(), 3);

    // Emptied again after the undo and then saved, the table keeps 2 of its 5 rows.
    fixture.trash->emptyTrash();
    QVERIFY_OK(fixture.context->save());
    QCOMPARE(sqliteQuery(fixture.path(), QStringLiteral("SELECT COUNT(*) FROM ZITEM")), QStringLiteral("2"));
    QCOMPARE(sqliteQuery(fixture.path(), QStringLiteral("SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 1")),
             QStringLiteral("0"));
}

void tst_OGTrash::emptyingAnEmptyTrashDoesNothing()
{
    TrashFixture fixture(0, 2);
    fixture.trash->emptyTrash();
    QVERIFY(!fixture.context->hasChanges());
    QVERIFY(!fixture.undo.canUndo());
}

void tst_OGTrash::editsThatCannotBeCommittedStopTheEmptying()
{
    TrashFixture fixture(2, 1);
    // A committer that returns false makes emptyTrash give up before it deletes anything.
    m_services.install(&OGInterfaceServices::setEditingCommitter, [](ManagedObjectContext&) { return false; });
    fixture.trash->emptyTrash();
    QVERIFY(fixture.context->deletedObjects().isEmpty());
    QCOMPARE(fixture.trash->items().size(), 2);
}

void tst_OGTrash::iconShowsWhetherTheTrashHoldsItems()
{
    // Names are kept in the order requested, so the large icon's comes first and the small one's
    // second.
    QStringList asked;
    m_services.install(&OGCollection::setNamedImageProvider, [&](const QString& name, const QSize& size) {
        asked.append(name);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    });
    TrashFixture fixture(1, 0);
    (void)fixture.trash->iconForSize(OGCollection::LargeIconSize);
    (void)fixture.trash->iconForSize(OGCollection::SmallIconSize);
    QCOMPARE(asked, (QStringList{"FullTrashIcon", "FullTrashIcon_small"}));

    asked.clear();
    fixture.trash->emptyTrash();
    (void)fixture.trash->iconForSize(OGCollection::LargeIconSize);
    (void)fixture.trash->iconForSize(OGCollection::SmallIconSize);
    QCOMPARE(asked, (QStringList{"TrashIcon", "TrashIcon_small"}));
    QVERIFY(fixture.trash->iconForSize(7).isNull());
}

VARNOTH_TEST_MAIN(tst_OGTrash)
#include "tst_OGTrash.moc"
