/*
 * Checks the transformers that lead from objects of one entity, or from their bare IDs, to the
 * related objects or IDs of another, along a relationship named in an entity mapping. Before each
 * test init() opens a new library in a temporary directory and makes a context on it; cleanup()
 * closes both. A test inserts and links objects, then asks a transformer, either looked up by name
 * in a registry filled once for the run or built from a mapping on the spot. Answers are compared
 * as sets, so their order plays no part. The last tests cover mappings, types and base class calls
 * that give no answer.
 */
#include "LibraryStack.h"

#include "model/OGConcreteManagedValueTransformer.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedValueTransformer.h"
#include "model/OGNote.h"
#include "model/OGTag.h"
#include "model/OGWebBookmark.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/core/OGException.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

class OGManagedValueTransformerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registry();
    void tagsAndLabelsToItems();
    void objectsOfOtherContextsAndIDs();
    void blobsToOwningItems();
    void textRecordsToItems();
    void misconfiguredMappingRaisesBeforeFetching_data();
    void misconfiguredMappingRaisesBeforeFetching();
    void objectIDTypeRefusesToManyRelationships();
    void unknownTypeAnswersNothing();
    void abstractOperationsRaise();

private:
    // The result is null when the inserted object is not a T, because the cast then fails, so T
    // has to be the class behind the entity or a base of it. An empty name leaves the attribute
    // unset instead of storing an empty string.
    template <class T> std::shared_ptr<T> insert(const QString& entity, const QString& name = {})
    {
        auto object = std::dynamic_pointer_cast<T>(m_context->insertNewObject(entity));
        if (object && !name.isEmpty())
            object->setValue(u"name", name);
        return object;
    }
    // A second context on the same coordinator reads what has been saved, so tests that use one
    // call this after linking their objects.
    void save()
    {
        auto saved = m_context->save();
        QVERIFY_OK(saved);
    }

    // The order of these members matters: C++ destroys them from last to first, so the context
    // goes before the stack it uses, and the stack before the directory that holds its file.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
};

// Qt Test calls this once, before the first init(). The registry filled here serves the whole run,
// which is why the tests below can look transformers up by name without registering them.
void OGManagedValueTransformerTest::initTestCase()
{
    OGDebugRuntime::sharedRuntime();
    OGRegisterCommonManagedValueTransformers();
}

// Qt Test runs this before every test function and again for every data row, so each row of the
// misconfigured mappings starts on an empty library too.
void OGManagedValueTransformerTest::init()
{
    // Assigning the new directory deletes the previous one together with its library file, so the
    // stack must have been closed by cleanup() before this runs.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGManagedValueTransformerTest::cleanup()
{
    // The context was made on the stack's coordinator, so it is released while the stack is still
    // open.
    m_context.reset();
    m_stack.close();
}

void OGManagedValueTransformerTest::registry()
{
    // Registering twice changes nothing: the body runs once.
    OGRegisterCommonManagedValueTransformers();
    // The names are tested for presence and not compared as a whole list, so registering a further
    // transformer does not break this test.
    const QStringList names = OGManagedValueTransformer::managedValueTransformerNames();
    for (const QString& name :
         {OGBlobToItemManagedValueTransformerName, OGBlobStringRepToItemManagedValueTransformerName,
          OGLabelToItemManagedValueTransformerName, OGTagToItemManagedValueTransformerName})
        QVERIFY2(names.contains(name), qPrintable(name));

    // These two differ in type. The tag transformer answers with objects and the blob transformer
    // with IDs, and the std::get calls in the other tests depend on it: asking for the wrong kind
    // of set throws std::bad_variant_access.
    auto tag = OGManagedValueTransformer::managedValueTransformerForName(OGTagToItemManagedValueTransformerName);
    QCOMPARE(tag->sourceEntityName(), QStringLiteral("Tag"));
    QCOMPARE(tag->destinationEntityName(), QStringLiteral("Item"));
    QCOMPARE(tag->transformerType(), int(OGManagedValueTransformer::ObjectTransformerType));
    auto blob = OGManagedValueTransformer::managedValueTransformerForName(OGBlobToItemManagedValueTransformerName);
    QCOMPARE(blob->transformerType(), int(OGManagedValueTransformer::OGManagedValueObjectIDTransformerType));
    QCOMPARE(std::dynamic_pointer_cast<OGConcreteManagedValueTransformer>(blob)->entityMapping(),
             OGManagedValueTransformerEntityMapping(QStringLiteral("Blob"), QStringLiteral("BlobBasedItem"),
                                                    QStringLiteral("owner")));

    // The entry goes under a name of its own, so the registered ones stay as they are. Setting a
    // null transformer removes the name from the lookup and from the list, which leaves the
    // registry as it was for the tests that follow.
    const QString name = QStringLiteral("TestTransformer");
    OGManagedValueTransformer::setManagedValueTransformer(tag, name);
    QCOMPARE(OGManagedValueTransformer::managedValueTransformerForName(name), tag);
    OGManagedValueTransformer::setManagedValueTransformer(nullptr, name);
    QVERIFY(!OGManagedValueTransformer::managedValueTransformerForName(name));
    QVERIFY(!OGManagedValueTransformer::managedValueTransformerNames().contains(name));
}

// The links are: a has the tags work and home, b has the tag home and the label red, c has the
// label red. So work and home together lead to a and b, work alone to a, and red to b and c. The
// unused tag and the untagged note must not show up anywhere.
void OGManagedValueTransformerTest::tagsAndLabelsToItems()
{
    auto work = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("work"));
    auto home = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("home"));
    auto unused = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("unused"));
    auto red = insert<OGLabel>(QStringLiteral("Label"), QStringLiteral("Red"));
    auto a = insert<OGNote>(QStringLiteral("Note"), QStringLiteral("a"));
    auto b = insert<OGWebBookmark>(QStringLiteral("WebBookmark"), QStringLiteral("b"));
    auto c = insert<OGNote>(QStringLiteral("Note"), QStringLiteral("c"));
    insert<OGNote>(QStringLiteral("Note"), QStringLiteral("untagged"));
    a->addTagsObject(work);
    a->addTagsObject(home);
    b->addTagsObject(home);
    c->setLabel(red);
    b->setLabel(red);
    save();

    auto tags = OGManagedValueTransformer::managedValueTransformerForName(OGTagToItemManagedValueTransformerName);
    auto answer = tags->transformedValueForObjectsInSet(ObjectSet({work, home}), *m_context);
    QVERIFY(answer);
    // Item a carries both tags and comes back once.
    QCOMPARE(std::get<ObjectSet>(*answer), ObjectSet({a, b}));
    QCOMPARE(std::get<ObjectSet>(*tags->transformedValueForObject(work, *m_context)), ObjectSet({a}));
    // A search without a match still gives an answer, namely an empty set. Callers can tell this
    // from the missing answer that an unknown transformer type gives.
    QVERIFY(std::get<ObjectSet>(*tags->transformedValueForObjectsInSet(ObjectSet({unused}), *m_context)).isEmpty());
    QVERIFY(std::get<ObjectSet>(*tags->transformedValueForObjectsInSet(ObjectSet(), *m_context)).isEmpty());

    auto labels = OGManagedValueTransformer::managedValueTransformerForName(OGLabelToItemManagedValueTransformerName);
    // Here the answer is reduced to object IDs before the comparison, so the check rests on
    // identity in the store and not on which objects the context hands out.
    QCOMPARE(OGManagedValueTransformer::objectIDsOfValues(*labels->transformedValueForObject(red, *m_context)),
             OGManagedObjectIDSet({b->objectID(), c->objectID()}));

    // A to-one mapping (item to label) adds each present value once.
    auto toLabel = OGManagedValueTransformer::transformerWithTransformerType(
        OGManagedValueTransformer::ObjectTransformerType,
        OGManagedValueTransformerEntityMapping(QStringLiteral("Item"), QStringLiteral("Label"),
                                               QStringLiteral("label")));
    // Three items go in and one label comes out: a has no label and adds nothing, while b and c
    // both lead to red.
    QCOMPARE(std::get<ObjectSet>(*toLabel->transformedValueForObjectsInSet(ObjectSet({a, b, c}), *m_context)),
             ObjectSet({red}));
}

// The tag belongs to m_context but the question is put to another context. The answer must consist
// of objects of the context that was asked, so the test compares the context pointer and the ID
// and not the object itself.
void OGManagedValueTransformerTest::objectsOfOtherContextsAndIDs()
{
    auto work = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("work"));
    auto a = insert<OGNote>(QStringLiteral("Note"), QStringLiteral("a"));
    a->addTagsObject(work);
    save();

    OGManagedObjectContext other(m_stack.coordinator);
    auto tags = OGManagedValueTransformer::managedValueTransformerForName(OGTagToItemManagedValueTransformerName);
    // Objects of the first context come back as the other context's objects.
    auto answer = std::get<ObjectSet>(*tags->transformedValueForObjectsInSet(ObjectSet({work}), other));
    QCOMPARE(answer.size(), 1);
    QCOMPARE((*answer.begin())->context(), &other);
    QCOMPARE((*answer.begin())->objectID(), a->objectID());
    // Bare IDs are taken too.
    QCOMPARE(OGManagedValueTransformer::objectIDsOfValues(
                 *tags->transformedValueForObjectsInSet(OGManagedObjectIDSet({work->objectID()}), other)),
             OGManagedObjectIDSet({a->objectID()}));
}

// The notes get their blob through "blob", while the mapping follows "owner" from the blob back to
// the note. The expected answer therefore also depends on the two sides of the relationship being
// kept in step.
void OGManagedValueTransformerTest::blobsToOwningItems()
{
    auto first = insert<OGNote>(QStringLiteral("Note"), QStringLiteral("first"));
    auto second = insert<OGNote>(QStringLiteral("Note"), QStringLiteral("second"));
    insert<OGNote>(QStringLiteral("Note"), QStringLiteral("without blob"));
    ObjectRef firstBlob = m_context->insertNewObject(QStringLiteral("NoteBlob"));
    ObjectRef secondBlob = m_context->insertNewObject(QStringLiteral("NoteBlob"));
    // No note owns this blob. Its ID is passed in with the other two and must add nothing, so
    // three IDs lead to two notes.
    ObjectRef orphan = m_context->insertNewObject(QStringLiteral("NoteBlob"));
    QVERIFY(firstBlob && secondBlob && orphan);
    first->setValue(u"blob", QVariant::fromValue(firstBlob));
    second->setValue(u"blob", QVariant::fromValue(secondBlob));
    save();

    auto blobs = OGManagedValueTransformer::managedValueTransformerForName(OGBlobToItemManagedValueTransformerName);
    auto answer = blobs->transformedValueForObjectsInSet(
        OGManagedObjectIDSet({firstBlob->objectID(), secondBlob->objectID(), orphan->objectID()}), *m_context);
    QVERIFY(answer);
    QCOMPARE(std::get<OGManagedObjectIDSet>(*answer), OGManagedObjectIDSet({first->objectID(), second->objectID()}));
    // Objects work as well as IDs, and nothing gives nothing.
    QCOMPARE(std::get<OGManagedObjectIDSet>(*blobs->transformedValueForObject(secondBlob, *m_context)),
             OGManagedObjectIDSet({second->objectID()}));
    QVERIFY(std::get<OGManagedObjectIDSet>(*blobs->transformedValueForObjectsInSet(OGManagedObjectIDSet(), *m_context))
                .isEmpty());
}

// Two relationships away: text record, its blob, the blob's item.
void OGManagedValueTransformerTest::textRecordsToItems()
{
    // Entries with the same index in the two lists belong to one chain, so the expected note of
    // records[i] is notes[i].
    QList<ObjectRef> records;
    QList<ObjectRef> notes;
    for (int i = 0; i < 3; ++i) {
        auto note = insert<OGNote>(QStringLiteral("Note"), QStringLiteral("note %1").arg(i));
        ObjectRef blob = m_context->insertNewObject(QStringLiteral("NoteBlob"));
        ObjectRef record = m_context->insertNewObject(QStringLiteral("BlobStringRep"));
        record->setValue(u"string", QStringLiteral("text %1").arg(i));
        blob->setValue(u"stringRepStorage", QVariant::fromValue(record));
        note->setValue(u"blob", QVariant::fromValue(blob));
        notes.append(note);
        records.append(record);
    }
    save();

    auto transformer =
        OGManagedValueTransformer::managedValueTransformerForName(OGBlobStringRepToItemManagedValueTransformerName);
    QVERIFY(transformer);
    QCOMPARE(transformer->sourceEntityName(), QStringLiteral("BlobStringRep"));
    QCOMPARE(transformer->destinationEntityName(), QStringLiteral("Item"));
    QCOMPARE(transformer->transformerType(), int(OGManagedValueTransformer::OGManagedValueObjectIDTransformerType));
    // The record in the middle is left out on purpose: an answer that takes in every note, or
    // pairs records and notes wrongly, would then differ.
    auto answer = transformer->transformedValueForObjectsInSet(ObjectSet({records[0], records[2]}), *m_context);
    QVERIFY(answer);
    QCOMPARE(std::get<OGManagedObjectIDSet>(*answer),
             OGManagedObjectIDSet({notes[0]->objectID(), notes[2]->objectID()}));
    // None of the objects have been loaded into this context, so the whole path has to be found
    // from the record's ID and the saved data.
    OGManagedObjectContext fresh(m_stack.coordinator);
    QCOMPARE(std::get<OGManagedObjectIDSet>(
                 *transformer->transformedValueForObjectsInSet(OGManagedObjectIDSet({records[1]->objectID()}), fresh)),
             OGManagedObjectIDSet({notes[1]->objectID()}));
}

void OGManagedValueTransformerTest::misconfiguredMappingRaisesBeforeFetching_data()
{
    // Each row holds a mapping the model cannot satisfy: a relationship that does not exist, an
    // unknown entity at either end, a relationship that ends at another entity, and a name that
    // belongs to an attribute. Going from Tag to Item by "items" is valid, so the third and fourth
    // rows are wrong in their destination alone.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("relationship");
    QTest::newRow("relationship the model lacks") << 0 << "Tag"
                                                  << "Item"
                                                  << "folders";
    QTest::newRow("unknown source") << 0 << "Folder"
                                    << "Item"
                                    << "items";
    QTest::newRow("unknown destination") << 0 << "Tag"
                                         << "Thing"
                                         << "items";
    QTest::newRow("relationship leads elsewhere") << 0 << "Tag"
                                                  << "Label"
                                                  << "items";
    QTest::newRow("attribute, not relationship") << 1 << "Tag"
                                                 << "Item"
                                                 << "name";
}

void OGManagedValueTransformerTest::misconfiguredMappingRaisesBeforeFetching()
{
    QFETCH(int, type);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, relationship);
    auto tag = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("t"));
    // Building the transformer stands outside the try block because a wrong mapping is accepted at
    // this point. It is reported at the first use, when there is a context to check it against.
    auto transformer = OGManagedValueTransformer::transformerWithTransformerType(
        type, OGManagedValueTransformerEntityMapping(source, destination, relationship));
    try {
        transformer->transformedValueForObject(tag, *m_context);
        // QFAIL records the failure and leaves the function, so a call that returns normally
        // cannot pass unnoticed.
        QFAIL("no exception");
    } catch (const OGException& exception) {
        QCOMPARE(exception.name(), OGException::GenericException);
        QVERIFY2(exception.reason().startsWith(QStringLiteral("Entity mapping ")), qPrintable(exception.reason()));
        QVERIFY(exception.reason().contains(relationship));
        // The message ends with the address of the context in hexadecimal without padding: an
        // address of 4096 would read "0x1000.".
        QVERIFY(exception.reason().endsWith(
            QStringLiteral(" misconfigured for context 0x%1.").arg(quintptr(m_context.get()), 0, 16)));
    }
}

void OGManagedValueTransformerTest::objectIDTypeRefusesToManyRelationships()
{
    auto tag = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("t"));
    // The mapping fits the model, so the message expected here is about the combination of ID type
    // and to-many relationship and not about a misconfigured mapping.
    auto transformer = OGManagedValueTransformer::transformerWithTransformerType(
        OGManagedValueTransformer::OGManagedValueObjectIDTransformerType,
        OGManagedValueTransformerEntityMapping(QStringLiteral("Tag"), QStringLiteral("Item"), QStringLiteral("items")));
    try {
        transformer->transformedValueForObject(tag, *m_context);
        QFAIL("no exception");
    } catch (const OGException& exception) {
        QCOMPARE(exception.reason(),
                 QStringLiteral("OGManagedValueObjectIDTransformerType is not supported for to-many relationships"));
    }
}

void OGManagedValueTransformerTest::unknownTypeAnswersNothing()
{
    auto tag = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("t"));
    auto transformer = OGManagedValueTransformer::transformerWithTransformerType(
        7,
        OGManagedValueTransformerEntityMapping(QStringLiteral("Tag"), QStringLiteral("Item"), QStringLiteral("items")));
    // A type the transformer does not know raises nothing, neither when it is built nor here. The
    // answer is missing altogether, which is different from an empty set.
    QVERIFY(!transformer->transformedValueForObject(tag, *m_context));
}

void OGManagedValueTransformerTest::abstractOperationsRaise()
{
    OGManagedValueTransformer abstract;
    // Each operation is wrapped in a function of its own so that it gets its own try block. Called
    // in a row, the first exception would keep the others from being tested.
    const std::function<void()> calls[] = {
        [&] { abstract.sourceEntityName(); },
        [&] { abstract.destinationEntityName(); },
        [&] { abstract.transformerType(); },
        [&] { abstract.transformedValueForObjectsInSet(ObjectSet(), *m_context); },
    };
    for (const auto& call : calls) {
        try {
            call();
            QFAIL("no exception");
        } catch (const OGException& exception) {
            // The name and the end of the message are compared letter for letter, so changing the
            // wording in the base class means changing it here as well.
            QCOMPARE(exception.name(), QStringLiteral("OGSubclassReponsibilityException"));
            QVERIFY(exception.reason().startsWith(QStringLiteral("Error: -[OGManagedValueTransformer ")));
            QVERIFY(exception.reason().endsWith(QStringLiteral(" must be overriden by subclasses.")));
        }
    }
}

// The class with Q_OBJECT is declared in a source file and not in a header, so the code moc
// generates for it has to be included at the end, after the declaration.
VARNOTH_TEST_GUILESS_MAIN(OGManagedValueTransformerTest)
#include "tst_OGManagedValueTransformer.moc"
