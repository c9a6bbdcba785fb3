/*
 * Builds an in-memory library of patterned items and checks that a collection's fetch request,
 * count and membership test agree with the list its items() returns. CollectionLibrary makes the
 * items, tags and collections in one context, and its collection() looks a collection up again in
 * whatever context a test passes. The first test runs once per key, on saved data and then with
 * unsaved changes. The second works out the expected answers in the library's own context, then
 * asks a new context the same questions and compares a load counter before and after.
 */
#include "SmartCollectionFixture.h"

#include "model/OGBuiltInSmartCollection.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGSmartCollection.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"

#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "support/TestPrograms.h"

#include <QSet>
#include <QTest>

using namespace objectstore;

namespace {

const QStringList ItemEntities{QStringLiteral("Note"),         QStringLiteral("Password"),
                               QStringLiteral("SerialNumber"), QStringLiteral("WebBookmark"),
                               QStringLiteral("PDFArchive"),   QStringLiteral("WebArchive"),
                               QStringLiteral("ImageArchive")};

// A library with its built-in collections and one collection of every
// other kind, over items of every kind: flagged, tagged, in the folder and
// in the trash in overlapping patterns, with dates that make Recent Items
// choose (some imported later than modified, some tied).
struct CollectionLibrary : MemoryBackedLibrary
{
    // The items, tags and collections held below live in this context, so the destructor releases
    // them before it.
    std::unique_ptr<OGManagedObjectContext> context;
    QList<std::shared_ptr<OGItem>> items;
    std::shared_ptr<OGTag> red;
    std::shared_ptr<OGTag> blue;
    std::shared_ptr<OGFolderCollection> folder;
    // Keyed by the plain names in collectionKeys(); collection() uses these handles only for their
    // object IDs.
    QHash<QString, std::shared_ptr<OGCollection>> own;
    QDateTime base = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

    // The base has already set up the store stack when this body runs. A constructor cannot report
    // a test failure, so a setup step that fails ends the program with qFatal.
    explicit CollectionLibrary(int count)
    {
        OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
        // The tags must exist before tagForName looks them up below. They are made through the
        // manager, not in the context that later holds the items.
        if (!OGTagManager::sharedManager().createTagsForNames({QStringLiteral("red"), QStringLiteral("blue")}))
            qFatal("tags were not made");
        context = newContext();
        red = OGTagManager::sharedManager().tagForName(QStringLiteral("red"), context.get());
        blue = OGTagManager::sharedManager().tagForName(QStringLiteral("blue"), context.get());
        folder =
            std::dynamic_pointer_cast<OGFolderCollection>(context->insertNewObject(OGFolderCollection::EntityName));
        folder->setName(QStringLiteral("Folder"));
        own.insert(QStringLiteral("folder"), folder);
        own.insert(QStringLiteral("all tags"), tagCollection({red, blue}, OGTagCollection::AllTagsBehavior));
        own.insert(QStringLiteral("any tag"), tagCollection({red, blue}, OGTagCollection::AnyTagBehavior));
        own.insert(QStringLiteral("no tags"), tagCollection({}, OGTagCollection::AnyTagBehavior));
        // Matches a digit anywhere in the name, so a library of 30 gives items 0001, 0010 to 0019
        // and 0021 as candidates.
        own.insert(QStringLiteral("smart"), smartCollection(QStringLiteral("name CONTAINS '1'"), {}, 0));
        // Flagged or red, the first three by name: membership means making the cut.
        own.insert(QStringLiteral("smart, first three"),
                   smartCollection(QStringLiteral("flagged == TRUE OR ANY tags.name == 'red'"),
                                   {SortDescriptor(QStringLiteral("name"), true)}, 3));
        for (int i = 0; i < count; ++i)
            items.append(newItem(i));
        // Saving here puts everything in the store, so that the first check runs with no pending
        // changes and another context can find the same records.
        if (!context->save())
            qFatal("library was not saved");
    }

    ~CollectionLibrary()
    {
        own.clear();
        folder.reset();
        red.reset();
        blue.reset();
        items.clear();
        context.reset();
        // The library's stack closes after them, and the built-in collections with it.
    }

    // The attributes follow from i alone, so a test can tell what an item is without looking. Item
    // 12, for example, is flagged, red and blue, but neither in the folder nor in the trash.
    std::shared_ptr<OGItem> newItem(int i)
    {
        auto item =
            std::dynamic_pointer_cast<OGItem>(context->insertNewObject(ItemEntities.at(i % ItemEntities.size())));
        // The leading zeros make name order equal number order. The collection cut at three by
        // name therefore starts out with items 0000, 0002 and 0004, the first even numbers.
        item->setName(QStringLiteral("item %1").arg(i, 4, 10, QLatin1Char('0')));
        item->setFlagged(i % 4 == 0);
        if (i % 2 == 0)
            item->addTagsObject(red);
        if (i % 3 == 0)
            item->addTagsObject(blue);
        if (i % 5 == 0)
            item->addFolderCollectionsObject(folder);
        // The list of entities also has seven entries, so the trashed items 3, 10, 17 and so on
        // are all of the kind at index 3, WebBookmark. Changing the length of that list changes
        // which kinds reach the trash.
        item->setInTrash(i % 7 == 3);
        // Threes share their dates, and one three straddles the cut of Recent
        // Items; every sixth was imported after all the others were modified.
        item->setValue(u"dateModified", base.addSecs(-3600 * (i / 3)));
        // Item 7, for example, was modified two hours before base but imported seven minutes after
        // it, so its later date is the import date.
        if (i % 6 == 1)
            item->setValue(u"dateImported", base.addSecs(60 * i));
        return item;
    }

    // An empty tag list is allowed and leaves the collection without tags, which is the "no tags"
    // case.
    std::shared_ptr<OGTagCollection> tagCollection(const QList<std::shared_ptr<OGTag>>& tags, qint32 behavior)
    {
        auto made = std::dynamic_pointer_cast<OGTagCollection>(context->insertNewObject(OGTagCollection::EntityName));
        made->setName(QStringLiteral("Tagged"));
        made->setTagCollectionBehavior(behavior);
        for (const auto& tag : tags)
            made->addTagsObject(tag);
        return made;
    }

    std::shared_ptr<OGSmartCollection> smartCollection(const QString& predicate, const QList<SortDescriptor>& sort,
                                                       quint32 limit)
    {
        auto made =
            std::dynamic_pointer_cast<OGSmartCollection>(context->insertNewObject(OGSmartCollection::EntityName));
        made->setName(QStringLiteral("Smart"));
        made->setPredicate(Predicate::fromFormat(predicate));
        made->setSortDescriptors(sort);
        made->setFetchLimit(limit);
        return made;
    }

    // A built-in collection by uuid, or one of the library's own by name, in the given context.
    std::shared_ptr<OGCollection> collection(ManagedObjectContext& in, const QString& key) const
    {
        // The QHash gives a null pointer for a key it lacks, so uuids fall through to the fetch. A
        // known name is resolved by ID in the passed context, because the stored handle belongs to
        // the library's own context.
        if (const auto found = own.value(key))
            return std::dynamic_pointer_cast<OGCollection>(in.objectWithID(found->objectID()));
        auto fetched =
            in.fetchObjects(FetchRequest(stack.coordinator->model()->entity(OGBuiltInSmartCollection::EntityName),
                                         Predicate::fromFormat(QStringLiteral("uuid == %@"), {key})));
        // A failed fetch, no match and more than one match all give null, which the callers check
        // with QVERIFY.
        if (!fetched || fetched->size() != 1)
            return nullptr;
        return std::dynamic_pointer_cast<OGCollection>(fetched->first());
    }
};

// The order must stay fixed between calls: the large test pairs collectionKeys().at(i) with the
// collection it appended at position i.
QStringList collectionKeys()
{
    return {OGLibraryUUID,
            OGTrashUUID,
            OGBuiltInSmartCollectionFlaggedItemsUUID,
            OGBuiltInSmartCollectionRecentItemsUUID,
            OGBuiltInSmartCollectionUnsortedItemsUUID,
            OGBuiltInSmartCollectionUntaggedItemsUUID,
            OGBuiltInSmartCollectionArchivesUUID,
            OGBuiltInSmartCollectionWebBookmarksUUID,
            OGBuiltInSmartCollectionImagesUUID,
            OGBuiltInSmartCollectionNotesUUID,
            OGBuiltInSmartCollectionPasswordsUUID,
            OGBuiltInSmartCollectionSerialNumbersUUID,
            QStringLiteral("folder"),
            QStringLiteral("all tags"),
            QStringLiteral("any tag"),
            QStringLiteral("no tags"),
            QStringLiteral("smart"),
            QStringLiteral("smart, first three")};
}

// Object IDs let results from different contexts be compared, where the objects themselves would
// be different instances.
QSet<ManagedObjectID> idsOf(const ObjectSet& objects)
{
    QSet<ManagedObjectID> ids;
    for (const ObjectRef& object : objects)
        ids.insert(object->objectID());
    return ids;
}

} // namespace

class tst_OGCollectionQueries : public QObject
{
    Q_OBJECT

private slots:
    void answersMatchItems_data();
    void answersMatchItems();
    void largeLibraryCountsAndMembershipLoadNoItem();
};

void tst_OGCollectionQueries::answersMatchItems_data()
{
    QTest::addColumn<QString>("key");
    for (const QString& key : collectionKeys())
        QTest::newRow(qPrintable(key)) << key;
}

// The request, the count and membership of every item against items(): as
// saved, then with unsaved changes of the context (an item moved to the
// trash, a new item in the folder with both tags).
void tst_OGCollectionQueries::answersMatchItems()
{
    QFETCH(QString, key);
    // Each row builds its own library, because the second phase changes it. Thirty items are
    // enough to overfill Recent Items, which takes 20.
    CollectionLibrary library(30);
    ManagedObjectContext& context = *library.context;
    auto collection = library.collection(context, key);
    QVERIFY(collection);

    // items() is the reference here, and the other ways of asking are held against it. A failing
    // QVERIFY or QCOMPARE leaves only this lambda, not the test.
    auto check = [&](const char* phase) {
        const QSet<ManagedObjectID> expected = idsOf(collection->items());
        const auto request = collection->itemsFetchRequest();
        QVERIFY2(request, phase);
        QVERIFY2(request->entity && request->entity->name() == u"Item", phase);
        // Recent Items orders by the later of two dates: its plan refines the stored request.
        QCOMPARE(collection->itemsFetchRequestIsExact(), key != OGBuiltInSmartCollectionRecentItemsUUID);
        // An inexact request is not run, since its raw result need not equal the membership. Count
        // and membership are still checked below.
        if (collection->itemsFetchRequestIsExact()) {
            auto answered = context.fetchObjectIDs(*request);
            QVERIFY2(answered, phase);
            QCOMPARE(QSet<ManagedObjectID>(answered->cbegin(), answered->cend()), expected);
        }
        auto counted = collection->countOfItems();
        QVERIFY2(counted, phase);
        QCOMPARE(*counted, qint64(expected.size()));
        QCOMPARE(collection->itemCount(), expected.size());
        int members = 0;
        for (const auto& item : std::as_const(library.items)) {
            // The result is an optional-like value: an unset one is an error and fails the test,
            // which keeps it apart from a plain "not a member".
            auto contained = collection->containsItemWithID(item->objectID());
            QVERIFY2(contained, phase);
            QVERIFY2(*contained == expected.contains(item->objectID()),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(phase), item->name())));
            members += *contained ? 1 : 0;
        }
        // Each answer already matched the expected set, so an equal total shows that items() holds
        // nothing from outside library.items.
        QCOMPARE(members, expected.size());
        // Not an item at all.
        auto tag = collection->containsItemWithID(library.red->objectID());
        QVERIFY2(tag && !*tag, phase);
    };

    check("saved");
    // Stops here if the lambda recorded a failure, so that the second phase does not add
    // misleading ones.
    if (QTest::currentTestFailed())
        return;

    // Flagged, red, blue and in the folder: a member of many before the move.
    auto moved = library.items.at(0);
    moved->setInTrash(true);
    // Thirty divides by 2, 3 and 5, which gives red, blue and the folder. It leaves 2 when divided
    // by 4 or 7, so the item is neither flagged nor in the trash.
    auto added = library.newItem(30);
    // One hour after base is later than any date newItem set; the latest of those is item 25,
    // imported 25 minutes after base.
    added->setValue(u"dateModified", library.base.addSecs(3600));
    library.items.append(added);
    context.processPendingChanges();
    QVERIFY(context.hasChanges());
    check("unsaved changes");
}

// Counting and asking about members of every collection of a library of
// 2,000 items, none of them loaded yet: no item is read into memory.
void tst_OGCollectionQueries::largeLibraryCountsAndMembershipLoadNoItem()
{
    CollectionLibrary library(2000);
    // Distinct dates, so that Recent Items' cut is told by counting alone.
    for (int i = 0; i < library.items.size(); ++i)
        library.items.at(i)->setValue(u"dateModified", library.base.addSecs(-i));
    // The threes no longer share a modification date. Items with an import date, such as 1 and
    // 1999, keep it as their later date, and those differ too because they grow by a minute per
    // number.
    QVERIFY(library.context->save());

    // Both IDs are optional because a collection may hold no item or every item, and then there is
    // nothing to ask about.
    struct Expected
    {
        qint64 count = 0;
        std::optional<ManagedObjectID> member;
        std::optional<ManagedObjectID> nonMember;
    };
    QHash<QString, Expected> expected;
    for (const QString& key : collectionKeys()) {
        auto collection = library.collection(*library.context, key);
        QVERIFY(collection);
        const QSet<ManagedObjectID> ids = idsOf(collection->items());
        Expected entry;
        entry.count = ids.size();
        // Keeps the first member but the last non-member, so the two probes tend to come from
        // opposite ends of the library.
        for (const auto& item : std::as_const(library.items)) {
            const bool member = ids.contains(item->objectID());
            if (member && !entry.member)
                entry.member = item->objectID();
            if (!member)
                entry.nonMember = item->objectID();
        }
        expected.insert(key, entry);
    }

    // The library's own context already holds every item in memory, so only a new context can show
    // whether a question loads one.
    auto fresh = library.newContext();
    QList<std::shared_ptr<OGCollection>> collections;
    for (const QString& key : collectionKeys()) {
        auto collection = library.collection(*fresh, key);
        QVERIFY(collection);
        collections.append(collection);
    }
    // Read after the collections are fetched, so that the difference at the end covers only the
    // questions asked in the loop.
    const quint64 loaded = OGItem::awakeFromFetchCount();
    for (qsizetype i = 0; i < collections.size(); ++i) {
        const QString key = collectionKeys().at(i);
        const auto& collection = collections.at(i);
        const Expected& entry = expected.value(key);
        auto counted = collection->countOfItems();
        QVERIFY2(counted, qPrintable(key));
        QCOMPARE(*counted, entry.count);
        if (entry.member) {
            auto contained = collection->containsItemWithID(*entry.member);
            QVERIFY2(contained && *contained, qPrintable(key));
        }
        if (entry.nonMember) {
            auto contained = collection->containsItemWithID(*entry.nonMember);
            QVERIFY2(contained && !*contained, qPrintable(key));
        }
        // A smart collection must also not have filled its item cache to answer. Other kinds fail
        // the cast and pass.
        QVERIFY2(!std::dynamic_pointer_cast<OGSmartCollection>(collection)
                     || !std::dynamic_pointer_cast<OGSmartCollection>(collection)->hasCachedItems(),
                 qPrintable(key));
    }
    QCOMPARE(OGItem::awakeFromFetchCount(), loaded);
    // The large collections were really asked: not a library of empty ones.
    QVERIFY(expected.value(OGLibraryUUID).count > 1000);
    // With 2,000 items to choose from, the collection must be filled exactly to its limit.
    QCOMPARE(expected.value(OGBuiltInSmartCollectionRecentItemsUUID).count, 20);
}

VARNOTH_TEST_MAIN(tst_OGCollectionQueries)
#include "tst_OGCollectionQueries.moc"
