/*
 * Drives the sheet that makes and edits tag collections through the main window controller's
 * actions, then checks what reached the managed object context. A test first queues an answer on a
 * DialogScript, because the answer acts on the sheet while it is open; only then does it trigger
 * the action. Afterwards it waits for the dialog and for runningController() to become null before
 * looking at results. The store is filled once for the whole run, while context and window are
 * made anew for each test. The tests themselves do not save, and cleanup() rolls back, so "Clay"
 * is unchanged for the next one.
 */
#include "mainwindow/MetadataFixtures.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGEditTagCollectionWindowController.h"
#include "mainwindow/OGMainWindowController.h"

#include "appkit/controls/OGTokenField.h"
#include "model/OGTagCollection.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace objectstore;
using namespace MetadataFixtures;

// Making and editing tag collections from the library window, on a library
// with the collection "Clay" (all of "clay" and "stoneware").
class tst_OGTagCollectionSheet : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these four by name: initTestCase() and cleanupTestCase() once around the whole
    // run, init() and cleanup() around each test.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void aNewCollectionStartsWithAllTags();
    void cancelLeavesTheCollectionAsItWas();
    void anEditIsOneUndoStep();
    void aSecondRequestShowsTheOpenSheet();
    void editingNeedsOneTagCollectionSelected();

private:
    std::shared_ptr<OGTagCollection> clay();
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Not owned: the shared controller is made and destroyed through static functions of
    // OGMainWindowController.
    OGMainWindowController* m_controller = nullptr;
    // Optional, so that the services start in initTestCase() and end in cleanupTestCase(), not
    // with the lifetime of the test object.
    std::optional<LibraryServices> m_library;
};

void tst_OGTagCollectionSheet::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // Any collection that prepare() put in goes, so "Clay" is the only one and a fetch by name
    // cannot meet another.
    for (const auto& collection : fetchAll(maker, OGTagCollection::EntityName))
        maker.deleteObject(collection);
    auto clay = std::dynamic_pointer_cast<OGTagCollection>(maker.insertNewObject(OGTagCollection::EntityName));
    clay->setName(QStringLiteral("Clay"));
    // The behavior is not set here. Later tests read 1 for it, so they rely on the value a new
    // collection starts with.
    QVERIFY_OK(clay->setTagNames({"clay", "stoneware"}));
    QVERIFY_OK(maker.save());
}

void tst_OGTagCollectionSheet::init()
{
    ui::resetBeepCount();
    m_context = MainWindowTestLibrary::makeMainContext(true);
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_controller->window()));
}

void tst_OGTagCollectionSheet::cleanup()
{
    // The sheet has to be finished before its context is rolled back and its window destroyed,
    // also when a test stopped early.
    QTRY_VERIFY(!OGEditTagCollectionWindowController::runningController());
    m_context->rollback();
    // The controller was given a bare pointer to the context, so it is destroyed before the
    // context is.
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

void tst_OGTagCollectionSheet::cleanupTestCase()
{
    m_library.reset();
}

// Searches the test's context anew on each call and gives null when no collection has the name. A
// test that renames the collection must hold on to the object itself, as anEditIsOneUndoStep()
// does.
std::shared_ptr<OGTagCollection> tst_OGTagCollectionSheet::clay()
{
    const auto found = fetchAll(*m_context, OGTagCollection::EntityName, QStringLiteral("name == 'Clay'"));
    return found.isEmpty() ? nullptr : std::dynamic_pointer_cast<OGTagCollection>(found.first());
}

void tst_OGTagCollectionSheet::aNewCollectionStartsWithAllTags()
{
    DialogScript dialogs;
    dialogs.answer([&](QDialog* sheet) {
        auto* controller = OGEditTagCollectionWindowController::runningController();
        // The whole map is compared, so the behavior is the only parameter at the start: neither a
        // name nor tag names are set yet.
        QCOMPARE(controller->parameters(), (QVariantMap{{"tagCollectionBehavior", 1}}));
        // The item's data is the stored value and differs from its index: choosing index 1 in
        // anEditIsOneUndoStep() stores 2.
        QCOMPARE(sheet->findChild<QComboBox*>(QStringLiteral("tagCollectionBehavior"))->currentData().toInt(), 1);
        // OK needs both a name and tags: it is disabled at first, still disabled with the name
        // alone, and enabled once the tokens are there.
        auto* ok = sheet->findChild<QPushButton*>(QStringLiteral("OK"));
        QVERIFY(!ok->isEnabled());
        sheet->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Glazes"));
        QVERIFY(!ok->isEnabled());
        sheet->findChild<OGTokenField*>(QStringLiteral("tagNames"))->setObjectValue({"celadon", "shino"});
        QVERIFY(ok->isEnabled());
        Screenshot::writeWindow(m_controller->window(), QStringLiteral("tag-collection-sheet"));
        ok->click();
    });
    QVERIFY(m_controller->performAction(OGMainWindowController::AddTagCollectionAction, nullptr));
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().at(0).window.data(), static_cast<QWidget*>(m_controller->window()));
    // An answered dialog does not yet mean a finished controller, so the end is polled for before
    // the context is searched.
    QTRY_VERIFY(!OGEditTagCollectionWindowController::runningController());
    const auto made = fetchAll(*m_context, OGTagCollection::EntityName, QStringLiteral("name == 'Glazes'"));
    QCOMPARE(made.size(), 1);
    auto glazes = std::dynamic_pointer_cast<OGTagCollection>(made.first());
    QCOMPARE(glazes->tagCollectionBehavior(), 1);
    QCOMPARE(glazes->tagNames(), (QStringList{"celadon", "shino"}));
    // Selected in the list, and undone in one step.
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(),
             QList<ManagedObjectID>{glazes->objectID()});
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("New Tag Collection"));
    // A single undo must take away the collection together with its name and tags, so the
    // insertion and the edits belong to one undo group.
    m_context->undoManager()->undo();
    QVERIFY(fetchAll(*m_context, OGTagCollection::EntityName, QStringLiteral("name == 'Glazes'")).isEmpty());
}

void tst_OGTagCollectionSheet::cancelLeavesTheCollectionAsItWas()
{
    DialogScript dialogs;
    dialogs.answer([&](QDialog* sheet) {
        QCOMPARE(sheet->findChild<QLineEdit*>(QStringLiteral("name"))->text(), QStringLiteral("Clay"));
        QCOMPARE(sheet->findChild<OGTokenField*>(QStringLiteral("tagNames"))->objectValue(),
                 (QStringList{"clay", "stoneware"}));
        sheet->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Porcelain"));
        // Index 1 would store behavior 2 if Cancel let it through; the check below expects 1.
        sheet->findChild<QComboBox*>(QStringLiteral("tagCollectionBehavior"))->setCurrentIndex(1);
        sheet->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
    });
    m_controller->collectionsArrayController()->setSelectedObjectIDs({clay()->objectID()});
    // The double click is the second way to the edit sheet; anEditIsOneUndoStep() takes the menu
    // action instead.
    QVERIFY(m_controller->performAction(OGMainWindowController::CollectionListDoubleClickedAction, nullptr));
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(!OGEditTagCollectionWindowController::runningController());
    QCOMPARE(clay()->name(), QStringLiteral("Clay"));
    QCOMPARE(clay()->tagCollectionBehavior(), 1);
    // Stricter than comparing values: the object must have no pending change at all.
    QVERIFY(!clay()->hasChanges());
}

void tst_OGTagCollectionSheet::anEditIsOneUndoStep()
{
    DialogScript dialogs;
    dialogs.answer([&](QDialog* sheet) {
        sheet->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Clays"));
        sheet->findChild<OGTokenField*>(QStringLiteral("tagNames"))->setObjectValue({"clay", "earthenware"});
        sheet->findChild<QComboBox*>(QStringLiteral("tagCollectionBehavior"))->setCurrentIndex(1);
        sheet->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    });
    // Held here because clay() searches for the name "Clay", which the collection loses when OK is
    // clicked.
    auto collection = clay();
    m_controller->collectionsArrayController()->setSelectedObjectIDs({collection->objectID()});
    QVERIFY(m_controller->performAction(OGMainWindowController::EditTagCollectionAction, nullptr));
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(!OGEditTagCollectionWindowController::runningController());
    QCOMPARE(collection->name(), QStringLiteral("Clays"));
    QCOMPARE(collection->tagNames(), (QStringList{"clay", "earthenware"}));
    QCOMPARE(collection->tagCollectionBehavior(), 2);
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("Edit Tag Collection"));
    // One undo has to bring back all three values, though the sheet changed name, tags and
    // behavior separately.
    m_context->undoManager()->undo();
    QCOMPARE(collection->name(), QStringLiteral("Clay"));
    QCOMPARE(collection->tagNames(), (QStringList{"clay", "stoneware"}));
    QCOMPARE(collection->tagCollectionBehavior(), 1);
}

void tst_OGTagCollectionSheet::aSecondRequestShowsTheOpenSheet()
{
    DialogScript dialogs;
    OGEditTagCollectionWindowController* second = nullptr;
    dialogs.answer([&](QDialog* sheet) {
        auto* first = OGEditTagCollectionWindowController::runningController();
        // Asked for while the first sheet is still open. Both ways of starting a sheet, for an
        // existing collection and for a new one, must hand back the running controller.
        second = OGEditTagCollectionWindowController::beginEditTagCollectionSheetForTagCollection(clay());
        QCOMPARE(second, first);
        QCOMPARE(OGEditTagCollectionWindowController::beginNewTagCollectionSheet(), first);
        QVERIFY(sheet->isVisible());
        sheet->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
    });
    OGEditTagCollectionWindowController::beginNewTagCollectionSheet();
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(!OGEditTagCollectionWindowController::runningController());
    // One record for three requests: the two made from inside the answer opened no dialog of their
    // own.
    QCOMPARE(dialogs.records().size(), 1);
}

void tst_OGTagCollectionSheet::editingNeedsOneTagCollectionSelected()
{
    // Counts as valid only if the controller accepts the item and also leaves it enabled.
    const auto validate = [this] {
        ui::ValidatedItem item;
        item.action = OGMainWindowController::EditTagCollectionAction;
        return m_controller->validateItem(item) && item.enabled;
    };
    auto* collections = m_controller->collectionsArrayController();
    collections->setSelectedObjectIDs({collections->library()->objectID()});
    QVERIFY(!validate());
    // A tag collection among the selected ones is not enough: Clay together with the Library is
    // refused, Clay alone is accepted.
    collections->setSelectedObjectIDs({clay()->objectID(), collections->library()->objectID()});
    QVERIFY(!validate());
    collections->setSelectedObjectIDs({clay()->objectID()});
    QVERIFY(validate());
    // A double click on anything but one tag collection does nothing.
    collections->setSelectedObjectIDs({collections->library()->objectID()});
    DialogScript dialogs;
    // The action is still reported as performed, although no sheet opens.
    QVERIFY(m_controller->performAction(OGMainWindowController::CollectionListDoubleClickedAction, nullptr));
    // Gives a sheet that opens late the chance to show up in the records before they are counted.
    runEventLoopTurns();
    QCOMPARE(dialogs.records().size(), 0);
}

VARNOTH_TEST_MAIN(tst_OGTagCollectionSheet)
#include "tst_OGTagCollectionSheet.moc"
