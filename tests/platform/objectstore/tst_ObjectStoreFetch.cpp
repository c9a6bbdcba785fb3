/*
 * Runs the same requests through the SQL store and through Predicate::evaluate() or
 * SortDescriptor::compare() on fetched objects, and demands equal answers. initTestCase() fills
 * one SQLite file, which the later tests open afresh through m_path. They share it, so a test may
 * change objects in its context but must not save to that file. Tests that need a second store
 * beside it work on a copy made by openTwoStores(). Many expected numbers, such as 21 items,
 * depend on what ObjectStoreFixture::populate() inserts, so a change there shifts them.
 */
#include "ObjectStoreFixture.h"
#include "support/ExpectedAssertions.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/SortDescriptor.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QtTest>

#include <span>

using namespace objectstore;

// The central promise of the store: a fetch answered by SQL returns exactly
// what the same predicate evaluated in memory returns.
class tst_ObjectStoreFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void equivalence_data();
    void equivalence();
    void sortOrder_data();
    void sortOrder();
    void pendingChangesAreSeen();
    void limitOffsetAndSubentities();
    void dictionariesGroupAndCount();
    void batchedFetchReturnsFaults();
    void longIdentifierLists();
    void badRequests();
    void twoStores_data();
    void twoStores();
    void storeOfItsOwnRegistersNothing();
    void valuesReceivedRowByRow_data();
    void valuesReceivedRowByRow();
    void repeatedShapes_data();
    void repeatedShapes();

private:
    // The data rows are built with no store open, so they name objects in text; this turns the
    // text into real values once a context exists.
    QVariant resolve(const QVariant& spec, ManagedObjectContext& context);
    QTemporaryDir m_dir;
    // Path of the filled SQLite file. It is set in initTestCase(), which Qt Test runs before the
    // other tests.
    QString m_path;
};

void tst_ObjectStoreFetch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("fixture.sqlite"));
    // Any value of the variable, even an empty one, keeps the directory after the run so that the
    // store can be opened by hand. The path is printed because the directory gets a random name.
    if (qEnvironmentVariableIsSet("VARNOTH_KEEP_FIXTURE")) {
        m_dir.setAutoRemove(false);
        qInfo() << "fixture store:" << m_path;
    }
    // The stack is local to this function, so later tests read the saved rows back from the file
    // and not from objects left in memory.
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY2(stack, qPrintable(stack.error.localizedDescription()));
    ObjectStoreFixture::populate(*stack.context);
    auto saved = stack.context->save();
    QVERIFY_OK(saved);
}

// Arguments are written as text and resolved against the store: "@id:U-01"
// (an item's ID), "@obj:U-01" (the object), "@ids:U-01,U-03", "@entity:Note",
// "@blob:U-01" (the item's blob), "@blobs", "@stringReps", "@tag:work", "@nil".
QVariant tst_ObjectStoreFetch::resolve(const QVariant& spec, ManagedObjectContext& context)
{
    // A list is resolved element by element, so markers may stand inside it. The result stays one
    // argument, because IN %@ takes a single list.
    if (spec.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant& element : spec.toList())
            list.append(resolve(element, context));
        return list;
    }
    // Text without a leading @ passes through unchanged, which is how "U-99" can stand for an
    // identifier that no item has.
    if (spec.typeId() != QMetaType::QString || !spec.toString().startsWith(u'@'))
        return spec;
    const QString text = spec.toString();
    // The text is split at the first colon: "@ids:U-01,U-03" gives the kind "@ids" and the value
    // "U-01,U-03". A marker without a colon, such as "@blobs", has an empty value.
    const QString kind = text.section(u':', 0, 0);
    const QString value = text.section(u':', 1);
    const EntityDescription* itemEntity = context.coordinator()->model()->entity(u"Item");
    auto itemFor = [&](const QString& uuid) -> ObjectRef {
        auto found =
            context.fetchObjects(FetchRequest(itemEntity, Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid})));
        // An unknown uuid gives null. The @id, @ids and @blob cases dereference the result at
        // once, so data rows may use those markers just for items the fixture holds.
        return found && !found->isEmpty() ? found->first() : nullptr;
    };
    // Lists the IDs of one whole entity, for rows that pass them all to IN. The list is unsorted,
    // as the order does not matter to IN.
    auto all = [&](const char* entity) {
        QVariantList ids;
        const auto found =
            context.fetchObjectIDs(FetchRequest(context.coordinator()->model()->entity(QString::fromLatin1(entity))));
        for (const ManagedObjectID& id : *found)
            ids.append(QVariant::fromValue(id));
        return ids;
    };
    if (kind == u"@nil")
        return QVariant();
    if (kind == u"@id")
        return QVariant::fromValue(itemFor(value)->objectID());
    if (kind == u"@obj")
        return QVariant::fromValue(itemFor(value));
    if (kind == u"@ids") {
        QVariantList ids;
        for (const QString& uuid : value.split(u','))
            ids.append(QVariant::fromValue(itemFor(uuid)->objectID()));
        return ids;
    }
    if (kind == u"@entity")
        return QVariant::fromValue(context.coordinator()->model()->entity(value));
    if (kind == u"@blob")
        return itemFor(value)->value(u"blob");
    if (kind == u"@blobs")
        return all("Blob");
    if (kind == u"@stringReps")
        return all("BlobStringRep");
    if (kind == u"@tag") {
        auto tags = context.fetchObjects(FetchRequest(context.coordinator()->model()->entity(u"Tag"),
                                                      Predicate::fromFormat(QStringLiteral("name == %@"), {value})));
        return QVariant::fromValue(tags->first());
    }
    // An unknown marker stays plain text and raises no error here; it then takes part in the
    // comparison as a string.
    return spec;
}

void tst_ObjectStoreFetch::equivalence_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QVariantMap>("variables");
    // Who has to answer the request: true if the store must evaluate it in SQL, false if it must
    // leave it to memory.
    QTest::addColumn<bool>("inStore");
    QTest::addColumn<int>("expected"); // -1: only the equivalence is checked

    const QVariantMap none;
    // The expected count guards against SQL and memory being wrong in the same way, which
    // comparing the two cannot show. Use -1 where the number is not worth fixing. Format texts are
    // read as UTF-8, entity names as Latin-1.
    auto row = [&](const char* tag, const char* entity, const char* format, QVariantList args, QVariantMap vars,
                   bool inStore, int expected) {
        QTest::newRow(tag) << QString::fromLatin1(entity) << QString::fromUtf8(format) << args << vars << inStore
                           << expected;
    };
    // The formats the program uses.
    row("SELF == id", "Item", "SELF == %@", {"@id:U-04"}, none, true, 1);
    row("SELF IN ids", "Item", "SELF IN %@", {"@ids:U-01,U-03,U-05"}, none, true, 3);
    // The three IDs belong to items of mixed kinds while the fetch asks for bookmarks, so one row
    // comes back: the entity limits the result as well as the list does.
    row("SELF in ids, other entity", "Bookmark", "SELF in %@", {"@ids:U-01,U-03,U-05"}, none, true, 1);
    row("SELF IN objects", "Item", "SELF IN %@", {QVariantList{"@obj:U-02", "@obj:U-07"}}, none, true, 2);
    row("uuid ==", "Item", "uuid == %@", {"U-07"}, none, true, 1);
    row("uuid =", "Item", "uuid = %@", {"U-07"}, none, true, 1);
    row("uuid IN", "Item", "uuid IN %@", {QVariantList{"U-01", "U-02", "U-99"}}, none, true, 2);
    row("uuid in (list)", "Item", "uuid in (%@)", {QVariantList{"U-01", "U-02", "U-99"}}, none, true, 2);
    // IN lists are native SQL per kind of element (past 64 elements one JSON
    // parameter); what SQLite would compare differently stays with vn_cmp.
    QVariantList manyUuids;
    QVariantList manyNumbers;
    // This gives U-00 to U-99, and the next loop 0 to 69: 100 and 70 elements, both past the 64 at
    // which the list changes form. The padding to two digits matters, since "U-1" would not equal
    // the stored "U-01".
    for (int i = 0; i < 100; ++i)
        manyUuids << QStringLiteral("U-%1").arg(i, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < 70; ++i)
        manyNumbers << i;
    row("uuid IN long list", "Item", "uuid IN %@", {manyUuids}, none, true, 21);
    // The list takes out g-1 and the two items without a guid: 21 - 3 = 18. In plain SQL a NULL in
    // the list makes NOT IN yield NULL for each unmatched row, so the result would be empty.
    row("NOT guid IN long list with nil", "Item", "NOT (guid IN %@)", {manyUuids + QVariantList{"g-1", "@nil"}}, none,
        true, 18);
    // The three hits come from the two texts and from nil. The number 5 adds nothing, as a number
    // does not equal a text; the row "name == number" below checks that alone.
    row("name IN texts, a number and nil", "Item", "name IN %@", {QVariantList{"5", 5, "alpha", "@nil"}}, none, true,
        3);
    // Items of kind 1 and 2 exist, but a text does not equal a number in memory. SQLite's column
    // affinity could convert "1" to 1 and match them; the expected 0 rules that out.
    row("kind IN texts", "Item", "kind IN %@", {QVariantList{"1", "2"}}, none, true, 0);
    row("rating IN integers and reals", "Item", "rating IN %@", {QVariantList{5, 2.5, 10.0}}, none, true, 3);
    row("rating IN long list of numbers", "Item", "rating IN %@", {manyNumbers}, none, true, 8);
    row("guid IN[c]", "Item", "guid IN[c] %@", {QVariantList{"G-1", "g-3"}}, none, true, 2);
    row("blob == object", "Item", "blob == %@", {"@blob:U-01"}, none, true, 1);
    row("blob.stringRep in", "Item", "blob.stringRep in %@", {"@stringReps"}, none, true, 4);
    row("%K IN", "Item", "%K IN %@", {"uuid", QVariantList{"U-01", "U-02"}}, none, true, 2);
    row("name ==[cd] $value", "Item", "name ==[cd] $value", {}, {{"value", "eclair"}}, true, 3);
    row("name ==[c] AND self !=", "Item", "name ==[c] %@ AND self != %@", {"alpha", "@obj:U-01"}, none, true, 1);
    row("name ==[c]", "Item", "name ==[c] %@", {"alpha"}, none, true, 2);
    row("name LIKE[c]", "Item", "name LIKE[c] %@", {"ALPHA"}, none, true, 2);
    row("NOT guid BEGINSWITH (nil guid is true)", "Item", "NOT (guid BEGINSWITH %@)", {"g"}, none, true, 6);
    row("guid ==", "Item", "guid == %@", {"g-6"}, none, true, 1);
    row("guid in with nil", "Item", "guid in %@", {QVariantList{"g-1", "G-3", "@nil"}}, none, true, 4);
    row("%K == %@", "Item", "%K == %@", {"guid", "g_4"}, none, true, 1);
    // Neither side names a property, so the answer is the same for each row: all 21 items here,
    // none in the next case.
    row("%@ == %@ constants", "Item", "%@ == %@", {"a", "a"}, none, true, 21);
    row("%@ == %@ differing", "Item", "%@ == %@", {"a", "b"}, none, true, 0);
    row("blob in $blobIDs AND string CONTAINS[c]", "BlobStringRep",
        "blob in $blobIDs AND string CONTAINS[c] $searchTerm", {}, {{"blobIDs", "@blobs"}, {"searchTerm", "world"}},
        true, 2);
    row("Tag name CONTAINS[c] $searchTerm", "Tag", "name CONTAINS[c] $searchTerm", {}, {{"searchTerm", "TAG"}}, true,
        2);
    row("inTrash == FALSE", "Item", "inTrash == FALSE", {}, none, true, 19);
    row("inTrash == TRUE", "Item", "inTrash == TRUE", {}, none, true, 2);
    row("flagged AND not in trash", "Item", "flagged == TRUE AND inTrash == FALSE", {}, none, true, 2);
    row("kind IN {%d, %d}", "Item", "inTrash == FALSE AND kind IN {%d, %d}", {1, 2}, none, true, 11);
    row("kind == %d", "Item", "inTrash == FALSE AND kind == %d", {3}, none, true, 3);
    // Two items are called alpha when case is ignored, U-01 and U-02. The list takes U-02 away,
    // which leaves one.
    row("name ==[c] AND NOT SELF IN", "Item", "name ==[c] %@ AND (NOT SELF IN %@)", {"alpha", "@ids:U-02"}, none, true,
        1);
    row("inTrash == 0", "Item", "inTrash == 0", {}, none, true, 19);
    row("inTrash == YES", "Item", "inTrash == YES", {}, none, true, 2);
    // Greek has two small sigmas, one of them used at the end of a word, and a single capital. The
    // capital needle has to find both forms, so lowering letters one by one is not enough.
    row("comments CONTAINS[c] Greek", "Item", "comments CONTAINS[c] $searchTerm", {}, {{"searchTerm", "ΣΊΣ"}}, true, 2);
    row("entity == %@", "Item", "entity == %@", {"@entity:Bookmark"}, none, true, 5);
    row("entity AND URLString CONTAINS[c]", "Item", "entity == %@ AND URLString CONTAINS[c] $searchTerm",
        {"@entity:Bookmark"}, {{"searchTerm", "test.org"}}, true, 2);
    row("kind == %d alone", "Item", "kind == %d", {5}, none, true, 1);
    // A comparison by selector name instead of an operator. It is expected in the store, so SQL
    // must give the same answer as the selector does in memory.
    row("custom selector", "Item", "name hasCaseInsensitivePrefix: %@", {"ALP"}, none, true, 2);
    row("TRUEPREDICATE", "Item", "TRUEPREDICATE", {}, none, true, 21);
    row("FALSEPREDICATE", "Item", "FALSEPREDICATE", {}, none, true, 0);

    // Wildcards are literal for BEGINSWITH; LIKE has its own.
    row("BEGINSWITH underscore", "Item", "name BEGINSWITH %@", {"a_b"}, none, true, 1);
    // In an SQL LIKE pattern the percent sign would match any tail, so a prefix pasted into such a
    // pattern unescaped would find too much.
    row("BEGINSWITH percent", "Item", "guid BEGINSWITH %@", {"x%"}, none, true, 1);
    row("LIKE ? and *", "Item", "name LIKE %@", {"a?b*"}, none, true, 2);
    row("LIKE literal percent", "Item", "name LIKE %@", {"a%c"}, none, true, 1);
    // The C++ literal doubles the backslash; the pattern itself is a\?c, in which the question
    // mark is a plain character and not a wildcard.
    row("LIKE escaped ?", "Item", "comments LIKE %@", {"a\\?c"}, none, true, 1);
    row("CONTAINS percent", "Item", "name CONTAINS %@", {"%"}, none, true, 2);
    row("ENDSWITH[c]", "Item", "name ENDSWITH[c] %@", {"COM"}, none, true, 2);
    row("MATCHES", "Item", "name MATCHES %@", {"[a-z]+"}, none, true, 2);
    row("MATCHES[c]", "Item", "name MATCHES[c] %@", {"[a-z]+"}, none, true, 3);

    // Unicode folding.
    row("==[c] accented", "Item", "name ==[c] %@", {"éclair"}, none, true, 2);
    row("==[c] final sigma", "Item", "name ==[c] %@", {"σίσυφος"}, none, true, 2);
    row("CONTAINS[cd] ascii needle", "Item", "name CONTAINS[cd] %@", {"CLAIR"}, none, true, 3);
    row("CONTAINS[d]", "Item", "name CONTAINS[d] %@", {"ECLAIR"}, none, true, 1);
    row("BEGINSWITH[cd] dotted I", "Item", "name BEGINSWITH[cd] %@", {"i"}, none, true, -1);
    // The German sharp s becomes "ss" under full case folding and stays one letter under simple
    // folding. The row fixes no number; it demands that SQL and memory take the same side.
    row("==[c] sharp s", "Item", "name ==[c] %@", {"STRASSE"}, none, true, -1);
    row("Japanese CONTAINS", "Item", "comments CONTAINS %@", {"テキ"}, none, true, 1);

    // nil and type mismatches stay two-valued.
    row("guid != (nil counts)", "Item", "guid != %@", {"g-1"}, none, true, 20);
    // Two items match without the NOT, so 21 - 2 = 19 remain, among them any item whose name is
    // nil.
    row("NOT name ==[c]", "Item", "NOT (name ==[c] %@)", {"alpha"}, none, true, 19);
    row("rating > 2", "Item", "rating > 2", {}, none, true, 5);
    // Of the 11 items with a rating, 5 are above 2, which leaves 6; the 10 items without a rating
    // count as well, giving 16. SQL's own NOT over NULL yields NULL, which would drop those 10.
    row("NOT rating > 2", "Item", "NOT (rating > 2)", {}, none, true, 16);
    row("rating covers non-nil", "Item", "rating < 2 OR rating >= 2", {}, none, true, 11);
    row("comments == nil", "Item", "comments == nil", {}, none, true, 13);
    // An empty text and nil are different values: 13 items have no comments at all, and one has
    // empty comments.
    row("comments == empty", "Item", "comments == %@", {""}, none, true, 1);
    row("name == number", "Item", "name == %@", {5}, none, true, 0);
    row("name == text", "Item", "name == %@", {"5"}, none, true, 1);
    row("kind == text", "Item", "kind == %@", {"1"}, none, true, 0);
    // The comparison of a number with a text is false for each item, not unknown, so its negation
    // is true for all 21.
    row("NOT kind == text", "Item", "NOT (kind == %@)", {"1"}, none, true, 21);
    row("name < a (code points)", "Item", "name < %@", {"a"}, none, true, -1);
    row("name >= ü", "Item", "name >= %@", {"ü"}, none, true, -1);
    row("BETWEEN", "Item", "rating BETWEEN {1, 3}", {}, none, true, 6);
    row("date after", "Item", "dateCreated > %@", {ObjectStoreFixture::date(2020, 6, 1)}, none, true, 3);
    row("date equal", "Item", "dateCreated == %@", {ObjectStoreFixture::date(2021, 3, 4)}, none, true, 2);
    // A key that the entity does not have reads as nil and does not fail the fetch. The store has
    // to answer this itself.
    row("unknown key is nil", "Item", "unknownKey == nil", {}, none, true, 21);

    // Relationships.
    row("ANY tags.name", "Item", "ANY tags.name == %@", {"work"}, none, true, 4);
    row("implicit ANY tags.name", "Item", "tags.name ==[c] %@", {"WORK"}, none, true, 4);
    // ALL over an empty set is true, so the 11 items without a tag match along with 2 of the
    // tagged ones: 11 + 2 = 13.
    row("ALL tags.name BEGINSWITH[c]", "Item", "ALL tags.name BEGINSWITH[c] %@", {"w"}, none, true, 13);
    // The complement of the four items tagged "home": 21 - 4 = 17, with the untagged items
    // included.
    row("NONE tags.name", "Item", "NONE tags.name == %@", {"home"}, none, true, 17);
    row("NOT ANY tags.name", "Item", "NOT (ANY tags.name == %@)", {"work"}, none, true, 17);
    row("ANY tags.name OR name", "Item", "ANY tags.name == %@ OR name == %@", {"work", "alpha"}, none, true, -1);
    // Three items have several tags and, by the next row, 11 have none, so 7 have exactly one.
    row("tags.@count > 1", "Item", "tags.@count > 1", {}, none, true, 3);
    row("tags.@count == 0", "Item", "tags.@count == 0", {}, none, true, 11);
    row("tags CONTAINS object", "Item", "tags CONTAINS %@", {"@tag:work"}, none, true, 4);
    row("object IN tags", "Item", "%@ IN tags", {"@tag:home"}, none, true, 4);
    row("label.name", "Item", "label.name == %@", {"Red"}, none, true, 2);
    row("label == nil", "Item", "label == nil", {}, none, true, 15);
    row("label != nil", "Item", "label != nil", {}, none, true, 6);
    // All six labelled items match, as each shares its label with another item. An item without a
    // label has nothing to count through, and 0 > 1 is false.
    row("label.items.@count", "Item", "label.items.@count > 1", {}, none, true, 6);
    row("Tag items.name CONTAINS", "Tag", "ANY items.name CONTAINS[cd] %@", {"e"}, none, true, -1);

    // What SQL leaves to memory still answers the same.
    row("key path through a string", "Item", "name.length > 0", {}, none, false, 19);
    // A transient property has no stored column to compare, so the store must decline the request;
    // the answer is then found by evaluating objects.
    row("transient key", "Item", "scratch == nil", {}, none, false, 21);
    // The path crosses two to-many relationships, from an item to its tags and on to their items,
    // while the ANY rows expected in SQL cross one.
    row("two to-many hops", "Item", "ANY tags.items.name == %@", {"5"}, none, false, -1);
}

void tst_ObjectStoreFetch::equivalence()
{
    QFETCH(QString, entity);
    QFETCH(QString, format);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariantMap, variables);
    QFETCH(bool, inStore);
    QFETCH(int, expected);

    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    // Resolving fetches objects into this context, so it has to happen before the reset;
    // afterwards the context would no longer be fresh for the fetches under test.
    QVariantList args = resolve(arguments, context).toList();
    QVariantMap vars;
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        vars.insert(it.key(), resolve(it.value(), context));
    // A fresh context, so that the fetches below start from faults.
    context.reset();

    auto parsed = Predicate::parse(format, args);
    QVERIFY_OK(parsed);
    // Variables are filled in after parsing, so the rows with $value or $searchTerm cover
    // substituting() as well as the fetch.
    const Predicate predicate = vars.isEmpty() ? *parsed : parsed->substituting(vars);
    const EntityDescription* fetched = stack.coordinator->model()->entity(entity);
    FetchRequest request(fetched, predicate);
    // Pins down who answers. Without this check a predicate that fell back to memory unnoticed
    // would still pass, as memory would then be compared with memory.
    QCOMPARE(stack.store->evaluatesInStore(request), inStore);

    auto viaStore = context.fetchObjectIDs(request);
    QVERIFY_OK(viaStore);
    const QSet<ManagedObjectID> sqlSet(viaStore->cbegin(), viaStore->cend());
    // A set hides duplicates, so equal sizes show that each ID came back once. A plain join would
    // return an item twice if two of its tags matched.
    QCOMPARE(sqlSet.size(), viaStore->size());

    // Drops whatever the fetch by predicate registered, so that the evaluation below reads its
    // objects anew.
    context.reset();
    auto everything = context.fetchObjects(FetchRequest(fetched));
    QVERIFY_OK(everything);
    QSet<ManagedObjectID> memorySet;
    for (const ObjectRef& object : *everything) {
        if (predicate.evaluate(QVariant::fromValue(object)))
            memorySet.insert(object->objectID());
    }
    // This branch just names the objects that differ, before the comparison below fails. An object
    // without a known uuid is shown by the URI of its ID.
    if (sqlSet != memorySet) {
        for (const ManagedObjectID& id : sqlSet - memorySet)
            qWarning() << "only SQL:" << context.objectWithID(id)->valueIfKnown(u"uuid").value_or(id.uri());
        for (const ManagedObjectID& id : memorySet - sqlSet)
            qWarning() << "only memory:" << context.objectWithID(id)->valueIfKnown(u"uuid").value_or(id.uri());
    }
    QCOMPARE(sqlSet, memorySet);
    if (expected >= 0)
        QCOMPARE(sqlSet.size(), expected);

    // count() is a separate entry point, so its number is checked against the same set.
    auto counted = context.count(request);
    QCOMPARE_OK(counted, qint64(sqlSet.size()));

    // The stored text form parses back to an equal predicate that fetches the same.
    auto reparsed = Predicate::parse(predicate.format());
    QVERIFY2(reparsed, qPrintable(predicate.format()));
    QVERIFY2(*reparsed == predicate, qPrintable(predicate.format() + QStringLiteral(" / ") + reparsed->format()));
    QCOMPARE(reparsed->format(), predicate.format());
    // Two predicates could print alike while a constant had changed its type, for example from a
    // date to a text. Fetching with the parsed one checks the meaning and not just the spelling.
    auto again = context.fetchObjectIDs(FetchRequest(fetched, *reparsed));
    QVERIFY_OK(again);
    QCOMPARE(QSet<ManagedObjectID>(again->cbegin(), again->cend()), sqlSet);
}

void tst_ObjectStoreFetch::sortOrder_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("selector");
    QTest::addRow("name compare") << "name" << true << "compare:";
    QTest::addRow("name descending") << "name" << false << "compare:";
    QTest::addRow("name case-insensitive") << "name" << true << "caseInsensitiveCompare:";
    QTest::addRow("name numeric") << "name" << true << "localizedCaseInsensitiveNumericCompare:";
    QTest::addRow("rating") << "rating" << true << "compare:";
    QTest::addRow("date descending") << "dateCreated" << false << "compare:";
    // 15 of the 21 items have no label and so share a nil key; their order rests on the uuid
    // tiebreak alone.
    QTest::addRow("label name") << "label.name" << true << "compare:";
    QTest::addRow("tag count") << "tags.@count" << false << "compare:";
}

void tst_ObjectStoreFetch::sortOrder()
{
    QFETCH(QString, key);
    QFETCH(bool, ascending);
    QFETCH(QString, selector);
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    const SortDescriptor descriptor(key, ascending, *SortDescriptor::comparatorForSelector(selector));
    // uuid breaks ties, so that both orders are total.
    const QList<SortDescriptor> order{descriptor, SortDescriptor(QStringLiteral("uuid"))};
    FetchRequest request(stack.coordinator->model()->entity(u"Item"));
    request.sortDescriptors = order;
    // The sort must be done by the store. If it were left to memory, the check below would compare
    // the same comparator with itself.
    QVERIFY(stack.store->evaluatesInStore(request));
    auto sorted = stack.context->fetchObjects(request);
    QVERIFY_OK(sorted);

    QList<ObjectRef> inMemory = *sorted;
    // Sorting a list that is already in order would prove little, as a stable sort keeps elements
    // that compare as equal where they are. Reversed input makes such ties visible as a changed
    // order.
    std::reverse(inMemory.begin(), inMemory.end());
    std::stable_sort(inMemory.begin(), inMemory.end(), [&](const ObjectRef& a, const ObjectRef& b) {
        return SortDescriptor::compare(order, QVariant::fromValue(a), QVariant::fromValue(b)) < 0;
    });
    QCOMPARE(inMemory, *sorted);
    if (selector == u"localizedCaseInsensitiveNumericCompare:") {
        QStringList names;
        for (const ObjectRef& object : *sorted)
            names << object->value(u"name").toString();
        // Compared character by character "Tag 10" would come first, since 1 sorts before 2; the
        // numeric comparison reads 2 and 10 as numbers.
        QVERIFY(names.indexOf(QStringLiteral("Tag 2")) < names.indexOf(QStringLiteral("Tag 10")));
        QVERIFY(names.indexOf(QStringLiteral("5")) < names.indexOf(QStringLiteral("50% off")));
    }
    // This holds for each of the three comparators used on the name. In descending order nil is
    // not first, hence the test for ascending.
    if (key == u"name" && ascending)
        QVERIFY(!sorted->first()->value(u"name").isValid()); // nil first
}

void tst_ObjectStoreFetch::pendingChangesAreSeen()
{
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    const EntityDescription* item = stack.coordinator->model()->entity(u"Item");
    // The saved matches are U-01 and U-02. The sort by uuid in descending order puts the new U-99
    // in front, which shows whether pending objects are merged in sorted order or simply appended.
    FetchRequest alphas(item, Predicate::fromFormat(QStringLiteral("name ==[c] %@"), {"alpha"}));
    alphas.sortDescriptors = {SortDescriptor(QStringLiteral("uuid"), false)};

    ObjectRef inserted = context.insertNewObject(QStringLiteral("Note"));
    inserted->setValue(u"name", QStringLiteral("ALPHA"));
    inserted->setValue(u"uuid", QStringLiteral("U-99"));
    auto found = context.fetchObjects(alphas);
    QVERIFY_OK(found);
    QCOMPARE(found->size(), 3);
    QCOMPARE(found->first(), inserted); // sorted after the merge: U-99 first descending
    QVERIFY(found->first()->objectID().isTemporary());

    // SELF IN matches an unsaved object by its temporary ID.
    auto byID = context.fetchObjects(
        FetchRequest(item, Predicate::fromFormat(QStringLiteral("SELF IN %@"),
                                                 {QVariant(QVariantList{QVariant::fromValue(inserted->objectID())})})));
    QVERIFY(byID);
    QCOMPARE(byID->size(), 1);

    // Updated objects count by their current values, deleted ones not at all.
    ObjectRef stored;
    // The object is picked from the result already fetched, so that the change below is made to
    // the instance this context has registered.
    for (const ObjectRef& object : *found) {
        if (object->value(u"uuid") == QStringLiteral("U-01"))
            stored = object;
    }
    QVERIFY(stored);
    stored->setValue(u"name", QStringLiteral("Beta"));
    ObjectRef other;
    for (const ObjectRef& object : *found) {
        if (object->value(u"uuid") == QStringLiteral("U-02"))
            other = object;
    }
    context.deleteObject(other);
    found = context.fetchObjects(alphas);
    QVERIFY_OK(found);
    // U-01 is now called Beta and U-02 is deleted, though both still match in the file. That
    // leaves the unsaved object alone: 3 - 2 = 1.
    QCOMPARE(found->size(), 1);
    QCOMPARE(*context.count(alphas), 1);
    // Both U-99 and the renamed U-01 match now. The limit of 1 has to apply after pending changes
    // are merged; the unsaved object must win because its uuid sorts first.
    alphas.fetchLimit = 1;
    alphas.predicate = Predicate::fromFormat(QStringLiteral("name ==[c] %@ OR name == %@"), {"alpha", "Beta"});
    found = context.fetchObjects(alphas);
    QCOMPARE(found->size(), 1);
    QCOMPARE(found->first(), inserted);

    // Without pending changes, the store's rows as saved.
    FetchRequest stale(item, Predicate::fromFormat(QStringLiteral("name ==[c] %@"), {"alpha"}));
    // The file still holds U-01 and U-02 under their old names, so both IDs come back in spite of
    // the rename and the deletion.
    stale.includesPendingChanges = false;
    QCOMPARE(context.fetchObjectIDs(stale)->size(), 2);

    // A fetch fills faults but never overwrites a pending change.
    stale.predicate = Predicate::fromFormat(QStringLiteral("uuid == %@"), {"U-01"});
    auto refetched = context.fetchObjects(stale);
    // The context keeps one instance per ID, so the fetch returns the changed object itself and
    // not a second copy with the saved name.
    QCOMPARE(refetched->first(), stored);
    QCOMPARE(stored->value(u"name").toString(), QStringLiteral("Beta"));
}

void tst_ObjectStoreFetch::limitOffsetAndSubentities()
{
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    const auto model = stack.coordinator->model();
    FetchRequest request(model->entity(u"Item"));
    request.sortDescriptors = {SortDescriptor(QStringLiteral("uuid"))};
    request.fetchOffset = 3;
    request.fetchLimit = 4;
    // The offset skips U-01 to U-03 and the limit then takes four rows, U-04 to U-07. Without the
    // sort by uuid the page would have no defined content.
    auto page = stack.context->fetchObjects(request);
    QVERIFY_OK(page);
    QStringList uuids;
    for (const ObjectRef& object : *page)
        uuids << object->value(u"uuid").toString();
    QCOMPARE(uuids, (QStringList{"U-04", "U-05", "U-06", "U-07"}));

    FetchRequest notes(model->entity(u"Note"));
    // 16 notes and the 5 bookmarks checked below make up the 21 items.
    QCOMPARE(*stack.context->count(notes), 16);
    FetchRequest items(model->entity(u"Item"));
    items.includesSubentities = false;
    QCOMPARE(*stack.context->count(items), 0); // Item is abstract: no row is an Item itself

    // Objects come back as instances of their own entity.
    auto bookmarks = stack.context->fetchObjects(FetchRequest(model->entity(u"Bookmark")));
    QCOMPARE(bookmarks->size(), 5);
    for (const ObjectRef& object : *bookmarks)
        QCOMPARE(object->entity()->name(), QStringLiteral("Bookmark"));
}

void tst_ObjectStoreFetch::dictionariesGroupAndCount()
{
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    FetchRequest request(stack.coordinator->model()->entity(u"Item"),
                         Predicate::fromFormat(QStringLiteral("inTrash == NO")));
    request.resultType = FetchRequest::ResultType::Dictionaries;
    request.propertiesToFetch = {QStringLiteral("kind")};
    // Each pair gives the name of the result column and the key whose values are counted; with
    // grouping on, the count is per group.
    request.countExpressions = {{QStringLiteral("count"), QStringLiteral("uuid")}};
    request.propertiesToGroupBy = {QStringLiteral("kind")};
    request.sortDescriptors = {SortDescriptor(QStringLiteral("kind"))};
    auto rows = stack.context->execute(request);
    QVERIFY_OK(rows);
    QMap<qint64, qint64> counts;
    for (const QVariant& row : *rows)
        counts.insert(row.toMap().value(QStringLiteral("kind")).toLongLong(),
                      row.toMap().value(QStringLiteral("count")).toLongLong());
    // The groups add up to 4 + 6 + 5 + 3 + 1 = 19, the items outside the trash. No item there has
    // kind 4, and a group without rows does not appear.
    QCOMPARE(counts, (QMap<qint64, qint64>{{0, 4}, {1, 6}, {2, 5}, {3, 3}, {5, 1}}));

    request.countExpressions.clear();
    request.propertiesToGroupBy.clear();
    // With counting and grouping cleared, distinct rows alone must reduce the 19 items to one row
    // for each of the 5 kinds.
    request.returnsDistinctResults = true;
    auto distinct = stack.context->fetchDictionaries(request);
    QCOMPARE(distinct->size(), 5);

    // A to-many relationship has no single value to put in a row, so the request has to fail
    // rather than leave the column empty.
    request.propertiesToFetch = {QStringLiteral("tags")};
    auto bad = stack.context->fetchDictionaries(request);
    QVERIFY(!bad);
}

void tst_ObjectStoreFetch::batchedFetchReturnsFaults()
{
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    FetchRequest request(stack.coordinator->model()->entity(u"Item"));
    // 21 is no multiple of 5, so the last batch is a short one; the result must still list all the
    // objects.
    request.fetchBatchSize = 5;
    auto objects = stack.context->fetchObjects(request);
    QVERIFY_OK(objects);
    QCOMPARE(objects->size(), 21);
    for (const ObjectRef& object : *objects)
        QVERIFY(object->isFault());
    // Reading the ID does not fire the fault; reading a value does.
    QVERIFY(!objects->first()->objectID().isTemporary());
    QVERIFY(objects->first()->isFault());
    QVERIFY(objects->first()->value(u"uuid").isValid());
    QVERIFY(!objects->first()->isFault());
}

void tst_ObjectStoreFetch::longIdentifierLists()
{
    // Past a few dozen keys the list goes to SQLite as one JSON parameter.
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    const EntityDescription* note = stack.coordinator->model()->entity(u"Note");
    auto notes = stack.context->fetchObjectIDs(FetchRequest(note));
    QVERIFY_OK(notes);
    QVariantList ids;
    for (const ManagedObjectID& id : *notes)
        ids.append(QVariant::fromValue(id));
    // Adds well-formed IDs of this very store for rows that do not exist, 100000 to 100099. With
    // the 16 notes and the nil below, the list has 117 elements.
    for (int i = 0; i < 100; ++i)
        ids.append(QVariant::fromValue(ManagedObjectID::permanent(note, stack.store->uuid(), 100000 + i)));
    // The nil is there for the negated form: NOT (SELF IN ...) must still return the bookmarks,
    // whereas SQL's NOT IN with a NULL in the list returns no row.
    ids.append(QVariant());
    // The third format compares a relationship with IDs of notes, so no blob in the list can
    // match; items without a blob are the ones the nil concerns.
    for (const char* format : {"SELF IN %@", "NOT (SELF IN %@)", "blob IN %@"}) {
        const Predicate predicate = Predicate::fromFormat(QString::fromLatin1(format), {QVariant(ids)});
        FetchRequest request(stack.coordinator->model()->entity(u"Item"), predicate);
        QVERIFY(stack.store->evaluatesInStore(request));
        auto viaStore = stack.context->fetchObjectIDs(request);
        QVERIFY_OK(viaStore);
        auto all = stack.context->fetchObjects(FetchRequest(stack.coordinator->model()->entity(u"Item")));
        QSet<ManagedObjectID> inMemory;
        for (const ObjectRef& object : *all) {
            if (predicate.evaluate(QVariant::fromValue(object)))
                inMemory.insert(object->objectID());
        }
        QCOMPARE(QSet<ManagedObjectID>(viaStore->cbegin(), viaStore->cend()), inMemory);
    }
    // Neither the made-up IDs nor the nil may add to the count, so exactly the notes remain.
    QCOMPARE(stack.context
                 ->count(FetchRequest(stack.coordinator->model()->entity(u"Item"),
                                      Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(ids)})))
                 .value(),
             qint64(notes->size()));
}

void tst_ObjectStoreFetch::badRequests()
{
    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    // A request without an entity must come back as an error and must not crash.
    auto noEntity = stack.context->fetchObjects(FetchRequest(nullptr));
    QVERIFY(!noEntity);
    // An entity of another model instance is not one of ours.
    auto other = ManagedObjectModel::load(QStringLiteral(VARNOTH_TEST_DATA "/objectstore/TestModel.json"));
    // The entity has the same name and comes from the same kind of model file, yet it is a
    // different object. A lookup by name alone would wrongly accept it.
    QVERIFY(!stack.context->fetchObjects(FetchRequest((*other)->entity(u"Item"))));
    // An undecodable stored predicate matches nothing, never everything.
    const Predicate broken = Predicate::fromStoredFormOrNothing(QByteArray("name ==[x \"a"));
    // The text ends inside an open bracket and string, so it cannot be parsed. The fetch succeeds
    // with 0 rows, where dropping the predicate would give all 21.
    QCOMPARE(stack.context->count(FetchRequest(stack.coordinator->model()->entity(u"Item"), broken)).value(), 0);
}

// A coordinator with the fixture's SQLite store and an in-memory store that
// holds a few notes of its own, as the application's holds the built-in
// collections beside the library.
struct TwoStores
{
    ObjectStoreFixture::Stack stack;
    // A plain pointer that this struct does not own. It stays null if opening stopped before the
    // memory store was added.
    PersistentStore* memory = nullptr;
};

// "key", "-key" descending, "~key" ignoring case.
static QList<SortDescriptor> sortDescriptors(const QStringList& keys)
{
    QList<SortDescriptor> descriptors;
    // The key is taken by value because the prefix is cut off the copy. One prefix is read per
    // key, so "-" and "~" cannot be combined.
    for (QString key : keys) {
        bool ascending = true;
        auto comparator = SortDescriptor::Comparator::Compare;
        if (key.startsWith(u'-')) {
            ascending = false;
            key.remove(0, 1);
        } else if (key.startsWith(u'~')) {
            comparator = SortDescriptor::Comparator::CaseInsensitive;
            key.remove(0, 1);
        }
        descriptors.append(SortDescriptor(key, ascending, comparator));
    }
    return descriptors;
}

// The rows of the fetch that hands each row on, gathered as the list fetch gives them.
static std::expected<QList<ObjectIDWithValues>, Error> receivedRows(ManagedObjectContext& context,
                                                                    const FetchRequest& request)
{
    QList<ObjectIDWithValues> rows;
    auto done = context.fetchObjectIDsWithValues(request, [&](const ManagedObjectID& id, std::span<Value> values) {
        // The span is a view that need not outlast the callback, so its values are copied into a
        // list here.
        rows.append(ObjectIDWithValues{id, QList<Value>(values.begin(), values.end())});
    });
    if (!done)
        return std::unexpected(done.error());
    return rows;
}

static TwoStores openTwoStores(const QString& fixture, const QString& path)
{
    // QFile::copy() does not overwrite, and the data rows reuse one path, so the copy left by the
    // row before has to go first.
    QFile::remove(path);
    if (!QFile::copy(fixture, path))
        return {};
    // Callers check stack.store and no error text: a stack that did not open is returned as it is,
    // and a failed save further down clears the pointer.
    TwoStores stores{ObjectStoreFixture::open(path), nullptr};
    if (!stores.stack)
        return stores;
    stores.memory = *stores.stack.coordinator->addInMemoryStore();
    ManagedObjectContext& context = *stores.stack.context;
    struct Row
    {
        // Plain text pointers for the names allow a null name, and QVariant allows a rating or
        // date to be absent, so that nil values occur in the memory store too.
        const char* uuid;
        const char* name;
        QVariant rating;
        QVariant date;
        bool inTrash;
    };
    // M-1 shares the name alpha and the date of 4 March 2021 with items in the SQLite store. Such
    // ties across stores are settled by the uuid key in the sorts below.
    const QList<Row> rows = {{"M-1", "alpha", 1.5, ObjectStoreFixture::date(2021, 3, 4), false},
                             {"M-2", "Beta", 4.0, QVariant(), false},
                             {"M-3", nullptr, 2.0, ObjectStoreFixture::date(2019, 1, 1), true},
                             {"M-4", "éclair", QVariant(), ObjectStoreFixture::date(2023, 1, 1), false},
                             {"M-5", "Zeta", 3.0, ObjectStoreFixture::date(2020, 6, 6), false}};
    for (const Row& row : rows) {
        ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"uuid", QString::fromLatin1(row.uuid));
        note->setValue(u"name", row.name ? QVariant(QString::fromUtf8(row.name)) : QVariant());
        note->setValue(u"rating", row.rating);
        note->setValue(u"dateCreated", row.date);
        note->setValue(u"inTrash", row.inTrash);
        // The note has to be assigned before the save, which is when it is written to a store; the
        // copied SQLite file must gain no rows.
        context.assignObject(note, stores.memory);
    }
    if (!context.save())
        stores.stack.store = nullptr;
    // Forgets the saved notes, so that a test starts with no registered objects.
    // storeOfItsOwnRegistersNothing() counts on a start from 0.
    context.reset();
    return stores;
}

void tst_ObjectStoreFetch::twoStores_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("sort"); // "key", "-key" descending, "~key" ignoring case
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("pending");

    // Each case runs twice, on saved rows alone and with unsaved changes on top; the suffix keeps
    // the row names apart.
    for (const bool pending : {false, true}) {
        const char* suffix = pending ? ", pending changes" : "";
        auto row = [&](const char* tag, const char* format, QStringList sort, int offset, int limit) {
            QTest::addRow("%s%s", tag, suffix) << QString::fromLatin1(format) << sort << offset << limit << pending;
        };
        row("every item by name", "TRUEPREDICATE", {"~name", "uuid"}, 0, 0);
        // The page has to be cut from the merged order. An offset of 1 applied inside each store
        // would skip two rows instead of one.
        row("rated, best first, a page", "rating > 1", {"-rating", "uuid"}, 1, 4);
        row("outside the trash by date", "inTrash == NO", {"dateCreated", "uuid"}, 0, 0);
        row("first three by date descending", "TRUEPREDICATE", {"-dateCreated", "uuid"}, 0, 3);
        // With no sort the order between the stores is open, so the test compares these IDs as a
        // set. For the same reason the row has neither offset nor limit.
        row("unsorted", "name CONTAINS[c] %@", {}, 0, 0);
        // The notes in the memory store have no label, so their key is nil and they mix with the
        // unlabelled items of the SQLite store.
        row("by a key path", "TRUEPREDICATE", {"label.name", "uuid"}, 2, 5);
        row("a predicate only memory answers", "scratch == nil AND rating != nil", {"name", "uuid"}, 0, 6);
    }
}

// Fetches spanning both stores answer as the objects in memory do, with and
// without pending changes; IDs with values carry the objects' values.
void tst_ObjectStoreFetch::twoStores()
{
    QFETCH(QString, format);
    QFETCH(QStringList, sort);
    QFETCH(int, offset);
    QFETCH(int, limit);
    QFETCH(bool, pending);

    TwoStores stores = openTwoStores(m_path, m_dir.filePath(QStringLiteral("two.sqlite")));
    QVERIFY(stores.stack.store);
    ManagedObjectContext& context = *stores.stack.context;
    const EntityDescription* item = stores.stack.coordinator->model()->entity(u"Item");

    if (pending) {
        // The insert is assigned to no store and remains unsaved, so it belongs to neither store's
        // rows and has to be merged in from the context.
        ObjectRef inserted = context.insertNewObject(QStringLiteral("Note"));
        inserted->setValue(u"uuid", QStringLiteral("P-1"));
        inserted->setValue(u"name", QStringLiteral("Aardvark"));
        inserted->setValue(u"rating", 9.5);
        inserted->setValue(u"dateCreated", ObjectStoreFixture::date(2030, 1, 1));
        // Looks an item up in whichever store holds it. It dereferences the result at once, so the
        // uuid has to exist and must not have been deleted before.
        auto byUUID = [&](const char* uuid) {
            return context
                .fetchObjects(FetchRequest(item, Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid})))
                ->first();
        };
        byUUID("U-02")->setValue(u"name", QStringLiteral("zulu"));
        // A rating of 0.5 fails "rating > 1", whatever the file says, so the paged row must judge
        // U-02 by its pending value.
        byUUID("U-02")->setValue(u"rating", 0.5);
        // M-2 had no date until now, so it has to move within the orders by date. The changes and
        // deletions touch both stores, one of each kind apiece.
        byUUID("M-2")->setValue(u"dateCreated", ObjectStoreFixture::date(2001, 1, 1));
        byUUID("M-5")->setValue(u"name", QStringLiteral("aaa"));
        context.deleteObject(byUUID("U-04"));
        context.deleteObject(byUUID("M-1"));
    }

    // The argument "a" is used by the one format that has a %@; the others ignore it.
    FetchRequest request(item, Predicate::fromFormat(format, {"a"}));
    request.sortDescriptors = sortDescriptors(sort);
    request.fetchOffset = offset;
    request.fetchLimit = limit;

    // What the objects themselves answer.
    auto everything = context.fetchObjects(FetchRequest(item));
    QVERIFY_OK(everything);
    QList<ObjectRef> expectedObjects;
    for (const ObjectRef& object : *everything) {
        if (request.predicate->evaluate(QVariant::fromValue(object)))
            expectedObjects.append(object);
    }
    std::stable_sort(expectedObjects.begin(), expectedObjects.end(), [&](const ObjectRef& a, const ObjectRef& b) {
        return SortDescriptor::compare(request.sortDescriptors, QVariant::fromValue(a), QVariant::fromValue(b)) < 0;
    });
    // The offset comes before the limit: offset 1 and limit 4 keep the second to fifth object. A
    // limit of 0 means no limit.
    expectedObjects = expectedObjects.mid(offset);
    if (limit > 0 && expectedObjects.size() > limit)
        expectedObjects.resize(limit);
    QList<ManagedObjectID> expected;
    for (const ObjectRef& object : expectedObjects)
        expected.append(object->objectID());
    // A list of one or no element would have no order to compare, so each data row must yield at
    // least two.
    QVERIFY(expected.size() >= 2);
    // Puts the IDs in one fixed order for the unsorted row. Sorted requests are left alone, so
    // that a wrong order still fails.
    auto comparable = [&](QList<ManagedObjectID> ids) {
        if (sort.isEmpty())
            std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.uri() < b.uri(); });
        return ids;
    };

    auto ids = context.fetchObjectIDs(request);
    QVERIFY_OK(ids);
    QCOMPARE(comparable(*ids), comparable(expected));
    // The expected list is already cut by offset and limit, so this also demands that count()
    // respects both.
    QCOMPARE_OK(context.count(request), qint64(expected.size()));
    auto objects = context.fetchObjects(request);
    QVERIFY_OK(objects);
    QList<ManagedObjectID> objectIDs;
    for (const ObjectRef& object : *objects)
        objectIDs.append(object->objectID());
    QCOMPARE(comparable(objectIDs), comparable(expected));

    request.propertiesToFetch = {QStringLiteral("name"), QStringLiteral("rating"), QStringLiteral("label"),
                                 QStringLiteral("dateCreated")};
    // As a list, and row by row.
    auto listed = context.fetchObjectIDsWithValues(request);
    QVERIFY_OK(listed);
    auto received = receivedRows(context, request);
    QVERIFY_OK(received);
    // The same checks run over both forms of the result, so a difference between the list fetch
    // and the row by row fetch shows here.
    for (const QList<ObjectIDWithValues>* rows : {&*listed, &*received}) {
        QList<ManagedObjectID> rowIDs;
        for (const ObjectIDWithValues& row : *rows) {
            rowIDs.append(row.id);
            const ObjectRef object = context.objectWithID(row.id);
            QCOMPARE(row.values.size(), 4);
            QCOMPARE(row.values.at(0), object->value(u"name"));
            QCOMPARE(row.values.at(1), object->value(u"rating"));
            // A to-one relationship is delivered as the ID of its destination, while the object
            // itself gives an object. Without a label the value must read as a default, empty ID.
            const ObjectRef label = object->value(u"label").value<ObjectRef>();
            QCOMPARE(row.values.at(2).value<ManagedObjectID>(), label ? label->objectID() : ManagedObjectID());
            // Both sides are compared as date and time values; for an item without a date both
            // turn into an invalid QDateTime.
            QCOMPARE(row.values.at(3).toDateTime(), object->value(u"dateCreated").toDateTime());
        }
        QCOMPARE(comparable(rowIDs), comparable(expected));
    }
}

// An entity no row of the other store belongs to is fetched by its store's
// query alone: sorted IDs and IDs with values make no object.
void tst_ObjectStoreFetch::storeOfItsOwnRegistersNothing()
{
    TwoStores stores = openTwoStores(m_path, m_dir.filePath(QStringLiteral("own.sqlite")));
    QVERIFY(stores.stack.store);
    ManagedObjectContext& context = *stores.stack.context;
    FetchRequest tags(stores.stack.coordinator->model()->entity(u"Tag"));
    // In descending order "été" comes first, since its accented first letter has a higher code
    // point than the plain letters.
    tags.sortDescriptors = {SortDescriptor(QStringLiteral("name"), false)};
    auto ids = context.fetchObjectIDs(tags);
    QVERIFY_OK(ids);
    QCOMPARE(ids->size(), 6);
    tags.propertiesToFetch = {QStringLiteral("name")};
    auto rows = context.fetchObjectIDsWithValues(tags);
    QVERIFY_OK(rows);
    QCOMPARE(rows->first().values.first().toString(), QStringLiteral("été"));
    // Neither the sorted fetch of IDs nor the one with values may have made an object.
    // openTwoStores() reset the context, so anything found here comes from those two fetches.
    QCOMPARE(context.registeredObjects().size(), 0);

    // Items span both stores: only the in-memory store's rows become objects.
    FetchRequest items(stores.stack.coordinator->model()->entity(u"Item"));
    items.sortDescriptors = {SortDescriptor(QStringLiteral("dateCreated"))};
    items.propertiesToFetch = {QStringLiteral("name")};
    auto itemRows = context.fetchObjectIDsWithValues(items);
    QVERIFY_OK(itemRows);
    // 21 items from the SQLite file and the 5 notes in memory.
    QCOMPARE(itemRows->size(), 26);
    // Five objects for the five notes in memory: the 21 SQLite rows must have been merged by their
    // values without becoming objects.
    QCOMPARE(context.registeredObjects().size(), 5);

    // A key that is no stored value of the entity is refused.
    items.propertiesToFetch = {QStringLiteral("tags")};
    QVERIFY(!context.fetchObjectIDsWithValues(items));
    // A transient property is refused like a relationship to many, because neither has a stored
    // value that could be put in the row.
    items.propertiesToFetch = {QStringLiteral("scratch")};
    QVERIFY(!context.fetchObjectIDsWithValues(items));
}

void tst_ObjectStoreFetch::valuesReceivedRowByRow_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("sort");
    QTest::addColumn<bool>("pending");
    // Whether the store's query alone answers (no row becomes an object).
    QTest::addColumn<bool>("storeAlone");

    QTest::newRow("by date") << QStringLiteral("TRUEPREDICATE") << QStringList{"-dateCreated", "uuid"} << false << true;
    QTest::newRow("unsorted, some") << QStringLiteral("name CONTAINS[c] %@") << QStringList{} << false << true;
    QTest::newRow("a page") << QStringLiteral("rating > 1") << QStringList{"-rating", "uuid"} << false << true;
    QTest::newRow("by a key path") << QStringLiteral("TRUEPREDICATE") << QStringList{"label.name", "uuid"} << false
                                   << false;
    // The store leaves this predicate to memory, so objects are needed to evaluate it and the
    // check for an untouched context does not apply.
    QTest::newRow("a predicate only memory answers")
        << QStringLiteral("scratch == nil AND rating != nil") << QStringList{"name", "uuid"} << false << false;
    QTest::newRow("pending changes") << QStringLiteral("TRUEPREDICATE") << QStringList{"~name", "uuid"} << true
                                     << false;
}

// Rows handed on one by one are those of the list fetch, values and order
// alike, whether one store's query hands them on as it reads them or they
// take the way of merged stores, pending changes or objects.
void tst_ObjectStoreFetch::valuesReceivedRowByRow()
{
    QFETCH(QString, format);
    QFETCH(QStringList, sort);
    QFETCH(bool, pending);
    QFETCH(bool, storeAlone);

    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    const EntityDescription* item = stack.coordinator->model()->entity(u"Item");
    FetchRequest request(item, Predicate::fromFormat(format, {"a"}));
    request.sortDescriptors = sortDescriptors(sort);
    // The offset and limit hang on the name of the data row. Renaming that row would drop the
    // paging without a failure.
    if (QTest::currentDataTag() == QLatin1String("a page")) {
        request.fetchOffset = 1;
        request.fetchLimit = 3;
    }
    request.propertiesToFetch = {QStringLiteral("name"), QStringLiteral("rating"), QStringLiteral("label")};
    if (pending) {
        // One insert and one changed row, both unsaved, so the fetch has to merge them with what
        // the file holds.
        ObjectRef inserted = context.insertNewObject(QStringLiteral("Note"));
        inserted->setValue(u"uuid", QStringLiteral("P-1"));
        inserted->setValue(u"name", QStringLiteral("Aardvark"));
        auto first = context.fetchObjects(FetchRequest(item, Predicate::fromFormat(QStringLiteral("uuid == 'U-02'"))));
        QVERIFY_OK(first);
        first->first()->setValue(u"name", QStringLiteral("zulu"));
    }

    auto listed = context.fetchObjectIDsWithValues(request);
    QVERIFY_OK(listed);
    QVERIFY(listed->size() >= 2);
    // Clears the objects that the list fetch may have registered, so that the count below measures
    // the second fetch alone. With pending changes this must not happen, as a reset would discard
    // them.
    if (!pending)
        context.reset();
    auto received = receivedRows(context, request);
    QVERIFY_OK(received);
    if (storeAlone)
        QCOMPARE(context.registeredObjects().size(), 0);
    QCOMPARE(received->size(), listed->size());
    // Compared by position and without sorting first, so even the unsorted request must deliver
    // both forms in the same order.
    for (qsizetype i = 0; i < listed->size(); ++i) {
        QCOMPARE(received->at(i).id, listed->at(i).id);
        QCOMPARE(received->at(i).values, listed->at(i).values);
    }
    if (pending) {
        // The insert and the change, with the values they have here.
        for (const QString& name : {QStringLiteral("Aardvark"), QStringLiteral("zulu")})
            QVERIFY(std::any_of(received->cbegin(), received->cend(),
                                [&](const ObjectIDWithValues& row) { return row.values.first() == name; }));
    }

    // A refused key is refused row by row too, and nothing is handed on.
    request.propertiesToFetch = {QStringLiteral("tags")};
    qsizetype handed = 0;
    // The callback only counts. The refusal has to come before the first row, since a receiver
    // could not take back rows it had already used.
    QVERIFY(!context.fetchObjectIDsWithValues(request, [&](const ManagedObjectID&, std::span<Value>) { ++handed; }));
    QCOMPARE(handed, 0);
}

// Fetches of one shape are translated once and then bound with their own
// constants: every fetch of a sequence on one store must still agree with
// in-memory evaluation, whatever the constants before it were.
void tst_ObjectStoreFetch::repeatedShapes_data()
{
    QTest::addColumn<QString>("format");
    // Each entry is one round of arguments. The rounds run in order on one store, so what an
    // earlier round left behind can affect a later one.
    QTest::addColumn<QList<QVariantList>>("argumentSets");

    // U-99 finds nothing and U-01 returns at the end: a binding or result kept from an earlier
    // round would show in either place.
    QTest::newRow("lookup by uuid") << QStringLiteral("uuid == %@")
                                    << QList<QVariantList>{{"U-01"}, {"U-07"}, {"U-99"}, {"U-01"}};
    // Equal constants first: a binding order learnt from them would be a guess.
    QTest::newRow("two constants, equal then distinct")
        << QStringLiteral("uuid == %@ OR name == %@")
        << QList<QVariantList>{{"Alpha", "Alpha"}, {"U-02", "Alpha"}, {"Alpha", "U-02"}, {"U-03", "U-04"}};
    // With 4 and 1 no rating can be above 4 and below 1, so the result is empty. If the two
    // constants were bound the wrong way round, the first two rounds would swap their results.
    QTest::newRow("order of bounds") << QStringLiteral("rating > %@ AND rating < %@")
                                     << QList<QVariantList>{{1, 4}, {4, 1}, {0.5, 2.5}, {2.5, 0.5}};
    // The kind of a constant changes the SQL: number, text, nil.
    QTest::newRow("kinds of one constant")
        << QStringLiteral("rating == %@") << QList<QVariantList>{{1.5}, {QStringLiteral("1.5")}, {QVariant()}, {1.5}};
    // Lists of one, three and no element: a statement made for one length must not be reused for
    // another. The empty list comes last, when translated shapes are already there.
    QTest::newRow("lists of other lengths")
        << QStringLiteral("uuid IN %@")
        << QList<QVariantList>{{QVariantList{"U-01"}}, {QVariantList{"U-01", "U-02", "U-03"}}, {QVariantList{}}};
    // The operator and its options stay the same while the text changes in case and in matches,
    // down to an empty string.
    QTest::newRow("options") << QStringLiteral("name BEGINSWITH[cd] %@")
                             << QList<QVariantList>{{"al"}, {"ALP"}, {"z"}, {QString()}};
}

void tst_ObjectStoreFetch::repeatedShapes()
{
    QFETCH(QString, format);
    QFETCH(QList<QVariantList>, argumentSets);

    auto stack = ObjectStoreFixture::open(m_path);
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    const EntityDescription* item = stack.coordinator->model()->entity(QStringLiteral("Item"));
    // Fetched once and kept, as nothing changes the items between the rounds; each round evaluates
    // its own predicate on these same objects.
    auto everything = context.fetchObjects(FetchRequest(item));
    QVERIFY_OK(everything);
    // The stack is opened outside the loop on purpose: a new store for each round would start
    // without any translated shape, and reuse would go untested.
    for (const QVariantList& arguments : argumentSets) {
        const Predicate predicate = Predicate::fromFormat(format, arguments);
        QSet<ManagedObjectID> memorySet;
        for (const ObjectRef& object : *everything) {
            if (predicate.evaluate(QVariant::fromValue(object)))
                memorySet.insert(object->objectID());
        }
        // Sorted and unsorted, objects and IDs: shapes of their own.
        auto ids = context.fetchObjectIDs(FetchRequest(item, predicate));
        QVERIFY_OK(ids);
        QCOMPARE(QSet<ManagedObjectID>(ids->cbegin(), ids->cend()), memorySet);
        // The sort is there to give the statement another shape; the result is compared as a set,
        // since sortOrder() covers the order.
        FetchRequest sorted(item, predicate);
        sorted.sortDescriptors = {SortDescriptor(QStringLiteral("uuid"))};
        auto objects = context.fetchObjects(sorted);
        QVERIFY_OK(objects);
        QSet<ManagedObjectID> objectSet;
        for (const ObjectRef& object : *objects)
            objectSet.insert(object->objectID());
        QCOMPARE(objectSet, memorySet);
    }
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included at the end, after the class definition.
VARNOTH_TEST_GUILESS_MAIN(tst_ObjectStoreFetch)
#include "tst_ObjectStoreFetch.moc"
