/*
 * Exercises smart collections, whose items follow from a stored predicate, sort order and fetch
 * limit instead of a kept list. Apart from the large-library test, which fills a file of its own,
 * the tests start from a Library and read items(), which fetches and then keeps a cached set.
 * Edits in the collection's own context are judged when pending changes are processed; saves from
 * other contexts schedule a refresh that runs on a later pass of the event loop. Counts of
 * fetches, awakened items and notifications show which path was taken. Since items() can refill
 * the cache, hasCachedItems() is checked before it.
 */
#include "SmartCollectionFixture.h"

#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGSmartCollection.h"

#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace objectstore;

namespace {

// A library as the application has it, with a main context.
struct Library : MemoryBackedLibrary
{
    // The initializer may call newContext because the base, which owns the stack, is complete
    // before any member is built.
    std::unique_ptr<OGManagedObjectContext> context = newContext();
    QObject owner;

    // Members are destroyed in reverse order, which would take owner before the context. Resetting
    // here lets the context go first, while owner and the base's stack still exist.
    ~Library() { context.reset(); }
};

// Inserts a SerialNumber, which fetches on the Item entity return too. Nothing is saved here: a
// test that reads from another context or from the file has to save first.
std::shared_ptr<OGItem> newItem(ManagedObjectContext& context, const QString& name, bool flagged = false,
                                bool inTrash = false)
{
    auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("SerialNumber")));
    item->setName(name);
    item->setFlagged(flagged);
    item->setInTrash(inTrash);
    return item;
}

std::shared_ptr<OGSmartCollection> newCollection(ManagedObjectContext& context, const QString& name)
{
    auto collection =
        std::dynamic_pointer_cast<OGSmartCollection>(context.insertNewObject(OGSmartCollection::EntityName));
    collection->setName(name);
    return collection;
}

// Names stand in for the objects, so sets from different contexts can be compared. Two items with
// the same name would count as one, so the tests give their items distinct names.
QSet<QString> namesOf(const ObjectSet& items)
{
    QSet<QString> names;
    for (const ObjectRef& item : items)
        names.insert(item->value(u"name").toString());
    return names;
}

} // namespace

class tst_OGSmartCollection : public QObject
{
    Q_OBJECT

private slots:
    void newCollectionHoldsEveryItemTrashedIncluded();
    void nilPredicateIsStoredAsTheAlwaysTruePredicate();
    void storedQueryReadsBackInAnotherContext();
    void unreadablePredicateMatchesNothing();
    void ownContextChanges_data();
    void ownContextChanges();
    void ownContextChangeWithFetchLimitRefetches();
    void deleteInAnotherContextEmptiesItsSlotThenRefills();
    void savesOfOtherContextsCoalesceIntoOneRefresh();
    void saveOnAWorkerThreadIsJudgedOnTheCollectionsThread();
    void setItemsChangesNothing();
    void turningIntoAFaultDropsTheSetAndThePendingRefresh();
    void largeLibraryFetchesOnlyMatchingRowsAndUpdatesInPlace();
};

void tst_OGSmartCollection::newCollectionHoldsEveryItemTrashedIncluded()
{
    Library library;
    newItem(*library.context, QStringLiteral("kept"));
    newItem(*library.context, QStringLiteral("flagged"), true);
    newItem(*library.context, QStringLiteral("trashed"), false, true);
    QVERIFY_OK(library.context->save());

    // The collection itself is not saved yet when its items are read: a new one already starts
    // with the always-true predicate, which puts no condition on the trash.
    auto collection = newCollection(*library.context, QStringLiteral("Everything"));
    QCOMPARE(collection->kind(), qint32(OGCollection::SmartCollectionKind));
    QCOMPARE(collection->sortPriority(), -90);
    QCOMPARE(collection->predicate(), Predicate::truePredicate());
    QCOMPARE(namesOf(collection->items()),
             (QSet<QString>{QStringLiteral("kept"), QStringLiteral("flagged"), QStringLiteral("trashed")}));

    // Setting a predicate must invalidate the set read just above; a stale cache would still hold
    // three names.
    collection->setPredicate(Predicate::fromFormat(QStringLiteral("flagged == YES")));
    QCOMPARE(namesOf(collection->items()), QSet<QString>{QStringLiteral("flagged")});
}

void tst_OGSmartCollection::nilPredicateIsStoredAsTheAlwaysTruePredicate()
{
    Library library;
    newItem(*library.context, QStringLiteral("a"), true);
    newItem(*library.context, QStringLiteral("b"));
    auto collection = newCollection(*library.context, QStringLiteral("Smart"));
    // Starts from a narrowing predicate, so that the later count of two proves that clearing it
    // took effect and was not just the initial state.
    collection->setPredicate(Predicate::fromFormat(QStringLiteral("flagged == YES")));
    QCOMPARE(collection->items().size(), 1);

    collection->setPredicate(std::nullopt);
    // Reads the raw attribute, because predicate() alone could not tell a stored always-true
    // predicate from a missing one that is replaced on reading.
    const QByteArray stored = collection->value(u"predicateData").toByteArray();
    auto decoded = Predicate::fromStoredForm(stored);
    QCOMPARE_OK(decoded, Predicate::truePredicate());
    QCOMPARE(collection->items().size(), 2);

    // The query below reads the library file, so the collection has to be saved first. It is the
    // only row in the table, so the result is one value.
    QVERIFY_OK(library.context->save());
    QCOMPARE(sqliteQuery(library.path(), QStringLiteral("SELECT CAST(ZPREDICATEDATA AS TEXT) FROM ZCOLLECTION")),
             QString::fromUtf8(Predicate::truePredicate().storedForm()));
}

void tst_OGSmartCollection::storedQueryReadsBackInAnotherContext()
{
    Library library;
    auto collection = newCollection(*library.context, QStringLiteral("Recent flagged"));
    const auto predicate =
        Predicate::fromFormat(QStringLiteral("flagged == YES AND name BEGINSWITH[c] %@"), {QStringLiteral("Re")});
    const QList<SortDescriptor> sort{
        SortDescriptor(QStringLiteral("dateModified"), false),
        SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::CaseInsensitive)};
    collection->setPredicate(predicate);
    collection->setSortDescriptors(sort);
    collection->setFetchLimit(7);
    // fetchRequest() only describes the query, so all three settings can be checked without
    // running it.
    QCOMPARE(collection->fetchRequest().predicate, std::optional<Predicate>(predicate));
    QCOMPARE(collection->fetchRequest().sortDescriptors, sort);
    QCOMPARE(collection->fetchRequest().fetchLimit, 7);
    QVERIFY_OK(library.context->save());

    // A second context builds its own objects, so what is compared below has gone through the
    // stored form and does not come from the first collection's memory.
    auto other = library.newContext();
    auto fetched =
        other->fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(OGSmartCollection::EntityName)));
    QVERIFY_OK(fetched);
    QCOMPARE(fetched->size(), 1);
    auto again = std::dynamic_pointer_cast<OGSmartCollection>(fetched->first());
    QVERIFY(again);
    QCOMPARE(again->predicate(), predicate);
    QCOMPARE(again->sortDescriptors(), sort);
    QCOMPARE(again->fetchLimit(), 7u);

    // The stored form is the predicate's text, readable by anything.
    QCOMPARE(sqliteQuery(library.path(), QStringLiteral("SELECT CAST(ZPREDICATEDATA AS TEXT) FROM ZCOLLECTION")),
             predicate.format());

    // No sort descriptors store nothing.
    again->setSortDescriptors(std::nullopt);
    // Either an invalid or a null variant counts as nothing stored; the getter turns both into an
    // empty list.
    QVERIFY(again->value(u"sortDescriptorData").isNull() || !again->value(u"sortDescriptorData").isValid());
    QVERIFY(again->sortDescriptors().isEmpty());
}

void tst_OGSmartCollection::unreadablePredicateMatchesNothing()
{
    Library library;
    // One item is present so that the empty result at the end comes from the predicate and not
    // from an empty library.
    newItem(*library.context, QStringLiteral("a"));
    newCollection(*library.context, QStringLiteral("Broken"));
    QVERIFY_OK(library.context->save());
    // Damages the stored predicate directly in the file, since the setter only takes a parsed one.
    // The "1" from changes() proves that the update hit the row; otherwise the test could go on
    // with a good predicate.
    QCOMPARE(sqliteQuery(library.path(),
                         QStringLiteral("UPDATE ZCOLLECTION SET ZPREDICATEDATA = CAST('name ==== (((' AS BLOB); "
                                        "SELECT changes()")),
             QStringLiteral("1"));

    // The first context still holds the collection with its good predicate, so the damaged row is
    // read through a new one.
    auto other = library.newContext();
    auto fetched =
        other->fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(OGSmartCollection::EntityName)));
    QVERIFY(fetched && fetched->size() == 1);
    auto collection = std::dynamic_pointer_cast<OGSmartCollection>(fetched->first());
    // Unreadable data becomes the always-false predicate. Falling back to the always-true one
    // would show the whole library in a collection meant to be narrow.
    QCOMPARE(collection->predicate(), Predicate::falsePredicate());
    QVERIFY(collection->items().isEmpty());
}

void tst_OGSmartCollection::ownContextChanges_data()
{
    // Names the edit that ownContextChanges carries out; a text without a branch there ends in
    // QFAIL.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QSet<QString>>("expected");
    QTest::addColumn<int>("notifications");

    const QString a = QStringLiteral("flagged A"), b = QStringLiteral("flagged B"), c = QStringLiteral("plain C");
    QTest::newRow("starts matching") << "flag C" << QSet<QString>{a, b, c} << 1;
    QTest::newRow("stops matching") << "unflag A" << QSet<QString>{b} << 1;
    // The expected name changes because the same object is renamed, not because a member is
    // replaced. Membership stays at two items, so observers of the set hear nothing even though
    // the name is the sort key.
    QTest::newRow("sort key only") << "rename A" << QSet<QString>{QStringLiteral("renamed A"), b} << 0;
    QTest::newRow("unrelated edit") << "rename C" << QSet<QString>{a, b} << 0;
    QTest::newRow("inserted, matching") << "insert flagged D" << QSet<QString>{a, b, QStringLiteral("flagged D")} << 1;
    QTest::newRow("inserted, not matching") << "insert plain D" << QSet<QString>{a, b} << 0;
    QTest::newRow("deleted member") << "delete A" << QSet<QString>{b} << 1;
    QTest::newRow("deleted non-member") << "delete C" << QSet<QString>{a, b} << 0;
    // The flag stays on, so only the inTrash half of the predicate can take the item out.
    QTest::newRow("trashed member, flag kept") << "trash A" << QSet<QString>{b} << 1;
}

// Changes made in the collection's own context are judged in memory: the
// set follows them without a new fetch, and edits that do not touch
// membership tell nobody.
void tst_OGSmartCollection::ownContextChanges()
{
    QFETCH(QString, change);
    QFETCH(QSet<QString>, expected);
    QFETCH(int, notifications);

    Library library;
    auto& context = *library.context;
    auto a = newItem(context, QStringLiteral("flagged A"), true);
    newItem(context, QStringLiteral("flagged B"), true);
    auto c = newItem(context, QStringLiteral("plain C"));
    // Flagged but in the trash, so it must stay out of every expected set; it shows that both
    // halves of the predicate are applied.
    newItem(context, QStringLiteral("trashed E"), true, true);
    auto collection = newCollection(context, QStringLiteral("Flagged"));
    collection->setPredicate(Predicate::fromFormat(QStringLiteral("flagged == YES AND inTrash == NO")));
    collection->setSortDescriptors(QList<SortDescriptor>{SortDescriptor(QStringLiteral("name"))});
    QVERIFY_OK(context.save());
    // This first read fills the cache. It has to come before the fetch count is taken below, or
    // its own fetch would be counted against the edit.
    QCOMPARE(collection->items().size(), 2);

    int told = 0;
    collection->observe(
        u"items", [&](const KeyValueChange&) { ++told; }, 0);
    // The counter belongs to the class and runs on across tests and collections, so only its
    // difference means anything.
    const quint64 fetches = OGSmartCollection::fetchCount();

    if (change == u"flag C")
        c->setFlagged(true);
    else if (change == u"unflag A")
        a->setFlagged(false);
    else if (change == u"rename A")
        a->setName(QStringLiteral("renamed A"));
    else if (change == u"rename C")
        c->setName(QStringLiteral("renamed C"));
    else if (change == u"insert flagged D")
        newItem(context, QStringLiteral("flagged D"), true);
    else if (change == u"insert plain D")
        newItem(context, QStringLiteral("plain D"));
    else if (change == u"delete A")
        context.deleteObject(a);
    else if (change == u"delete C")
        context.deleteObject(c);
    else if (change == u"trash A")
        a->setInTrash(true);
    else
        QFAIL("unknown change");
    // Has the edit judged now instead of waiting for the event loop, so the counts below are
    // final.
    context.processPendingChanges();

    QCOMPARE(told, notifications);
    // Asked before items() is called again, because that call would fill an empty cache and hide
    // that the set had been dropped.
    QVERIFY(collection->hasCachedItems());
    QCOMPARE(namesOf(collection->items()), expected);
    // Equal counts mean that the set just compared was updated in memory. The explicit refresh
    // comes only after this check, as it may fetch.
    QCOMPARE(OGSmartCollection::fetchCount(), fetches);

    // A fresh fetch gives the same answer.
    collection->refresh();
    QCOMPARE(namesOf(collection->items()), expected);
}

void tst_OGSmartCollection::ownContextChangeWithFetchLimitRefetches()
{
    Library library;
    auto& context = *library.context;
    // Items 0, 1 and 2 are flagged, 3 and 4 are not. Sorted by name with a limit of two, the set
    // is items 0 and 1, and item 2 waits behind the cut.
    for (int i = 0; i < 5; ++i)
        newItem(context, QStringLiteral("item %1").arg(i), i < 3);
    auto collection = newCollection(context, QStringLiteral("Top two"));
    collection->setPredicate(Predicate::fromFormat(QStringLiteral("flagged == YES")));
    collection->setSortDescriptors(QList<SortDescriptor>{SortDescriptor(QStringLiteral("name"))});
    collection->setFetchLimit(2);
    QVERIFY_OK(context.save());
    QCOMPARE(namesOf(collection->items()), (QSet<QString>{QStringLiteral("item 0"), QStringLiteral("item 1")}));

    // Which items make the cut depends on the others: the set is dropped and fetched again.
    auto fetched = context.fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(u"Item"),
                                                     Predicate::fromFormat(QStringLiteral("name == 'item 0'"))));
    QVERIFY(fetched && fetched->size() == 1);
    std::dynamic_pointer_cast<OGItem>(fetched->first())->setFlagged(false);
    context.processPendingChanges();
    // The fetch limit makes the difference from ownContextChanges, where the cache survives. In
    // memory the collection cannot know that item 2 moves up; the read below fetches and finds
    // items 1 and 2.
    QVERIFY(!collection->hasCachedItems());
    QCOMPARE(namesOf(collection->items()), (QSet<QString>{QStringLiteral("item 1"), QStringLiteral("item 2")}));
}

void tst_OGSmartCollection::deleteInAnotherContextEmptiesItsSlotThenRefills()
{
    Library library;
    auto& context = *library.context;
    // Declared after the library, so it is destroyed before the context and the owner it was
    // given.
    OGManagedObjectContextListener listener(&context, &library.owner);
    // The numbers are padded to two digits so that sorting by name is also sorting by number: with
    // a limit of 20 the set is items 00 to 19, and item 20 is the first one outside.
    for (int i = 0; i < 25; ++i)
        newItem(context, QStringLiteral("item %1").arg(i, 2, 10, QLatin1Char('0')));
    auto collection = newCollection(context, QStringLiteral("First twenty"));
    collection->setSortDescriptors(QList<SortDescriptor>{SortDescriptor(QStringLiteral("name"))});
    collection->setFetchLimit(20);
    QVERIFY_OK(context.save());
    QCOMPARE(collection->items().size(), 20);
    QVERIFY(namesOf(collection->items()).contains(QStringLiteral("item 05")));
    QVERIFY(!namesOf(collection->items()).contains(QStringLiteral("item 20")));

    auto other = library.newContext();
    auto doomed = other->fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(u"Item"),
                                                   Predicate::fromFormat(QStringLiteral("name == 'item 05'"))));
    QVERIFY(doomed && doomed->size() == 1);
    other->deleteObject(doomed->first());
    QVERIFY_OK(other->save());

    // At once: the slot is empty, and a refill waits for the next pass.
    QVERIFY(collection->hasCachedItems());
    // 20 less the deleted item 05. The deleted object must not stay in the set until the refresh
    // runs, since a reader would meet an item that no longer exists.
    QCOMPARE(collection->items().size(), 19);
    QVERIFY(!namesOf(collection->items()).contains(QStringLiteral("item 05")));
    QVERIFY(collection->isRefreshScheduled());

    // QTRY_VERIFY runs the event loop while it waits, which is what lets the scheduled refresh
    // happen. Item 20 then moves up into the free place.
    QTRY_VERIFY(!collection->isRefreshScheduled());
    QCOMPARE(collection->items().size(), 20);
    QVERIFY(namesOf(collection->items()).contains(QStringLiteral("item 20")));
}

void tst_OGSmartCollection::savesOfOtherContextsCoalesceIntoOneRefresh()
{
    Library library;
    auto& context = *library.context;
    OGManagedObjectContextListener listener(&context, &library.owner);
    for (int i = 0; i < 10; ++i)
        newItem(context, QStringLiteral("item %1").arg(i));
    auto collection = newCollection(context, QStringLiteral("Flagged"));
    collection->setPredicate(Predicate::fromFormat(QStringLiteral("flagged == YES")));
    QVERIFY_OK(context.save());
    QVERIFY(collection->items().isEmpty());
    // Only the collection is registered with values: the items the other
    // context changes cannot be judged here.
    context.reset();
    // After the reset the old pointer no longer belongs to a live registration, so the collection
    // is fetched again and the variable replaced.
    auto fetched =
        context.fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(OGSmartCollection::EntityName)));
    QVERIFY(fetched && fetched->size() == 1);
    collection = std::dynamic_pointer_cast<OGSmartCollection>(fetched->first());
    // Fills the cache with an empty set, so that the saves below have a set to bring up to date.
    QVERIFY(collection->items().isEmpty());

    // A sync service's context (not one of the application's) is not watched here.
    ManagedObjectContext sync(library.stack.coordinator);
    auto synced = sync.fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(u"Item")));
    QVERIFY(synced && !synced->isEmpty());
    // Saved through a plain ManagedObjectContext rather than an OGManagedObjectContext; the check
    // after the save shows that this alone schedules no refresh.
    synced->first()->setValue(u"comments", QStringLiteral("from the server"));
    QVERIFY_OK(sync.save());
    QVERIFY(!collection->isRefreshScheduled());

    int told = 0;
    collection->observe(
        u"items", [&](const KeyValueChange&) { ++told; }, 0);
    auto other = library.newContext();
    auto items = other->fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(u"Item")));
    QVERIFY(items && items->size() == 10);
    // Saved one at a time on purpose: three separate saves must lead to a single refresh.
    for (int i = 0; i < 3; ++i) {
        std::dynamic_pointer_cast<OGItem>(items->at(i))->setFlagged(true);
        QVERIFY_OK(other->save());
    }
    QVERIFY(collection->isRefreshScheduled());
    // Scheduling alone tells observers nothing; they hear of the change once, when the refresh has
    // found the new members.
    QCOMPARE(told, 0);

    // Taken after the saves and before the event loop runs, so the difference covers the refresh
    // only: one fetch takes the set from none to three items.
    const quint64 fetches = OGSmartCollection::fetchCount();
    QTRY_VERIFY(!collection->isRefreshScheduled());
    QCOMPARE(told, 1);
    QCOMPARE(collection->items().size(), 3);
    QCOMPARE(OGSmartCollection::fetchCount(), fetches + 1);
}

void tst_OGSmartCollection::saveOnAWorkerThreadIsJudgedOnTheCollectionsThread()
{
    Library library;
    auto& context = *library.context;
    for (int i = 0; i < 4; ++i)
        newItem(context, QStringLiteral("item %1").arg(i));
    auto collection = newCollection(context, QStringLiteral("Flagged"));
    collection->setPredicate(Predicate::fromFormat(QStringLiteral("flagged == YES")));
    QVERIFY_OK(context.save());
    context.reset();
    auto fetched =
        context.fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(OGSmartCollection::EntityName)));
    QVERIFY(fetched && fetched->size() == 1);
    collection = std::dynamic_pointer_cast<OGSmartCollection>(fetched->first());
    QVERIFY(collection->items().isEmpty());

    // Written by the worker and read only after wait() has returned, so it needs no lock.
    bool saved = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Created, used and destroyed on the worker thread; only the coordinator is shared with
        // the main thread.
        OGManagedObjectContext own(library.stack.coordinator);
        own.setMergePolicy(ManagedObjectContext::MergePolicy::PropertyObjectTrump);
        auto items = own.fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(u"Item"),
                                                   Predicate::fromFormat(QStringLiteral("name == 'item 2'"))));
        // Leaves saved false when the item is not found, so that the failure is reported on the
        // test's own thread.
        if (!items || items->size() != 1)
            return;
        std::dynamic_pointer_cast<OGItem>(items->first())->setFlagged(true);
        saved = own.save().has_value();
    }));
    worker->start();
    // The main thread runs no events while it waits here, so the refresh cannot have run yet. It
    // happens inside the QTRY_COMPARE below, which keeps processing events and reading the set
    // again.
    QVERIFY(worker->wait(30000));
    QVERIFY(saved);
    // The save reaches the collection on its own thread, as a scheduled refresh.
    QTRY_COMPARE(namesOf(collection->items()), QSet<QString>{QStringLiteral("item 2")});
}

void tst_OGSmartCollection::setItemsChangesNothing()
{
    Library library;
    newItem(*library.context, QStringLiteral("a"));
    auto collection = newCollection(*library.context, QStringLiteral("Smart"));
    const ObjectSet before = collection->items();
    QCOMPARE(before.size(), 1);
    // The set follows from the predicate, so assigning a list is ignored; an empty one would show
    // at once if it were taken over.
    collection->setItems({});
    QCOMPARE(collection->items(), before);
}

void tst_OGSmartCollection::turningIntoAFaultDropsTheSetAndThePendingRefresh()
{
    Library library;
    auto& context = *library.context;
    OGManagedObjectContextListener listener(&context, &library.owner);
    newItem(context, QStringLiteral("a"));
    auto collection = newCollection(context, QStringLiteral("Smart"));
    collection->setFetchLimit(5);
    QVERIFY_OK(context.save());
    QCOMPARE(collection->items().size(), 1);

    auto other = library.newContext();
    auto items = other->fetchObjects(FetchRequest(library.stack.coordinator->model()->entity(u"Item")));
    QVERIFY(items && items->size() == 1);
    // The delete saved by the other context leaves a refresh pending, which is the state this test
    // needs.
    other->deleteObject(items->first());
    QVERIFY_OK(other->save());
    QVERIFY(collection->isRefreshScheduled());

    // Turns the collection into a fault, with false meaning that its values are not kept. A
    // refresh still pending would later run on an object without loaded values, so it has to be
    // cancelled along with the set.
    context.refresh(collection, false);
    QVERIFY(!collection->isRefreshScheduled());
    QVERIFY(!collection->hasCachedItems());
    // Reading an attribute loads the row again, so the saved limit is back. The set is then
    // fetched afresh and is empty, as the only item was deleted.
    QCOMPARE(collection->fetchLimit(), 5u);
    QVERIFY(collection->items().isEmpty());
}

// 100,000 items, 1,000 of them flagged: the set comes from one query that
// returns only the matching rows, and edits keep it in step without loading
// the library.
void tst_OGSmartCollection::largeLibraryFetchesOnlyMatchingRowsAndUpdatesInPlace()
{
    constexpr int itemCount = 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Large.sqlite"));
    {
        // Opened once only to create the file and its tables. The stack is gone at the end of this
        // block, before the sqlite3 tool writes to the file.
        LibraryStack stack;
        QVERIFY(stack.open(path));
    }
    // One transaction of plain rows, written by the sqlite3 tool.
    const QString entity =
        sqliteQuery(path, QStringLiteral("SELECT Z_ENT FROM Z_ENTITIES WHERE Z_NAME = 'SerialNumber'"));
    // The entity number is looked up because the model assigns it. An empty answer, or one
    // beginning with "<", counts as a failed query and is shown in the message.
    QVERIFY2(!entity.isEmpty() && !entity.startsWith(u'<'), qPrintable(entity));
    // Every hundredth row is flagged, so 100000 / 100 = 1000. Dates rise with the key, which makes
    // the highest keys the newest. Z_PRIMARYKEY is raised to the last key written, so that the
    // store's own numbering agrees with rows it did not insert. The first arg() fills both %1
    // places and the second fills %2; the space in "i % 100" keeps it from being read as a place
    // marker.
    const QString fill =
        QStringLiteral(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO ZITEM (Z_PK, Z_ENT, Z_OPT, ZUUID, ZNAME, ZKIND, ZINTRASH, ZFLAGGED, ZENCRYPTED, ZHASTAGS, "
            "ZHASFOLDERCOLLECTIONS, ZDATECREATED, ZDATEMODIFIED) "
            "SELECT i, %2, 1, printf('UUID-%d', i), printf('Item %d', i), 3001, 0, (i % 100 = 0), 0, 0, 0, 700000000.0 "
            "+ i, "
            "700000000.0 + i FROM n;"
            "INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) VALUES ('Item', %1);"
            "COMMIT;"
            "SELECT COUNT(*) FROM ZITEM WHERE ZFLAGGED = 1;")
            .arg(itemCount)
            .arg(entity);
    QCOMPARE(sqliteQuery(path, fill), QStringLiteral("1000"));

    LibraryStack stack;
    QVERIFY(stack.open(path));
    (void)stack.coordinator->addInMemoryStore();
    OGManagedObjectContext context(stack.coordinator);
    context.setMergePolicy(ManagedObjectContext::MergePolicy::PropertyObjectTrump);
    QObject owner;
    OGManagedObjectContextListener listener(&context, &owner);

    auto collection = newCollection(context, QStringLiteral("Flagged"));
    collection->setPredicate(Predicate::fromFormat(QStringLiteral("flagged == YES")));
    QVERIFY_OK(context.save());

    // Both counters are shared by all contexts, so they are read anew before each step and
    // compared by difference.
    quint64 awakened = OGItem::awakeFromFetchCount();
    quint64 fetches = OGSmartCollection::fetchCount();
    QCOMPARE(collection->items().size(), 1000);
    QCOMPARE(OGSmartCollection::fetchCount(), fetches + 1);
    // Only the matching rows became objects: the store filtered them.
    QCOMPARE(OGItem::awakeFromFetchCount(), awakened + 1000);

    const EntityDescription* serial = stack.coordinator->model()->entity(u"SerialNumber");
    const QString storeID = stack.store->identifier();
    // Builds the object ID from a row's primary key, so an item can be reached without a query. A
    // key already registered in that context gives back the same object, which is why the result
    // can be looked up in items().
    auto itemWithKey = [&](ManagedObjectContext& in, qint64 key) {
        return std::dynamic_pointer_cast<OGItem>(in.objectWithID(ManagedObjectID::permanent(serial, storeID, key)));
    };

    // An edit in the collection's own context: judged in memory, no fetch.
    awakened = OGItem::awakeFromFetchCount();
    fetches = OGSmartCollection::fetchCount();
    // Key 5 is not a multiple of 100 and so starts unflagged; key 200 is and starts as a member.
    // One joins and one leaves, so the size stays at 1000, and the two contains checks are what
    // shows the change.
    itemWithKey(context, 5)->setFlagged(true);    // starts matching
    itemWithKey(context, 200)->setFlagged(false); // a member stops matching
    context.processPendingChanges();
    QCOMPARE(collection->items().size(), 1000);
    QVERIFY(collection->items().contains(itemWithKey(context, 5)));
    QVERIFY(!collection->items().contains(itemWithKey(context, 200)));
    QCOMPARE(OGSmartCollection::fetchCount(), fetches);
    // Key 200 adds nothing to this count, as it was already loaded with the set.
    QCOMPARE(OGItem::awakeFromFetchCount(), awakened + 1); // item 5, loaded to be edited
    QVERIFY_OK(context.save());

    // An edit saved by another context: one query for the set, and only the
    // newly matching row becomes an object here.
    OGManagedObjectContext other(stack.coordinator);
    other.setMergePolicy(ManagedObjectContext::MergePolicy::PropertyObjectTrump);
    itemWithKey(other, 7)->setFlagged(true);
    QVERIFY_OK(other.save());
    // Read after the other context has loaded and saved item 7, because that loading counts as
    // well. From here, one more awakened item can only be this context's own copy of it.
    awakened = OGItem::awakeFromFetchCount();
    fetches = OGSmartCollection::fetchCount();
    QTRY_VERIFY(!collection->isRefreshScheduled());
    QCOMPARE(collection->items().size(), 1001);
    QCOMPARE(OGSmartCollection::fetchCount(), fetches + 1);
    QCOMPARE(OGItem::awakeFromFetchCount(), awakened + 1);

    // With a fetch limit, only the first rows are taken: the 20 newest of
    // the library, not all of it.
    auto newest = newCollection(context, QStringLiteral("Newest"));
    newest->setSortDescriptors(QList<SortDescriptor>{SortDescriptor(QStringLiteral("dateModified"), false)});
    newest->setFetchLimit(20);
    QVERIFY_OK(context.save());
    awakened = OGItem::awakeFromFetchCount();
    QCOMPARE(newest->items().size(), 20);
    // An upper bound and not an exact count, since some of the newest rows may already be objects
    // here: key 100000, for one, is flagged and was loaded with the first collection.
    QVERIFY(OGItem::awakeFromFetchCount() <= awakened + 20);
    // The sqlite3 tool answers the same question independently, so the order and the cut are not
    // checked against the code that made them.
    const QStringList expected =
        sqliteQuery(path, QStringLiteral("SELECT Z_PK FROM ZITEM ORDER BY ZDATEMODIFIED DESC LIMIT 20")).split(u'\n');
    // Also catches a failed query, whose output would not split into twenty keys.
    QCOMPARE(expected.size(), 20);
    for (const QString& key : expected)
        QVERIFY2(newest->items().contains(itemWithKey(context, key.toLongLong())), qPrintable(key));
}

VARNOTH_TEST_MAIN(tst_OGSmartCollection)
#include "tst_OGSmartCollection.moc"
