/*
 * Checks the twelve built-in collections that a shared manager puts into a library's in-memory
 * store: their attributes, the items they yield, the edits they refuse and the hidden state kept
 * in user defaults. Most tests build a Library, have the manager create the collections, then look
 * at them through a new context, so what they see has passed through the coordinator. Item sets
 * come from predicates or, for Recent Items, from a fetch plan, which a test can replace by uuid.
 * The manager, the defaults and the registered plans are shared by the whole process, so init()
 * clears the stored hidden state before each test, and the test that replaces a plan takes it away
 * again.
 */
#include "SmartCollectionFixture.h"

#include "model/OGBuiltInSmartCollection.h"
#include "model/OGBuiltInSmartCollectionFetchPlan.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGItem.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTrash.h"

#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QTest>

using namespace objectstore;

namespace {

// A library whose built-in collections go with it (its stack's closing
// takes them along).
struct Library : MemoryBackedLibrary
{
    using MemoryBackedLibrary::MemoryBackedLibrary;

    // Returns null alike when the fetch fails, when nothing has the uuid and when several objects
    // share it, so a caller's QVERIFY on the result also catches a collection that was created
    // twice.
    std::shared_ptr<OGBuiltInSmartCollection> collection(ManagedObjectContext& context, const QString& uuid) const
    {
        // The Library and the Trash have entities of their own but are looked up through this one
        // as well, so the lookup relies on a fetch taking in sub-entities.
        auto found =
            context.fetchObjects(FetchRequest(stack.coordinator->model()->entity(OGBuiltInSmartCollection::EntityName),
                                              Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid})));
        if (!found || found->size() != 1)
            return nullptr;
        return std::dynamic_pointer_cast<OGBuiltInSmartCollection>(found->first());
    }
};

// Inserts an item without saving it; the caller has to save before the library file or another
// context can see it. The entity must be one whose class derives from OGItem, since the cast gives
// null for anything else and the result is used at once. That is why the tests insert tags and
// keys straight through the context.
std::shared_ptr<OGItem> newItem(ManagedObjectContext& context, const QString& entity, const QString& name,
                                bool inTrash = false)
{
    auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(entity));
    item->setName(name);
    item->setInTrash(inTrash);
    return item;
}

// Counts in UTC, where a day is always 24 hours, so a daylight saving change cannot shift the
// distance between two test dates. daysAgo(0) is the present moment.
QDateTime daysAgo(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(-days);
}

} // namespace

// Keeps no members: whatever could pass from one test to the next sits in the shared manager, the
// user defaults and the registered fetch plans. Each slot that needs a library makes its own local
// one.
class tst_OGBuiltInSmartCollections : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void theTwelveLiveInMemoryOnly_data();
    void theTwelveLiveInMemoryOnly();
    void creatingTwiceCreatesOnce();
    void creationWaitsForTheStack();
    void noInMemoryStoreCreatesNothing();
    void builtInContents_data();
    void builtInContents();
    void builtInsRefuseEdits();
    void hiddenDefaults();
    void olderHiddenArrayGainsUntaggedItemsOnce();
    void menuAndToggling();
    void recentItemsOrderByTheLaterDate();
    void recentItemsHoldsTwenty();
    void failingPlanGivesAnEmptySet();
    void libraryTellsWhetherKeysStillProtectItems();
    void dropDockLeavesOutAllButLibraryAndFlaggedItems();
};

// Qt Test runs this before each test function, and before each row of the data-driven ones. Both
// keys have to go together: a version left behind would keep
// olderHiddenArrayGainsUntaggedItemsOnce from seeing its array extended, and an array left behind
// would change which collections start out hidden.
void tst_OGBuiltInSmartCollections::init()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObject(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey);
    defaults.removeObject(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsVersionDefaultsKey);
}

// Each row holds what one collection must look like right after creation. The hidden column is the
// state that the default hidden list gives, so its four true rows have to agree with the list in
// hiddenDefaults.
void tst_OGBuiltInSmartCollections::theTwelveLiveInMemoryOnly_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QString>("predicate");
    QTest::addColumn<bool>("hidden");

    // Ten of the twelve share this entity and differ by uuid and predicate; the Library and the
    // Trash have their own.
    const QString builtIn = QStringLiteral("BuiltInSmartCollection");
    QTest::newRow("Library") << OGLibraryUUID << "Library"
                             << "Library" << 2 << -100 << "inTrash == FALSE" << false;
    QTest::newRow("Trash") << OGTrashUUID << "Trash"
                           << "Trash" << 3 << 100 << "inTrash == TRUE" << false;
    // Lower priorities sort first. Plain smart collections default to -90, so -95 and -94 put the
    // built-in ones ahead of them, with the four that look at an item's state or dates before the
    // six that look at its kind.
    QTest::newRow("Flagged") << OGBuiltInSmartCollectionFlaggedItemsUUID << builtIn << "Flagged Items" << 5 << -95
                             << "flagged == TRUE AND inTrash == FALSE" << false;
    QTest::newRow("Recent") << OGBuiltInSmartCollectionRecentItemsUUID << builtIn << "Recent Items" << 5 << -95
                            << "inTrash == FALSE" << false;
    QTest::newRow("Unsorted") << OGBuiltInSmartCollectionUnsortedItemsUUID << builtIn << "Unsorted Items" << 5 << -95
                              << "inTrash == FALSE AND hasFolderCollections == FALSE" << true;
    QTest::newRow("Untagged") << OGBuiltInSmartCollectionUntaggedItemsUUID << builtIn << "Untagged Items" << 5 << -95
                              << "inTrash == FALSE AND hasTags == FALSE" << true;
    // The one row in the kind group that accepts two kinds. In builtInContents a PDF archive and a
    // web archive both end up here, while an image archive goes to Images.
    QTest::newRow("Archives") << OGBuiltInSmartCollectionArchivesUUID << builtIn << "Archives" << 5 << -94
                              << "inTrash == FALSE AND kind IN {1001, 1002}" << false;
    QTest::newRow("Bookmarks") << OGBuiltInSmartCollectionWebBookmarksUUID << builtIn << "Bookmarks" << 5 << -94
                               << "inTrash == FALSE AND kind == 3002" << false;
    QTest::newRow("Images") << OGBuiltInSmartCollectionImagesUUID << builtIn << "Images" << 5 << -94
                            << "inTrash == FALSE AND kind == 1003" << false;
    QTest::newRow("Notes") << OGBuiltInSmartCollectionNotesUUID << builtIn << "Notes" << 5 << -94
                           << "inTrash == FALSE AND kind == 1000" << false;
    QTest::newRow("Passwords") << OGBuiltInSmartCollectionPasswordsUUID << builtIn << "Passwords" << 5 << -94
                               << "inTrash == FALSE AND kind == 3000" << true;
    QTest::newRow("Serial Numbers") << OGBuiltInSmartCollectionSerialNumbersUUID << builtIn << "Serial Numbers" << 5
                                    << -94 << "inTrash == FALSE AND kind == 3001" << true;
}

// Each collection, as another context of the library sees it: in the
// in-memory store, never in the library file, even after saves.
void tst_OGBuiltInSmartCollections::theTwelveLiveInMemoryOnly()
{
    QFETCH(QString, uuid);
    QFETCH(QString, entity);
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(int, priority);
    QFETCH(QString, predicate);
    QFETCH(bool, hidden);

    Library library;
    // The Library has to exist by now, because creation needs a stack with an in-memory store to
    // put the collections in; noInMemoryStoreCreatesNothing shows what happens without one.
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    QVERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());

    auto context = library.newContext();
    // An ordinary item saved through the same context gives the closing counts their meaning: the
    // 1 in ZITEM shows that saves do reach the file, so the 0 in ZCOLLECTION is not simply the
    // mark of a file nothing was written to.
    newItem(*context, QStringLiteral("Note"), QStringLiteral("a note"));
    QVERIFY_OK(context->save());
    auto collection = library.collection(*context, uuid);
    QVERIFY(collection);
    QCOMPARE(collection->entity()->name(), entity);
    QCOMPARE(collection->name(), name);
    QCOMPARE(collection->kind(), kind);
    QCOMPARE(collection->sortPriority(), priority);
    // The expected text is parsed first, so two predicates are compared and not two strings.
    QCOMPARE(collection->predicate(), Predicate::fromFormat(predicate));
    QCOMPARE(collection->isHidden(), hidden);
    QVERIFY(collection->isBuiltIn());
    // The attribute is optional, and an unset value would differ from true here, so the collection
    // must carry the mark explicitly.
    QCOMPARE(collection->doNotSynchronize(), std::optional<bool>(true));
    QVERIFY(!collection->comments().isEmpty());
    // The object ID names the store that holds the object, which ties the collection to the
    // in-memory store directly and not just by its absence from the file.
    QCOMPARE(collection->objectID().storeIdentifier(), library.memory->identifier());

    // Edited and saved from here, it still stays out of the file.
    collection->setHidden(!hidden);
    QVERIFY_OK(context->save());
    QCOMPARE(sqliteQuery(library.path(), QStringLiteral("SELECT COUNT(*) FROM ZCOLLECTION")), QStringLiteral("0"));
    QCOMPARE(sqliteQuery(library.path(), QStringLiteral("SELECT COUNT(*) FROM ZITEM")), QStringLiteral("1"));
}

void tst_OGBuiltInSmartCollections::creatingTwiceCreatesOnce()
{
    Library library;
    auto& manager = OGBuiltInSmartCollectionManager::sharedManager();
    manager.createBuiltInSmartCollections();
    manager.createBuiltInSmartCollections();
    auto context = library.newContext();
    // Fetches the base collection entity, not the built-in one, so a stray collection of some
    // other kind would be counted too.
    auto all =
        context->fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(OGCollection::EntityName)));
    QVERIFY_OK(all);
    // The count and the set below cover different mistakes. Collecting uuids in a set hides
    // repeats, so 24 objects with 12 distinct uuids would pass the set comparison and fail here;
    // twelve objects with an unexpected uuid would do the reverse.
    QCOMPARE(all->size(), 12);
    QSet<QString> uuids;
    for (const ObjectRef& collection : std::as_const(*all))
        uuids.insert(collection->value(u"uuid").toString());
    QCOMPARE(uuids, OGBuiltInSmartCollectionManager::builtInSmartCollectionUUIDs());

    QVERIFY(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(context.get()));
    QCOMPARE(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(context.get())->uuid(), OGLibraryUUID);
    QCOMPARE(OGBuiltInSmartCollectionManager::trashInManagedObjectContext(context.get())->uuid(), OGTrashUUID);
}

// Makes the stack report that it is not ready and holds on to the work handed over for later, then
// runs that work by hand to show that creation was put off and not dropped.
void tst_OGBuiltInSmartCollections::creationWaitsForTheStack()
{
    Library library;
    // The stack is not configured yet: the work waits for it, once.
    QList<std::function<void()>> waiting;
    // Starts from the services in force, so that just the two hooks set below change and the
    // others keep working for the Library.
    OGModelStoreServices services = OGModelStoreServices::current();
    services.isPersistenceStackConfigured = [] { return false; };
    services.performWhenPersistenceStackConfigured = [&](std::function<void()> work, QObject*) {
        waiting.append(work);
    };
    OGModelStoreServices::install(services);

    auto& manager = OGBuiltInSmartCollectionManager::sharedManager();
    manager.createBuiltInSmartCollections();
    manager.createBuiltInSmartCollections();
    // Asking for the menu also calls for the collections. While they do not exist it must answer
    // null, which a caller can tell from a menu with no entries, and it must not queue the work a
    // second time.
    QVERIFY(!manager.smartCollectionsMenu());
    // Three calls have asked for the collections by now, two to create them and one for the menu,
    // yet a single piece of work may be waiting.
    QCOMPARE(waiting.size(), 1);
    QVERIFY(!manager.hasCreatedBuiltInSmartCollections());

    // The readiness hook still answers false at this point, so the queued work has to create the
    // collections itself and must not go back to waiting.
    waiting.first()();
    QVERIFY(manager.hasCreatedBuiltInSmartCollections());
    auto context = library.newContext();
    QVERIFY(OGBuiltInSmartCollectionManager::trashInManagedObjectContext(context.get()));
}

// Without an in-memory store the manager must do nothing at all. Falling back to the library file
// would store the built-in collections in the user's data, so the flag, the lookup and the table
// are all checked.
void tst_OGBuiltInSmartCollections::noInMemoryStoreCreatesNothing()
{
    // The false argument gives a library whose stack has no in-memory store.
    Library library(false);
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    QVERIFY(!OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    auto context = library.newContext();
    QVERIFY(!OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(context.get()));
    QCOMPARE(sqliteQuery(library.path(), QStringLiteral("SELECT COUNT(*) FROM ZCOLLECTION")), QStringLiteral("0"));
}

// Recent Items has no row, since its contents depend on dates and have two tests of their own. The
// trashed note is expected in the Trash alone, which checks the inTrash part of the other ten
// predicates.
void tst_OGBuiltInSmartCollections::builtInContents_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("Library") << OGLibraryUUID
                             << QStringList{"note", "flagged bookmark", "pdf", "web", "image", "password", "serial"};
    QTest::newRow("Trash") << OGTrashUUID << QStringList{"trashed note"};
    QTest::newRow("Flagged") << OGBuiltInSmartCollectionFlaggedItemsUUID << QStringList{"flagged bookmark"};
    QTest::newRow("Archives") << OGBuiltInSmartCollectionArchivesUUID << QStringList{"pdf", "web"};
    QTest::newRow("Bookmarks") << OGBuiltInSmartCollectionWebBookmarksUUID << QStringList{"flagged bookmark"};
    QTest::newRow("Images") << OGBuiltInSmartCollectionImagesUUID << QStringList{"image"};
    QTest::newRow("Notes") << OGBuiltInSmartCollectionNotesUUID << QStringList{"note"};
    QTest::newRow("Passwords") << OGBuiltInSmartCollectionPasswordsUUID << QStringList{"password"};
    QTest::newRow("Serial Numbers") << OGBuiltInSmartCollectionSerialNumbersUUID << QStringList{"serial"};
    // The serial number is missing here because it is the one item with a tag. It does belong in
    // the Unsorted row, as no item is put into a folder.
    QTest::newRow("Untagged") << OGBuiltInSmartCollectionUntaggedItemsUUID
                              << QStringList{"note", "flagged bookmark", "pdf", "web", "image", "password"};
    QTest::newRow("Unsorted") << OGBuiltInSmartCollectionUnsortedItemsUUID
                              << QStringList{"note", "flagged bookmark", "pdf", "web", "image", "password", "serial"};
}

// Fills one library with an item of each kind, so every row tests what its collection leaves out
// as well as what it takes in.
void tst_OGBuiltInSmartCollections::builtInContents()
{
    QFETCH(QString, uuid);
    QFETCH(QStringList, expected);

    Library library;
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    auto context = library.newContext();
    newItem(*context, QStringLiteral("Note"), QStringLiteral("note"));
    newItem(*context, QStringLiteral("Note"), QStringLiteral("trashed note"), true);
    newItem(*context, QStringLiteral("WebBookmark"), QStringLiteral("flagged bookmark"))->setFlagged(true);
    newItem(*context, QStringLiteral("PDFArchive"), QStringLiteral("pdf"));
    newItem(*context, QStringLiteral("WebArchive"), QStringLiteral("web"));
    newItem(*context, QStringLiteral("ImageArchive"), QStringLiteral("image"));
    newItem(*context, QStringLiteral("Password"), QStringLiteral("password"));
    auto tag = context->insertNewObject(QStringLiteral("Tag"));
    tag->setValue(u"name", QStringLiteral("tagged"));
    // Nothing sets hasTags by hand. Adding the tag has to turn that flag on, because the Untagged
    // Items predicate looks at the flag.
    newItem(*context, QStringLiteral("SerialNumber"), QStringLiteral("serial"))->addTagsObject(tag);
    QVERIFY_OK(context->save());

    auto collection = library.collection(*context, uuid);
    QVERIFY(collection);
    QStringList names;
    for (const ObjectRef& item : collection->items())
        names.append(item->value(u"name").toString());
    // Membership is what counts here, so both lists are sorted before the comparison;
    // recentItemsOrderByTheLaterDate tests an order.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
}

// Takes the Library, the Trash and one ordinary built-in collection, because their drop dock
// rights differ: the Library may appear but the choice is fixed, the Trash may not appear at all,
// and Flagged Items leaves the choice to the user.
void tst_OGBuiltInSmartCollections::builtInsRefuseEdits()
{
    Library library;
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    auto context = library.newContext();
    auto library_ = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(context.get());
    auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(context.get());
    auto flagged = library.collection(*context, OGBuiltInSmartCollectionFlaggedItemsUUID);
    // The casts give the three pointers one common type, without which the braced list has no
    // single element type to deduce.
    for (const std::shared_ptr<OGBuiltInSmartCollection>& collection :
         {std::static_pointer_cast<OGBuiltInSmartCollection>(library_),
          std::static_pointer_cast<OGBuiltInSmartCollection>(trash), flagged}) {
        QVERIFY(!collection->canEditName());
        QVERIFY(!collection->canEditComments());
        QVERIFY(!collection->canEditIcon());
        QVERIFY(!collection->canEditPredicate());
    }
    QVERIFY(!library_->canEditAppearsInDropDock());
    QVERIFY(library_->canAppearInDropDock());
    QVERIFY(!trash->canEditAppearsInDropDock());
    QVERIFY(!trash->canAppearInDropDock());
    QVERIFY(flagged->canEditAppearsInDropDock());
    // Scripting reports a refusal through its return code and not by raising, so the unchanged
    // name is checked separately below.
    QCOMPARE(flagged->setScriptingName(QStringLiteral("Renamed")), int(OGCollection::NotEditableScriptError));
    QCOMPARE(flagged->name(), QStringLiteral("Flagged Items"));
    QVERIFY(!library_->hasEncryptedItems());
}

// init() has removed both keys, so the list read back is the one initializeUserDefaults() supplies
// by itself. It is compared as a set because the order of the uuids carries no meaning.
void tst_OGBuiltInSmartCollections::hiddenDefaults()
{
    OGBuiltInSmartCollectionManager::initializeUserDefaults();
    const QStringList hidden = UserDefaults::standardUserDefaults().stringArrayForKey(
        OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey);
    QCOMPARE(QSet<QString>(hidden.begin(), hidden.end()),
             (QSet<QString>{OGBuiltInSmartCollectionUnsortedItemsUUID, OGBuiltInSmartCollectionUntaggedItemsUUID,
                            OGBuiltInSmartCollectionPasswordsUUID, OGBuiltInSmartCollectionSerialNumbersUUID}));
}

// A stored array without a version counts as an older one. Here {Notes} becomes {Notes, Untagged
// Items} and the version becomes 1; the second call finds version 1 and leaves {Notes} as it is.
void tst_OGBuiltInSmartCollections::olderHiddenArrayGainsUntaggedItemsOnce()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey,
                       QStringList{OGBuiltInSmartCollectionNotesUUID});
    OGBuiltInSmartCollectionManager::initializeUserDefaults();
    const QStringList expected{OGBuiltInSmartCollectionNotesUUID, OGBuiltInSmartCollectionUntaggedItemsUUID};
    // Compared as a list, so the added uuid must come after the user's own entries, which stay in
    // place.
    QCOMPARE(defaults.stringArrayForKey(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey), expected);
    QCOMPARE(defaults.integerForKey(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsVersionDefaultsKey), 1);

    // Shown again by the user, it stays shown.
    defaults.setObject(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey,
                       QStringList{OGBuiltInSmartCollectionNotesUUID});
    // Repeats what a later launch does. Only the array was reset above, so the version is still 1
    // and that alone must stop the uuid from being added again.
    OGBuiltInSmartCollectionManager::initializeUserDefaults();
    QCOMPARE(defaults.stringArrayForKey(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey),
             QStringList{OGBuiltInSmartCollectionNotesUUID});
}

void tst_OGBuiltInSmartCollections::menuAndToggling()
{
    Library library;
    auto& manager = OGBuiltInSmartCollectionManager::sharedManager();
    // Nothing has created the collections for this library yet, so asking for the menu has to do
    // it.
    const auto menu = manager.smartCollectionsMenu();
    QVERIFY(menu);
    QStringList titles;
    for (const auto& item : *menu)
        titles.append(item.title);
    // By priority (-95 before -94), then by name; never the Library or the Trash.
    QCOMPARE(titles, (QStringList{"Flagged Items", "Recent Items", "Unsorted Items", "Untagged Items", "Archives",
                                  "Bookmarks", "Images", "Notes", "Passwords", "Serial Numbers"}));

    // The titles were gathered in menu order, so an index into titles is also the index of the
    // matching menu item.
    const auto notes = menu->at(titles.indexOf(QStringLiteral("Notes")));
    const auto passwords = menu->at(titles.indexOf(QStringLiteral("Passwords")));
    // A check mark means shown, the opposite of the hidden flag: Notes starts out visible and
    // Passwords hidden.
    QVERIFY(manager.validateMenuItem(notes).checked);
    QVERIFY(!manager.validateMenuItem(passwords).checked);
    QVERIFY(!manager.validateMenuItem(notes).enabled);
    {
        TestServices services;
        // Between this check and the one before it just the answer about the main window changes,
        // so that answer is what enables the item.
        services.install(&OGBuiltInSmartCollectionManager::setMainWindowIsMainQuery, [] { return true; });
        QVERIFY(manager.validateMenuItem(notes).enabled);
    }

    // Toggles one collection each way, so that both adding a uuid to the stored list and taking
    // one out are tested.
    manager.toggleSmartCollectionHidden(notes);
    manager.toggleSmartCollectionHidden(passwords);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QStringList hidden =
        defaults.stringArrayForKey(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey);
    QVERIFY(hidden.contains(OGBuiltInSmartCollectionNotesUUID));
    QVERIFY(!hidden.contains(OGBuiltInSmartCollectionPasswordsUUID));
    // The version has to be written along with the array. Otherwise the next
    // initializeUserDefaults() would take the array for an older one and hide Untagged Items
    // again, even if the user had chosen to show it.
    QCOMPARE(defaults.integerForKey(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsVersionDefaultsKey), 1);
    QVERIFY(!manager.validateMenuItem(notes).checked);
    QVERIFY(manager.validateMenuItem(passwords).checked);

    // Saved: other contexts see the choice; the next launch takes it from the defaults.
    auto context = library.newContext();
    QVERIFY(library.collection(*context, OGBuiltInSmartCollectionNotesUUID)->isHidden());
    QVERIFY(!library.collection(*context, OGBuiltInSmartCollectionPasswordsUUID)->isHidden());
    QCOMPARE(sqliteQuery(library.path(), QStringLiteral("SELECT COUNT(*) FROM ZCOLLECTION")), QStringLiteral("0"));

    // The Library and the Trash are never hidden.
    auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(manager.managedObjectContext());
    // The menu never offers the Trash, so the item is put together by hand to reach the check
    // inside the toggle itself.
    manager.toggleSmartCollectionHidden({QStringLiteral("Trash"), trash->objectID()});
    QVERIFY(!trash->isHidden());
}

// Each item ranks by the later of its two dates. That gives 1 day for the imported note (300 and
// 1), 2 for the modified one (no import date) and 3 for the last (3 and 4). Going by the
// modification date alone would put the imported note at the end.
void tst_OGBuiltInSmartCollections::recentItemsOrderByTheLaterDate()
{
    Library library;
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    auto context = library.newContext();
    auto imported = newItem(*context, QStringLiteral("Note"), QStringLiteral("imported yesterday"));
    auto modified = newItem(*context, QStringLiteral("Note"), QStringLiteral("modified two days ago"));
    auto both = newItem(*context, QStringLiteral("Note"), QStringLiteral("both recent"));
    auto trashed = newItem(*context, QStringLiteral("Note"), QStringLiteral("trashed"), true);
    imported->setValue(u"dateModified", daysAgo(300));
    imported->setValue(u"dateImported", daysAgo(1));
    modified->setValue(u"dateModified", daysAgo(2));
    // An empty variant clears the import date; the note must then rank by its other date and not
    // drop out of the list.
    modified->setValue(u"dateImported", QVariant());
    both->setValue(u"dateModified", daysAgo(3));
    both->setValue(u"dateImported", daysAgo(4));
    // This would be the newest item of all, so its absence shows that the plan still applies the
    // trash condition.
    trashed->setValue(u"dateModified", daysAgo(0));
    QVERIFY_OK(context->save());

    auto recent = library.collection(*context, OGBuiltInSmartCollectionRecentItemsUUID);
    QVERIFY(recent);
    QVERIFY(OGBuiltInSmartCollectionFetchPlan::fetchPlanForBuiltInSmartCollection(*recent));
    // Runs the plan directly because its result is an ordered list, while items() is checked below
    // for its size alone.
    auto ordered = OGBuiltInSmartCollectionFetchPlan::fetchPlanForBuiltInSmartCollection(*recent)
                       ->performFetchForBuiltInSmartCollection(*recent);
    QVERIFY(ordered);
    QStringList names;
    for (const ObjectRef& item : std::as_const(*ordered))
        names.append(item->value(u"name").toString());
    QCOMPARE(names, (QStringList{"imported yesterday", "modified two days ago", "both recent"}));
    QCOMPARE(recent->items().size(), 3);
}

// Note i was modified i days ago, so the newest twenty are notes 0 to 19. Checking 19 and 24 tests
// the last one that fits and one beyond the limit.
void tst_OGBuiltInSmartCollections::recentItemsHoldsTwenty()
{
    Library library;
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    auto context = library.newContext();
    QList<std::shared_ptr<OGItem>> items;
    for (int i = 0; i < 25; ++i) {
        auto item = newItem(*context, QStringLiteral("Note"), QStringLiteral("note %1").arg(i));
        item->setValue(u"dateModified", daysAgo(i));
        items.append(item);
    }
    QVERIFY_OK(context->save());
    auto recent = library.collection(*context, OGBuiltInSmartCollectionRecentItemsUUID);
    QCOMPARE(recent->fetchLimit(), 20u);
    QCOMPARE(recent->items().size(), 20);
    QVERIFY(!recent->items().contains(items.at(24)));
    QVERIFY(recent->items().contains(items.at(19)));

    // Editing an old item brings it in (and the oldest member goes).
    items.at(24)->setName(QStringLiteral("edited"));
    // Note 24 is now the newest, which makes the order 24, 0, 1 and so on up to 18. That is twenty
    // items, so note 19 falls to twenty-first place and leaves.
    items.at(24)->setValue(u"dateModified", QDateTime::currentDateTimeUtc());
    // No save follows: the collection has to keep up with pending edits as soon as the context has
    // processed them.
    context->processPendingChanges();
    QCOMPARE(recent->items().size(), 20);
    QVERIFY(recent->items().contains(items.at(24)));
    QVERIFY(!recent->items().contains(items.at(19)));
}

namespace {
// A plan that never succeeds. It fails in either of the two ways the collection has to withstand,
// an error returned in the result or an exception thrown out of the call.
class FailingPlan : public OGBuiltInSmartCollectionFetchPlan
{
public:
    explicit FailingPlan(bool raises) : m_raises(raises) {}
    std::expected<QList<ObjectRef>, Error> performFetchForBuiltInSmartCollection(OGBuiltInSmartCollection&) override
    {
        // Counted before either way out, so that a call which throws is counted too.
        ++calls;
        if (m_raises)
            throw std::runtime_error("plan raised");
        return std::unexpected(Error::withDescription(QStringLiteral("test"), 1, QStringLiteral("refused")));
    }
    int calls = 0;

private:
    bool m_raises;
};
} // namespace

// A plan that fails, or raises, leaves an empty set that is kept until the
// next refresh; nothing leaves the collection.
void tst_OGBuiltInSmartCollections::failingPlanGivesAnEmptySet()
{
    Library library;
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    auto context = library.newContext();
    newItem(*context, QStringLiteral("Note"), QStringLiteral("note"));
    QVERIFY_OK(context->save());
    auto notes = library.collection(*context, OGBuiltInSmartCollectionNotesUUID);
    for (bool raises : {false, true}) {
        // A new plan for each round, so its counter starts from zero.
        auto plan = std::make_shared<FailingPlan>(raises);
        // Registered under the lower-case uuid but removed below under the constant as it is
        // written, so finding a plan must not depend on letter case.
        OGBuiltInSmartCollectionFetchPlan::setFetchPlan(plan, OGBuiltInSmartCollectionNotesUUID.toLower());
        // Makes the collection give up the set it holds; without this the new plan would not be
        // asked.
        notes->refresh();
        QVERIFY(notes->items().isEmpty());
        // The second request must be answered from the empty set already kept. If an empty result
        // were taken for one not fetched yet, the plan would run again and the count below would
        // be 2.
        QVERIFY(notes->items().isEmpty());
        QCOMPARE(plan->calls, 1);
    }
    // A null plan removes the replacement, so the collection goes back to its usual fetch and
    // finds the note. The registration is shared by the process, and leaving it in place would
    // empty Notes in later tests as well.
    OGBuiltInSmartCollectionFetchPlan::setFetchPlan(nullptr, OGBuiltInSmartCollectionNotesUUID);
    notes->refresh();
    QCOMPARE(notes->items().size(), 1);
}

// A key by itself protects nothing, so the answer must stay false until an item refers to one and
// that item has been saved.
void tst_OGBuiltInSmartCollections::libraryTellsWhetherKeysStillProtectItems()
{
    Library library;
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    auto context = library.newContext();
    auto key = context->insertNewObject(QStringLiteral("EncryptionKey"));
    key->setValue(u"uuid", QStringLiteral("KEY"));
    QVERIFY_OK(context->save());
    auto libraryCollection = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(context.get());
    QVERIFY(!libraryCollection->hasEncryptedItems());

    auto password = newItem(*context, QStringLiteral("Password"), QStringLiteral("secret"));
    password->setValue(u"encryptionKey", QVariant::fromValue(key));
    QVERIFY(!libraryCollection->hasEncryptedItems()); // not saved yet
    QVERIFY_OK(context->save());
    QVERIFY(libraryCollection->hasEncryptedItems());
}

// Twelve built-in collections less the Library and Flagged Items leaves ten uuids hidden by
// default, the same number that dropDockDefaults expects in the collection tests.
void tst_OGBuiltInSmartCollections::dropDockLeavesOutAllButLibraryAndFlaggedItems()
{
    QSet<QString> expected = OGBuiltInSmartCollectionManager::builtInSmartCollectionUUIDs();
    expected.remove(OGLibraryUUID);
    expected.remove(OGBuiltInSmartCollectionFlaggedItemsUUID);
    const QStringList hidden = OGCollection::defaultDropDockHiddenCollectionUUIDs();
    QCOMPARE(QSet<QString>(hidden.begin(), hidden.end()), expected);
}

// The generated moc source is included below because the Q_OBJECT class is declared in this source
// file and not in a header, so its meta-object code has to be compiled together with it.
VARNOTH_TEST_MAIN(tst_OGBuiltInSmartCollections)
#include "tst_OGBuiltInSmartCollections.moc"
