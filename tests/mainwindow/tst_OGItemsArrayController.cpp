/*
 * Drives the items list of a real library window and checks its content, per-collection state,
 * deletion, keys, drops, drags, columns, fonts and search results. One context, one window and its
 * two array controllers are made once and shared by the tests, so a test that inserts objects also
 * deletes them and saves before it ends. The usual path is to insert notes and a folder, save,
 * refetch the collections list, select the folder there, and then read what the items controller
 * arranged. Part of that work runs in a later pass of the event loop: waiting checks (QTRY) allow
 * for it, while plain checks demand the result at once. Many tests run a table of cases in one
 * loop and put the shared state back between cases.
 */
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGItemsListTableView.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGImportFilesCommand.h"

#include "appkit/tables/OGTableHeaderCell.h"
#include "appkit/tables/OGTableHeaderView.h"
#include "interchange/OGItemDropHandler.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGBlob.h"
#include "model/OGBuiltInSmartCollection.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"
#include "model/OGTrash.h"
#include "model/OGWebBookmark.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/LibraryServices.h"
#include "support/PDFFixtures.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace objectstore;

namespace {

// Takes "openSelectedItemsAction" as the window's controller would, and counts it.
class OpenRecorder : public ui::Responder
{
public:
    // The handler captures this object, so the recorder must stay alive and in place for as long
    // as a table has it as responder. The tests attach it with setResponder and attach null again
    // before it goes out of scope.
    OpenRecorder()
    {
        handleAction(QStringLiteral("openSelectedItemsAction"), [this](QObject*) { ++opened; });
    }
    // Counts actions, not items: Return with two rows selected sends one action and adds 1, not 2.
    // Tests that run several cases set it back to 0 themselves.
    int opened = 0;
};

} // namespace

// The items list of the library window, on a library of the store manager.
class tst_OGItemsArrayController : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the first test. A failure here makes it skip the tests,
    // so they can rely on the window, the controllers and the state manager being there.
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this slot before each test function, and again before each data row of a
    // data-driven one.
    void init();
    void contentFollowsTheLibrary();
    void newCollectionsFollowTheirFirstSave();
    void perCollectionState();
    void sortDescriptorsArchive();
    void filterTagsAreAskedOfTheStore();
    void deleting();
    void returnAndEnter();
    void returnEndingARenameOpensNothing();
    void drops();
    void dragOutLeavesFiles();
    void copyAndRowDelegate();
    void columnsAndMenus();
    void widerWindowsWidenTheNames();
    void listsFollowTheirFontPreferences();
    void searchResultsAreTheContent();
    // Qt Test pairs this slot with the next one by its `_data` suffix, so the two names must
    // change together.
    void searchResultsGiveBackObjectsFarFromView_data();
    void searchResultsGiveBackObjectsFarFromView();

private:
    // `minutes` is an offset from m_base and may be negative. The list shows the newest first by
    // default, so the offset decides the row: falling offsets put the notes in the order in which
    // they were inserted.
    std::shared_ptr<OGItem> insertNote(const QString& name, int minutes);
    std::shared_ptr<OGFolderCollection> insertFolder(const QString& name);
    // A folder of `count` notes named "<prefix> <i>", saved and shown in the list.
    std::shared_ptr<OGFolderCollection> showFolderOfNotes(const QString& name, const QString& prefix, int count);
    // Deletes the folder and the items the list shows, and saves.
    void deleteFolderAndItems(const std::shared_ptr<OGFolderCollection>& folder);
    // Selects in the collections list and checks that the items list took over the same
    // collections. A failed check returns only from the helper, so the calling test goes on unless
    // it asks currentTestFailed().
    void select(const QList<std::shared_ptr<OGCollection>>& collections);
    void selectFolders(const QList<std::shared_ptr<OGFolderCollection>>& folders);
    QStringList arrangedNames();
    QStringList selectedNames();
    // Items of the context that are made (not faults), and all of them
    // turned back into faults.
    qsizetype realisedItems() const;
    // Leaves objects with unsaved changes as they are, so save first if the count has to start
    // near zero.
    void turnItemsIntoFaults();
    // Scrolls the list a page at a time to its end, painting each page.
    void pageToEnd();

    // The tests' main context. The window is built on it and the helpers insert into it, so it
    // must outlive the window; cleanupTestCase releases the two in that order.
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<QTemporaryDir> m_stateFolder;
    // The items controller gets this as a plain pointer, so it has to stay alive until the window
    // and its controllers are destroyed.
    std::unique_ptr<OGStateManager> m_state;
    // These three pointers are borrowed. The window controller is created and destroyed through
    // its class's shared-controller functions, and the two array controllers are obtained from it.
    OGMainWindowController* m_window = nullptr;
    OGItemsArrayController* m_items = nullptr;
    OGCollectionsArrayController* m_collections = nullptr;
    // A fixed moment in UTC from which the notes' dates are counted, so that the order of rows
    // depends neither on the clock nor on the time zone.
    QDateTime m_base;
    // Optional so that it is built in initTestCase and can be released explicitly as the last step
    // of cleanupTestCase, after the context that works on its library.
    std::optional<LibraryServices> m_library;
};

// Brings things up in the order they depend on each other: library services, store, built-in
// collections, context, window, and last the state manager. The waiting checks run the event loop,
// since the store and the built-in collections become ready only after a while.
void tst_OGItemsArrayController::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    auto& storeManager = OGPersistentStoreManager::sharedManager();
    QVERIFY(storeManager.persistentStoreCoordinator());
    QTRY_VERIFY(storeManager.isPersistenceStackConfigured());
    // The tests select the built-in Library and Trash and fetch the flagged-items collection by
    // its UUID, so these must exist before the first test asks for them.
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    m_context = std::make_unique<OGManagedObjectContext>(storeManager.persistentStoreCoordinator());
    m_context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // Needed by the deletion test, which reads the undo action's name and undoes each deletion
    // through this manager.
    m_context->setUndoManager(new UndoManager(m_context.get()));
    // Empties the library of items the store already holds. Later tests compare exact counts, such
    // as 0 for a Library with nothing in it, and one leftover item would break them.
    auto existing = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item")));
    QVERIFY(existing);
    for (const ObjectRef& item : std::as_const(*existing))
        m_context->deleteObject(item);
    QVERIFY_OK(m_context->save());
    m_base = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);

    m_window = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_window->showWindow();
    // Scroll ranges, viewport widths and keyboard focus are checked later, and these mean
    // something only once the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
    m_items = m_window->itemsArrayController();
    m_collections = m_window->collectionsArrayController();
    m_stateFolder = std::make_unique<QTemporaryDir>();
    // Sorts, selections and scroll positions go to a property list in a temporary folder. The
    // tests can thus read, damage and remove stored state without touching any other state file.
    m_state = std::make_unique<OGStateManager>(m_stateFolder->filePath(QStringLiteral("State.plist")));
    m_items->setStateManager(m_state.get());
}

void tst_OGItemsArrayController::cleanupTestCase()
{
    // The window goes first because its controllers still refer to the state manager and the
    // context. Releasing either of those earlier would leave the controllers with dangling
    // pointers while they are being destroyed.
    OGMainWindowController::destroySharedMainWindowController();
    m_state.reset();
    m_context.reset();
    m_library.reset();
}

// Puts back the settings a test may have changed. A failed check returns from the test at once and
// skips the cleanup at its end, so without this a filter or a search binding could spill into the
// next test. Inserted objects are not removed here.
void tst_OGItemsArrayController::init()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObject(OGItemsArrayController::UsePerCollectionSortDescriptorsKey);
    defaults.removeObject(OGItemsArrayController::UsesPerCollectionPersistentSelectedItemsKey);
    m_items->setFilterTags({});
    m_items->setContentBindingTarget(OGItemsArrayController::SelectedCollectionsContentBindingTarget);
}

// Inserts a note without saving it, so its object ID is temporary until the caller saves. The date
// is m_base plus the offset: with 3 minutes it is 09:03, with -2 it is 08:58.
std::shared_ptr<OGItem> tst_OGItemsArrayController::insertNote(const QString& name, int minutes)
{
    auto note = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(QStringLiteral("Note")));
    note->setValue(u"name", name);
    note->setValue(u"dateModified", m_base.addSecs(minutes * 60));
    return note;
}

// Only inserts and names the folder. The caller has to save and refetch the collections list
// before an ordinary selection can find it, or process the pending changes if it wants the folder
// shown unsaved.
std::shared_ptr<OGFolderCollection> tst_OGItemsArrayController::insertFolder(const QString& name)
{
    auto folder =
        std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject(QStringLiteral("FolderCollection")));
    folder->setName(name);
    return folder;
}

std::shared_ptr<OGFolderCollection> tst_OGItemsArrayController::showFolderOfNotes(const QString& name,
                                                                                  const QString& prefix, int count)
{
    auto folder = insertFolder(name);
    // Note 0 gets the base date and each later one is a minute older. Under the default order,
    // newest first, row i therefore shows "<prefix> i", and tests can name rows by number.
    for (int i = 0; i < count; ++i)
        folder->addItemsObject(insertNote(QStringLiteral("%1 %2").arg(prefix).arg(i), -i));
    // The check macros leave with a plain `return;`, which does not compile in a function that
    // returns a value. Inside a lambda it does, but a failure is then only recorded and the
    // function carries on.
    [&] { QVERIFY_OK(m_context->save()); }();
    [&] { QVERIFY(m_collections->fetch()); }();
    selectFolders({folder});
    return folder;
}

// Takes the items from the list rather than from the folder. The list must therefore still show
// the folder, with no filter or other selection in the way, or its notes stay behind in the
// library and upset later counts.
void tst_OGItemsArrayController::deleteFolderAndItems(const std::shared_ptr<OGFolderCollection>& folder)
{
    m_context->deleteObject(folder);
    for (const ObjectRef& item : m_items->arrangedObjects())
        m_context->deleteObject(item);
    QVERIFY_OK(m_context->save());
}

// Passes the selection to the collections controller by object ID, which also works for
// collections that are not saved yet and have only a temporary ID.
void tst_OGItemsArrayController::select(const QList<std::shared_ptr<OGCollection>>& collections)
{
    QList<ManagedObjectID> ids;
    for (const auto& collection : collections)
        ids.append(collection->objectID());
    // (False when they are selected already.)
    m_collections->setSelectedObjectIDs(ids);
    // Compared as sets, because the order in which several collections are reported is of no
    // interest, only which ones they are. The plain comparison also requires the items list to
    // have followed at once, without an event loop pass.
    const QList<ManagedObjectID> last = m_items->lastSelectedCollectionIDs();
    QCOMPARE(QSet<ManagedObjectID>(last.cbegin(), last.cend()), QSet<ManagedObjectID>(ids.cbegin(), ids.cend()));
}

void tst_OGItemsArrayController::selectFolders(const QList<std::shared_ptr<OGFolderCollection>>& folders)
{
    // A list of folder pointers does not convert to a list of collection pointers, although the
    // single pointers do, so the list is built again element by element.
    select(QList<std::shared_ptr<OGCollection>>(folders.cbegin(), folders.cend()));
}

// Gives the names in row order, so it tests the sort as well as the content. It reads a value of
// each shown item, which needs the item's data; the tag filter test must not cause that and
// compares object IDs instead.
QStringList tst_OGItemsArrayController::arrangedNames()
{
    QStringList names;
    for (qsizetype row = 0; row < m_items->arrangedCount(); ++row)
        names.append(m_items->arrangedObjectAt(row)->value(u"name").toString());
    return names;
}

// Gives the names in the order in which the controller reports its selected objects. Tests with
// several selected rows compare that order too.
QStringList tst_OGItemsArrayController::selectedNames()
{
    QStringList names;
    for (const ObjectRef& item : m_items->selectedObjects())
        names.append(item->value(u"name").toString());
    return names;
}

// Inserts, trashing, folder membership and a union of collections, each
// kept current; the Library's list never reads a collection's item set.
void tst_OGItemsArrayController::contentFollowsTheLibrary()
{
    OGItemsArrayController* items = m_items;
    OGCollectionsArrayController* collections = m_collections;
    auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get());
    auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get());
    auto folder = insertFolder(QStringLiteral("Glazes"));
    QVERIFY_OK(m_context->save());
    QVERIFY(collections->fetch());
    // Taken after the folder is saved and fetched, so only reads made from here on count. It is
    // compared again before the folder's items are changed, because that change reads an item set
    // of its own.
    const quint64 reads = OGCollection::itemsReadCount();

    collections->setSelectedObjectIDs({library->objectID()});
    // Holds only because initTestCase emptied the library and earlier tests delete what they
    // insert.
    QCOMPARE(items->arrangedCount(), 0);
    QCOMPARE(items->lastSelectedCollectionIDs(), QList<ManagedObjectID>{library->objectID()});

    // A note saved by another context arrives through the merge (the
    // application's context listener merges every save into the main context).
    {
        OGManagedObjectContext other(m_context->coordinator());
        // The receiver is the main context, but the connection ends with the sender at the close
        // of this block. Only the one save below is therefore merged through it.
        connect(&other, &ManagedObjectContext::didSave, m_context.get(),
                [this](const SaveNotificationRef& saved) { m_context->mergeChanges(*saved); });
        other.insertNewObject(QStringLiteral("Note"))->setValue(u"name", QStringLiteral("Celadon"));
        QVERIFY_OK(other.save());
    }
    // The merge reaches the list through a rearrange that may run later, hence the waiting check.
    QTRY_COMPARE(items->arrangedCount(), 1);
    auto note = items->arrangedObjectAt(0);
    QCOMPARE(note->value(u"name").toString(), QStringLiteral("Celadon"));
    // A newer one comes first.
    auto newer = m_context->insertNewObject(QStringLiteral("Note"));
    newer->setValue(u"name", QStringLiteral("Tenmoku"));
    // A date one minute ahead of the clock cannot tie with that of the note just saved, so the
    // expected first row does not depend on how fast the test runs.
    newer->setValue(u"dateModified", QDateTime::currentDateTimeUtc().addSecs(60));
    QVERIFY_OK(m_context->save());
    QTRY_COMPARE(items->arrangedCount(), 2);
    QCOMPARE(items->arrangedObjectAt(0)->value(u"name").toString(), QStringLiteral("Tenmoku"));

    // Trashed: gone from the Library.
    note->setValue(u"inTrash", true);
    // Announces the change to the list without a save. The item has to leave the Library on the
    // unsaved change alone.
    m_context->processPendingChanges();
    QTRY_COMPARE(items->arrangedCount(), 1);
    QCOMPARE(OGCollection::itemsReadCount(), reads);

    // The folder and the Trash together: their union. (Changing a folder's
    // items reads its item set; showing it does not.)
    folder->addItemsObject(newer);
    m_context->processPendingChanges();
    // Each collection contributes one item: the folder has "Tenmoku", the Trash has "Celadon". Two
    // rows therefore mean a union; an intersection would be empty.
    collections->setSelectedObjectIDs({folder->objectID(), trash->objectID()});
    QCOMPARE(items->arrangedCount(), 2);
    QVERIFY(items->arrangedIndexOfObjectID(note->objectID()) >= 0);
    QVERIFY(items->arrangedIndexOfObjectID(newer->objectID()) >= 0);
    // Taken out of the folder: only the trashed note is left.
    folder->removeItemsObject(newer);
    m_context->processPendingChanges();
    QTRY_COMPARE(items->arrangedCount(), 1);
    // The list still shows both collections, so the item that remains must be there on account of
    // the Trash.
    QCOMPARE(items->arrangedObjectIDAt(0), note->objectID());

    for (const ObjectRef& object : {note, newer})
        m_context->deleteObject(object);
    m_context->deleteObject(folder);
    QVERIFY_OK(m_context->save());
}

// A collection made in this session has a temporary ID until the context is
// first saved: the list follows it to its permanent one, so items dropped,
// imported or added to it show at once, as they do for an older collection.
void tst_OGItemsArrayController::newCollectionsFollowTheirFirstSave()
{
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString textFile = files.filePath(QStringLiteral("dropped.txt"));
    {
        QFile file(textFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("A file dropped onto a new folder\n");
    }
    const QString importedFile = files.filePath(QStringLiteral("imported.txt"));
    {
        QFile file(importedFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("A file imported into a new folder\n");
    }
    // Factories rather than ready-made data, because each case needs a QMimeData of its own, which
    // it owns and destroys at the end of its pass.
    const auto text = [] {
        auto data = std::make_unique<QMimeData>();
        data->setText(QStringLiteral("Dropped onto a new folder"));
        return data;
    };
    const auto file = [&] {
        auto data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(textFile)});
        return data;
    };
    // Makes the note appear in the collection by the means its kind has: a folder gets it as a
    // member, while a tag collection has no members to add to, so the note gets the collection's
    // tags. The save is part of the step, and for an unsaved collection it is the first save,
    // which replaces the temporary ID.
    const auto noteByContext = [this](const std::shared_ptr<OGCollection>& collection) {
        auto note = insertNote(QStringLiteral("Added by the context"), 1);
        if (auto folder = std::dynamic_pointer_cast<OGFolderCollection>(collection))
            folder->addItemsObject(note);
        else
            note->addTags(std::dynamic_pointer_cast<OGTagCollection>(collection)->tags());
        [&] { QVERIFY_OK(m_context->save()); }();
    };
    using Data = std::function<std::unique_ptr<QMimeData>()>;
    // Describes how the collection comes to be and how the first item reaches it. The flags are
    // combined in the loop below: tagCollection is looked at before byCommands, and drop before
    // byCommands.
    struct Case
    {
        const char* name;
        bool tagCollection;
        // Saved before the item arrives (as a rename of the new folder
        // saves), or first saved by the drop itself.
        bool savedFirst;
        Data drop; // none: a note is added to it and saved
        // Made by the New Collection command and filled by the import command.
        bool byCommands = false;
        // Dropped onto its row in the source list (whose drops can be undone, so they save).
        bool ontoSourceList = false;
    };
    // Cases that leave out the last members get their defaults, so only the final two rows set
    // byCommands or ontoSourceList.
    const QList<Case> cases{
        {"text dropped onto a saved new folder", false, true, text},
        {"a file dropped onto a saved new folder", false, true, file},
        {"text dropped onto an unsaved new folder", false, false, text},
        {"a note added to a saved new folder", false, true, nullptr},
        {"a note added to an unsaved new folder", false, false, nullptr},
        {"a note tagged for a new tag collection on a new tag", true, true, nullptr},
        {"a file imported into a folder made by New Collection", false, true, nullptr, true},
        {"text dropped onto an unsaved new folder's row in the source list", false, false, text, false, true},
    };
    for (const Case& test : cases) {
        qInfo("case: %s", test.name);
        std::shared_ptr<OGCollection> collection;
        if (test.tagCollection) {
            auto tag = std::dynamic_pointer_cast<OGTag>(m_context->insertNewObject(OGTag::EntityName));
            tag->setName(QStringLiteral("fresh"));
            auto tags =
                std::dynamic_pointer_cast<OGTagCollection>(m_context->insertNewObject(OGTagCollection::EntityName));
            tags->setName(QStringLiteral("Fresh"));
            tags->addTagsObject(tag);
            collection = tags;
        } else if (test.byCommands) {
            // The command is expected to leave its new folder selected, so the folder is picked up
            // from the selection. Exactly one object must be selected, or the case would go on
            // with the wrong collection.
            QVERIFY(m_window->performAction(OGMainWindowController::AddFolderCollectionAction, nullptr));
            const QList<ObjectRef> selected = m_collections->selectedObjects();
            QCOMPARE(selected.size(), 1);
            collection = std::dynamic_pointer_cast<OGFolderCollection>(selected.first());
            QVERIFY(collection);
            collection->setName(QStringLiteral("Fresh"));
        } else {
            collection = insertFolder(QStringLiteral("Fresh"));
        }
        // Lets the collections list learn of the new collection without saving it. A save here
        // would give it a permanent ID and take away the very situation under test.
        m_context->processPendingChanges();
        QVERIFY(collection->objectID().isTemporary());
        // Selected while the ID is still temporary, so the items list holds an ID that the next
        // save makes obsolete. What follows passes only if the list exchanges it for the permanent
        // one.
        select({collection});
        QCOMPARE(m_items->arrangedCount(), 0);
        if (test.savedFirst) {
            QVERIFY_OK(m_context->save());
            QVERIFY(!collection->objectID().isTemporary());
        }
        // (Files are imported after the drag session, while the handler lives.)
        std::optional<OGItemDropHandler> handler;
        if (test.drop) {
            const auto data = test.drop();
            if (test.ontoSourceList) {
                // The row is looked up instead of assumed, since the source list also holds the
                // built-in collections.
                const int row = int(m_collections->arrangedIndexOfObjectID(collection->objectID()));
                QVERIFY(row >= 0);
                QVERIFY(
                    m_collections->acceptDrop({data.get(), nullptr, {}}, row, OGCollectionsArrayController::DropOn));
                // Checked right after the drop: this path saves by itself. The handler path below
                // leaves the collection unsaved until the save further down.
                QVERIFY(!collection->objectID().isTemporary());
            } else {
                handler.emplace(m_context.get(), false);
                QVERIFY(handler->acceptDrop({data.get(), false, {}}, {collection}));
            }
        } else if (test.byCommands) {
            QVERIFY(OGImportFilesCommand::importFileURLs(*m_window, {QUrl::fromLocalFile(importedFile)}));
            // The import is expected to select what it brought in. That selection is also why the
            // row is deselected further down before its stored state is examined.
            QCOMPARE(m_items->selectedObjects().size(), 1);
        } else {
            noteByContext(collection);
        }
        // Works for drops that finish later as well as for those done at once, because it waits
        // for the item to show up.
        QTRY_COMPARE(m_items->arrangedCount(), 1);
        // The autosave (a drop without undo does not save).
        QVERIFY_OK(m_context->save());
        QVERIFY(!collection->objectID().isTemporary());
        // Checked again after the save, because this is where an unsaved collection changes its
        // ID. A list that still asked for the temporary one would now be empty.
        QCOMPARE(m_items->arrangedCount(), 1);
        QVERIFY(m_window->window()->windowTitle().endsWith(QStringLiteral("Fresh (1 item)")));
        // The list knows the collection by its permanent ID: choosing it
        // again is no change of collections.
        QCOMPARE(m_items->lastSelectedCollectionIDs(), QList<ManagedObjectID>{collection->objectID()});
        // Its selected items are kept as any collection's.
        m_items->setSelectionIndexes({});
        // Selecting rows that are selected already is no change, and the import has selected this
        // one. Clearing first makes this a real change that has to be stored.
        m_items->setSelectionIndexes({0});
        QCOMPARE(m_state->attributeForKey(OGStateCollectionSelectedItemsAttribute, *collection).toStringList(),
                 QStringList{m_items->arrangedObjectAt(0)->value(u"uuid").toString()});
        // And items that come later show too.
        noteByContext(collection);
        QTRY_COMPARE(m_items->arrangedCount(), 2);
        QVERIFY(m_window->window()->windowTitle().endsWith(QStringLiteral("Fresh (2 items)")));

        // The next case uses the names "Fresh" and "fresh" again and expects an empty collection,
        // so the items, the tags of a tag collection and the collection itself all go before it
        // starts.
        for (const ObjectRef& item : m_items->arrangedObjects())
            m_context->deleteObject(item);
        if (auto tags = std::dynamic_pointer_cast<OGTagCollection>(collection)) {
            for (const ObjectRef& tag : tags->tags())
                m_context->deleteObject(tag);
        }
        m_context->deleteObject(collection);
        QVERIFY_OK(m_context->save());
    }
}

// Each collection's sort, selection and scroll position, as the user leaves
// and comes back, with the guards and fallbacks around them.
void tst_OGItemsArrayController::perCollectionState()
{
    // Two folders long enough to scroll, two empty ones.
    auto kilns = insertFolder(QStringLiteral("Kilns"));
    auto glazes = insertFolder(QStringLiteral("Glazes"));
    auto emptyA = insertFolder(QStringLiteral("Empty A"));
    auto emptyB = insertFolder(QStringLiteral("Empty B"));
    // Two digits with a leading zero make the order of names equal to the order of numbers. Kiln
    // 59 is the newest and comes first by date, Kiln 00 comes first by name, so the first row
    // alone tells which sort is in force. Under the date order Kiln n stands in row 59 - n.
    for (int i = 0; i < 60; ++i) {
        // Later names are newer: by name and by date (newest first) the
        // orders are opposite.
        kilns->addItemsObject(insertNote(QStringLiteral("Kiln %1").arg(i, 2, 10, QLatin1Char('0')), i));
        glazes->addItemsObject(insertNote(QStringLiteral("Glaze %1").arg(i, 2, 10, QLatin1Char('0')), i));
    }
    QVERIFY_OK(m_context->save());
    QVERIFY(m_collections->fetch());
    OGConfigurableColumnTableView* table = m_items->tableView();
    QScrollBar* scroll = table->verticalScrollBar();
    // The comparator belongs to the sort: one on the same key with the plain comparison matches no
    // column and is dropped when stored state is read back, as a case below shows.
    const SortDescriptor byName(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitive);
    const QList<SortDescriptor> byDate = OGItemsArrayController::defaultSortDescriptors();
    // Gives an invalid QVariant when nothing is stored for the folder, which the cases use to tell
    // "never saved" from "saved as empty".
    const auto stored = [this](const QString& key, const std::shared_ptr<OGFolderCollection>& folder) {
        return m_state->attributeForKey(key, *folder);
    };
    // Covers the three kinds of state for all four folders, so a case finds only what it stores
    // itself.
    const auto clearState = [&] {
        for (const auto& folder : {kilns, glazes, emptyA, emptyB}) {
            m_state->removeAttributeForKey(OGStateCollectionSortDescriptorsAttribute, *folder);
            m_state->removeAttributeForKey(OGStateCollectionSelectedItemsAttribute, *folder);
            m_state->removeAttributeForKey(OGStateCollectionItemsVisibleRectAttribute, *folder);
        }
    };
    // Turns names into rows under the current sort, so call it after any change of sort. Names the
    // list does not show are passed over. The check fails if the rows are selected already,
    // because setSelectionIndexes then reports no change.
    const auto selectNames = [this](const QStringList& names) {
        QList<qsizetype> rows;
        for (qsizetype row = 0; row < m_items->arrangedCount(); ++row) {
            if (names.contains(m_items->arrangedObjectAt(row)->value(u"name").toString()))
                rows.append(row);
        }
        QVERIFY(m_items->setSelectionIndexes(rows));
    };

    // The cases are closures over the locals above, run one after the other by the loop at the
    // end. A failed check inside one returns only from that closure.
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };
    const QList<Case> cases{
        {"a collection's sort comes back; another one keeps its own",
         [&] {
             // Sorting Kilns by name stores that sort for Kilns alone. Glazes has none stored and
             // gets the default, so Glaze 59 is first; back in Kilns the stored sort returns and
             // Kiln 00 is first.
             selectFolders({kilns});
             m_items->setSortDescriptors({byName});
             selectFolders({glazes});
             QCOMPARE(m_items->sortDescriptors(), byDate);
             QCOMPARE(arrangedNames().first(), QStringLiteral("Glaze 59"));
             selectFolders({kilns});
             QCOMPARE(m_items->sortDescriptors(), QList<SortDescriptor>{byName});
             QCOMPARE(arrangedNames().first(), QStringLiteral("Kiln 00"));
         }},
        {"selecting the same collection again keeps the sort",
         [&] {
             selectFolders({kilns});
             m_items->setSortDescriptors({byName});
             // With the stored sort gone, a restore would have to give the default by date. The
             // sort staying by name shows that choosing the same collection again restores
             // nothing.
             m_state->removeAttributeForKey(OGStateCollectionSortDescriptorsAttribute, *kilns);
             selectFolders({kilns});
             QCOMPARE(m_items->sortDescriptors(), QList<SortDescriptor>{byName});
         }},
        {"the selection and the scroll position come back",
         [&] {
             selectFolders({kilns});
             selectNames({QStringLiteral("Kiln 40"), QStringLiteral("Kiln 41")});
             // The middle of the range differs both from the top, where a collection without state
             // opens, and from the end, so the position found later can only be the stored one.
             scroll->setValue(scroll->maximum() / 2);
             const int position = scroll->value();
             QVERIFY(position > 0);
             // The stored text is a rectangle whose top equals the scroll bar's value, which ties
             // the stored format to the unit the table scrolls in.
             QCOMPARE(OGItemsArrayController::rectFromString(
                          stored(OGStateCollectionItemsVisibleRectAttribute, kilns).toString())
                          .top(),
                      position);
             selectFolders({glazes});
             QCOMPARE(m_items->selectionIndexes(), QList<qsizetype>());
             QCOMPARE(scroll->value(), 0);
             selectFolders({kilns});
             // Kiln 41 stands in row 18 and Kiln 40 in row 19 under the date order, so the newer
             // one comes first although it was named second.
             QCOMPARE(selectedNames(), (QStringList{QStringLiteral("Kiln 41"), QStringLiteral("Kiln 40")}));
             QCOMPARE(scroll->value(), position);
         }},
        {"without a stored scroll position the selection is brought into view",
         [&] {
             selectFolders({kilns});
             // Kiln 00 is the oldest and stands in the last row, far below the first page.
             // Bringing it into view needs real scrolling, which the last check of this case asks
             // for.
             selectNames({QStringLiteral("Kiln 00")});
             m_state->removeAttributeForKey(OGStateCollectionItemsVisibleRectAttribute, *kilns);
             selectFolders({glazes});
             selectFolders({kilns});
             QCOMPARE(selectedNames(), QStringList{QStringLiteral("Kiln 00")});
             const QRect row = m_items->rectOfRow(int(m_items->selectionIndexes().first()));
             QVERIFY(m_items->visibleRect().contains(row));
             QVERIFY(scroll->value() > 0);
         }},
        {"a stored rectangle that does not parse falls back to the selection",
         [&] {
             selectFolders({kilns});
             selectNames({QStringLiteral("Kiln 00")});
             selectFolders({glazes});
             // The text begins like a rectangle but cannot be read as one. It has to count as no
             // stored position, so that the selected row decides what is in view.
             m_state->setAttribute(QStringLiteral("{{0, nonsense"), OGStateCollectionItemsVisibleRectAttribute, *kilns);
             selectFolders({kilns});
             QVERIFY(m_items->visibleRect().contains(m_items->rectOfRow(int(m_items->selectionIndexes().first()))));
         }},
        {"nothing stored: nothing selected, the top in view",
         [&] {
             selectFolders({kilns});
             // Scrolled to the end first, so that a list merely left where it was could not pass
             // for one put back at the top.
             scroll->setValue(scroll->maximum());
             selectFolders({glazes});
             m_state->removeAttributeForKey(OGStateCollectionSelectedItemsAttribute, *kilns);
             selectFolders({kilns});
             QCOMPARE(m_items->selectionIndexes(), QList<qsizetype>());
             QCOMPARE(scroll->value(), 0);
         }},
        {"stored items that are gone are passed over",
         [&] {
             selectFolders({kilns});
             selectNames({QStringLiteral("Kiln 10"), QStringLiteral("Kiln 11")});
             QVariantList uuids = stored(OGStateCollectionSelectedItemsAttribute, kilns).toList();
             QCOMPARE(uuids.size(), 2);
             // A well-formed UUID that belongs to none of the notes, as if an item had been
             // deleted since. The restore must skip it and still select the other two.
             uuids.append(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
             m_state->setAttribute(uuids, OGStateCollectionSelectedItemsAttribute, *kilns);
             selectFolders({glazes});
             selectFolders({kilns});
             QCOMPARE(selectedNames(), (QStringList{QStringLiteral("Kiln 11"), QStringLiteral("Kiln 10")}));
         }},
        {"two collections selected: nothing saved or restored",
         [&] {
             selectFolders({kilns, glazes});
             // Sort, selection and scroll position are each changed while both folders show, so
             // that each of the three kinds of state would have had a reason to be stored.
             m_items->setSortDescriptors({byName});
             selectNames({QStringLiteral("Kiln 05")});
             scroll->setValue(scroll->maximum());
             for (const QString& key :
                  {OGStateCollectionSortDescriptorsAttribute, OGStateCollectionSelectedItemsAttribute,
                   OGStateCollectionItemsVisibleRectAttribute}) {
                 QVERIFY(!stored(key, kilns).isValid());
                 QVERIFY(!stored(key, glazes).isValid());
             }
             // Nor restored: the union keeps the sort it has.
             for (const auto& folder : {kilns, glazes})
                 m_state->setAttribute(OGItemsArrayController::archivedSortDescriptors({byName}),
                                       OGStateCollectionSortDescriptorsAttribute, *folder);
             // Goes by way of the Trash, which has the default sort, and only then to both folders
             // again. Each folder now has a stored sort by name, so the default staying in force
             // shows that neither was used.
             select({OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get())});
             QCOMPARE(m_items->sortDescriptors(), byDate);
             selectFolders({kilns, glazes});
             QCOMPARE(m_items->sortDescriptors(), byDate);
         }},
        {"a sort on a column that no longer exists gives the default",
         [&] {
             m_state->setAttribute(
                 OGItemsArrayController::archivedSortDescriptors({SortDescriptor(QStringLiteral("glazeColour"))}),
                 OGStateCollectionSortDescriptorsAttribute, *kilns);
             selectFolders({glazes});
             // Glazes is sorted by name just before the switch. Without this the default found
             // afterwards could simply be what the previous collection left behind.
             m_items->setSortDescriptors({byName});
             selectFolders({kilns});
             QCOMPARE(m_items->sortDescriptors(), byDate);
             QCOMPARE(arrangedNames().first(), QStringLiteral("Kiln 59"));
         }},
        {"a sort with a comparison no column uses is dropped, the rest kept",
         [&] {
             m_state->setAttribute(
                 OGItemsArrayController::archivedSortDescriptors(
                     {SortDescriptor(QStringLiteral("name")), SortDescriptor(QStringLiteral("dateCreated"), false)}),
                 OGStateCollectionSortDescriptorsAttribute, *kilns);
             selectFolders({glazes});
             selectFolders({kilns});
             QCOMPARE(m_items->sortDescriptors(),
                      QList<SortDescriptor>{SortDescriptor(QStringLiteral("dateCreated"), false)});
         }},
        {"state that does not decode gives the defaults",
         [&] {
             m_state->setAttribute(QByteArray("bplist00 broken"), OGStateCollectionSortDescriptorsAttribute, *kilns);
             m_state->setAttribute(QStringLiteral("not a list"), OGStateCollectionSelectedItemsAttribute, *kilns);
             selectFolders({glazes});
             // Leaves the previous collection sorted by name and scrolled to its end, so each
             // default expected below has to be set and cannot be a leftover.
             m_items->setSortDescriptors({byName});
             scroll->setValue(scroll->maximum());
             selectFolders({kilns});
             QCOMPARE(m_items->sortDescriptors(), byDate);
             QCOMPARE(m_items->selectionIndexes(), QList<qsizetype>());
             QCOMPARE(scroll->value(), 0);
         }},
        {"with the defaults off nothing comes back, but everything is saved",
         [&] {
             UserDefaults::standardUserDefaults().setBool(OGItemsArrayController::UsePerCollectionSortDescriptorsKey,
                                                          false);
             UserDefaults::standardUserDefaults().setBool(
                 OGItemsArrayController::UsesPerCollectionPersistentSelectedItemsKey, false);
             selectFolders({kilns});
             m_items->setSortDescriptors({byName});
             selectNames({QStringLiteral("Kiln 03")});
             QVERIFY(stored(OGStateCollectionSortDescriptorsAttribute, kilns).isValid());
             QCOMPARE(stored(OGStateCollectionSelectedItemsAttribute, kilns).toList().size(), 1);
             selectFolders({glazes});
             // With per-collection sorts off, the list keeps its sort across collections. It is
             // set to the date order here while Kilns has the name order stored, so a restore
             // would show up as the wrong sort.
             m_items->setSortDescriptors(byDate);
             selectFolders({kilns});
             QCOMPARE(m_items->sortDescriptors(), byDate);
             QCOMPARE(m_items->selectionIndexes(), QList<qsizetype>());
         }},
        {"another collection with equal content takes its own selection and sort",
         [&] {
             m_state->setAttribute(OGItemsArrayController::archivedSortDescriptors({byName}),
                                   OGStateCollectionSortDescriptorsAttribute, *emptyB);
             // Both folders are empty, so going from one to the other changes no row. The sort
             // must follow the choice of collection, not a change in content.
             selectFolders({emptyA});
             QCOMPARE(m_items->sortDescriptors(), byDate);
             selectFolders({emptyB});
             QCOMPARE(m_items->sortDescriptors(), QList<SortDescriptor>{byName});
         }},
        {"while search results show, the selection is saved but not restored",
         [&] {
             selectFolders({kilns});
             selectNames({QStringLiteral("Kiln 20")});
             // Binds the list to the search results without running a search, so it becomes empty.
             // That also drops the selection on screen, which must not overwrite the one stored
             // for Kilns.
             m_items->setContentBindingTarget(OGItemsArrayController::SearchResultsContentBindingTarget);
             QCOMPARE(m_items->arrangedCount(), 0);
             // Setting the results is no choice of the user's: what the
             // collection kept stays.
             QCOMPARE(stored(OGStateCollectionSelectedItemsAttribute, kilns).toList().size(), 1);
             // Selecting another collection ends the search (the search
             // field's rule) and shows that collection with its own state.
             QVERIFY(m_collections->setSelectedObjectIDs({glazes->objectID()}));
             QCOMPARE(m_items->contentBindingTarget(),
                      int(OGItemsArrayController::SelectedCollectionsContentBindingTarget));
             QCOMPARE(m_items->arrangedCount(), 60);
             QCOMPARE(arrangedNames().first(), QStringLiteral("Glaze 59"));
             QCOMPARE(m_items->selectionIndexes(), QList<qsizetype>());
         }},
    };
    for (const Case& test : cases) {
        // State is cleared before the Trash is selected and the default sort set, so no case sees
        // the sort, selection or scroll position of the one before it. The two defaults are
        // removed as well, because one case turns them off.
        clearState();
        UserDefaults::standardUserDefaults().removeObject(OGItemsArrayController::UsePerCollectionSortDescriptorsKey);
        UserDefaults::standardUserDefaults().removeObject(
            OGItemsArrayController::UsesPerCollectionPersistentSelectedItemsKey);
        // Start from a collection no case uses.
        select({OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get())});
        m_items->setSortDescriptors(byDate);
        qInfo("case: %s", test.name);
        test.run();
        // Failures inside a case leave only its closure. Without this check the following cases
        // would run on a list in an unknown state and report errors of their own.
        if (QTest::currentTestFailed())
            return;
    }
    clearState();
    // Takes the list off the folders before they and their notes are deleted.
    select({OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get())});
    auto all = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item")));
    QVERIFY(all);
    for (const ObjectRef& item : std::as_const(*all))
        m_context->deleteObject(item);
    for (const auto& folder : {kilns, glazes, emptyA, emptyB})
        m_context->deleteObject(folder);
    QVERIFY_OK(m_context->save());
}

// Sort descriptors are stored as a keyed archive of sort descriptor objects,
// readable by any keyed-archive reader, and read back only as far as they
// make sense.
void tst_OGItemsArrayController::sortDescriptorsArchive()
{
    const QList<SortDescriptor> descriptors{
        SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitive),
        SortDescriptor(QStringLiteral("dateModified"), false)};
    const QByteArray data = OGItemsArrayController::archivedSortDescriptors(descriptors);
    // Archiving is static, but reading back goes through the controller, which keeps only
    // descriptors that one of its columns sorts by. Both of these do, so the round trip must
    // return them unchanged and in order.
    QCOMPARE(m_items->validatedSortDescriptors(data), descriptors);

    // Python's plistlib reads what was written: a binary plist of the
    // keyed-archive form, with the descriptors' keys, directions and selectors.
    const QByteArray fields = pythonOutput(QStringLiteral(R"(
import plistlib, sys
archive = plistlib.loads(sys.stdin.buffer.read())
assert archive['$archiver'] == 'NSKeyedArchiver', archive['$archiver']
objects = archive['$objects']
def get(uid): return objects[uid.data]
root = get(archive['$top']['root'])
for uid in root['NS.objects']:
    descriptor = get(uid)
    cls = get(descriptor['$class'])
    print(cls['$classname'], get(descriptor['NSKey']), descriptor['NSAscending'], get(descriptor['NSSelector']))
)"),
                                           data);
    // Trimmed because `print` ends the last line with a newline that the expected text does not
    // have. The line order also shows that the first descriptor is stored first.
    QCOMPARE(QString::fromUtf8(fields).trimmed(),
             QStringLiteral("NSSortDescriptor name True localizedCaseInsensitiveCompare:\n"
                            "NSSortDescriptor dateModified False compare:"));

    // Undecodable, not an array, or nothing a column sorts by: nothing.
    QCOMPARE(m_items->validatedSortDescriptors(QByteArray("garbage")), std::nullopt);
    // A valid archive, but of a string instead of an array, so it gets past decoding and has to be
    // refused for its type.
    QCOMPARE(m_items->validatedSortDescriptors(*KeyedArchive::archive(QStringLiteral("name"))), std::nullopt);
    // This one decodes to a proper descriptor, but no column sorts by "uuid". Nothing usable
    // remains, and the answer is no value rather than an empty list, so a caller can tell that it
    // must use the default sort.
    QCOMPARE(m_items->validatedSortDescriptors(
                 OGItemsArrayController::archivedSortDescriptors({SortDescriptor(QStringLiteral("uuid"))})),
             std::nullopt);

    // The text holds the origin first and the size second: x 0, y 120, width 640, height 300.
    QCOMPARE(OGItemsArrayController::rectFromString(QStringLiteral("{{0, 120}, {640, 300}}")), QRect(0, 120, 640, 300));
    // Fractions are read too and rounded to whole pixels, so a y of 12.5 becomes 13.
    QCOMPARE(OGItemsArrayController::rectFromString(QStringLiteral("{{0, 12.5}, {640.0, 300}}")),
             QRect(0, 13, 640, 300));
    // Anything not in the expected form gives a default QRect, whether a number is missing, the
    // braces are missing or the numbers are letters.
    for (const char* bad : {"", "{{0, 120}, {640}}", "0 120 640 300", "{{a, b}, {c, d}}"})
        QCOMPARE(OGItemsArrayController::rectFromString(QString::fromLatin1(bad)), QRect());
}

// Only items carrying every filter tag show; which ones do is one store
// query over IDs, so that no item is made to read its tags, and a change of
// tags shows after the coalesced rearrange.
void tst_OGItemsArrayController::filterTagsAreAskedOfTheStore()
{
    // The notes are made in a second context so that the main context learns of them through the
    // merge and does not itself hold the objects that were just filled in.
    OGManagedObjectContext other(m_context->coordinator());
    connect(&other, &ManagedObjectContext::didSave, m_context.get(),
            [this](const SaveNotificationRef& saved) { m_context->mergeChanges(*saved); });
    auto ash = other.insertNewObject(OGTag::EntityName);
    ash->setValue(u"name", QStringLiteral("ash"));
    auto iron = other.insertNewObject(OGTag::EntityName);
    iron->setValue(u"name", QStringLiteral("iron"));
    struct Fixture
    {
        const char* name;
        QList<ObjectRef> tags;
    };
    // Shino has ash, Kaki has iron, Temmoku has both and Plain none. Each subset of the two tags
    // therefore gives a different list.
    const QList<Fixture> fixture{{"Shino", {ash}}, {"Temmoku", {ash, iron}}, {"Kaki", {iron}}, {"Plain", {}}};
    // These notes belong to the other context. They can be matched with rows of the list only by
    // object ID, not by pointer.
    QHash<QString, ObjectRef> notes;
    for (const Fixture& entry : fixture) {
        auto note = std::dynamic_pointer_cast<OGItem>(other.insertNewObject(QStringLiteral("Note")));
        note->setValue(u"name", QString::fromLatin1(entry.name));
        note->addTags(ObjectSet(entry.tags.cbegin(), entry.tags.cend()));
        notes.insert(QString::fromLatin1(entry.name), note);
    }
    QVERIFY_OK(other.save());
    select({OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get())});
    QTRY_COMPARE(m_items->arrangedCount(), 4);
    // The list's objects are let go, so that reading a tag would fetch an item.
    for (qsizetype row = 0; row < m_items->arrangedCount(); ++row)
        m_context->refresh(m_context->objectWithID(m_items->arrangedObjectIDAt(row)), false);

    // The filter needs the tags as objects of the list's own context, so the two tags are looked
    // up again there by their IDs.
    const ObjectRef ashHere = m_context->objectWithID(ash->objectID());
    const ObjectRef ironHere = m_context->objectWithID(iron->objectID());
    struct Case
    {
        const char* name;
        QList<ObjectRef> tags;
        QStringList shown;
    };
    const QList<Case> cases{
        {"one tag", {ashHere}, {"Shino", "Temmoku"}},
        {"every tag, not any", {ashHere, ironHere}, {"Temmoku"}},
        {"the other tag", {ironHere}, {"Kaki", "Temmoku"}},
        {"none: everything", {}, {"Kaki", "Plain", "Shino", "Temmoku"}},
    };
    for (const Case& test : cases) {
        // Counts how often an item was filled from the store. The count is compared straight after
        // the filter is set, before anything else could load an item, so even one item read to
        // look at its tags would be noticed.
        const quint64 made = OGItem::awakeFromFetchCount();
        m_items->setFilterTags(test.tags);
        QCOMPARE(OGItem::awakeFromFetchCount(), made);
        QStringList shown;
        for (qsizetype row = 0; row < m_items->arrangedCount(); ++row) {
            const ManagedObjectID id = m_items->arrangedObjectIDAt(row);
            for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
                if (it.value()->objectID() == id)
                    shown.append(it.key());
            }
        }
        // The list has its own sort, while the expected names are written alphabetically. Only
        // membership is tested here.
        shown.sort();
        QCOMPARE(shown, test.shown);
    }

    // Tagging an item brings it in once the rearrange runs.
    m_items->setFilterTags({ashHere, ironHere});
    QCOMPARE(m_items->arrangedCount(), 1);
    // Kaki has iron already and lacks only ash, so the added tag makes it the second match beside
    // Temmoku. The note is fetched in the main context, because the one in `notes` belongs to the
    // other.
    auto kaki =
        std::dynamic_pointer_cast<OGItem>(m_context->objectWithID(notes.value(QStringLiteral("Kaki"))->objectID()));
    kaki->addTagsObject(ashHere);
    m_context->processPendingChanges();
    QTRY_COMPARE(m_items->arrangedCount(), 2);

    m_items->setFilterTags({});
    // Each note is deleted through its counterpart in the main context, since a context deletes
    // only objects of its own.
    for (const ObjectRef& note : std::as_const(notes))
        m_context->deleteObject(m_context->objectWithID(note->objectID()));
    m_context->deleteObject(ashHere);
    m_context->deleteObject(ironHere);
    QVERIFY_OK(m_context->save());
}

// Delete in each kind of collection: the question it asks (as a sheet, with
// the texts recorded), what each answer does, the item selected afterwards
// and the undo name.
void tst_OGItemsArrayController::deleting()
{
    auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get());
    // The flagged-items collection is found by its fixed UUID rather than by a display name.
    auto found = m_context->fetchObjects(
        FetchRequest(m_context->coordinator()->model()->entity(u"Collection"),
                     Predicate::fromFormat(QStringLiteral("uuid == %@"), {OGBuiltInSmartCollectionFlaggedItemsUUID})));
    QVERIFY(found && !found->isEmpty());
    auto flagged = std::dynamic_pointer_cast<OGCollection>(found->first());
    QVERIFY(flagged);
    auto pots = insertFolder(QStringLiteral("Pots"));
    auto bowls = insertFolder(QStringLiteral("Bowls"));
    auto tag = m_context->insertNewObject(OGTag::EntityName);
    tag->setValue(u"name", QStringLiteral("fired"));
    auto tagged = std::dynamic_pointer_cast<OGTagCollection>(m_context->insertNewObject(OGTagCollection::EntityName));
    tagged->setName(QStringLiteral("Fired"));
    tagged->setTags({tag});
    QList<std::shared_ptr<OGItem>> notes;
    // Each note is flagged, tagged and in both folders, so all the collections tested below show
    // the same four items. Falling dates put Pot i in row i.
    for (int i = 0; i < 4; ++i) {
        auto note = insertNote(QStringLiteral("Pot %1").arg(i), -i);
        note->setValue(u"flagged", true);
        note->addTagsObject(tag);
        pots->addItemsObject(note);
        bowls->addItemsObject(note);
        notes.append(note);
    }
    QVERIFY_OK(m_context->save());
    QVERIFY(m_collections->fetch());

    const QString folderMessage = QStringLiteral(
        "Do you want to move the selected items to the Trash, or remove them from the selected collections?");
    const QString folderInformation =
        QStringLiteral("Items removed from the selected collections remain in the Library.\n");
    const QString tagMessage = QStringLiteral("Do you want to move the selected items to the Trash, or remove the tags "
                                              "that caused them to appear in the selected tag collections?");
    const QString tagInformation =
        QStringLiteral("Items removed from the selected tag collections remain in the Library.\n");

    // NoQuestion means that no sheet may be needed for the deletion to happen. RemoveByKey chooses
    // the third button by pressing Ctrl+R in the sheet, which tests the shortcut along with the
    // answer.
    enum Answer { NoQuestion, MoveToTrash, Cancel, RemoveByKey };
    struct Case
    {
        const char* name;
        QList<std::shared_ptr<OGCollection>> collections;
        Answer answer;
        QString message;
        QString information;
        QStringList buttons;
        // Pot 1 (the second row) is deleted.
        std::function<bool(const OGItem&)> done;
        // Compared only for answers that change something; the Cancel case leaves it empty.
        QString undoName;
    };
    const auto inTrash = [](const OGItem& item) { return item.isInTrash(); };
    // The last button's title depends on the selection: "Remove from Collection" for one folder,
    // "Remove from Collections" for two, "Remove Tags" for a tag collection. The undo name has the
    // plural even for a single folder.
    const QList<Case> cases{
        {"Library: to the Trash at once", {library}, NoQuestion, {}, {}, {}, inTrash, QStringLiteral("Move to Trash")},
        {"smart collection: to the Trash at once",
         {flagged},
         NoQuestion,
         {},
         {},
         {},
         inTrash,
         QStringLiteral("Move to Trash")},
        {"one folder, Move to Trash",
         {pots},
         MoveToTrash,
         folderMessage,
         folderInformation,
         {"Move to Trash", "Cancel", "Remove from Collection"},
         inTrash,
         QStringLiteral("Move to Trash")},
        {"one folder, Ctrl+R removes from it",
         {pots},
         RemoveByKey,
         folderMessage,
         folderInformation,
         {"Move to Trash", "Cancel", "Remove from Collection"},
         [&](const OGItem& item) { return !item.isInTrash() && !item.folderCollections().contains(pots); },
         QStringLiteral("Remove from Collections")},
        {"two folders, removed from both",
         {pots, bowls},
         RemoveByKey,
         folderMessage,
         folderInformation,
         {"Move to Trash", "Cancel", "Remove from Collections"},
         [&](const OGItem& item) { return item.folderCollections().isEmpty() && !item.isInTrash(); },
         QStringLiteral("Remove from Collections")},
        {"tag collection, Remove Tags",
         {tagged},
         RemoveByKey,
         tagMessage,
         tagInformation,
         {"Move to Trash", "Cancel", "Remove Tags"},
         [&](const OGItem& item) { return item.tags().isEmpty() && !item.isInTrash(); },
         QStringLiteral("Remove from Tag Collections")},
        {"folder, Cancel",
         {pots},
         Cancel,
         folderMessage,
         folderInformation,
         {"Move to Trash", "Cancel", "Remove from Collection"},
         [&](const OGItem& item) { return !item.isInTrash() && item.folderCollections().contains(pots); },
         {}},
    };

    // One picture of a folder's sheet is enough, so only the first sheet answered by key is taken.
    // The tag collection has different texts and gets its own.
    bool screenshotTaken = false;
    for (const Case& test : cases) {
        qInfo("case: %s", test.name);
        // Every case starts from the same four items, in both folders, tagged and flagged.
        for (const auto& note : notes) {
            note->setInTrash(false);
            note->setValue(u"flagged", true);
            note->addTagsObject(tag);
            pots->addItemsObject(note);
            bowls->addItemsObject(note);
        }
        QVERIFY_OK(m_context->save());
        // Setting up the case is itself a series of changes. Clearing the undo manager after the
        // save leaves the deletion as the only thing that can be undone, which the name check and
        // the single undo rely on.
        m_context->undoManager()->removeAllActions();
        select(test.collections);
        QTRY_COMPARE(m_items->arrangedCount(), 4);
        QCOMPARE(arrangedNames().at(1), QStringLiteral("Pot 1"));
        // The object is kept, not its row number, because row 1 shows another item once this one
        // is gone.
        const auto pot1 = std::dynamic_pointer_cast<OGItem>(m_items->arrangedObjectAt(1));
        QVERIFY(m_items->setSelectionIndexes({1}));

        // The answer is queued before Delete is pressed, so that it is ready when the sheet opens.
        // A new script for each case keeps the records of earlier sheets out of the count.
        DialogScript dialogs;
        if (test.answer == MoveToTrash)
            dialogs.answer("Move to Trash");
        else if (test.answer == Cancel)
            dialogs.answer("Cancel");
        else if (test.answer == RemoveByKey)
            dialogs.answer([&](QDialog* sheet) {
                if (!screenshotTaken) {
                    Screenshot::writeWindow(m_window->window(), QStringLiteral("items-delete-sheet-folder"));
                    screenshotTaken = true;
                } else if (test.collections.first() == tagged) {
                    Screenshot::writeWindow(m_window->window(), QStringLiteral("items-delete-sheet-tags"));
                }
                QTest::keyClick(sheet, Qt::Key_R, Qt::ControlModifier);
            });
        m_items->tableView()->setFocus();
        // Sent to the table itself, so the key takes the route from the view to the controller
        // that a user's key press takes.
        QTest::keyClick(m_items->tableView(), Qt::Key_Delete);
        if (test.answer != NoQuestion) {
            QVERIFY(dialogs.waitForDialogs(1));
            QCOMPARE(dialogs.records().size(), 1);
            const DialogScript::Record& record = dialogs.records().first();
            QCOMPARE(record.kind, ui::DialogKind::AlertSheet);
            QCOMPARE(record.message, test.message);
            QCOMPARE(record.informativeText, test.information);
            QCOMPARE(record.buttons, test.buttons);
            // The sheet is shown before its answer has been carried out. The test waits until the
            // answer is used up and the sheet is detached, so that the next case does not start
            // under an open sheet.
            QTRY_COMPARE(dialogs.unusedAnswers(), 0);
            QTRY_VERIFY(!ui::Sheet::attachedSheet(m_window->window()));
        }
        // The predicate works both ways: here it must hold for the deleted item, and after the
        // undo it must not. For Cancel it states that the note is still in the folder and outside
        // the Trash.
        QTRY_VERIFY(test.done(*pot1));
        if (test.answer != Cancel) {
            QTRY_COMPARE(m_items->arrangedCount(), 3);
            // The item before the deleted one is selected.
            QTRY_COMPARE(selectedNames(), QStringList{QStringLiteral("Pot 0")});
            // Read before the undo below, which takes the action off the stack.
            QCOMPARE(m_context->undoManager()->undoActionName(), test.undoName);
            // And undo brings it back in one step.
            m_context->undoManager()->undo();
            m_context->processPendingChanges();
            QVERIFY(!test.done(*pot1));
        } else {
            QCOMPARE(m_items->arrangedCount(), 4);
            QCOMPARE(selectedNames(), QStringList{QStringLiteral("Pot 1")});
        }
        // Checks made directly in this method leave it by themselves; this catches a failure
        // recorded inside select(), which returns only from there.
        if (QTest::currentTestFailed())
            return;
    }

    // A Delete with a modifier is not ours; items in the Trash cannot be
    // deleted again.
    select({library});
    QTRY_COMPARE(m_items->arrangedCount(), 4);
    // The event is handed straight to the controller, as only its verdict matters. The answer is
    // an explicit "false" and not an empty optional, so the rows are definitely kept.
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(m_items->shouldDeleteRows(m_items->tableView(), {0}, &shifted), std::optional<bool>(false));
    QVERIFY(m_items->canDeleteItemsAtArrangedObjectIndexes({0, 1}));
    for (const auto& note : notes)
        note->setInTrash(true);
    m_context->processPendingChanges();
    select({OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get())});
    QTRY_COMPARE(m_items->arrangedCount(), 4);
    // The same question was answered with yes for two of these notes in the Library just above;
    // being in the Trash is what changes the answer.
    QVERIFY(!m_items->canDeleteItemsAtArrangedObjectIndexes({0, 1, 2, 3}));

    for (const auto& note : notes)
        m_context->deleteObject(note);
    // The explicit conversions give the list one element type; pointers to different classes would
    // not form an initializer list.
    for (const ObjectRef& object : {ObjectRef(pots), ObjectRef(bowls), ObjectRef(tagged), tag})
        m_context->deleteObject(object);
    QVERIFY_OK(m_context->save());
    // The remaining undo actions refer to objects that no longer exist, so they are dropped before
    // another test uses the shared undo manager.
    m_context->undoManager()->removeAllActions();
}

// Enter edits the name of the one selected row; Return opens the selection
// through the window's responder chain. Keys with nothing to act on go on.
void tst_OGItemsArrayController::returnAndEnter()
{
    const auto folder = showFolderOfNotes(QStringLiteral("Keys"), QStringLiteral("Key"), 3);
    OGConfigurableColumnTableView* table = m_items->tableView();
    OpenRecorder recorder;
    // Puts the recorder in the table's responder chain, so the action sent by Return is counted
    // here.
    ui::setResponder(table, &recorder);

    // `consumed` is the answer of handleReturnKeyEvent, `editing` whether a cell editor is open
    // afterwards, and `opened` how many open actions were sent.
    struct Case
    {
        const char* name;
        Qt::Key key;
        QList<qsizetype> rows;
        bool consumed;
        bool editing;
        int opened;
    };
    const QList<Case> cases{
        {"Enter with one row edits its name", Qt::Key_Enter, {1}, true, true, 0},
        {"Enter with two rows does nothing", Qt::Key_Enter, {0, 1}, false, false, 0},
        {"Enter with none does nothing", Qt::Key_Enter, {}, false, false, 0},
        {"Return with one row opens it", Qt::Key_Return, {1}, true, false, 1},
        {"Return with two rows opens them", Qt::Key_Return, {0, 2}, true, false, 1},
        {"Return with none is not consumed", Qt::Key_Return, {}, false, false, 0},
    };
    for (const Case& test : cases) {
        qInfo("case: %s", test.name);
        recorder.opened = 0;
        // Succeeds only if the selection changes, so two neighbouring cases must not use the same
        // rows. The table keeps to that: {1}, {0, 1}, none, {1}, {0, 2}, none.
        QVERIFY(m_items->setSelectionIndexes(test.rows));
        table->setFocus();
        // Qt marks Enter on the number pad with the keypad modifier and Return without it. The
        // event is built the same way so that it looks like a real key press.
        QKeyEvent key(QEvent::KeyPress, test.key, test.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(table->handleReturnKeyEvent(&key), test.consumed);
        QCOMPARE(table->isEditing(), test.editing);
        if (test.editing)
            QCOMPARE(table->currentIndex().column(), table->columnWithIdentifier(QStringLiteral("name")));
        QCOMPARE(recorder.opened, test.opened);
        // Escape gives up the edit without renaming the note. Only visible editors get it, because
        // an editor that has been closed can remain a child of the viewport for a while.
        for (QLineEdit* editor : table->viewport()->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                QTest::keyClick(editor, Qt::Key_Escape);
        }
        QTRY_VERIFY(!table->isEditing());
    }
    // The recorder is a local variable, so the table must let go of it before the method ends.
    ui::setResponder(table, nullptr);
    deleteFolderAndItems(folder);
}

// The Return that ends a rename (begun with F2 or Enter) ends it and does
// nothing else: the cell's editor lets the key through to the list.
void tst_OGItemsArrayController::returnEndingARenameOpensNothing()
{
    const auto folder = showFolderOfNotes(QStringLiteral("Renames"), QStringLiteral("Rename"), 2);
    OGConfigurableColumnTableView* table = m_items->tableView();
    OpenRecorder recorder;
    ui::setResponder(table, &recorder);
    // The keys must go through real focus here, from the table to the editor and back, and a
    // widget has focus only in the active window.
    QApplication::setActiveWindow(table->window());
    QVERIFY(QTest::qWaitForWindowActive(table->window()));

    // Returns null when no editor is showing. Hidden ones are skipped, since the editor of the
    // previous rename may not have been destroyed yet.
    const auto visibleEditor = [table]() -> QLineEdit* {
        for (QLineEdit* editor : table->viewport()->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    };
    const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> starts{{Qt::Key_Enter, Qt::KeypadModifier},
                                                                  {Qt::Key_F2, Qt::NoModifier}};
    // Serves as the row to edit and as the number in the new name. The first pass edits row 0 and
    // names it "Renamed 1", the second edits row 1 and names it "Renamed 2".
    int renamed = 0;
    for (const auto& [key, modifiers] : starts) {
        // (False when the row is selected already.)
        m_items->setSelectionIndexes({renamed});
        QCOMPARE(m_items->selectionIndexes(), QList<qsizetype>{renamed});
        table->setFocus();
        QTRY_VERIFY(table->hasFocus());
        QTest::keyClick(table, key, modifiers);
        QTRY_VERIFY(table->isEditing());
        QLineEdit* editor = visibleEditor();
        QVERIFY(editor);
        const QString name = QStringLiteral("Renamed %1").arg(++renamed);
        // Typing then replaces the old name whatever the editor selected when it opened.
        editor->selectAll();
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!table->isEditing());
        QCOMPARE(selectedNames(), QStringList{name});
        // The count is never reset in this test, so it also shows that no earlier key has opened
        // anything.
        QCOMPARE(recorder.opened, 0);
        // The list hears of the rename before the next one begins.
        m_context->processPendingChanges();
    }
    // A Return of the list's own still opens the item.
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    QTest::keyClick(table, Qt::Key_Return);
    // Shows that the recorder was attached all along and that the zeros above were not due to a
    // broken connection.
    QCOMPARE(recorder.opened, 1);

    ui::setResponder(table, nullptr);
    deleteFolderAndItems(folder);
}

// What a drop on the list does: items from the list itself never, a label
// or tags only onto a row (and they land on that item), anything else to
// the selected collections.
void tst_OGItemsArrayController::drops()
{
    auto folder = insertFolder(QStringLiteral("Drops"));
    for (int i = 0; i < 2; ++i)
        folder->addItemsObject(insertNote(QStringLiteral("Drop %1").arg(i), -i));
    auto label = std::dynamic_pointer_cast<OGLabel>(m_context->insertNewObject(OGLabel::EntityName));
    label->setName(QStringLiteral("Urgent"));
    label->setColor({1, 0.2, 0.2, 1});
    auto tag = std::dynamic_pointer_cast<OGTag>(m_context->insertNewObject(OGTag::EntityName));
    tag->setName(QStringLiteral("glaze"));
    QVERIFY_OK(m_context->save());
    QVERIFY(m_collections->fetch());
    selectFolders({folder});
    QCOMPARE(m_items->arrangedCount(), 2);
    OGConfigurableColumnTableView* table = m_items->tableView();

    // Each call builds new data, because a case owns its data and destroys it when its pass ends.
    const auto labelData = [&] {
        auto data = std::make_unique<QMimeData>();
        data->setData(OGLabelPboardType, {});
        OGLabelManager::sharedManager().writeLabel(label, data.get());
        return data;
    };
    const auto tagsData = [&] {
        auto data = std::make_unique<QMimeData>();
        data->setData(OGTagsPboardType, {});
        OGTagManager::sharedManager().writeTags({tag}, data.get());
        return data;
    };
    // Real drag data of the list's own first row, so the refusal is tested with the formats that
    // such a drag carries.
    const auto itemsData = [&] { return m_items->dragDataForRows({0}); };
    const auto textData = [] {
        auto data = std::make_unique<QMimeData>();
        data->setText(QStringLiteral("A note dropped as text"));
        return data;
    };
    using Position = OGItemsArrayController::DropPosition;
    // `row` and `position` are what the view proposes; `action` and `rowAfter` are what
    // validateDrop makes of them. A row of -1 stands for the list as a whole.
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<QMimeData>()> data;
        bool fromList;
        int row;
        Position position;
        Qt::DropAction action;
        int rowAfter;
    };
    // Only the last three cases change anything, and the text comes last because it adds a third
    // item. Text aimed at row 1 is redirected to -1: it belongs to the folder, not to the item
    // under the mouse.
    const QList<Case> cases{
        {"items from the list onto a row", itemsData, true, 1, Position::DropOn, Qt::IgnoreAction, 1},
        {"items from the list onto the list", itemsData, true, -1, Position::DropOn, Qt::IgnoreAction, -1},
        {"a label between rows", labelData, false, 1, Position::DropAbove, Qt::IgnoreAction, 1},
        {"a label onto the list", labelData, false, -1, Position::DropOn, Qt::IgnoreAction, -1},
        {"tags between rows", tagsData, false, 0, Position::DropAbove, Qt::IgnoreAction, 0},
        {"a label onto a row", labelData, false, 1, Position::DropOn, Qt::LinkAction, 1},
        {"tags onto a row", tagsData, false, 0, Position::DropOn, Qt::LinkAction, 0},
        {"text onto a row goes to the folder", textData, false, 1, Position::DropOn, Qt::CopyAction, -1},
    };
    for (const Case& test : cases) {
        qInfo("case: %s", test.name);
        const auto data = test.data();
        QVERIFY(data);
        // A drag begun in the list names the viewport as its source; null stands for one from
        // elsewhere. This is how the list's own items are told from the same data arriving from
        // outside.
        const OGItemsArrayController::DropInfo info{data.get(), test.fromList ? table->viewport() : nullptr, {}};
        // Copies, because validateDrop may change both. The original values are needed again for
        // the drop itself.
        int row = test.row;
        Position position = test.position;
        QCOMPARE(m_items->validateDrop(info, row, position), test.action);
        QCOMPARE(row, test.rowAfter);
        if (test.action == Qt::IgnoreAction) {
            // The drop is tried even though validation refused it: acceptDrop must refuse by its
            // own judgement and not count on having been asked only about allowed drops.
            QVERIFY(!m_items->acceptDrop(info, test.row, test.position));
            continue;
        }
        // Fetched before the drop, because an item added by the drop can move the rows.
        const auto item = std::dynamic_pointer_cast<OGItem>(m_items->arrangedObjectAt(test.row));
        QVERIFY(m_items->acceptDrop(info, test.row, test.position));
        if (data->hasFormat(OGLabelPboardType))
            QCOMPARE(item->label(), label);
        else if (data->hasFormat(OGTagsPboardType))
            QVERIFY(item->tags().contains(tag));
        else
            QTRY_COMPARE(m_items->arrangedCount(), 3);
    }
    // Only the item it was dropped on took the label, and only one the tags.
    int labelled = 0;
    int tagged = 0;
    for (const ObjectRef& object : m_items->arrangedObjects()) {
        const auto item = std::dynamic_pointer_cast<OGItem>(object);
        labelled += item->label() == label ? 1 : 0;
        tagged += item->tags().contains(tag) ? 1 : 0;
    }
    QCOMPARE(labelled, 1);
    QCOMPARE(tagged, 1);

    for (const ObjectRef& item : m_items->arrangedObjects())
        m_context->deleteObject(item);
    for (const ObjectRef& object : {ObjectRef(folder), ObjectRef(label), ObjectRef(tag)})
        m_context->deleteObject(object);
    QVERIFY_OK(m_context->save());
}

// A drag of a note, a PDF and a bookmark to a folder of another program: the
// list of files names the exported note and PDF and the bookmark's web
// address; nothing is written before the list is asked for; `file` knows the
// files and `cmp` finds the PDF unchanged.
void tst_OGItemsArrayController::dragOutLeavesFiles()
{
    // Two command-line programs judge the result from outside, so the test is skipped where they
    // are not installed.
    if (!toolInstalled(QStringLiteral("file")) || !toolInstalled(QStringLiteral("cmp")))
        QSKIP_MISSING_TOOL("needs file and cmp");
    auto folder = insertFolder(QStringLiteral("Outgoing"));
    // The dates are 3, 2 and 1 minutes after the base, for the note, the PDF and the bookmark. The
    // newest comes first, so they stand in rows 0, 1 and 2.
    auto note = insertNote(QStringLiteral("Firing log"), 3);
    QVERIFY_OK(std::dynamic_pointer_cast<OGNote>(note)->setAttributedStringValue(
        AttributedString(QStringLiteral("Cone 10, reduction from 1000 degrees."))));
    auto pdf = std::dynamic_pointer_cast<OGPDFArchive>(m_context->insertNewObject(QStringLiteral("PDFArchive")));
    pdf->setValue(u"name", QStringLiteral("Kiln manual"));
    pdf->setValue(u"dateModified", m_base.addSecs(120));
    // Kept in a variable so that the exported file can be compared with exactly these bytes at the
    // end.
    const QByteArray pdfBytes = makePDF({QStringLiteral("Kiln manual"), QStringLiteral("Page one")},
                                        QStringLiteral("Kiln manual"), QStringLiteral("Kilns"));
    pdf->blob()->setData(pdfBytes);
    auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(m_context->insertNewObject(QStringLiteral("WebBookmark")));
    bookmark->setValue(u"name", QStringLiteral("Glaze chemistry"));
    bookmark->setURLString(QStringLiteral("https://example.org/glazes"));
    bookmark->setValue(u"dateModified", m_base.addSecs(60));
    for (const ObjectRef& item : {ObjectRef(note), ObjectRef(pdf), ObjectRef(bookmark)})
        folder->addItemsObject(item);
    QVERIFY_OK(m_context->save());
    QVERIFY(m_collections->fetch());
    selectFolders({folder});
    QCOMPARE(m_items->arrangedCount(), 3);

    auto data = m_items->dragDataForRows({0, 1, 2});
    QVERIFY(data);
    // The formats are offered without writing anything.
    QVERIFY(data->formats().contains(OGItemsPboardType));
    QVERIFY(data->formats().contains(WebURLsWithTitlesPasteboard::URIListType));
    // Listing the formats must not export anything. Both the flag and the still empty drag folder
    // are checked, since either alone could miss a file written too early.
    QVERIFY(!data->hasExportedFiles());
    QCOMPARE(QDir(m_items->dragFilesFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList());

    // The drop target asks for the list (as a file manager does) and copies the files.
    const QList<QUrl> urls = data->urls();
    QVERIFY(data->hasExportedFiles());
    QCOMPARE(urls.size(), 3);
    QVERIFY(urls.contains(QUrl(QStringLiteral("https://example.org/glazes"))));
    QTemporaryDir destination;
    QStringList copied;
    // The bookmark's web address is passed over, which leaves the note and the PDF to copy. Each
    // file must lie in the list's own drag folder.
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        QVERIFY2(url.toLocalFile().startsWith(m_items->dragFilesFolder()), qPrintable(url.toString()));
        const QString target = destination.filePath(QFileInfo(url.toLocalFile()).fileName());
        QVERIFY(QFile::copy(url.toLocalFile(), target));
        copied.append(target);
    }
    QCOMPARE(copied.size(), 2);
    // Asked again, the same files: written once per drag.
    QCOMPARE(data->urls(), urls);

    QStringList kinds;
    for (const QString& path : std::as_const(copied)) {
        // With `--brief` the program leaves out the path, so a file name cannot influence the
        // search for "text" or "PDF document" below.
        const ProcessResult file = runProcess(QStringLiteral("file"), {QStringLiteral("--brief"), path});
        QVERIFY2(file.ok(), file.report().constData());
        kinds.append(QString::fromUtf8(file.out).trimmed());
        if (path.endsWith(QStringLiteral(".pdf"))) {
            // Written only after the copies were made and closed before `cmp` starts, as buffered
            // bytes would otherwise be missing from the file. `cmp` succeeds only if the two are
            // equal byte for byte.
            QFile original(destination.filePath(QStringLiteral("original.bin")));
            QVERIFY(original.open(QIODevice::WriteOnly));
            original.write(pdfBytes);
            original.close();
            const ProcessResult cmp = runProcess(QStringLiteral("cmp"), {original.fileName(), path});
            QVERIFY2(cmp.ok(), cmp.report().constData());
        }
    }
    // The PDF and the note's text, whatever order they came in.
    QCOMPARE(kinds.size(), 2);
    const auto pdfKind = [](const QString& kind) { return kind.startsWith(QStringLiteral("PDF document")); };
    QVERIFY2(std::count_if(kinds.cbegin(), kinds.cend(), pdfKind) == 1, qPrintable(kinds.join(QLatin1String(" | "))));
    // Each kind must occur exactly once; together with the count of two, this means one PDF and
    // one text file and nothing else.
    QVERIFY2(
        std::count_if(kinds.cbegin(), kinds.cend(),
                      [](const QString& kind) { return kind.contains(QStringLiteral("text"), Qt::CaseInsensitive); })
            == 1,
        qPrintable(kinds.join(QLatin1String(" | "))));

    // Bookmarks alone need no files: the list is their addresses.
    auto bookmarks = m_items->dragDataForRows({int(m_items->arrangedIndexOfObject(bookmark))});
    QCOMPARE(bookmarks->urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/glazes"))});

    for (const ObjectRef& object : {ObjectRef(note), ObjectRef(pdf), ObjectRef(bookmark), ObjectRef(folder)})
        m_context->deleteObject(object);
    QVERIFY_OK(m_context->save());
}

// Copy puts the items on the clipboard; the table learns each row's label
// colour and whether its name cell shows the bookmark button.
void tst_OGItemsArrayController::copyAndRowDelegate()
{
    // The note is two minutes newer than the bookmark and takes row 0, the bookmark row 1. The
    // per-row checks below rely on this.
    auto folder = insertFolder(QStringLiteral("Rows"));
    auto note = insertNote(QStringLiteral("Labelled"), 2);
    auto label = std::dynamic_pointer_cast<OGLabel>(m_context->insertNewObject(OGLabel::EntityName));
    label->setName(QStringLiteral("Blue"));
    label->setColor({0, 0, 1, 1});
    note->setLabel(label);
    auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(m_context->insertNewObject(QStringLiteral("WebBookmark")));
    bookmark->setValue(u"name", QStringLiteral("Site"));
    bookmark->setURLString(QStringLiteral("https://example.org/"));
    bookmark->setValue(u"dateModified", m_base);
    folder->addItemsObject(note);
    folder->addItemsObject(bookmark);
    QVERIFY_OK(m_context->save());
    QVERIFY(m_collections->fetch());
    selectFolders({folder});
    QCOMPARE(arrangedNames(), (QStringList{QStringLiteral("Labelled"), QStringLiteral("Site")}));

    auto* table = qobject_cast<OGItemsListTableView*>(m_items->tableView());
    QVERIFY(table);
    // The controller is converted to its delegate base first, so that two pointers of the same
    // type are compared.
    QCOMPARE(table->itemsDelegate(), static_cast<OGItemsListTableViewDelegate*>(m_items));
    // The label's colour components run from 0 to 1 and those of QColor from 0 to 255, so {0, 0,
    // 1, 1} must come out as pure blue. A row without a label gives no colour at all, rather than
    // a default one.
    QCOMPARE(m_items->labelColorForRow(table, 0), std::optional<QColor>(QColor(0, 0, 255)));
    QCOMPARE(m_items->labelColorForRow(table, 1), std::nullopt);
    QVERIFY(!m_items->showsButtonForRow(table, 0));
    QVERIFY(m_items->showsButtonForRow(table, 1));

    m_items->setSelectionIndexes({});
    // Copying depends on the selection alone here: the same list refuses with no row selected and
    // agrees with one.
    QVERIFY(!m_items->canCopy());
    QVERIFY(m_items->setSelectionIndexes({0}));
    QVERIFY(m_items->canCopy());
    m_items->copy();
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    QVERIFY(clipboard);
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithPasteboard(clipboard);
    QVERIFY(rep);
    // The clipboard is turned back into objects of the same context, so a matching object ID
    // proves that the copy refers to the original item and not to a duplicate.
    const auto copied = rep->itemsInManagedObjectContext(m_context.get());
    QCOMPARE(copied.size(), 1);
    QCOMPARE(copied.first()->objectID(), note->objectID());

    for (const ObjectRef& object : {ObjectRef(note), ObjectRef(bookmark), ObjectRef(folder), ObjectRef(label)})
        m_context->deleteObject(object);
    QVERIFY_OK(m_context->save());
}

// The default columns, the alternate date titles, and the View menu's
// Columns and Sort By submenus filled from the table.
void tst_OGItemsArrayController::columnsAndMenus()
{
    OGConfigurableColumnTableView* table = m_items->tableView();
    QStringList visible;
    // Goes through the columns in model order, hidden ones left out, so the result must match the
    // defaults in order as well as in content. It also requires that earlier tests left the
    // columns alone.
    for (int column = 0; column < table->model()->columnCount(); ++column) {
        if (!table->isColumnHidden(column))
            visible.append(table->columnIdentifier(column));
    }
    QCOMPARE(visible, OGItemsArrayController::defaultColumnIdentifiers());
    // The name column may not be hidden, while others may. Both answers are explicit, not empty
    // optionals.
    QCOMPARE(m_items->shouldAllowTogglingTableColumn(table, QStringLiteral("name")), std::optional<bool>(false));
    QCOMPARE(m_items->shouldAllowTogglingTableColumn(table, QStringLiteral("dateCreated")), std::optional<bool>(true));
    const int modified = table->columnWithIdentifier(QStringLiteral("dateModified"));
    QVERIFY(table->tableHeader()->headerCell(modified));
    QCOMPARE(table->tableHeader()->headerCell(modified)->alternateTitle(), QStringLiteral("Modified"));
    QCOMPARE(table->tableHeader()->headerCell(modified)->title(), QStringLiteral("Date Modified"));

    QMenu bar;
    QMenu* columns = bar.addMenu(QStringLiteral("Columns"));
    // The controller is given only the parent menu, so the submenus get their object names before
    // it is attached.
    columns->setObjectName(QStringLiteral("columnsMenu"));
    QMenu* sortBy = bar.addMenu(QStringLiteral("Sort By"));
    sortBy->setObjectName(QStringLiteral("sortByMenu"));
    m_items->attachViewMenus(&bar);
    QVERIFY(table->columnsMenu());
    // Compares the action objects themselves: the menu must share the table's actions, not hold
    // copies with the same titles.
    QCOMPARE(columns->actions(), table->columnsMenu()->actions());
    QCOMPARE(sortBy->actions(), table->sortByMenu()->actions());
    QVERIFY(columns->menuAction()->isEnabled());
    // The menus are local variables, so the controller has to drop its pointers to them before
    // they are destroyed.
    m_items->setColumnsMenu(nullptr);
    m_items->setSortByMenu(nullptr);
}

// The width a window gains or loses, and the width of a column shown or
// hidden, goes to the Name column; the others keep theirs.
// Each list shows the font its preference names (the window binds it before
// the list has its columns), and the items list's header fits that font;
// the collections list keeps no header, whatever its font.
void tst_OGItemsArrayController::listsFollowTheirFontPreferences()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    OGConfigurableColumnTableView* items = m_items->tableView();
    OGExtendedTableView* collections = m_collections->tableView();
    QVERIFY(collections);
    QCOMPARE(items->font(), QApplication::font());
    QVERIFY(collections->horizontalHeader()->isHidden());
    // Runs on every way out, including the return of a failed check, so an odd font cannot reach
    // the next test. Removing the keys again after the normal ending does no harm.
    const auto restoreOnFailure = qScopeGuard([&] {
        defaults.removeObject(OGItemsArrayController::ItemsFontKey);
        defaults.removeObject(OGCollectionsArrayController::FontKey);
    });
    // A large size and then a small one, so the font and the header have to follow the preference
    // in both directions.
    for (const int points : {20, 7}) {
        QFont large = QApplication::font();
        large.setPointSize(points);
        // The preference holds the text form of a QFont as UTF-8 bytes, and both lists are given
        // the same one under their own keys.
        defaults.setObject(OGItemsArrayController::ItemsFontKey, large.toString().toUtf8());
        defaults.setObject(OGCollectionsArrayController::FontKey, large.toString().toUtf8());
        QTRY_COMPARE(items->font().pointSize(), points);
        QTRY_COMPARE(collections->font().pointSize(), points);
        QVERIFY(collections->horizontalHeader()->isHidden());
        // The header's titles in the list's font fit its height.
        QHeaderView* header = items->horizontalHeader();
        QTRY_VERIFY2(header->height() >= QFontMetrics(header->font()).height(),
                     qPrintable(QStringLiteral("%1 px for a font %2 px high")
                                    .arg(header->height())
                                    .arg(QFontMetrics(header->font()).height())));
        QCOMPARE(header->font().pointSize(), points);
    }
    defaults.removeObject(OGItemsArrayController::ItemsFontKey);
    defaults.removeObject(OGCollectionsArrayController::FontKey);
    QTRY_COMPARE(items->font(), QApplication::font());
    QTRY_COMPARE(collections->font(), QApplication::font());
}

// Follows the widths through growing the window, hiding and showing a column, and shrinking the
// window. If Name starts at 400 and Date Modified at 120 and the viewport gains 300, Name goes to
// 700, then 820 with the column hidden, 700 with it shown, and back to 400.
void tst_OGItemsArrayController::widerWindowsWidenTheNames()
{
    OGConfigurableColumnTableView* table = m_items->tableView();
    QHeaderView* header = table->horizontalHeader();
    const int name = table->columnWithIdentifier(QStringLiteral("name"));
    const int modified = table->columnWithIdentifier(QStringLiteral("dateModified"));
    QWidget* window = m_window->window();
    window->resize(900, 600);
    // Waits until the columns fill the viewport exactly, since only then are the widths read below
    // a sound starting point.
    QTRY_COMPARE(header->length(), table->viewport()->width());
    const int nameWidth = header->sectionSize(name);
    const int modifiedWidth = header->sectionSize(modified);
    const int viewportWidth = table->viewport()->width();

    window->resize(1200, 600);
    QTRY_VERIFY(table->viewport()->width() > viewportWidth);
    // Measured rather than taken as 300, because the window system may not grant exactly the size
    // asked for.
    const int gained = table->viewport()->width() - viewportWidth;
    QTRY_COMPARE(header->sectionSize(name), nameWidth + gained);
    QCOMPARE(header->sectionSize(modified), modifiedWidth);
    QCOMPARE(header->length(), table->viewport()->width());
    Screenshot::writeWindow(window, QStringLiteral("items-list-wide-window"));

    table->hideTableColumn(modified);
    // Checked without waiting: the width moves within the call that hides the column, and the call
    // that shows it takes the same amount back.
    QCOMPARE(header->sectionSize(name), nameWidth + gained + modifiedWidth);
    table->showTableColumn(modified);
    QCOMPARE(header->sectionSize(name), nameWidth + gained);

    // Back to the first size, which the Name column must reach without a pixel lost or gained on
    // the way.
    window->resize(900, 600);
    QTRY_COMPARE(header->sectionSize(name), nameWidth);
    QCOMPARE(header->sectionSize(modified), modifiedWidth);
}

// Bound to the search field, the list shows its results and takes each new
// set of results in one step.
void tst_OGItemsArrayController::searchResultsAreTheContent()
{
    OGItemSearchFieldController* search = m_items->searchFieldController();
    QVERIFY(search);
    auto folder = insertFolder(QStringLiteral("Searched"));
    folder->addItemsObject(insertNote(QStringLiteral("Found"), 0));
    QVERIFY_OK(m_context->save());
    QVERIFY(m_collections->fetch());
    selectFolders({folder});
    QCOMPARE(m_items->arrangedCount(), 1);
    // No search is run. What matters is that the list takes its content from whatever results the
    // search field's controller holds at the moment.
    m_items->setContentBindingTarget(OGItemsArrayController::SearchResultsContentBindingTarget);
    QVERIFY(m_items->isBoundToSearchResults());
    QCOMPARE(m_items->contentObjectIDs(), search->searchResults());
    const quint64 changes = m_items->rearrangeCount();
    // The signal is sent by hand with unchanged results. The list may rearrange once or not at
    // all, but not once per item or in several stages.
    emit search->searchResultsChanged();
    QCOMPARE(m_items->contentObjectIDs(), search->searchResults());
    QVERIFY(m_items->rearrangeCount() - changes <= 1);
    // The collection's own content must return, which the cleanup needs too, as it deletes what
    // the list shows.
    m_items->setContentBindingTarget(OGItemsArrayController::SelectedCollectionsContentBindingTarget);
    QCOMPARE(m_items->arrangedCount(), 1);
    for (const ObjectRef& item : m_items->arrangedObjects())
        m_context->deleteObject(item);
    m_context->deleteObject(folder);
    QVERIFY_OK(m_context->save());
}

// Looks only at objects registered with the context and asks each whether it is a fault before
// anything else, so that counting does not itself load items. The entity test includes
// subentities, so notes count as items.
qsizetype tst_OGItemsArrayController::realisedItems() const
{
    const EntityDescription* items = m_context->coordinator()->model()->entity(u"Item");
    qsizetype count = 0;
    for (const ObjectRef& object : m_context->registeredObjects()) {
        if (!object->isFault() && object->entity()->isKindOf(items))
            ++count;
    }
    return count;
}

// Goes over all registered objects, not only items. Those with unsaved changes are left out, since
// a fault keeps no values of its own and the changes would be lost.
void tst_OGItemsArrayController::turnItemsIntoFaults()
{
    for (const ObjectRef& object : m_context->registeredObjects()) {
        if (!object->isFault() && !object->hasChanges())
            m_context->refresh(object, false);
    }
}

void tst_OGItemsArrayController::pageToEnd()
{
    OGConfigurableColumnTableView* table = m_items->tableView();
    QScrollBar* bar = table->verticalScrollBar();
    // Brings the scroll bar's range up to date at once. The number of steps is worked out from it,
    // and a range left from a shorter list would end the paging too early.
    table->doItemsLayout();
    // Bounded: one step per page of the list.
    const int steps = bar->maximum() / std::max(1, bar->pageStep()) + 2;
    // With a maximum of 5000 and a page of 600 there are 5000 / 600 + 2 = 10 steps: step 8 reaches
    // 4800 and step 9 is held at 5000. A page step of 0 counts as 1, which avoids a division by
    // zero.
    for (int step = 0; step < steps; ++step) {
        bar->setValue(std::min(bar->maximum(), step * std::max(1, bar->pageStep())));
        // Paints at once instead of queueing an update. Queued updates would be merged into one,
        // and the pages in between would never ask for their rows.
        table->viewport()->repaint();
    }
    QCOMPARE(bar->value(), bar->maximum());
}

// A broad search answers IDs with sort keys; paged through to its end, the
// list keeps no more items made than a screenful and the rows around it,
// as paging through the same items in their collection does: rows far from
// view give their objects back, whatever the list sorts by and whatever the
// search looks in.
void tst_OGItemsArrayController::searchResultsGiveBackObjectsFarFromView_data()
{
    // The column names must be the same as those in the QFETCH lines of the test, which looks them
    // up by name.
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("sortKey");
    QTest::addColumn<bool>("ascending");
    QTest::newRow("names, newest first") << QStringLiteral("name") << QStringLiteral("dateModified") << false;
    QTest::newRow("everything, by name") << QStringLiteral("all") << QStringLiteral("name") << true;
    // Kept by no column of the items: read from their labels.
    QTest::newRow("names, by label") << QStringLiteral("name") << QStringLiteral("label.displayIndex") << true;
}

void tst_OGItemsArrayController::searchResultsGiveBackObjectsFarFromView()
{
    QFETCH(QString, identifier);
    QFETCH(QString, sortKey);
    QFETCH(bool, ascending);
    // The comparator goes with the key: names are compared case-insensitively by locale, as the
    // Name column does, and other keys with the plain comparison.
    const SortDescriptor sortedBy(sortKey, ascending,
                                  sortKey == u"name" ? SortDescriptor::Comparator::LocalizedCaseInsensitive
                                                     : SortDescriptor::Comparator::Compare);
    // Well above the rows kept realised around the view (some 800), so a list that
    // keeps every row it showed stands out.
    constexpr int Count = 2400;
    // Each name contains "jar", so the search below finds exactly the notes of this folder and
    // both runs page through the same number of rows.
    auto folder = showFolderOfNotes(QStringLiteral("Stoneware"), QStringLiteral("Stoneware jar"), Count);
    m_items->setSortDescriptors({sortedBy});
    QCOMPARE(m_items->arrangedCount(), Count);
    // The notes were just inserted and are all in memory. Turned into faults, they count again
    // only if the paging makes them, so the figure measures the list and not the setup.
    turnItemsIntoFaults();
    pageToEnd();
    // The yardstick for the search. It must itself be below half of all items, or a list that
    // never lets go of anything would set a limit that any result could meet.
    const qsizetype byCollection = realisedItems();
    QVERIFY2(byCollection < Count / 2, qPrintable(QString::number(byCollection)));

    OGItemSearchFieldController* search = m_items->searchFieldController();
    // Starts the second run like the first, at the top with the items as faults. Fewer than 100
    // may be made again already, which leaves room for the rows on the screen.
    m_items->tableView()->scrollToTop();
    turnItemsIntoFaults();
    QVERIFY(realisedItems() < 100);
    search->setSearchFilterIdentifier(identifier);
    // Set up before the search starts, so that a search which finishes quickly is not missed.
    QSignalSpy finished(search, &OGItemSearchFieldController::searchDidFinish);
    search->searchField()->setText(QStringLiteral("jar"));
    search->performSearch();
    QVERIFY(finished.wait(60000));
    QVERIFY(m_items->isBoundToSearchResults());
    QCOMPARE(m_items->arrangedCount(), Count);
    // Only reported in the output, not checked: it tells how many items the answer alone made,
    // apart from the paging that follows.
    const qsizetype answered = realisedItems();
    pageToEnd();
    const qsizetype bySearch = realisedItems();
    qInfo() << "realised: collection" << byCollection << "answer" << answered << "search" << bySearch << "registered"
            << m_context->registeredObjects().size();
    // The allowance of 100 covers small differences in which rows happen to be near the view;
    // keeping all shown rows would exceed it by far.
    QVERIFY2(bySearch <= byCollection + 100, qPrintable(QString::number(bySearch)));

    search->searchField()->clear();
    // Gives the list back to the selected folder. The cleanup needs that, because it deletes the
    // items the list shows and the notes must be among them.
    search->relinquishItemsArrayControllerBinding();
    QCOMPARE(m_items->arrangedCount(), Count);
    m_items->setSortDescriptors(OGItemsArrayController::defaultSortDescriptors());
    deleteFolderAndItems(folder);
}

// Supplies the program's main function for this test class. The class is declared in a source file
// and not in a header, so the generated meta-object code has to be included below it.
VARNOTH_TEST_MAIN(tst_OGItemsArrayController)
#include "tst_OGItemsArrayController.moc"
