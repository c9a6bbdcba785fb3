/*
 * Tests the controller behind the collections list with real tables, a real store and real key,
 * mouse and drag events. init() builds the library, the context and an empty window for each test;
 * openList() then makes the controller and runs its first fetch, so a test sets preferences or
 * stored selections before calling it. Drops are tested on three levels: the answer of
 * validateDrop(), the effect of acceptDrop(), and events sent to the table by dropOnRow(). Where
 * cost matters, counters of item reads and row redraws are compared before and after.
 */
#include "appkit/tables/OGCollectionRowMetrics.h"
#include "mainwindow/OGCollectionCell.h"
#include "mainwindow/OGCollectionsArrayController.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGSourceListTableView.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGItemDropHandler.h"
#include "interchange/OGItemsMimeData.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLabelManager.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGSmartCollection.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"
#include "model/OGTrash.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

using Controller = OGCollectionsArrayController;

namespace {

// These serve both as the rows' visible names and as keys for collectionNamed(), which looks up
// the first two through the built-in collection manager.
const QString libraryName = QStringLiteral("Library");
const QString trashName = QStringLiteral("Trash");
const QString flaggedName = QStringLiteral("Flagged Items");

// The list's rows as a person reads them, top to bottom.
QStringList rowNames(Controller& list)
{
    // Read from the controller, not from the table; listOrder() checks that the two agree.
    QStringList names;
    for (qsizetype row = 0; row < list.arrangedCount(); ++row)
        names.append(list.collectionAtArrangedObjectIndex(row)->name());
    return names;
}

// Turns an operation into a word so that a failed comparison can be read. A value matching no
// single operation, such as two of them combined, comes out as "unknown" with its number.
QString operationName(unsigned operation)
{
    switch (operation) {
    case Controller::DragOperationNone:
        return QStringLiteral("none");
    case Controller::DragOperationCopy:
        return QStringLiteral("copy");
    case Controller::DragOperationLink:
        return QStringLiteral("link");
    case Controller::DragOperationGeneric:
        return QStringLiteral("generic");
    case Controller::DragOperationMove:
        return QStringLiteral("move");
    default:
        return QStringLiteral("unknown %1").arg(operation);
    }
}

} // namespace

// The collections list of the library window on a real library (the store
// manager's, in a scratch home folder): its order, its rows, the selection it
// keeps, deleting, and drops from the items list and from other programs.
class tst_OGCollectionsArrayController : public QObject
{
    Q_OBJECT

private slots:
    // Run for each test, services and store included: the tests delete, file and trash things, and
    // one adds 5000 items, so they cannot share a library.
    void init();
    void cleanup();

    void listOrder();
    void renamingAndHidingRearrange();
    void selectionRestore_data();
    void selectionRestore();
    void selectionIsWrittenAtEveryChange();
    void selectedCollectionsKind_data();
    void selectedCollectionsKind();
    void deleteKey_data();
    void deleteKey();
    void selectAllMovesToTheItems();
    void rowMetrics_data();
    void rowMetrics();
    void iconSizeAndCountsFollowThePreferences();
    void countsRedrawOnlyWhenShown();
    void validateItemsDrop_data();
    void validateItemsDrop();
    void acceptItemsDrop_data();
    void acceptItemsDrop();
    void outsideDrops_data();
    void outsideDrops();
    void dropsBetweenRowsAreRefused();
    void screenshots();
    void manyItemsAreCountedNotRead();

private:
    void openList();
    std::shared_ptr<OGItem> note(const QString& name);
    ObjectRef insertCollection(const QString& entity, const QString& name);
    // The first row with this name, or -1 when the list does not show it.
    qsizetype rowOf(const QString& name);
    std::shared_ptr<OGCollection> collectionNamed(const QString& name);
    std::shared_ptr<OGItem> itemNamed(const QString& name);
    QList<ObjectRef> itemsNamed(const QStringList& names);
    std::unique_ptr<QMimeData> itemsDrag(const QStringList& names, const QStringList& sourceCollections = {});
    void selectRows(const QStringList& names);
    int countOfItemsNamed(const QString& name);
    // Sends a drag of `mimeData` from another program over the row and drops
    // it; answers whether the drop was taken, with the action the list chose.
    bool dropOnRow(const QMimeData* mimeData, qsizetype row, Qt::DropAction* action, int yOffset = 0);
    void save();

    // The scratch home folder. QTemporaryDir removes the folder when destroyed, so cleanup() lets
    // go of it last.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    // One undo manager for all tests, lent to each test's context by address. It outlives those
    // contexts, and its history is cleared at both ends of a test.
    UndoManager m_undo;
    std::unique_ptr<QWidget> m_window;
    // The tables are children of m_window and the model is a child of the items table, so these
    // plain pointers own nothing and are deleted with the window.
    OGSourceListTableView* m_table = nullptr;
    OGExtendedTableView* m_itemsTable = nullptr;
    QStandardItemModel* m_itemsModel = nullptr;
    std::unique_ptr<Controller> m_list;
    std::optional<LibraryServices> m_library;
    std::optional<InterchangeServices> m_interchange;
};

void tst_OGCollectionsArrayController::init()
{
    m_library.emplace(LibraryServices::KeepCore);
    m_interchange.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Both variables lead into the scratch folder before the store manager is first asked for its
    // coordinator, a few lines below.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Preferences outlast a test. Without this, small icons, counts or a selection stored by one
    // test would decide how the next one starts.
    for (const QString& key : {Controller::SelectedCollectionsKey, Controller::RememberSelectedCollectionsKey,
                               Controller::DisplayCountsKey, Controller::UseSmallIconsKey, Controller::FontKey})
        defaults.removeObject(key);

    auto& storeManager = OGPersistentStoreManager::sharedManager();
    const auto coordinator = storeManager.persistentStoreCoordinator();
    QVERIFY(coordinator);
    // The built-in collections are made some time after the store opens. The fixture waits for
    // them, because the expected rows include them.
    QTRY_VERIFY(storeManager.isPersistenceStackConfigured());
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    m_context = std::make_unique<OGManagedObjectContext>(coordinator);
    m_context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // The window's context hears of other contexts' saves (the built-in
    // collections shown or hidden) as the application's does; the tests save
    // it themselves.
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), nullptr);
    // An automatic save would also turn new objects into saved ones, and acceptItemsDrop() tells
    // duplicates from originals by isInserted().
    m_listener->setAutosaveBehavior(OGManagedObjectContextListener::NoAutosave);

    // Three folders whose names sort by number, two tag collections differing
    // in case, one smart collection of the user's, and items of every state a
    // drag can carry.
    QVERIFY_OK(OGTagManager::sharedManager().createTagsForNames({QStringLiteral("red")}));
    // The tag is made through the tag manager and then looked up in m_context, because it is about
    // to be related to objects of that context.
    const auto red = OGTagManager::sharedManager().tagForName(QStringLiteral("red"), m_context.get());
    QVERIFY(red);
    // The folders and notes by name, so that the lines below can give single notes their state.
    QHash<QString, ObjectRef> made;
    for (const char* name : {"Folder 10", "Folder 2", "alpha folder"})
        made.insert(QString::fromLatin1(name),
                    insertCollection(OGFolderCollection::EntityName, QString::fromLatin1(name)));
    // A plain comparison of characters would put "Tag B" before "tag a"; the list must not. Both
    // collections stand for the tag "red", which is what a drop on either one adds.
    for (const char* name : {"Tag B", "tag a"}) {
        std::dynamic_pointer_cast<OGTagCollection>(
            insertCollection(OGTagCollection::EntityName, QString::fromLatin1(name)))
            ->addTagsObject(red);
    }
    insertCollection(OGSmartCollection::EntityName, QStringLiteral("Smart 1"));
    for (const char* name : {"plain 1", "plain 2", "trashed 1", "trashed 2", "filed", "flagged", "tagged"})
        made.insert(QString::fromLatin1(name), note(QString::fromLatin1(name)));
    // The name has to be one of those made above: an unknown one gives null, and the calls below
    // use the result unchecked.
    const auto item = [&](const char* name) {
        return std::dynamic_pointer_cast<OGItem>(made.value(QString::fromLatin1(name)));
    };
    item("trashed 1")->setInTrash(true);
    item("trashed 2")->setInTrash(true);
    item("flagged")->setFlagged(true);
    item("tagged")->addTagsObject(red);
    // "filed" is the one note in a folder. The badge count of 1 and the drops that move between
    // folders rest on it.
    std::dynamic_pointer_cast<OGFolderCollection>(made.value(QStringLiteral("Folder 2")))
        ->addItemsObject(item("filed"));
    // Saved before the undo manager is attached, so the fixture cannot be undone and a test starts
    // with canUndo() false and no unsaved changes.
    save();
    m_context->setUndoManager(&m_undo);
    m_undo.removeAllActions();

    m_window = std::make_unique<QWidget>();
    m_window->resize(560, 720);
    auto* layout = new QHBoxLayout(m_window.get());
    m_table = new OGSourceListTableView(m_window.get());
    m_itemsTable = new OGExtendedTableView(m_window.get());
    // Three rows without text are enough: selectAllMovesToTheItems() expects rows 0, 1 and 2 to be
    // selected.
    m_itemsModel = new QStandardItemModel(3, 1, m_itemsTable);
    m_itemsTable->setModel(m_itemsModel);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_itemsTable, 1);
}

void tst_OGCollectionsArrayController::cleanup()
{
    // The controller was given bare pointers to the context and both tables, so it goes first. The
    // window then deletes the tables, the listener goes before the context it listens to, and the
    // services stop before the folder holding their files is removed.
    m_list.reset();
    m_window.reset();
    m_table = nullptr;
    m_itemsTable = nullptr;
    m_listener.reset();
    m_context.reset();
    m_undo.removeAllActions();
    m_interchange.reset();
    m_library.reset();
    m_home.reset();
}

// Not part of init(), because the first fetch reads the stored selection and preferences: a test
// that needs others has to set them before this call.
void tst_OGCollectionsArrayController::openList()
{
    m_list = std::make_unique<Controller>();
    m_list->setManagedObjectContext(m_context.get());
    m_list->setTableView(m_table);
    m_list->setItemsTableView(m_itemsTable);
    // Called after the context and both tables are set and before the fetch, so the controller has
    // everything it is wired to when it wakes.
    m_list->awakeFromNib();
    QVERIFY_OK(m_list->fetch());
    m_window->show();
    // Key presses, clicks and focus checks need an active window, so the tests go on only once it
    // is.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Makes the note in m_context and leaves it unsaved; the caller saves.
std::shared_ptr<OGItem> tst_OGCollectionsArrayController::note(const QString& name)
{
    auto item = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(QStringLiteral("Note")));
    item->setName(name);
    return item;
}

ObjectRef tst_OGCollectionsArrayController::insertCollection(const QString& entity, const QString& name)
{
    ObjectRef collection = m_context->insertNewObject(entity);
    // Set by key rather than by a typed setter, as the entity differs from call to call.
    collection->setValue(u"name", name);
    return collection;
}

void tst_OGCollectionsArrayController::save()
{
    // Sends the pending changes to the list before the save, so that both it and the store are up
    // to date on return.
    m_context->processPendingChanges();
    QVERIFY_OK(m_context->save());
}

std::shared_ptr<OGCollection> tst_OGCollectionsArrayController::collectionNamed(const QString& name)
{
    // The Library and the Trash come from the manager. Other names, built-in ones such as "Notes"
    // included, are looked up in the store; a name nobody has gives null.
    if (name == libraryName)
        return OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get());
    if (name == trashName)
        return OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get());
    FetchRequest request(m_context->coordinator()->model()->entity(OGCollection::EntityName));
    // The parse result is used unchecked: the format is a constant, and the name goes in as an
    // argument, so no name can spoil it.
    request.predicate = *Predicate::parse(QStringLiteral("name == %@"), {name});
    const auto found = m_context->fetchObjects(request);
    return found && !found->isEmpty() ? std::dynamic_pointer_cast<OGCollection>(found->first()) : nullptr;
}

// The first match. After a copying drop two notes share a name, so acceptItemsDrop() fetches them
// itself instead of calling this.
std::shared_ptr<OGItem> tst_OGCollectionsArrayController::itemNamed(const QString& name)
{
    FetchRequest request(m_context->coordinator()->model()->entity(u"Item"));
    request.predicate = *Predicate::parse(QStringLiteral("name == %@"), {name});
    const auto found = m_context->fetchObjects(request);
    return found && !found->isEmpty() ? std::dynamic_pointer_cast<OGItem>(found->first()) : nullptr;
}

int tst_OGCollectionsArrayController::countOfItemsNamed(const QString& name)
{
    FetchRequest request(m_context->coordinator()->model()->entity(u"Item"));
    request.predicate = *Predicate::parse(QStringLiteral("name == %@"), {name});
    // A failed count gives -1, which cannot be mistaken for "no such item".
    return int(m_context->count(request).value_or(-1));
}

// Keeps the order of the names. A name without an item leaves a null entry, so callers pass names
// from the fixture.
QList<ObjectRef> tst_OGCollectionsArrayController::itemsNamed(const QStringList& names)
{
    QList<ObjectRef> items;
    for (const QString& name : names)
        items.append(itemNamed(name));
    return items;
}

// What a drag from the items list carries: the items and the collections
// they were shown in, as the items table writes them.
std::unique_ptr<QMimeData> tst_OGCollectionsArrayController::itemsDrag(const QStringList& names,
                                                                       const QStringList& sourceCollections)
{
    // With no source collections given, the drag does not say where the items were shown.
    QList<ObjectRef> sources;
    for (const QString& name : sourceCollections)
        sources.append(collectionNamed(name));
    auto mimeData = std::make_unique<OGItemsMimeData>();
    OGItemsPasteboardRep::pasteboardRepWithItems(itemsNamed(names), sources)
        ->writeToPasteboard(*mimeData, m_context.get());
    return mimeData;
}

qsizetype tst_OGCollectionsArrayController::rowOf(const QString& name)
{
    return rowNames(*m_list).indexOf(name);
}

void tst_OGCollectionsArrayController::selectRows(const QStringList& names)
{
    QList<qsizetype> rows;
    for (const QString& name : names)
        rows.append(rowOf(name));
    // Names may come in any order but the rows are passed on ascending: "Folder 2" and "alpha
    // folder" are rows 11 and 10 and become 10, 11.
    std::sort(rows.begin(), rows.end());
    m_list->setSelectionIndexes(rows);
}

bool tst_OGCollectionsArrayController::dropOnRow(const QMimeData* mimeData, qsizetype row, Qt::DropAction* action,
                                                 int yOffset)
{
    const QRect rect = m_table->visualRect(m_table->model()->index(int(row), 0));
    // An offset of 0 aims at the middle of the row. Half a row height aims at its edge, on the
    // line between two rows.
    const QPoint point(rect.center().x(), rect.center().y() + yOffset);
    // Qt delivers drag events for an item view to its viewport, not to the view itself.
    QWidget* viewport = m_table->viewport();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Enter, move and drop follow each other as in a real drag, and the first refusal ends it,
    // since nothing could be dropped there. The events have no source widget, as for a drag from
    // another program.
    QDragEnterEvent enter(point, offered, mimeData, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(point, offered, mimeData, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(point), offered, mimeData, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &drop);
    // Written only when the drop event was sent. After an earlier refusal the caller's own
    // starting value remains.
    if (action)
        *action = drop.dropAction();
    return drop.isAccepted();
}

// ---- Order

void tst_OGCollectionsArrayController::listOrder()
{
    openList();
    // Built-in collections first (the Library before the rest), then the
    // user's smart, tag and folder collections by name with numbers by value,
    // the Trash last; the built-ins hidden by default are left out.
    const QList<QPair<QString, int>> expected{
        {"Library", 2},      {"Flagged Items", 5}, {"Recent Items", 5}, {"Archives", 5}, {"Bookmarks", 5},
        {"Images", 5},       {"Notes", 5},         {"Smart 1", 5},      {"tag a", 6},    {"Tag B", 6},
        {"alpha folder", 4}, {"Folder 2", 4},      {"Folder 10", 4},    {"Trash", 3},
    };
    // The numbers are the collections' kinds: 2 the Library, 3 the Trash, 4 folders, 5 smart
    // collections whether built in or the user's, 6 tag collections.
    QList<QPair<QString, int>> shown;
    for (qsizetype row = 0; row < m_list->arrangedCount(); ++row)
        shown.append(
            {m_list->collectionAtArrangedObjectIndex(row)->name(), m_list->collectionKindAtArrangedObjectIndex(row)});
    QCOMPARE(shown, expected);
    // The table shows the same rows in the same order.
    QCOMPARE(m_table->model()->rowCount(), int(expected.size()));
    for (int row = 0; row < int(expected.size()); ++row)
        QCOMPARE(m_table->model()->index(row, 0).data().toString(), expected.at(row).first);
}

void tst_OGCollectionsArrayController::renamingAndHidingRearrange()
{
    openList();
    // Rows 10 to 12 were "alpha folder", "Folder 2", "Folder 10". By value 20 comes after 10, so
    // the renamed folder must trade places with its neighbour.
    collectionNamed(QStringLiteral("Folder 2"))->setName(QStringLiteral("Folder 20"));
    m_context->processPendingChanges();
    QTRY_COMPARE(rowNames(*m_list).mid(10, 3), (QStringList{QStringLiteral("alpha folder"), QStringLiteral("Folder 10"),
                                                            QStringLiteral("Folder 20")}));

    // Showing a built-in collection the user had hidden puts it in its place.
    auto& manager = OGBuiltInSmartCollectionManager::sharedManager();
    const auto entries = manager.smartCollectionsMenu();
    QVERIFY(entries);
    // "Passwords" is one of the collections hidden at first; listOrder() has no row for it.
    const auto passwords = std::find_if(entries->cbegin(), entries->cend(),
                                        [](const auto& entry) { return entry.title == QStringLiteral("Passwords"); });
    QVERIFY(passwords != entries->cend());
    manager.toggleSmartCollectionHidden(*passwords);
    // The manager's change reaches this context through m_listener and not within the call, so the
    // row is waited for.
    QTRY_VERIFY(rowNames(*m_list).contains(QStringLiteral("Passwords")));
    QCOMPARE(rowOf(QStringLiteral("Passwords")), rowOf(QStringLiteral("Notes")) + 1);
    // The same entry, toggled again, must hide the collection: the call switches the state rather
    // than setting it.
    manager.toggleSmartCollectionHidden(*passwords);
    QTRY_VERIFY(!rowNames(*m_list).contains(QStringLiteral("Passwords")));
}

// ---- Selection kept between launches

void tst_OGCollectionsArrayController::selectionRestore_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QStringList>("selected");
    // No collection bears this name, so selectionRestore() finds none and stores the text itself
    // where a uuid belongs, like the uuid of a deleted collection.
    const QString gone = QStringLiteral("00000000-0000-0000-0000-000000000000");
    QTest::newRow("nothing stored") << QStringList() << true << QStringList{libraryName};
    QTest::newRow("one folder") << QStringList{QStringLiteral("Folder 2")} << true
                                << QStringList{QStringLiteral("Folder 2")};
    // Stored with the folder first, restored in the order of the rows: "tag a" is row 8 and
    // "Folder 10" row 12.
    QTest::newRow("two kinds") << QStringList{QStringLiteral("Folder 10"), QStringLiteral("tag a")} << true
                               << QStringList{QStringLiteral("tag a"), QStringLiteral("Folder 10")};
    // When none of the stored collections exists the Library is selected, as if nothing were
    // stored. In the next row one of two is left, and it is selected alone, without the Library.
    QTest::newRow("all missing") << QStringList{gone} << true << QStringList{libraryName};
    QTest::newRow("one missing") << QStringList{gone, trashName} << true << QStringList{trashName};
    // A selection is stored here but the preference is off, so it has to be ignored.
    QTest::newRow("not remembered") << QStringList{QStringLiteral("Folder 2")} << false << QStringList{libraryName};
}

void tst_OGCollectionsArrayController::selectionRestore()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, remember);
    QFETCH(QStringList, selected);
    QStringList uuids;
    for (const QString& name : stored) {
        const auto collection = collectionNamed(name);
        // The store keeps uuids, not names. A name that matches no collection passes through
        // unchanged.
        uuids.append(collection ? collection->uuid() : name);
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // With nothing to store the key stays absent, which is how a first launch finds it.
    if (!uuids.isEmpty())
        defaults.setObject(Controller::SelectedCollectionsKey, uuids);
    defaults.setBool(Controller::RememberSelectedCollectionsKey, remember);
    openList();
    QStringList names;
    for (const auto& collection : m_list->selectedCollections())
        names.append(collection->name());
    QCOMPARE(names, selected);
    // The table must show the same selection as the controller, not only the controller report it.
    QCOMPARE(m_table->selectedRowIndexes().size(), selected.size());
    QVERIFY(m_list->hasPerformedInitialFetch());
    // A later fetch leaves the selection the user made alone.
    selectRows({QStringLiteral("Notes")});
    // Restoring belongs to the first fetch. If a later one did it again, the stored or default
    // selection would replace "Notes".
    QVERIFY_OK(m_list->fetch());
    QCOMPARE(m_list->selectedCollections().value(0)->name(), QStringLiteral("Notes"));
}

void tst_OGCollectionsArrayController::selectionIsWrittenAtEveryChange()
{
    const QString folderUuid = collectionNamed(QStringLiteral("Folder 2"))->uuid();
    // Stored before the list opens, so that the check after openList() can tell whether opening
    // overwrote it.
    UserDefaults::standardUserDefaults().setObject(Controller::SelectedCollectionsKey, QStringList{folderUuid});
    openList();
    // The first fetch brings the stored selection back instead of writing over it.
    QCOMPARE(UserDefaults::standardUserDefaults().stringArrayForKey(Controller::SelectedCollectionsKey),
             QStringList{folderUuid});
    const QRect trashRow = m_table->visualRect(m_table->model()->index(int(rowOf(trashName)), 0));
    // A real click, so the path from the table through the controller to the preferences is
    // covered.
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, trashRow.center());
    QCOMPARE(UserDefaults::standardUserDefaults().stringArrayForKey(Controller::SelectedCollectionsKey),
             QStringList{collectionNamed(trashName)->uuid()});
    const QRect tagRow = m_table->visualRect(m_table->model()->index(int(rowOf(QStringLiteral("tag a"))), 0));
    // Ctrl adds to the selection. The uuids are written in row order, so "tag a" comes before the
    // Trash although the Trash was clicked first.
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::ControlModifier, tagRow.center());
    QCOMPARE(UserDefaults::standardUserDefaults().stringArrayForKey(Controller::SelectedCollectionsKey),
             (QStringList{collectionNamed(QStringLiteral("tag a"))->uuid(), collectionNamed(trashName)->uuid()}));
}

void tst_OGCollectionsArrayController::selectedCollectionsKind_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<int>("kind");
    // A selection of one kind answers that kind, 2 to 6; a mixture answers 1 and an empty
    // selection 0.
    QTest::newRow("nothing") << QStringList() << 0;
    QTest::newRow("Library") << QStringList{libraryName} << 2;
    QTest::newRow("Trash") << QStringList{trashName} << 3;
    QTest::newRow("two folders") << QStringList{QStringLiteral("Folder 2"), QStringLiteral("alpha folder")} << 4;
    // Both are kind 5: who made a smart collection does not matter here.
    QTest::newRow("built-in and user smart") << QStringList{flaggedName, QStringLiteral("Smart 1")} << 5;
    QTest::newRow("two tag collections") << QStringList{QStringLiteral("tag a"), QStringLiteral("Tag B")} << 6;
    QTest::newRow("Library and a folder") << QStringList{libraryName, QStringLiteral("Folder 2")} << 1;
    // Kinds 4, 6 and 4: two folders that agree do not outweigh the tag collection between them.
    QTest::newRow("folder, tag, folder") << QStringList{QStringLiteral("Folder 2"), QStringLiteral("tag a"),
                                                        QStringLiteral("Folder 10")}
                                         << 1;
}

void tst_OGCollectionsArrayController::selectedCollectionsKind()
{
    QFETCH(QStringList, selection);
    QFETCH(int, kind);
    openList();
    // Otherwise the controller would not keep the empty selection that the row "nothing" needs.
    m_list->setAvoidsEmptySelection(false);
    selectRows(selection);
    QCOMPARE(m_list->selectedCollectionsKind(), kind);
}

// ---- Deleting

void tst_OGCollectionsArrayController::deleteKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("deleted");
    const int none = 0;
    QTest::newRow("folder") << QStringLiteral("Folder 2") << none << true;
    QTest::newRow("tag collection") << QStringLiteral("Tag B") << none << true;
    QTest::newRow("user smart collection") << QStringLiteral("Smart 1") << none << true;
    // Delete counts only when pressed alone. One row for each modifier shows that none of the four
    // is let through.
    QTest::newRow("folder with Shift") << QStringLiteral("Folder 2") << int(Qt::ShiftModifier) << false;
    QTest::newRow("folder with Ctrl") << QStringLiteral("Folder 2") << int(Qt::ControlModifier) << false;
    QTest::newRow("folder with Alt") << QStringLiteral("Folder 2") << int(Qt::AltModifier) << false;
    QTest::newRow("folder with Meta") << QStringLiteral("Folder 2") << int(Qt::MetaModifier) << false;
    // Built-in collections stay, even with the bare key. "Notes" and "Flagged Items" are smart
    // collections like "Smart 1", so the kind alone cannot decide.
    QTest::newRow("Library") << libraryName << none << false;
    QTest::newRow("Trash") << trashName << none << false;
    QTest::newRow("Flagged Items") << flaggedName << none << false;
    QTest::newRow("Notes") << QStringLiteral("Notes") << none << false;
}

void tst_OGCollectionsArrayController::deleteKey()
{
    QFETCH(QString, name);
    QFETCH(int, modifiers);
    QFETCH(bool, deleted);
    openList();
    const qsizetype rows = m_list->arrangedCount();
    selectRows({name});
    m_table->setFocus();
    QTest::keyClick(m_table, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(rowNames(*m_list).contains(name), !deleted);
    // Together with the name check this shows that exactly one row went, and not a neighbour as
    // well.
    QCOMPARE(m_list->arrangedCount(), deleted ? rows - 1 : rows);
    if (!deleted) {
        // A refused key must leave no empty undo step behind. The history was cleared in init(),
        // so any step would come from here.
        QVERIFY(!m_undo.canUndo());
        return;
    }
    // Undoable without a question, under the command's name.
    QVERIFY(m_undo.canUndo());
    QCOMPARE(m_undo.undoActionName(), QStringLiteral("Delete Collection"));
    m_undo.undo();
    // The row returns once the list has heard of the undo, so this waits.
    QTRY_VERIFY(rowNames(*m_list).contains(name));
    QCOMPARE(m_list->arrangedCount(), rows);
}

void tst_OGCollectionsArrayController::selectAllMovesToTheItems()
{
    openList();
    selectRows({QStringLiteral("Folder 2")});
    m_table->setFocus();
    QTest::keyClick(m_table, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A must not select every collection: the selection stays on "Folder 2", while the focus
    // and the select-all go to the items table with its three rows.
    QCOMPARE(m_list->selectionIndexes(), QList<qsizetype>{rowOf(QStringLiteral("Folder 2"))});
    QCOMPARE(m_window->focusWidget(), m_itemsTable);
    QCOMPARE(m_itemsTable->selectedRowIndexes(), (QList<int>{0, 1, 2}));
}

// ---- Rows

void tst_OGCollectionsArrayController::rowMetrics_data()
{
    QTest::addColumn<double>("rowHeight");
    QTest::addColumn<int>("iconSize");
    QTest::newRow("16.0") << 16.0 << 0;
    QTest::newRow("20.0") << 20.0 << 0;
    // Just under the limit. The next row, exactly 32, is already large, so the comparison includes
    // the limit.
    QTest::newRow("31.99") << 31.99 << 0;
    QTest::newRow("32.0 counts as large") << 32.0 << 1;
    QTest::newRow("34.0") << 34.0 << 1;
    QTest::newRow("100.0") << 100.0 << 1;
}

void tst_OGCollectionsArrayController::rowMetrics()
{
    QFETCH(double, rowHeight);
    QFETCH(int, iconSize);
    QCOMPARE(OGCollectionIconSizeForHeight(rowHeight), iconSize);
    // Each size's icon and row: the row gives its icon room, and its height
    // reads back as the same size.
    const qreal icon = OGCollectionIconHeightForSize(iconSize);
    const qreal row = OGCollectionRowHeightForSize(iconSize);
    // Size 1 is a 32 point icon in a 34 point row, any other tested size 16 in 20. Read back, 34
    // is at least 32 and gives 1, and 20 is below it and gives 0.
    QCOMPARE(icon, iconSize == 1 ? 32.0 : 16.0);
    QCOMPARE(row, iconSize == 1 ? 34.0 : 20.0);
    QCOMPARE(OGCollectionIconSizeForHeight(row), iconSize);
    // Numbers that are no icon size, below and above the range, give a height of zero.
    for (const int other : {-1, 2, 7}) {
        QCOMPARE(OGCollectionIconHeightForSize(other), 0.0);
        QCOMPARE(OGCollectionRowHeightForSize(other), 0.0);
    }
}

void tst_OGCollectionsArrayController::iconSizeAndCountsFollowThePreferences()
{
    openList();
    // The preference keys were removed in init(), so these are the defaults: large icons and no
    // counts.
    QVERIFY(!m_list->useSmallIcons());
    QVERIFY(!m_list->showsCounts());
    QCOMPARE(m_table->minRowHeight(), 34.0);
    QCOMPARE(m_table->rowHeight(0), 34);

    // The View menu's commands, with their check marks.
    QAction smallIcons(QStringLiteral("Use Small Icons"));
    // The name ties the menu action to the command; the helper below reads it back to ask the
    // controller about it.
    ui::setActionName(&smallIcons, QStringLiteral("toggleUseSmallIcons"));
    QAction counts(QStringLiteral("Show Counts"));
    ui::setActionName(&counts, QStringLiteral("toggleShowCounts"));
    // Asks the controller to validate the action and answers whether it set a check mark.
    const auto checkMark = [this](QAction& action) {
        ui::ValidatedItem item;
        item.action = ui::actionName(&action);
        item.item = &action;
        // QVERIFY returns without a value when it fails, which a function returning bool does not
        // allow, so it sits in a small void function of its own.
        [&] { QVERIFY(m_list->validateItem(item)); }();
        return item.state == Qt::Checked;
    };
    QVERIFY(!checkMark(smallIcons));
    QVERIFY(!checkMark(counts));

    QVERIFY(m_list->performAction(QStringLiteral("toggleUseSmallIcons"), &smallIcons));
    QVERIFY(m_list->useSmallIcons());
    QCOMPARE(UserDefaults::standardUserDefaults().objectForKey(Controller::UseSmallIconsKey).toInt(), 1);
    QCOMPARE(m_table->minRowHeight(), 20.0);
    // 20 is a minimum. Where the table's own row height is greater it wins, rounded up: 22.4 would
    // give rows of 23.
    QCOMPARE(m_table->rowHeight(0), std::max(20, int(std::ceil(m_table->rowHeight()))));
    QVERIFY(checkMark(smallIcons));

    QVERIFY(m_list->performAction(QStringLiteral("toggleShowCounts"), &counts));
    QVERIFY(m_list->showsCounts());
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(Controller::DisplayCountsKey));
    QVERIFY(checkMark(counts));

    // Another window changing the preference changes this list too.
    UserDefaults::standardUserDefaults().setBool(Controller::UseSmallIconsKey, false);
    // The preference was changed behind the controller's back, so the list hears of it by
    // notification and the test waits for that.
    QTRY_VERIFY(!m_list->useSmallIcons());
    QCOMPARE(m_table->minRowHeight(), 34.0);

    // The badge makes room for itself: the title is narrower, the cell wider.
    auto* cell = qobject_cast<OGCollectionCell*>(m_table->itemDelegateForColumn(0));
    QVERIFY(cell);
    QCOMPARE(cell->imageLeftMargin(), 3.0);
    QCOMPARE(cell->imagePadding(), 3.0);
    const QModelIndex folderIndex = m_table->model()->index(int(rowOf(QStringLiteral("Folder 2"))), 0);
    // Made up like the option the view passes when it paints this row, so the cell can be measured
    // without painting.
    QStyleOptionViewItem option;
    option.rect = m_table->visualRect(folderIndex);
    option.widget = m_table;
    // Loads the row's state, badge included, into the cell, which is shared by all rows. The badge
    // and title calls below speak of the row prepared last.
    const QStyleOptionViewItem withBadge = cell->prepareCell(option, folderIndex);
    QVERIFY(cell->showsBadgeCount());
    // "Folder 2" holds one note, "filed".
    QCOMPARE(cell->badgeCount(), quint64(1));
    // Measured while the badge is on. The second prepareCell() changes the same cell, so this
    // value could not be had later.
    const QRectF narrowTitle = cell->titleRectForBounds(withBadge.rect);
    const int wideCell = cell->sizeHint(option, folderIndex).width();
    UserDefaults::standardUserDefaults().setBool(Controller::DisplayCountsKey, false);
    QTRY_VERIFY(!m_list->showsCounts());
    const QStyleOptionViewItem withoutBadge = cell->prepareCell(option, folderIndex);
    QVERIFY(!cell->showsBadgeCount());
    // Without the badge the title gets its space back, while the cell as a whole asks for less
    // width.
    QVERIFY(cell->titleRectForBounds(withoutBadge.rect).width() > narrowTitle.width());
    QVERIFY(cell->sizeHint(option, folderIndex).width() < wideCell);
}

void tst_OGCollectionsArrayController::countsRedrawOnlyWhenShown()
{
    openList();
    auto folder = std::dynamic_pointer_cast<OGFolderCollection>(collectionNamed(QStringLiteral("alpha folder")));
    const qsizetype folderRow = rowOf(QStringLiteral("alpha folder"));
    QCOMPARE(m_list->itemCountOfCollection(*folder), qint64(0));

    // Counts off: filing an item changes no row the list draws.
    quint64 redraws = m_list->redrawCount();
    folder->addItemsObject(itemNamed(QStringLiteral("plain 1")));
    // The list hears of changes when they are processed; without this call the redraw count would
    // be unchanged whatever the list does.
    m_context->processPendingChanges();
    QCOMPARE(m_list->redrawCount(), redraws);
    // Yet the count is current when asked.
    QCOMPARE(m_list->itemCountOfCollection(*folder), qint64(1));

    UserDefaults::standardUserDefaults().setBool(Controller::DisplayCountsKey, true);
    QTRY_VERIFY(m_list->showsCounts());
    // Read again, because switching the counts on may have redrawn rows as well.
    redraws = m_list->redrawCount();
    folder->addItemsObject(itemNamed(QStringLiteral("plain 2")));
    m_context->processPendingChanges();
    // Exactly one more: the folder's own row and not the whole list.
    QCOMPARE(m_list->redrawCount(), redraws + 1);
    QCOMPARE(m_list->itemCountOfCollection(*folder), qint64(2));
    QCOMPARE(m_list->collectionAtArrangedObjectIndex(folderRow)->name(), QStringLiteral("alpha folder"));

    // The Trash turning full changes its icon, shown whatever the counts.
    UserDefaults::standardUserDefaults().setBool(Controller::DisplayCountsKey, false);
    QTRY_VERIFY(!m_list->showsCounts());
    FetchRequest trashed(m_context->coordinator()->model()->entity(u"Item"));
    trashed.predicate = *Predicate::parse(QStringLiteral("inTrash == TRUE"));
    // Empties the Trash, so that the next trashed note turns it from empty to full. With the
    // fixture's two notes still in it the icon would not change.
    for (const ObjectRef& item : m_context->fetchObjects(trashed).value_or(QList<ObjectRef>()))
        m_context->deleteObject(item);
    m_context->processPendingChanges();
    // Taken after the emptying, which may itself have redrawn the row.
    redraws = m_list->redrawCount();
    // This note is filed in "alpha folder" as well, but counts are off, so the Trash is the one
    // row that has to be drawn.
    itemNamed(QStringLiteral("plain 1"))->setInTrash(true);
    m_context->processPendingChanges();
    QCOMPARE(m_list->redrawCount(), redraws + 1);
}

// ---- Drops of items

void tst_OGCollectionsArrayController::validateItemsDrop_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("fromItemsTable");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("operation");
    const QStringList plain{QStringLiteral("plain 1"), QStringLiteral("plain 2")};
    const QStringList trashed{QStringLiteral("trashed 1"), QStringLiteral("trashed 2")};
    // One note in the Library and one in the Trash. Targets differ on such a drag: the Library and
    // the Trash take it, folders, tag collections and Flagged Items refuse.
    const QStringList mixed{QStringLiteral("plain 1"), QStringLiteral("trashed 1")};
    const QStringList flagged{QStringLiteral("flagged")};
    const QStringList filed{QStringLiteral("filed")};
    const QStringList tagged{QStringLiteral("tagged")};
    const QStringList plainAndTagged{QStringLiteral("plain 1"), QStringLiteral("tagged")};
    const QStringList library{libraryName};
    // The source collections for moves between folders. "Folder 2" is among them because it holds
    // "filed".
    const QStringList folders{QStringLiteral("Folder 2"), QStringLiteral("Folder 10")};
    const int none = 0;
    const int ctrl = int(Qt::ControlModifier);
    const int shift = int(Qt::ShiftModifier);
    const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
    const QString folder = QStringLiteral("alpha folder");
    const QString tagCollection = QStringLiteral("Tag B");

    // Notes outside the Trash are in the Library already, so dropping them there does nothing.
    // Ctrl makes copies, but Ctrl with Shift is not Ctrl and falls back to nothing.
    QTest::newRow("Library, untrashed") << libraryName << plain << none << true << library << "none";
    QTest::newRow("Library, untrashed, Ctrl") << libraryName << plain << ctrl << true << library << "copy";
    QTest::newRow("Library, untrashed, Ctrl+Shift") << libraryName << plain << ctrlShift << true << library << "none";
    // One trashed note among the items is enough for a move, as there is something to restore.
    QTest::newRow("Library, some trashed") << libraryName << mixed << none << true << library << "move";
    QTest::newRow("Library, all trashed") << libraryName << trashed << none << true << library << "move";
    QTest::newRow("Trash, untrashed") << trashName << plain << none << true << library << "move";
    QTest::newRow("Trash, some trashed") << trashName << mixed << none << true << library << "move";
    // The mirror image of the Library: a drop is refused only when each item is in the Trash
    // already.
    QTest::newRow("Trash, all trashed") << trashName << trashed << none << true << library << "none";
    QTest::newRow("folder, some trashed") << folder << mixed << none << true << library << "none";
    // Unlike the mixed drag above, items that are all in the Trash can be restored and filed in
    // one move.
    QTest::newRow("folder, all trashed") << folder << trashed << none << true << library << "move";
    QTest::newRow("folder, Ctrl") << folder << plain << ctrl << true << library << "copy";
    QTest::newRow("folder, already in it") << QStringLiteral("Folder 2") << filed << none << true << folders << "none";
    // The same drag without the items table as its source is not checked for items already filed,
    // and is offered as a link.
    QTest::newRow("folder, already in it, other program")
        << QStringLiteral("Folder 2") << filed << none << false << folders << "link";
    // Shift moves only when the drag comes from the items table and the selection is made of
    // folders, since there must be a folder to take the note out of. The next two rows break one
    // condition each and get a plain link.
    QTest::newRow("folder, Shift among folders") << folder << filed << shift << true << folders << "move";
    QTest::newRow("folder, Shift from the Library") << folder << plain << shift << true << library << "link";
    QTest::newRow("folder, Shift, other program") << folder << filed << shift << false << folders << "link";
    QTest::newRow("folder, plain") << folder << plain << none << true << library << "link";
    // Setting the flag is shown as a move. When all the items carry it there is nothing to do, and
    // the drop is refused unless Ctrl asks for copies.
    QTest::newRow("Flagged Items, unflagged") << flaggedName << plain << none << true << library << "move";
    QTest::newRow("Flagged Items, Ctrl") << flaggedName << flagged << ctrl << true << library << "copy";
    QTest::newRow("Flagged Items, all flagged") << flaggedName << flagged << none << true << library << "none";
    QTest::newRow("Flagged Items, some trashed") << flaggedName << mixed << none << true << library << "none";
    // Ctrl does not rescue a drag from the Trash here.
    QTest::newRow("Flagged Items, all trashed") << flaggedName << trashed << ctrl << true << library << "none";
    // The contents of these collections follow from their rules, so nothing can be filed in them,
    // with or without Ctrl.
    QTest::newRow("built-in smart collection") << QStringLiteral("Notes") << plain << none << true << library << "none";
    QTest::newRow("user smart collection, Ctrl")
        << QStringLiteral("Smart 1") << plain << ctrl << true << library << "none";
    // One untagged note is enough for a link. When all have the tag the drop is refused, but with
    // Ctrl it still makes copies.
    QTest::newRow("tag collection, untagged") << tagCollection << plainAndTagged << none << true << library << "link";
    QTest::newRow("tag collection, all tagged") << tagCollection << tagged << none << true << library << "none";
    QTest::newRow("tag collection, Ctrl") << tagCollection << tagged << ctrl << true << library << "copy";
    QTest::newRow("tag collection, some trashed") << tagCollection << mixed << ctrl << true << library << "none";
    QTest::newRow("tag collection, all trashed") << tagCollection << trashed << none << true << library << "none";
}

void tst_OGCollectionsArrayController::validateItemsDrop()
{
    QFETCH(QString, target);
    QFETCH(QStringList, items);
    QFETCH(int, modifiers);
    QFETCH(bool, fromItemsTable);
    QFETCH(QStringList, selection);
    QFETCH(QString, operation);
    openList();
    // The row's selection serves twice: it is selected in the list and named in the drag as where
    // the items were shown.
    selectRows(selection);
    const auto mimeData = itemsDrag(items, selection);
    // A null source stands for a drag from another program; the data it carries is the same.
    Controller::DropInfo info{mimeData.get(), fromItemsTable ? m_itemsTable : nullptr,
                              Qt::KeyboardModifiers(modifiers)};
    int row = int(rowOf(target));
    QVERIFY(row >= 0);
    Controller::DropPosition position = Controller::DropOn;
    QCOMPARE(operationName(m_list->validateDrop(info, row, position)), operation);
    // The row is passed by reference. A drop on a row must leave it alone, unlike the drop between
    // rows in dropsBetweenRowsAreRefused().
    QCOMPARE(row, int(rowOf(target)));
}

void tst_OGCollectionsArrayController::acceptItemsDrop_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<bool>("accepted");
    const int none = 0;
    const int ctrl = int(Qt::ControlModifier);
    const int shift = int(Qt::ShiftModifier);
    const QStringList library{libraryName};
    const QStringList folders{QStringLiteral("Folder 2"), QStringLiteral("alpha folder")};
    QTest::newRow("Library, Ctrl: duplicates") << libraryName << QStringList{"plain 1"} << ctrl << library << true;
    QTest::newRow("Library: restores") << libraryName << QStringList{"trashed 1"} << none << library << true;
    QTest::newRow("Library, untrashed: refused") << libraryName << QStringList{"plain 1"} << none << library << false;
    // A mixed drag: "plain 1" goes into the Trash and "trashed 1" stays in it, and both are
    // checked afterwards.
    QTest::newRow("Trash: trashes") << trashName << QStringList{"plain 1", "trashed 1"} << none << library << true;
    QTest::newRow("folder: restores and files")
        << "alpha folder" << QStringList{"trashed 1"} << none << library << true;
    // Shift takes "filed" out of "Folder 2". The next row is the same drag without Shift, after
    // which the note is in both folders.
    QTest::newRow("folder, Shift: moves") << "alpha folder" << QStringList{"filed"} << shift << folders << true;
    QTest::newRow("folder: files") << "alpha folder" << QStringList{"filed"} << none << folders << true;
    QTest::newRow("folder, Ctrl: files duplicates")
        << "alpha folder" << QStringList{"plain 1"} << ctrl << library << true;
    QTest::newRow("folder, some trashed: refused")
        << "alpha folder" << QStringList{"plain 1", "trashed 1"} << none << library << false;
    QTest::newRow("Flagged Items: flags") << flaggedName << QStringList{"plain 1"} << none << library << true;
    QTest::newRow("Flagged Items, Ctrl: flags duplicates")
        << flaggedName << QStringList{"plain 1"} << ctrl << library << true;
    QTest::newRow("Flagged Items, trashed: refused")
        << flaggedName << QStringList{"trashed 1"} << none << library << false;
    QTest::newRow("smart collection: refused") << "Notes" << QStringList{"plain 1"} << none << library << false;
    QTest::newRow("tag collection: tags") << "Tag B" << QStringList{"plain 1"} << none << library << true;
    QTest::newRow("tag collection, Ctrl: tags duplicates")
        << "Tag B" << QStringList{"plain 1"} << ctrl << library << true;
    QTest::newRow("tag collection, all tagged: refused")
        << "Tag B" << QStringList{"tagged"} << none << library << false;
}

void tst_OGCollectionsArrayController::acceptItemsDrop()
{
    QFETCH(QString, target);
    QFETCH(QStringList, items);
    QFETCH(int, modifiers);
    QFETCH(QStringList, selection);
    QFETCH(bool, accepted);
    openList();
    selectRows(selection);
    const auto mimeData = itemsDrag(items, selection);
    const Controller::DropInfo info{mimeData.get(), m_itemsTable, Qt::KeyboardModifiers(modifiers)};
    // Counted by name before the drop, so that a duplicate shows as one more item of the same
    // name.
    QMap<QString, int> countsBefore;
    for (const QString& name : items)
        countsBefore.insert(name, countOfItemsNamed(name));
    const int itemsBefore =
        int(m_context->count(FetchRequest(m_context->coordinator()->model()->entity(u"Item"))).value_or(-1));

    QCOMPARE(m_list->acceptDrop(info, int(rowOf(target)), Controller::DropOn), accepted);
    const int itemsAfter =
        int(m_context->count(FetchRequest(m_context->coordinator()->model()->entity(u"Item"))).value_or(-1));
    // Only an accepted drop with Ctrl copies. It adds one item for each one dragged; any other
    // drop leaves the total as it was.
    const bool copies = accepted && modifiers == int(Qt::ControlModifier);
    QCOMPARE(itemsAfter, itemsBefore + (copies ? int(items.size()) : 0));
    if (!accepted) {
        // A refusal must not leave half a change. The fixture was saved, so anything found here
        // would be the drop's doing.
        QVERIFY(!m_context->hasChanges());
        return;
    }

    const auto collection = collectionNamed(target);
    for (const QString& name : items) {
        QCOMPARE(countOfItemsNamed(name), countsBefore.value(name) + (copies ? 1 : 0));
        // Finds original and duplicate together, since a duplicate has the same name. The
        // duplicate is not saved yet, so isInserted() tells them apart; this must therefore come
        // before the save at the end.
        FetchRequest request(m_context->coordinator()->model()->entity(u"Item"));
        request.predicate = *Predicate::parse(QStringLiteral("name == %@"), {name});
        QList<std::shared_ptr<OGItem>> original, duplicates;
        for (const ObjectRef& object : m_context->fetchObjects(request).value_or(QList<ObjectRef>())) {
            auto item = std::dynamic_pointer_cast<OGItem>(object);
            (item->isInserted() ? duplicates : original).append(item);
        }
        QCOMPARE(original.size(), 1);
        // What the drop changed lands on the duplicates when it copies.
        const auto& changed = copies ? duplicates.value(0) : original.first();
        QVERIFY(changed);
        // Checks the mark each kind of target leaves: the trash state, the folder, the flag or the
        // tag.
        switch (collection->kind()) {
        case OGCollection::LibraryKind:
            QVERIFY(!changed->isInTrash());
            break;
        case OGCollection::TrashKind:
            QVERIFY(changed->isInTrash());
            break;
        case OGCollection::FolderCollectionKind: {
            QVERIFY(!changed->isInTrash());
            QVERIFY(changed->folderCollections().contains(collection));
            const bool moved = modifiers == int(Qt::ShiftModifier);
            const bool wasFiled = name == QStringLiteral("filed");
            // "filed" must still be in "Folder 2" after a plain drop and gone from it after Shift.
            // "plain 1" and "trashed 1" were never in it, so for them the expected value is false.
            QCOMPARE(changed->folderCollections().contains(collectionNamed(QStringLiteral("Folder 2"))),
                     wasFiled && !moved && !copies);
            break;
        }
        case OGCollection::SmartCollectionKind:
            QVERIFY(changed->isFlagged());
            break;
        case OGCollection::TagCollectionKind:
            // Both tag collections of the fixture stand for "red", so this is the tag a drop must
            // add.
            QVERIFY(changed->tags().contains(
                OGTagManager::sharedManager().tagForName(QStringLiteral("red"), m_context.get())));
            break;
        default:
            QFAIL("unexpected target");
        }
        if (copies) {
            // The original is left as it was.
            QVERIFY(!original.first()->isFlagged() || name == QStringLiteral("flagged"));
            // The exceptions name the notes that had a flag or a folder from the start; the others
            // must still have none.
            QVERIFY(original.first()->folderCollections().isEmpty() || name == QStringLiteral("filed"));
        }
    }
    // The list's context saves; nothing about the change is left half made.
    save();
}

// ---- Drops from other programs

void tst_OGCollectionsArrayController::outsideDrops_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("accepted");
    // Each of these targets takes a file and a line of text, and both must end as one new item
    // with the target's mark.
    for (const char* target : {"Library", "alpha folder", "Tag B", "Flagged Items"}) {
        QTest::addRow("file on %s", target) << target << "file" << true;
        QTest::addRow("text on %s", target) << target << "text" << true;
    }
    // The Trash and the collections filled by a rule refuse a drop from outside. "Notes" is built
    // in and "Smart 1" is the user's.
    for (const char* target : {"Trash", "Notes", "Smart 1"})
        QTest::addRow("file on %s", target) << target << "file" << false;
}

void tst_OGCollectionsArrayController::outsideDrops()
{
    QFETCH(QString, target);
    QFETCH(QString, payload);
    QFETCH(bool, accepted);
    openList();
    QMimeData mimeData;
    if (payload == QStringLiteral("file")) {
        // As file managers send it: CRLF lines of file URLs.
        const QString path = m_home->filePath(QStringLiteral("dropped note.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("A note from the file manager.\n");
        file.close();
        mimeData.setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(path).toEncoded() + "\r\n");
    } else {
        mimeData.setText(QStringLiteral("A line of text from an editor"));
    }
    const FetchRequest allItems(m_context->coordinator()->model()->entity(u"Item"));
    // The IDs from before the drop, so that the new item is found by comparison, without knowing
    // what name it was given.
    const auto before = m_context->fetchObjectIDs(allItems);
    QVERIFY(before);
    // Text is taken in within the drop itself, so there is nothing to wait for. A file is imported
    // afterwards and reports through the completion below.
    bool finished = payload != QStringLiteral("file");
    // The function writes to a local variable, so both ways out of this test take it off again.
    m_list->dropHandler()->setFileDropCompletion([&finished](bool) { finished = true; });
    Qt::DropAction action = Qt::IgnoreAction;
    QCOMPARE(dropOnRow(&mimeData, rowOf(target), &action), accepted);
    if (!accepted) {
        m_list->dropHandler()->setFileDropCompletion({});
        return;
    }
    // The event offered copy, move and link; for data from another program the list has to choose
    // copy, which leaves the source untouched.
    QCOMPARE(action, Qt::CopyAction);
    QTRY_VERIFY(finished);
    m_list->dropHandler()->setFileDropCompletion({});
    m_context->processPendingChanges();
    const auto after = m_context->fetchObjectIDs(allItems);
    QVERIFY(after);
    QList<std::shared_ptr<OGItem>> created;
    for (const ManagedObjectID& id : *after) {
        if (!before->contains(id))
            created.append(std::dynamic_pointer_cast<OGItem>(m_context->objectWithID(id)));
    }
    // One item for one file or one text, not a second one through another format of the same data.
    QCOMPARE(created.size(), 1);
    const auto& item = created.first();
    QVERIFY(!item->isInTrash());
    const auto collection = collectionNamed(target);
    switch (collection->kind()) {
    case OGCollection::FolderCollectionKind:
        QVERIFY(item->folderCollections().contains(collection));
        break;
    case OGCollection::TagCollectionKind:
        // "Tag B" has the single tag "red", so the new item must have one tag.
        QCOMPARE(item->tags().size(), 1);
        break;
    case OGCollection::SmartCollectionKind:
        QVERIFY(item->isFlagged());
        break;
    // The Library leaves no mark: that the item exists and is not in the Trash was checked above.
    default:
        break;
    }
}

void tst_OGCollectionsArrayController::dropsBetweenRowsAreRefused()
{
    openList();
    const qsizetype folderRow = rowOf(QStringLiteral("alpha folder"));
    const auto mimeData = itemsDrag({QStringLiteral("plain 1")});
    int row = int(folderRow);
    Controller::DropPosition position = Controller::DropAbove;
    const Controller::DropInfo info{mimeData.get(), m_itemsTable, {}};
    // `row` and `position` go in by reference and are changed: a refused place between rows comes
    // back as row -1 and DropOn.
    QCOMPARE(m_list->validateDrop(info, row, position), unsigned(Controller::DragOperationNone));
    QCOMPARE(row, -1);
    QCOMPARE(position, Controller::DropOn);
    // acceptDrop() has to refuse on its own, without relying on an earlier validateDrop(). The
    // next two calls try the first row past the end and the row -1.
    QVERIFY(!m_list->acceptDrop(info, int(folderRow), Controller::DropAbove));
    QVERIFY(!m_list->acceptDrop(info, int(m_list->arrangedCount()), Controller::DropOn));
    QVERIFY(!m_list->acceptDrop(info, -1, Controller::DropOn));

    // The pointer on the line between two rows, and a bad items pasteboard.
    const int rowHeight = m_table->rowHeight(int(folderRow));
    Qt::DropAction action = Qt::IgnoreAction;
    // Half a row below the middle is the row's lower edge: with rows of 34, 17 down.
    QVERIFY(!dropOnRow(mimeData.get(), folderRow, &action, rowHeight / 2));
    // The same data, dropped in the middle of the same row, is taken. The refusal before was
    // therefore about the place and not the items.
    QVERIFY(dropOnRow(mimeData.get(), folderRow, &action));
    QCOMPARE(action, Qt::LinkAction);
    QMimeData broken;
    // The right type with bytes that cannot be read: the drop must be refused, not taken with no
    // items.
    broken.setData(OGItemsPboardType, "not a property list");
    QVERIFY(!dropOnRow(&broken, folderRow, &action));
}

// ---- What a person sees

void tst_OGCollectionsArrayController::screenshots()
{
    // A custom icon and a full Trash, so that every kind of row shows.
    QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has finished before the image is used
        // as an icon.
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xE0, 0x6C, 0x2B));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(4, 4, 56, 56));
    }
    collectionNamed(QStringLiteral("alpha folder"))->setCustomIcon(icon);
    save();
    // Read before the list opens, so that opening, painting and all three pictures are covered by
    // the comparison at the end.
    const quint64 readsBefore = OGCollection::itemsReadCount();
    openList();
    m_window->resize(520, 640);
    selectRows({QStringLiteral("Folder 2")});
    Screenshot::write(m_table, QStringLiteral("collections-list-large-icons"));
    UserDefaults::standardUserDefaults().setBool(Controller::DisplayCountsKey, true);
    // The list takes up a changed preference by notification; a picture taken at once could still
    // show the old look.
    QTRY_VERIFY(m_list->showsCounts());
    Screenshot::write(m_table, QStringLiteral("collections-list-large-icons-counts"));
    UserDefaults::standardUserDefaults().setBool(Controller::UseSmallIconsKey, true);
    QTRY_VERIFY(m_list->useSmallIcons());
    Screenshot::write(m_table, QStringLiteral("collections-list-small-icons-counts"));
    // Painting every row asked each collection for a count, never for its items.
    QCOMPARE(OGCollection::itemsReadCount(), readsBefore);
}

// ---- At scale

void tst_OGCollectionsArrayController::manyItemsAreCountedNotRead()
{
    // The library may hold a few items of its own besides the fixture's.
    QHash<QString, qint64> before;
    // Noted before the bulk notes are made, as the checks below add to these numbers. "Folder 10"
    // is left out because the fixture leaves it empty.
    for (const QString& name : {libraryName, QStringLiteral("Tag B"), flaggedName})
        before.insert(name, qint64(collectionNamed(name)->itemCount()));
    {
        // Made in a context of their own, as an import would, so that the
        // list's context starts without them.
        OGManagedObjectContext maker(m_context->coordinator());
        // An object belongs to one context, so the folder is fetched again in `maker` by its ID
        // instead of being used across contexts.
        auto folder = std::dynamic_pointer_cast<OGFolderCollection>(
            maker.objectWithID(collectionNamed(QStringLiteral("Folder 10"))->objectID()));
        QVERIFY(folder);
        const auto red = OGTagManager::sharedManager().tagForName(QStringLiteral("red"), &maker);
        ObjectSet filed;
        // Of 5000 notes each fifth is filed, each tenth tagged and each fiftieth flagged: 1000,
        // 500 and 100, the numbers expected at the end.
        for (int i = 0; i < 5000; ++i) {
            auto item = std::dynamic_pointer_cast<OGItem>(maker.insertNewObject(QStringLiteral("Note")));
            item->setName(QStringLiteral("bulk %1").arg(i));
            if (i % 5 == 0)
                filed.insert(item);
            if (i % 10 == 0)
                item->addTagsObject(red);
            if (i % 50 == 0)
                item->setFlagged(true);
        }
        // Files the 1000 notes in one call, as one change to the folder.
        folder->addItems(filed);
        maker.processPendingChanges();
        QVERIFY_OK(maker.save());
    }
    // Drops the objects the list's context had loaded, so that it starts with no items registered
    // and counts what the store holds now.
    m_context->reset();
    UserDefaults::standardUserDefaults().setBool(Controller::DisplayCountsKey, true);
    const quint64 readsBefore = OGCollection::itemsReadCount();
    openList();
    m_window->resize(520, 800);
    (void)m_table->grab();
    // Asked through the controller, the way the badges get their numbers, and compared exactly:
    // counting must not be an estimate at this size.
    QCOMPARE(m_list->itemCountOfCollection(*collectionNamed(libraryName)), before.value(libraryName) + 5000);
    QCOMPARE(m_list->itemCountOfCollection(*collectionNamed(QStringLiteral("Folder 10"))), qint64(1000));
    QCOMPARE(m_list->itemCountOfCollection(*collectionNamed(QStringLiteral("Tag B"))),
             before.value(QStringLiteral("Tag B")) + 500);
    QCOMPARE(m_list->itemCountOfCollection(*collectionNamed(flaggedName)), before.value(flaggedName) + 100);
    // All the counts above, and the painting before them, must have been made without loading a
    // collection's items.
    QCOMPARE(OGCollection::itemsReadCount(), readsBefore);
    // The list's context holds the collections, not the items.
    qsizetype items = 0;
    // Notes are a kind of Item, so the entity is tested with isKindOf() rather than for equality.
    const EntityDescription* itemEntity = m_context->coordinator()->model()->entity(u"Item");
    for (const ObjectRef& object : m_context->registeredObjects())
        items += object->entity()->isKindOf(itemEntity) ? 1 : 0;
    // The limit leaves room for a few items loaded along the way, but is far below the 1000 that
    // loading "Folder 10" alone would bring in.
    QVERIFY2(items < 300, qPrintable(QString::number(items)));
    Screenshot::write(m_table, QStringLiteral("collections-list-5000-items-counts"));
}

VARNOTH_TEST_MAIN(tst_OGCollectionsArrayController)
#include "tst_OGCollectionsArrayController.moc"
