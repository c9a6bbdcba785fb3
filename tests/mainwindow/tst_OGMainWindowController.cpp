/*
 * Drives a shown library window through Qt Test and compares its title, lists, inspector, split
 * views, saving and first-run sheet with a store of known content. The store is filled once for
 * the whole run, while each test gets a fresh context and a fresh shared controller on it. Most
 * checks select collections through the collections controller and then read what follows from
 * that in the items controller, the title or the inspector. What a test saves stays in the store
 * for the later ones, so the fixed item counts rest on the order of the tests and on their
 * deleting the notes they add. Results that arrive through the event loop are waited for, and
 * dialogs get their answers queued in advance.
 */
#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/items/OGItemsContentSource.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTrash.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ContextEditor.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTest>
#include <QVBoxLayout>

using namespace objectstore;

namespace {

// Stands for an edit in progress that cannot be committed: with it registered in the context, a
// save must fail before anything is written.
class RefusingEditor : public ContextEditor
{
public:
    bool commitEditing() override { return false; }
    void discardEditing() override {}
};

} // namespace

// The library window on a library of the store manager: twelve notes, a
// bookmark, a serial number and a web archive in the Library, a note in the Trash.
class tst_OGMainWindowController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void welcomeMovieIsOfferedOncePerLibrary_data();
    void welcomeMovieIsOfferedOncePerLibrary();
    void cleanupTestCase();

    void titleFollowsSelectionAndCount_data();
    void titleFollowsSelectionAndCount();
    void revealChoosesTheCollections_data();
    void revealChoosesTheCollections();
    void revealCollectionsSelectsThem();
    void oneEditorSwapPerBurst();
    void doubleClickCollapsesTheEditorPane();
    void inspectorFollowsTheFocusedList();
    void splitLimits_data();
    void splitLimits();
    void failedSaveIsPresented();
    void leavingTheWindowSaves();
    void closeAsksAndFirstRunIsRecorded();
    // Qt Test runs the slots in the order they are declared. This test and the next leave
    // thousands of notes in the store, so a test that counts on the 15 original items has to stand
    // above them.
    void libraryOfManyItemsMakesOnlyShownRows();
    void largeLibraryShowsItsFirstRowsFirst();

private:
    QList<ManagedObjectID> collectionIDs(const QStringList& uuids);
    void selectCollections(const QStringList& uuids);
    std::shared_ptr<OGCollection> collectionWithUUID(const QString& uuid);

    // Made anew for each test. The controller holds a raw pointer to it, so it has to outlive the
    // controller.
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Not owned here: the controller class creates and destroys its shared instance, and this
    // pointer is cleared once that is gone.
    OGMainWindowController* m_controller = nullptr;
    // IDs of the 15 items outside the Trash, taken after the save, so they stay valid in the
    // contexts that later tests make.
    QList<ManagedObjectID> m_libraryItems;
    ManagedObjectID m_trashedItem;
    std::optional<LibraryServices> m_library;
};

// Fills the store through a context of its own, which is gone before the first window opens. The
// windows therefore read the items from the store and not from objects left in memory.
void tst_OGMainWindowController::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // A failed check inside a helper returns from the helper alone, so the failure has to be asked
    // for here before going on.
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < 12; ++i) {
        auto note = maker.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QStringLiteral("Note %1").arg(i + 1));
    }
    // The one item in the Trash. It is left out of the fetch below and shows up in the counts of
    // the Trash, as in 15 + 1 = 16 for both collections together.
    auto trashed = maker.insertNewObject(QStringLiteral("Note"));
    trashed->setValue(u"name", QStringLiteral("Thrown away"));
    trashed->setValue(u"inTrash", true);
    auto bookmark = maker.insertNewObject(QStringLiteral("WebBookmark"));
    bookmark->setValue(u"name", QStringLiteral("Kiln Notes"));
    maker.insertNewObject(QStringLiteral("SerialNumber"))->setValue(u"name", QStringLiteral("Glaze Calculator"));
    maker.insertNewObject(QStringLiteral("WebArchive"))->setValue(u"name", QStringLiteral("Firing Schedules"));
    QVERIFY_OK(maker.save());
    // Asks for the parent entity, so notes, bookmark, serial number and archive all come back: 12
    // + 1 + 1 + 1 = 15. The predicate drops the trashed note.
    auto all = maker.fetchObjectIDs(FetchRequest(maker.coordinator()->model()->entity(u"Item"),
                                                 Predicate::fromFormat(QStringLiteral("inTrash == FALSE"))));
    QVERIFY(all);
    m_libraryItems = *all;
    QCOMPARE(m_libraryItems.size(), 15);
    // Read after the save, when the object has its permanent ID. A temporary one would mean
    // nothing to another context.
    m_trashedItem = trashed->objectID();
}

// Also called by hand from a test that has to add items before its window opens. The wait matters
// because the focus and mouse checks need a window that is really on screen.
void tst_OGMainWindowController::init()
{
    m_context = MainWindowTestLibrary::makeMainContext();
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_controller->window()));
}

void tst_OGMainWindowController::cleanup()
{
    // The controller goes first, since it still points at the context that is released two lines
    // further on.
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

// Runs after the last cleanup, when no context or window uses the store any more.
void tst_OGMainWindowController::cleanupTestCase()
{
    m_library.reset();
}

std::shared_ptr<OGCollection> tst_OGMainWindowController::collectionWithUUID(const QString& uuid)
{
    return MainWindowTestLibrary::collectionWithUUID(*m_context, uuid);
}

// Keeps the order of the UUIDs, which the comparisons with the selected IDs depend on. A UUID
// without a collection is skipped, so the result can be shorter than the input.
QList<ManagedObjectID> tst_OGMainWindowController::collectionIDs(const QStringList& uuids)
{
    QList<ManagedObjectID> ids;
    for (const QString& uuid : uuids) {
        auto collection = collectionWithUUID(uuid);
        if (collection)
            ids.append(collection->objectID());
    }
    return ids;
}

// Goes through the same controller as the list, so title and items follow as they would for a
// user. An empty list clears the selection, provided the controller allows an empty one.
void tst_OGMainWindowController::selectCollections(const QStringList& uuids)
{
    m_controller->collectionsArrayController()->setSelectedObjectIDs(collectionIDs(uuids));
}

void tst_OGMainWindowController::titleFollowsSelectionAndCount_data()
{
    QTest::addColumn<QStringList>("collections");
    QTest::addColumn<QString>("title");
    const QString dash(QChar(0x2014));
    QTest::newRow("library") << QStringList{OGLibraryUUID} << QStringLiteral("Varnoth %1 Library (15 items)").arg(dash);
    // A single item takes the singular "item"; the row below shows that an empty collection gets
    // no count in brackets at all.
    QTest::newRow("one item") << QStringList{OGTrashUUID} << QStringLiteral("Varnoth %1 Trash (1 item)").arg(dash);
    QTest::newRow("empty collection") << QStringList{OGBuiltInSmartCollectionFlaggedItemsUUID}
                                      << QStringLiteral("Varnoth %1 Flagged Items").arg(dash);
    // Several collections are counted instead of named, and their items are added up: 15 in the
    // Library and 1 in the Trash give 16.
    QTest::newRow("two collections") << QStringList{OGLibraryUUID, OGTrashUUID}
                                     << QStringLiteral("Varnoth %1 2 Collections Selected (16 items)").arg(dash);
    QTest::newRow("bookmarks") << QStringList{OGBuiltInSmartCollectionWebBookmarksUUID}
                               << QStringLiteral("Varnoth %1 Bookmarks (1 item)").arg(dash);
    QTest::newRow("nothing selected") << QStringList{} << QStringLiteral("Varnoth");
}

void tst_OGMainWindowController::titleFollowsSelectionAndCount()
{
    QFETCH(QStringList, collections);
    QFETCH(QString, title);
    // The list keeps a selection unless told otherwise.
    m_controller->collectionsArrayController()->setAvoidsEmptySelection(false);
    selectCollections(collections);
    QCOMPARE(m_controller->window()->windowTitle(), title);
    if (collections.isEmpty())
        QCOMPARE(m_controller->itemsArrayController()->arrangedCount(), 0);
}

// Each row names the items to reveal and the collections that must then be selected. The Library
// comes before the Trash in the expected list, although the test passes the trashed item first.
void tst_OGMainWindowController::revealChoosesTheCollections_data()
{
    QTest::addColumn<bool>("trashed");
    QTest::addColumn<bool>("inLibrary");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("trash only") << true << false << QStringList{OGTrashUUID};
    QTest::newRow("library and trash") << true << true << QStringList{OGLibraryUUID, OGTrashUUID};
    QTest::newRow("library only") << false << true << QStringList{OGLibraryUUID};
}

void tst_OGMainWindowController::revealChoosesTheCollections()
{
    QFETCH(bool, trashed);
    QFETCH(bool, inLibrary);
    QFETCH(QStringList, shown);
    // Flagged Items shows none of them, so the list must change collections.
    selectCollections({OGBuiltInSmartCollectionFlaggedItemsUUID});
    QList<ManagedObjectID> ids;
    if (trashed)
        ids.append(m_trashedItem);
    if (inLibrary)
        ids.append(m_libraryItems.first());
    // The items are given by ID alone; finding collections that show them all is up to the
    // controller.
    QVERIFY(m_controller->revealItemsWithObjectIDs(ids));
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(), collectionIDs(shown));
    // The selection comes back in the order of the list, not in the order asked for, so the two
    // are compared as sets.
    const QList<ManagedObjectID> selected = m_controller->itemsArrayController()->selectedObjectIDs();
    QCOMPARE(QSet<ManagedObjectID>(selected.cbegin(), selected.cend()),
             QSet<ManagedObjectID>(ids.cbegin(), ids.cend()));
    // A set hides repeats, so the size is checked too: two IDs asked for and three returned with
    // one doubled would pass the comparison above.
    QCOMPARE(selected.size(), ids.size());
    QTRY_COMPARE(QApplication::focusWidget(), m_controller->itemsTableView());
    // Revealing what is shown already keeps the collections.
    QVERIFY(m_controller->revealItemsWithObjectIDs(ids.mid(0, 1)));
    // In the "library and trash" row the one ID passed is the trashed note. The Trash alone would
    // do for it, yet both collections must stay selected because the note is already visible.
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(), collectionIDs(shown));
    // With nothing to reveal the call reports failure.
    QVERIFY(!m_controller->revealItemsWithObjectIDs({}));
}

void tst_OGMainWindowController::revealCollectionsSelectsThem()
{
    const QList<ManagedObjectID> ids = collectionIDs({OGBuiltInSmartCollectionNotesUUID});
    QVERIFY(m_controller->revealCollectionsWithObjectIDs(ids));
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(), ids);
    QTRY_COMPARE(QApplication::focusWidget(), m_controller->collectionsTableView());
    // The twelve notes; the bookmark is not one.
    QCOMPARE(m_controller->itemsArrayController()->arrangedCount(), 12);
}

// The editor pane is rebuilt from the event loop and not at each selection change, so that a quick
// run of changes costs one swap.
void tst_OGMainWindowController::oneEditorSwapPerBurst()
{
    selectCollections({OGLibraryUUID});
    // Lets the swap caused by choosing the collection happen first; otherwise it would be counted
    // with the ones below.
    QCoreApplication::processEvents();
    const quint64 before = m_controller->editorSwapCount();
    OGItemsArrayController* items = m_controller->itemsArrayController();
    items->setSelectionIndexes({0});
    items->setSelectionIndexes({1, 2});
    QTest::keyClick(m_controller->itemsTableView(), Qt::Key_Down);
    // Three selection changes have gone by without a turn of the event loop, so no swap may have
    // happened yet.
    QCOMPARE(m_controller->editorSwapCount(), before);
    QTRY_COMPARE(m_controller->editorSwapCount(), before + 1);
    // Further turns give a second, wrongly queued swap the chance to appear before the count is
    // read again.
    runEventLoopTurns();
    QCOMPARE(m_controller->editorSwapCount(), before + 1);
}

void tst_OGMainWindowController::doubleClickCollapsesTheEditorPane()
{
    OGSplitView* split = m_controller->horizontalSplitView();
    QVERIFY(!m_controller->isEditViewHidden());
    QVERIFY(split->sizes().value(1) > 0);
    const quint64 before = m_controller->editorSwapCount();
    // Handle 1 is the divider between pane 0 and pane 1; in a QSplitter handle 0 is the hidden one
    // at the edge.
    QSplitterHandle* divider = split->handle(1);
    QTest::mouseDClick(divider, Qt::LeftButton, Qt::NoModifier, divider->rect().center());
    QVERIFY(m_controller->isEditViewHidden());
    QCOMPARE(split->sizes().value(1), 0);
    // Collapsing changes the editor once and at once: no event loop turn lies between the double
    // click and this check.
    QCOMPARE(m_controller->editorSwapCount(), before + 1);
    // It stays collapsed when the window grows.
    m_controller->window()->resize(m_controller->window()->width(), m_controller->window()->height() + 80);
    runEventLoopTurns();
    QCOMPARE(split->sizes().value(1), 0);
    m_controller->setEditViewCollapsed(false);
    QVERIFY(!m_controller->isEditViewHidden());
    // The divider takes its own space, so the reopened pane may fall short of the minimum height
    // by up to the width of the handle.
    QVERIFY(split->sizes().value(1) >= OGMainWindowController::MinimumEditorHeight - split->handleWidth());
}

// The inspector takes its objects from the list that last had the focus. The test moves the focus
// from collections to items to an unrelated field and checks the source after each step.
void tst_OGMainWindowController::inspectorFollowsTheFocusedList()
{
    selectCollections({OGLibraryUUID});
    m_controller->itemsArrayController()->setSelectionIndexes({0});
    // A focusable widget that is neither of the two lists. The container is its parent and deletes
    // it along with the window.
    auto* field = new QLineEdit(m_controller->editViewSplitViewContainer());
    m_controller->editViewSplitViewContainer()->layout()->addWidget(field);
    field->show();
    // QApplication::focusWidget() reports a widget of the active window, so the focus steps below
    // cannot work before the window is active.
    QVERIFY(QTest::qWaitForWindowActive(m_controller->window()));

    m_controller->collectionsTableView()->setFocus();
    // The cast gives both sides the base type, as QCOMPARE wants two operands of the same type.
    QTRY_COMPARE(m_controller->inspectorObjectsSource(),
                 static_cast<ui::ArrayController*>(m_controller->collectionsArrayController()));
    QCOMPARE(m_controller->objectsForInspector().size(), 1);
    QCOMPARE(m_controller->objectsForInspector().first()->objectID(), collectionIDs({OGLibraryUUID}).first());

    m_controller->itemsTableView()->setFocus();
    QTRY_COMPARE(m_controller->inspectorObjectsSource(),
                 static_cast<ui::ArrayController*>(m_controller->itemsArrayController()));
    QCOMPARE(m_controller->objectsForInspector().first()->objectID(),
             m_controller->itemsArrayController()->arrangedObjectIDAt(0));
    // The selection flows while the list is the source.
    m_controller->itemsArrayController()->setSelectionIndexes({1});
    QCOMPARE(m_controller->objectsForInspector().first()->objectID(),
             m_controller->itemsArrayController()->arrangedObjectIDAt(1));

    // A field elsewhere leaves the inspector on the items list.
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);
    QCOMPARE(m_controller->inspectorObjectsSource(),
             static_cast<ui::ArrayController*>(m_controller->itemsArrayController()));
}

// The widths are chosen so that different terms of the upper limit decide: at 700 the room needed
// by the other panes, at 1500 half of the split view.
void tst_OGMainWindowController::splitLimits_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("narrow") << 700;
    QTest::newRow("medium") << 1000;
    QTest::newRow("wide") << 1500;
}

void tst_OGMainWindowController::splitLimits()
{
    QFETCH(int, width);
    QWidget* window = m_controller->window();
    window->resize(width, 700);
    QTRY_COMPARE(window->width(), width);
    OGSplitView* split = m_controller->verticalSplitView();
    // The limits are computed from the split view's own width, which need not equal the width of
    // the window.
    const int w = split->width();
    const int t = split->handleWidth();
    const int maximum = m_controller->maximumPositionOfDivider(split, 0);
    // Pane 0 must leave 335 for the middle pane, 150 for the last and two handles, and may not
    // pass half the width. With t = 1, w = 700 gives min(213, 350) = 213, w = 1000 gives min(513,
    // 500) = 500 and w = 1500 gives min(1013, 750) = 750.
    QCOMPARE(maximum, std::min(w - 335 - 150 - 2 * t, w / 2));
    QCOMPARE(m_controller->minimumPositionOfDivider(split, 0), 115);
    // The last pane keeps at least 150, so divider 1 stops that far from the right edge.
    QCOMPARE(m_controller->maximumPositionOfDivider(split, 1), w - 150);
    QCOMPARE(m_controller->minimumPositionOfDivider(m_controller->horizontalSplitView(), 0), 150);
    QCOMPARE(m_controller->maximumPositionOfDivider(m_controller->horizontalSplitView(), 0),
             m_controller->horizontalSplitView()->height() - 150);

    // Dragging divider 0 far right and far left stops at the limits.
    QSplitterHandle* divider = split->handle(1);
    // A point in the divider's own coordinates. Moving by the whole width w from there overshoots
    // either limit, so the place where the divider stops is set by the limit and not by the mouse.
    const QPoint grab = divider->rect().center();
    QTest::mousePress(divider, Qt::LeftButton, Qt::NoModifier, grab);
    QTest::mouseMove(divider, grab + QPoint(w, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, Qt::NoModifier, grab + QPoint(w, 0));
    // Should the upper limit fall below 115, the lower one wins.
    QCOMPARE(split->sizes().value(0), std::max(115, maximum));
    // Even with pane 0 as wide as it gets, the middle pane keeps its 335.
    QVERIFY(split->sizes().value(1) >= 335);
    QTest::mousePress(divider, Qt::LeftButton, Qt::NoModifier, grab);
    QTest::mouseMove(divider, grab - QPoint(w, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, Qt::NoModifier, grab - QPoint(w, 0));
    QCOMPARE(split->sizes().value(0), 115);
    // Only the editor pane collapses.
    QVERIFY(!split->isCollapsible(0) && !split->isCollapsible(1));
    QVERIFY(!m_controller->horizontalSplitView()->isCollapsible(0));
    QVERIFY(m_controller->horizontalSplitView()->isCollapsible(1));
}

// A save first asks the registered editors to commit. One refusal must stop it with an error, keep
// the changes and leave the context able to save later.
void tst_OGMainWindowController::failedSaveIsPresented()
{
    auto note = m_context->insertNewObject(QStringLiteral("Note"));
    note->setValue(u"name", QStringLiteral("Unsaved"));
    QVERIFY(m_controller->canSave());
    RefusingEditor editor;
    // The context now knows the local editor by pointer, so it is taken out again below before the
    // editor goes out of scope.
    m_context->objectDidBeginEditing(&editor);
    auto saved = m_controller->save();
    QVERIFY(!saved);
    QCOMPARE(saved.error().domain(), OGErrorDomain);
    QCOMPARE(saved.error().code(), 1000);
    {
        DialogScript dialogs;
        // The answer is queued before the call because the alert is raised inside it and would
        // otherwise wait for a user.
        dialogs.answer("OK");
        QVERIFY(!m_controller->saveAndPresentError());
        QVERIFY(dialogs.waitForDialogs(1));
        QCOMPARE(dialogs.records().first().message,
                 QStringLiteral("An unknown error occurred while committing pending edits."));
        QCOMPARE(dialogs.records().first().window.data(), m_controller->window());
    }
    // The changes stay and the next save goes through.
    m_context->objectDidEndEditing(&editor);
    QVERIFY(m_context->hasChanges());
    QVERIFY(m_controller->saveAndPresentError());
    QVERIFY(!m_controller->canSave());
    // Takes the saved note out of the store again, so that later tests still find 15 items.
    m_context->deleteObject(note);
    QVERIFY_OK(m_context->save());
}

// Another window of ours taking over saves the library; a modal alert only
// lends the keyboard and saves nothing.
void tst_OGMainWindowController::leavingTheWindowSaves()
{
    QWidget* window = m_controller->window();
    window->activateWindow();
    // The window has to be active first, since the saving is set off by its losing that state to
    // another window.
    QTRY_VERIFY(window->isActiveWindow());
    auto note = m_context->insertNewObject(QStringLiteral("Note"));
    note->setValue(u"name", QStringLiteral("Saved on leaving"));

    {
        DialogScript dialogs;
        dialogs.answer("OK");
        ui::Alert alert(QStringLiteral("A question"));
        alert.addButton(QStringLiteral("OK"));
        ui::runModalAlert(alert);
        QCOMPARE(dialogs.records().size(), 1);
    }
    // A save put off to the event loop would run here, so the changes still being there shows that
    // the alert caused none.
    runEventLoopTurns();
    QVERIFY(m_context->hasChanges());

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    QTRY_VERIFY(!m_context->hasChanges());
    // Saving replaces the temporary ID of a new object, so a permanent one confirms that the note
    // reached the store.
    QVERIFY(!note->objectID().isTemporary());
    m_context->deleteObject(note);
    QVERIFY_OK(m_context->save());
}

void tst_OGMainWindowController::welcomeMovieIsOfferedOncePerLibrary_data()
{
    QTest::addColumn<bool>("canOffer");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("shown");
    QTest::newRow("watch now") << true << "Watch Now" << 1;
    QTest::newRow("later") << true << "Later" << 0;
    QTest::newRow("no movie to offer") << false << "" << 0;
}

// The offer hangs on a mark in the store's metadata, not on the window. The test clears the mark,
// opens one window that may offer the movie, then a second one on the same store that must stay
// quiet.
void tst_OGMainWindowController::welcomeMovieIsOfferedOncePerLibrary()
{
    QFETCH(bool, canOffer);
    QFETCH(QString, answer);
    QFETCH(int, shown);
    // A library that was never welcomed, opened in a new window.
    OGMainWindowController::destroySharedMainWindowController();
    auto& stores = OGPersistentStoreManager::sharedManager();
    // Has to come before the new window, which reads the mark when it performs its first-run
    // actions.
    stores.setPrimaryStoreMetadataAttribute(false, OGHasShownQuickStartPromptKey);
    int shows = 0;
    TestServices services;
    // The two functions replace the real movie: the first tells whether there is one to offer, the
    // second counts how often it is played.
    services.install(&OGMainWindowController::setQuickStartMovie,
                     OGMainWindowController::QuickStartMovie{[canOffer] { return canOffer; }, [&shows] { ++shows; }});
    {
        DialogScript dialogs;
        if (!answer.isEmpty())
            dialogs.answer(answer);
        m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
        m_controller->showWindow();
        // The mark must be set in every row, also when there was no movie to offer and so no
        // sheet.
        QVERIFY(waitFor(
            [&] { return stores.primaryStoreMetadataAttributeForKey(OGHasShownQuickStartPromptKey).toBool(); }, 10000));
        if (canOffer) {
            QVERIFY(dialogs.waitForDialogs(1));
            QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Welcome to Varnoth"));
            QCOMPARE(dialogs.records().at(0).window, m_controller->window());
            QCOMPARE(dialogs.records().at(0).buttons,
                     (QStringList{QStringLiteral("Watch Now"), QStringLiteral("Later")}));
            // The count of plays is read once the sheet has gone, when the answer has taken
            // effect.
            QVERIFY(waitFor([&] { return !ui::Sheet::attachedSheet(m_controller->window()); }, 10000));
        }
        QCOMPARE(shows, shown);
    }
    // The next window on the same library offers nothing: an unscripted
    // sheet would fail the test.
    DialogScript none;
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_controller->window()));
    QVERIFY(m_controller->hasPerformedFirstRunActions());
    QCoreApplication::processEvents();
    QVERIFY(none.records().isEmpty());
    QCOMPARE(shows, shown);
}

// Closing the window does not close it: it emits one request and stays visible. The test also
// reads settings that it has not set itself, so it sees the defaults.
void tst_OGMainWindowController::closeAsksAndFirstRunIsRecorded()
{
    QTRY_VERIFY(OGPersistentStoreManager::sharedManager()
                    .primaryStoreMetadataAttributeForKey(OGHasShownQuickStartPromptKey)
                    .toBool());
    QVERIFY(m_controller->hasPerformedFirstRunActions());
    QSignalSpy asked(m_controller, &OGMainWindowController::windowCloseRequested);
    m_controller->window()->close();
    QCOMPARE(asked.size(), 1);
    QVERIFY(m_controller->window()->isVisible());
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(OGMainWindowController::TagExplorerHiddenKey));
    QVERIFY(
        UserDefaults::standardUserDefaults().boolForKey(OGMainWindowController::AssignNewItemsToSelectedCollectionKey));
    QVERIFY(m_controller->tagExplorerSplitViewContainer()->isHidden());
    Screenshot::write(m_controller->window(), QStringLiteral("main-window-default-data"));
}

// The scale rule: showing the Library reads IDs and sort keys in one query
// and makes objects only for the rows on screen.
void tst_OGMainWindowController::libraryOfManyItemsMakesOnlyShownRows()
{
    // The framework has already called init(), so the first window is taken down and a new one
    // opened after the notes are in the store.
    cleanup();
    {
        OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
        for (int i = 0; i < 5000; ++i) {
            auto note = maker.insertNewObject(QStringLiteral("Note"));
            note->setValue(u"name", QStringLiteral("Bulk %1").arg(i));
        }
        QVERIFY_OK(maker.save());
    }
    // Taken before the window opens, so that reads made while it opens count as well.
    const quint64 readsBefore = OGCollection::itemsReadCount();
    init();
    selectCollections({OGLibraryUUID});
    // The first rows show first; the rest come from a worker.
    if (m_controller->itemsArrayController()->contentSource().isFetchingRest()) {
        QSignalSpy rest(&m_controller->itemsArrayController()->contentSource(), &OGItemsContentSource::restFetched);
        QVERIFY(rest.wait(60000));
    }
    QCoreApplication::processEvents();
    // The 15 original items and the 5000 added here; notes left behind by an earlier test would
    // show up in this number.
    QCOMPARE(m_controller->itemsArrayController()->arrangedCount(), 5015);
    // Painting the table makes it ask for the rows on screen, so the objects counted below include
    // those needed for drawing.
    m_controller->itemsTableView()->grab();
    const EntityDescription* items = m_context->coordinator()->model()->entity(u"Item");
    qsizetype registered = 0;
    for (const ObjectRef& object : m_context->registeredObjects()) {
        // Collections and other objects are registered too. isKindOf picks the items, including
        // entities derived from Item such as Note.
        if (object->entity()->isKindOf(items))
            ++registered;
    }
    QVERIFY2(registered <= 300, qPrintable(QString::number(registered)));
    // The counter has not moved, so the list was filled without reading any collection's items as
    // a whole.
    QCOMPARE(OGCollection::itemsReadCount(), readsBefore);
    // Newest first.
    QCOMPARE(m_controller->itemsArrayController()->sortDescriptors(), OGItemsArrayController::defaultSortDescriptors());
}

// A library of many more items than a screenful opens with the first rows
// in the list's order, read at once, and the rest read on a worker: then the
// whole list in the same order, with the collection's own selection even
// where it lies beyond the first rows, and only then the count in the title.
// Items that change while the worker reads are not lost to its answer.
void tst_OGMainWindowController::largeLibraryShowsItsFirstRowsFirst()
{
    cleanup();
    {
        OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
        for (int i = 0; i < 2000; ++i)
            maker.insertNewObject(QStringLiteral("Note"))->setValue(u"name", QStringLiteral("Many %1").arg(i));
        QVERIFY_OK(maker.save());
    }
    // While the worker reads, the list holds one row more than FirstRows.
    constexpr qsizetype First = OGItemsContentSource::FirstRows + 1;
    // Opens the window without turning the event loop, so that the worker's
    // answer cannot have come yet.
    const auto open = [this] {
        m_context = MainWindowTestLibrary::makeMainContext();
        m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
        (void)m_controller->window();
    };
    // The spy is in place before the window is shown, because showing it turns the event loop and
    // the signal could otherwise pass unseen. Returns false if the rest has not come within a
    // minute.
    const auto restOf = [this] {
        OGItemsArrayController* list = m_controller->itemsArrayController();
        QSignalSpy fetched(&list->contentSource(), &OGItemsContentSource::restFetched);
        m_controller->showWindow();
        return fetched.wait(60000);
    };

    open();
    OGItemsArrayController* list = m_controller->itemsArrayController();
    QVERIFY(list->contentSource().isFetchingRest());
    QCOMPARE(list->arrangedCount(), First);
    // The total is not known yet, so the title must not give the number of first rows as if it
    // were the count.
    QVERIFY(!m_controller->window()->windowTitle().contains(QStringLiteral("items")));
    QList<ManagedObjectID> firstRows;
    for (qsizetype row = 0; row < First; ++row)
        firstRows.append(list->arrangedObjectIDAt(row));
    QVERIFY(restOf());
    QVERIFY(!list->contentSource().isFetchingRest());
    const qsizetype total = list->arrangedCount();
    // A lower bound, because the total depends on what ran before: 2015 when this test runs alone,
    // 7015 after the one with 5000 notes.
    QVERIFY2(total > 2000, qPrintable(QString::number(total)));
    for (qsizetype row = 0; row < First; ++row)
        QCOMPARE(list->arrangedObjectIDAt(row), firstRows.at(row));
    QVERIFY(m_controller->window()->windowTitle().contains(QStringLiteral("(%1 items)").arg(total)));
    // The collection keeps a selection far down the list.
    const ManagedObjectID deep = list->arrangedObjectIDAt(total - 3);
    QVERIFY(list->setSelectedObjectIDs({deep}));
    // Lets work queued by the selection change finish before the window and its context go away.
    QCoreApplication::processEvents();
    cleanup();

    open();
    // The old list went with its controller, so the pointer has to be fetched again.
    list = m_controller->itemsArrayController();
    QVERIFY(list->contentSource().isFetchingRest());
    // The selected item is not among the first rows, so its selection can be restored only after
    // the worker has answered.
    QCOMPARE(list->arrangedIndexOfObjectID(deep), -1);
    // A note made and saved while the worker reads.
    ObjectRef late = m_context->insertNewObject(QStringLiteral("Note"));
    late->setValue(u"name", QStringLiteral("Made meanwhile"));
    QVERIFY_OK(m_context->save());
    QVERIFY(restOf());
    // The old total plus the late note: the worker's answer neither drops it nor lists it twice.
    QCOMPARE(list->arrangedCount(), total + 1);
    QVERIFY(list->arrangedIndexOfObjectID(late->objectID()) >= 0);
    QCOMPARE(list->selectedObjectIDs(), QList<ManagedObjectID>{deep});
    Screenshot::write(m_controller->window(), QStringLiteral("main-window-large-library"));
}

// Supplies the program's entry point. The class with Q_OBJECT is declared in this source file, so
// its moc output has to be included here as well.
VARNOTH_TEST_MAIN(tst_OGMainWindowController)
#include "tst_OGMainWindowController.moc"
