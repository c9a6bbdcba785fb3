/*
 * Checks countDestinations() against counts made by reading the relationship of each matched
 * object. The data rows pair an entity, a predicate and a relationship key with an SQLite or an
 * in-memory store. The test fills and saves that store, lets countedByObjects() build the expected
 * hash in the saving context, then counts again through a second, empty context on the same
 * coordinator. The save has to come first, since unsaved objects live in the first context alone.
 * A last test passes keys that must be refused.
 */
#include "ObjectStoreFixture.h"

#include "platform/objectstore/DestinationCounts.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

// Counting the destinations of a to-many relationship over the rows a
// request matches: an SQLite store in one grouped query (through a join
// table, or a key in the destination's table), a store in memory row by
// row; both must give what reading every object's relationship gives.
class tst_ObjectStoreDestinationCounts : public QObject
{
    Q_OBJECT

private slots:
    void countsMatchTheObjects_data();
    void countsMatchTheObjects();
    void refusesWhatIsNoToManyRelationship();

private:
    // Holds the SQLite files of all the tests here, so each store needs a file name of its own
    // within one run.
    QTemporaryDir m_dir;
};

namespace {

// What the objects themselves say: for each destination, how many of the
// matched objects reach it.
QHash<ManagedObjectID, qint64> countedByObjects(ManagedObjectContext& context, const FetchRequest& request,
                                                const QString& key)
{
    // A destination that no matched object reaches gets no entry, rather than an entry of 0. The
    // test compares whole hashes, so countDestinations() must leave such destinations out too.
    // With four items tagged "work", the entry for that tag is 4.
    QHash<ManagedObjectID, qint64> counts;
    auto objects = context.fetchObjects(request);
    // A failed fetch looks like an empty result here; a data row with a minimum above 0 then fails
    // on the size check in the test.
    if (!objects)
        return counts;
    for (const ObjectRef& object : *objects) {
        for (const ObjectRef& destination : object->value(key).value<ObjectSet>())
            ++counts[destination->objectID()];
    }
    return counts;
}

} // namespace

void tst_ObjectStoreDestinationCounts::countsMatchTheObjects_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("predicate");
    QTest::addColumn<QString>("key");
    // The least number of different destinations the expected hash must hold. Without it two empty
    // hashes would compare equal, and a row that matched nothing by mistake would pass. The row
    // that matches nothing on purpose gives 0.
    QTest::addColumn<int>("minimumDestinations");
    for (bool memory : {false, true}) {
        const char* store = memory ? "memory" : "sqlite";
        QTest::addRow("%s: tags of every item", store) << memory << "Item"
                                                       << "TRUEPREDICATE"
                                                       << "tags" << 3;
        QTest::addRow("%s: tags of the notes (a kind of item)", store) << memory << "Note"
                                                                       << "TRUEPREDICATE"
                                                                       << "tags" << 1;
        QTest::addRow("%s: tags of items not in the trash", store) << memory << "Item"
                                                                   << "inTrash == NO"
                                                                   << "tags" << 1;
        QTest::addRow("%s: items of the tags (join table, other side)", store) << memory << "Tag"
                                                                               << "TRUEPREDICATE"
                                                                               << "items" << 1;
        QTest::addRow("%s: items of the labels (no join table)", store) << memory << "Label"
                                                                        << "TRUEPREDICATE"
                                                                        << "items" << 1;
        // The predicate counts the same relationship that the test counts. Its own counting may
        // select items but must not cut down their tags: an item with two tags adds 1 to each of
        // them.
        QTest::addRow("%s: tags of the few items with several", store) << memory << "Item"
                                                                       << "tags.@count > 1"
                                                                       << "tags" << 1;
        QTest::addRow("%s: items of most tags (join table, other side)", store) << memory << "Tag"
                                                                                << "items.@count > 0"
                                                                                << "items" << 1;
        QTest::addRow("%s: nothing matched", store) << memory << "Item"
                                                    << "FALSEPREDICATE"
                                                    << "tags" << 0;
    }
}

void tst_ObjectStoreDestinationCounts::countsMatchTheObjects()
{
    QFETCH(bool, inMemory);
    QFETCH(QString, entity);
    QFETCH(QString, predicate);
    QFETCH(QString, key);
    QFETCH(int, minimumDestinations);
    QVERIFY(m_dir.isValid());
    // The data tag is part of the file name, so each row starts from an empty store. In a shared
    // file the objects of earlier rows would still be there when populate() runs again.
    auto stack =
        ObjectStoreFixture::open(m_dir.filePath(QStringLiteral("counts-%1.sqlite").arg(QTest::currentDataTag())));
    QVERIFY(stack);
    // A plain pointer to whichever context the row uses. Its owner, the stack or memoryContext,
    // lives until the end of the function, so both must stay declared at this level.
    ManagedObjectContext* context = stack.context.get();
    std::unique_ptr<ManagedObjectContext> memoryContext;
    std::shared_ptr<PersistentStoreCoordinator> memoryCoordinator;
    if (inMemory) {
        memoryCoordinator = std::make_shared<PersistentStoreCoordinator>(ObjectStoreFixture::model());
        QVERIFY(memoryCoordinator->addInMemoryStore());
        memoryContext = std::make_unique<ManagedObjectContext>(memoryCoordinator);
        context = memoryContext.get();
    }
    ObjectStoreFixture::populate(*context);
    QVERIFY_OK(context->save());

    const FetchRequest request(context->coordinator()->model()->entity(entity), Predicate::fromFormat(predicate));
    const QHash<ManagedObjectID, qint64> expected = countedByObjects(*context, request, key);
    QVERIFY(expected.size() >= minimumDestinations);
    // A fresh context: the counts come from the store, not from objects.
    ManagedObjectContext fresh(context->coordinator());
    // This works on the saved rows, with the same request and key that the expected hash was built
    // from.
    auto counts = countDestinations(fresh, request, key);
    QVERIFY_OK(counts);
    QCOMPARE(*counts, expected);
    // SQLite answers in one query, making no object (memory has no query).
    if (!inMemory)
        QVERIFY(fresh.registeredObjects().isEmpty());
}

void tst_ObjectStoreDestinationCounts::refusesWhatIsNoToManyRelationship()
{
    auto stack = ObjectStoreFixture::open(m_dir.filePath(QStringLiteral("refuses.sqlite")));
    QVERIFY(stack);
    const FetchRequest items(stack.coordinator->model()->entity(u"Item"));
    // A text attribute and a to-one relationship have no set of destinations to count. The store
    // is left empty here, so the refusal has to come from the key and not from the rows.
    for (const char* key : {"name", "label", "nothing"})
        QVERIFY2(!countDestinations(*stack.context, items, QString::fromLatin1(key)), key);
}

VARNOTH_TEST_GUILESS_MAIN(tst_ObjectStoreDestinationCounts)
#include "tst_ObjectStoreDestinationCounts.moc"
