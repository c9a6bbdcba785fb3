/*
 * Runs the change-tags sheet on a real store, with the three notes and their tags rebuilt before
 * each test. init() makes a new main context, fills it, and opens the library window on it;
 * cleanup() takes these down in the opposite order. A test that opens the sheet queues its answer
 * in a DialogScript first, then starts the sheet, and waits until no sheet controller is running
 * before it reads the tags. The caption test works on a controller of its own and shows no sheet.
 */
#include "mainwindow/MetadataFixtures.h"
#include "mainwindow/OGChangeTagsWindowController.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"

#include "appkit/controls/OGTokenField.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace objectstore;
using namespace MetadataFixtures;

// Changing the tags of three notes at once from the library window: "Bowl"
// carries "clay" and "bisque", "Cup" "clay", "Plate" nothing.
class tst_OGChangeTagsSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void captions_data();
    void captions();
    void eachModeOnThreeItems_data();
    void eachModeOnThreeItems();
    void okNeedsATagName();
    void changeTagsNeedsASelection();

private:
    // Reads the note held in m_notes, so it sees the window context's state, saved or not. The
    // tests compare with alphabetical lists.
    QStringList tagsOf(int note);
    std::unique_ptr<OGManagedObjectContext> m_context;
    QList<std::shared_ptr<OGItem>> m_notes;
    OGMainWindowController* m_controller = nullptr;
    // Optional, so that the services start in initTestCase() and stop in cleanupTestCase() instead
    // of with the test object.
    std::optional<LibraryServices> m_library;
};

void tst_OGChangeTagsSheet::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
}

void tst_OGChangeTagsSheet::init()
{
    ui::resetBeepCount();
    // Tags are the tag manager's and outlast a test. The "remove" row needs "glaze" gone, though
    // the "add" row before it made one. This runs before the new context exists, so that context
    // starts without the old tags.
    removeAllTags();
    m_context = MainWindowTestLibrary::makeMainContext(true);
    m_notes = makeNotes(*m_context, {QStringLiteral("Bowl"), QStringLiteral("Cup"), QStringLiteral("Plate")});
    QVERIFY_OK(m_notes[0]->setTagNames({"clay", "bisque"}));
    QVERIFY_OK(m_notes[1]->setTagNames({"clay"}));
    QVERIFY_OK(m_context->save());
    // With the fixture's own steps forgotten, "Change Tags" is the single step to undo, and a
    // cancelled sheet must leave canUndo() false.
    m_context->undoManager()->removeAllActions();
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_controller->window()));
    // Shows the Library, whose list holds all three notes. They must be listed before a test can
    // select them, hence the wait below.
    m_controller->collectionsArrayController()->setSelectedObjectIDs(
        {m_controller->collectionsArrayController()->library()->objectID()});
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), qsizetype(3));
}

void tst_OGChangeTagsSheet::cleanup()
{
    // Drops what a test left unsaved, such as the undo at the end of eachModeOnThreeItems(), while
    // window and context both still exist.
    m_context->rollback();
    // The controller was made on a bare pointer to m_context, so it goes before the context does.
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

void tst_OGChangeTagsSheet::cleanupTestCase()
{
    m_library.reset();
}

QStringList tst_OGChangeTagsSheet::tagsOf(int note)
{
    return m_notes[note]->tagNames();
}

void tst_OGChangeTagsSheet::captions_data()
{
    // Modes 0, 1 and 2 add, remove and replace, and are also the indexes of the mode control. With
    // "selection" true the count does not show: removing from 3 selected items still reads "the
    // selected items".
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("caption");
    QTest::newRow("add, selection") << 0 << true << 1 << "the following tags to the selected items:";
    QTest::newRow("add, one") << 0 << false << 1 << "the following tags to 1 item:";
    QTest::newRow("add, three") << 0 << false << 3 << "the following tags to 3 items:";
    QTest::newRow("remove, selection") << 1 << true << 3 << "the following tags from the selected items:";
    QTest::newRow("remove, one") << 1 << false << 1 << "the following tags from 1 item:";
    QTest::newRow("remove, two") << 1 << false << 2 << "the following tags from 2 items:";
    QTest::newRow("replace, selection") << 2 << true << 2 << "the tags for the selected items to:";
    QTest::newRow("replace, one") << 2 << false << 1 << "the tags for 1 item to:";
    QTest::newRow("replace, three") << 2 << false << 3 << "the tags for 3 items to:";
}

void tst_OGChangeTagsSheet::captions()
{
    QFETCH(int, mode);
    QFETCH(bool, selection);
    QFETCH(int, count);
    QFETCH(QString, caption);
    QCOMPARE(OGChangeTagsWindowController::captionForMode(mode, selection, count), caption);
    // Takes the first `count` notes, so a row's count may not pass 3.
    QList<ObjectRef> items(m_notes.begin(), m_notes.begin() + count);
    OGChangeTagsWindowController controller(items, m_context.get());
    controller.setOperatingOnSelectedItems(selection);
    // The result is dropped: the call is there so that the window exists before its mode control
    // and label are used.
    controller.window();
    controller.changeModeControl()->setCurrentIndex(mode);
    QCOMPARE(controller.changeModeCaptionString(), caption);
    QCOMPARE(controller.window()->findChild<QLabel*>(QStringLiteral("changeModeCaption"))->text(), caption);
}

void tst_OGChangeTagsSheet::eachModeOnThreeItems_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QList<QStringList>>("expected");
    QTest::addColumn<QStringList>("tagsAfter");
    // Bowl already has "bisque", so typing "bisque" and "glaze" gives it one new tag and no
    // duplicate; Plate, with none, gets both.
    QTest::newRow("add") << 0 << QStringList{"bisque", "glaze"}
                         << QList<QStringList>{{"bisque", "clay", "glaze"},
                                               {"bisque", "clay", "glaze"},
                                               {"bisque", "glaze"}}
                         << QStringList{"bisque", "clay", "glaze"};
    // Removing never makes a tag: "glaze" does not exist and is passed over.
    QTest::newRow("remove") << 1 << QStringList{"clay", "glaze"} << QList<QStringList>{{"bisque"}, {}, {}}
                            << QStringList{"bisque", "clay"};
    // Replacing takes "bisque" and "clay" off the notes but keeps them in the library, so three
    // tags exist afterwards.
    QTest::newRow("replace with a new name")
        << 2 << QStringList{"raku"} << QList<QStringList>{{"raku"}, {"raku"}, {"raku"}}
        << QStringList{"bisque", "clay", "raku"};
}

void tst_OGChangeTagsSheet::eachModeOnThreeItems()
{
    QFETCH(int, mode);
    QFETCH(QStringList, typed);
    QFETCH(QList<QStringList>, expected);
    QFETCH(QStringList, tagsAfter);
    const QList<QStringList> before{tagsOf(0), tagsOf(1), tagsOf(2)};
    DialogScript dialogs;
    // Queued before the command runs, because the answer is given while the sheet is up. It
    // captures locals by reference, which outlive it as waitForDialogs() is called in this same
    // function.
    dialogs.answer([&](QDialog* sheet) {
        // value(0) gives null for an empty list, so a missing controller fails the check below
        // instead of crashing.
        auto* controller = OGChangeTagsWindowController::runningControllers().value(0);
        QVERIFY(controller);
        QCOMPARE(controller->window(), sheet);
        sheet->findChild<QComboBox*>(QStringLiteral("changeMode"))->setCurrentIndex(mode);
        sheet->findChild<OGTokenField*>(QStringLiteral("tagNames"))->setObjectValue(typed);
        if (mode == 2)
            Screenshot::writeWindow(m_controller->window(), QStringLiteral("change-tags-sheet"));
        sheet->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    });
    m_controller->itemsTableView()->setFocus();
    m_controller->itemsArrayController()->setSelectedObjects({m_notes[0], m_notes[1], m_notes[2]});
    ui::ValidatedItem item;
    item.action = OGMainWindowController::ChangeTagsAction;
    // The return value and `enabled` are separate answers: changeTagsNeedsASelection() gets true
    // from validateItem() with `enabled` false.
    QVERIFY(m_controller->validateItem(item) && item.enabled);
    QVERIFY(m_controller->performAction(OGMainWindowController::ChangeTagsAction, nullptr));
    QVERIFY(dialogs.waitForDialogs(1));
    // The tags are read once the controller has finished, not merely once the dialog was answered.
    QTRY_VERIFY(OGChangeTagsWindowController::runningControllers().isEmpty());
    QCOMPARE((QList<QStringList>{tagsOf(0), tagsOf(1), tagsOf(2)}), expected);
    QStringList all;
    // Asks the tag manager's context, not the window's, so a tag made by the sheet must have
    // reached it. The request has no order, hence the sort.
    for (const auto& tag : fetchAll(*OGTagManager::sharedManager().managedObjectContext(), OGTag::EntityName))
        all.append(tag->value(u"name").toString());
    all.sort();
    QCOMPARE(all, tagsAfter);
    // One step undoes every item's change.
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("Change Tags"));
    m_context->undoManager()->undo();
    QCOMPARE((QList<QStringList>{tagsOf(0), tagsOf(1), tagsOf(2)}), before);
}

void tst_OGChangeTagsSheet::okNeedsATagName()
{
    DialogScript dialogs;
    dialogs.answer([&](QDialog* sheet) {
        auto* ok = sheet->findChild<QPushButton*>(QStringLiteral("OK"));
        QVERIFY(!ok->isEnabled());
        auto* field = sheet->findChild<OGTokenField*>(QStringLiteral("tagNames"));
        field->setObjectValue({QStringLiteral("glaze")});
        QVERIFY(ok->isEnabled());
        field->setObjectValue({});
        QVERIFY(!ok->isEnabled());
        sheet->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
    });
    OGChangeTagsWindowController::beginChangeTagsSheetForItems({m_notes[2]}, false, m_context.get(),
                                                               m_controller->window());
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(OGChangeTagsWindowController::runningControllers().isEmpty());
    // Cancel must drop the typed "glaze": Plate stays untagged and no undo step appears.
    QCOMPARE(tagsOf(2), QStringList());
    QVERIFY(!m_context->undoManager()->canUndo());
}

void tst_OGChangeTagsSheet::changeTagsNeedsASelection()
{
    // With nothing selected the command cannot run.
    m_controller->itemsArrayController()->setSelectedObjects({});
    ui::ValidatedItem item;
    item.action = OGMainWindowController::ChangeTagsAction;
    QVERIFY(m_controller->validateItem(item));
    QVERIFY(!item.enabled);
}

VARNOTH_TEST_MAIN(tst_OGChangeTagsSheet)
#include "tst_OGChangeTagsSheet.moc"
