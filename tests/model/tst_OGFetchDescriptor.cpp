/*
 * Checks how fetch descriptors turn a predicate and a map of variables into a set of object IDs,
 * from single comparisons up to and/or compounds. Each test gets a new store in a temporary
 * directory and one context on it. Tests that really query fill the store first, evaluate through
 * the context and compare ID sets, while tests of the joining rules use stub descriptors with
 * fixed answers. Two outcomes are kept apart throughout: an empty set means that nothing matched,
 * and an empty optional means that the evaluation failed.
 */
#include "LibraryStack.h"

#include "model/OGComparisonFetchDescriptor.h"
#include "model/OGCompoundFetchDescriptor.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGTag.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/core/OGException.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// A descriptor with a fixed answer that counts its evaluations, to show
// which sub-descriptors a compound runs.
class CountingDescriptor : public OGFetchDescriptor
{
public:
    // Passing std::nullopt makes the stub play a failing sub-descriptor, while an empty set makes
    // it one that succeeds without matches.
    explicit CountingDescriptor(std::optional<OGManagedObjectIDSet> answer) : m_answer(std::move(answer)) {}
    std::optional<OGManagedObjectIDSet> evaluateInManagedObjectContext(ManagedObjectContext&,
                                                                       const QVariantMap& variables) const override
    {
        ++evaluations;
        lastVariables = variables;
        return m_answer;
    }
    // Mutable because evaluation is a const method, yet the counter and the last variables must
    // change on each call. Tests keep their own shared pointer to the stub and read both after the
    // compound has run.
    mutable int evaluations = 0;
    mutable QVariantMap lastVariables;

private:
    std::optional<OGManagedObjectIDSet> m_answer;
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Helpers belong in the plain private section, or they would be run as
// tests themselves.
class OGFetchDescriptorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void comparisonWithVariables_data();
    void comparisonWithVariables();
    void comparisonAgreesWithSqlite();
    void requestShapeFollowsTransformer();
    void searchScopesAnswerItems();
    void contentsScopeAnswersItems();
    void andStopsAtFirstEmptyAnswer();
    void compoundJoins_data();
    void compoundJoins();
    void compoundNeedsSubdescriptors();
    void failuresAnswerNothing();
    void abstractEvaluationRaises();

private:
    // The entity has to create objects of class T. The cast gives a null pointer for any other
    // class, and the name is set through that pointer straight away. The object stays unsaved
    // until save() is called.
    template <class T> std::shared_ptr<T> insert(const QString& entity, const QString& name)
    {
        auto object = std::dynamic_pointer_cast<T>(m_context->insertNewObject(entity));
        object->setValue(u"name", name);
        return object;
    }
    void save()
    {
        auto saved = m_context->save();
        QVERIFY_OK(saved);
    }
    // Builds the expected answer as a set, so neither the order of the notes nor a note listed
    // twice affects a comparison.
    OGManagedObjectIDSet ids(const QList<std::shared_ptr<OGNote>>& notes)
    {
        OGManagedObjectIDSet set;
        for (const auto& note : notes)
            set.insert(note->objectID());
        return set;
    }
    // Notes, a label and tags: the items the search scopes find.
    void fillLibrary();
    // Every scope shares one predicate with an open $searchTerm, so the term comes in at
    // evaluation and one descriptor can serve many searches. The transformer turns the matches
    // into items; the callers that search Item directly pass a null QString because their matches
    // are items already.
    static std::shared_ptr<OGComparisonFetchDescriptor> scope(const QString& entity, const QString& transformer)
    {
        auto descriptor = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(
            entity, Predicate::fromFormat(QStringLiteral("name CONTAINS[c] $searchTerm")));
        descriptor->setManagedValueTransformerName(transformer);
        return descriptor;
    }

    // Declared before the stack and the context, so it is destroyed after them and the directory
    // outlives whatever still uses the store file in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Notes by the text a test looks them up with: their name after fillLibrary(), but the full
    // blob text in contentsScopeAnswersItems(), where the names are cut short.
    QMap<QString, std::shared_ptr<OGNote>> m_notes;
};

// Runs once before all tests. Descriptors find their transformer by name, so the registration has
// to come before any evaluation that names one.
void OGFetchDescriptorTest::initTestCase()
{
    OGDebugRuntime::sharedRuntime();
    OGRegisterCommonManagedValueTransformers();
}

// Runs before each test and each data row, so no row sees objects left by another. Replacing m_dir
// also deletes the previous test's directory, which is why cleanup() has to close the stack first.
void OGFetchDescriptorTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_notes.clear();
}

// Takes things down in the reverse order of their use: the notes belong to the context, and the
// context works on the stack's coordinator.
void OGFetchDescriptorTest::cleanup()
{
    m_notes.clear();
    m_context.reset();
    m_stack.close();
}

// With the term "work" each route finds different notes. Names give Homework plan and Networking
// notes, the label Work gives Shopping and Garden, and the tags WORKSHOP and teamwork give Garden
// and Recipes. Garden is reached by a label and by two tags, which shows that joined answers hold
// it once. Plain has only the tag family and must stay out. Changing a name or link here shifts
// the expected sets of several tests.
void OGFetchDescriptorTest::fillLibrary()
{
    for (const char* name : {"Homework plan", "Shopping", "Networking notes", "Garden", "Recipes", "Plain"})
        m_notes.insert(QString::fromLatin1(name), insert<OGNote>(QStringLiteral("Note"), QString::fromLatin1(name)));
    auto workLabel = insert<OGLabel>(QStringLiteral("Label"), QStringLiteral("Work"));
    auto otherLabel = insert<OGLabel>(QStringLiteral("Label"), QStringLiteral("Private"));
    auto workTag = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("WORKSHOP"));
    auto teamwork = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("teamwork"));
    auto family = insert<OGTag>(QStringLiteral("Tag"), QStringLiteral("family"));
    m_notes[QStringLiteral("Shopping")]->setLabel(workLabel);
    m_notes[QStringLiteral("Garden")]->setLabel(workLabel);
    m_notes[QStringLiteral("Garden")]->addTagsObject(workTag);
    m_notes[QStringLiteral("Garden")]->addTagsObject(teamwork);
    m_notes[QStringLiteral("Recipes")]->addTagsObject(teamwork);
    m_notes[QStringLiteral("Recipes")]->setLabel(otherLabel);
    m_notes[QStringLiteral("Plain")]->addTagsObject(family);
    // Saving is needed because some tests read the store by another way than m_context: through a
    // second context or with the sqlite3 tool.
    save();
}

void OGFetchDescriptorTest::comparisonWithVariables_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantMap>("variables");
    QTest::addColumn<QStringList>("expected");
    const QVariantMap none;
    // Upper case on purpose: it has to find "Homework plan" and "Networking notes", so the row
    // also proves that the [c] option survives the substitution.
    const QVariantMap work{{QStringLiteral("searchTerm"), QStringLiteral("WORK")}};
    QTest::newRow("variable filled") << "name CONTAINS[c] $searchTerm" << work
                                     << QStringList{"Homework plan", "Networking notes"};
    QTest::newRow("other term") << "name CONTAINS[c] $searchTerm"
                                << QVariantMap{{QStringLiteral("searchTerm"), QStringLiteral("re")}}
                                << QStringList{"Recipes"};
    // Without variables the predicate is taken as it stands.
    QTest::newRow("no variables needed, none given") << "name BEGINSWITH 'G'" << none << QStringList{"Garden"};
    // Variables the predicate does not mention must be ignored, not treated as an error.
    QTest::newRow("no variables needed, some given") << "name BEGINSWITH 'G'" << work << QStringList{"Garden"};
    QTest::newRow("always true") << "TRUEPREDICATE" << work
                                 << QStringList{"Homework plan", "Shopping", "Networking notes",
                                                "Garden",        "Recipes",  "Plain"};
}

void OGFetchDescriptorTest::comparisonWithVariables()
{
    QFETCH(QString, format);
    QFETCH(QVariantMap, variables);
    QFETCH(QStringList, expected);
    fillLibrary();
    auto descriptor = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(QStringLiteral("Note"),
                                                                                 Predicate::fromFormat(format));
    // The IDs are collected after fillLibrary() has saved, and the same set is used for both
    // contexts, so an ID has to compare equal whichever context delivered it.
    OGManagedObjectIDSet wanted;
    for (const QString& name : expected)
        wanted.insert(m_notes.value(name)->objectID());
    QCOMPARE(descriptor->evaluateInManagedObjectContext(*m_context, variables), std::optional(wanted));
    // The same answer from a fresh context that reads only the store.
    OGManagedObjectContext fresh(m_stack.coordinator);
    QCOMPARE(descriptor->evaluateInManagedObjectContext(fresh, variables), std::optional(wanted));
}

// The row keys of the answer against the sqlite3 tool's own reading of the file.
void OGFetchDescriptorTest::comparisonAgreesWithSqlite()
{
    if (!toolInstalled(QStringLiteral("sqlite3")))
        QSKIP_MISSING_TOOL("sqlite3 is not installed");
    fillLibrary();
    auto descriptor = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(
        QStringLiteral("Item"), Predicate::fromFormat(QStringLiteral("name CONTAINS[c] $searchTerm")));
    auto answer = descriptor->evaluateInManagedObjectContext(*m_context,
                                                             {{QStringLiteral("searchTerm"), QStringLiteral("work")}});
    QVERIFY(answer);
    QList<qint64> keys;
    for (const ManagedObjectID& id : *answer)
        keys.append(id.key());
    // A set has no dependable order, so the keys are sorted to line up with the ORDER BY of the
    // query below.
    std::sort(keys.begin(), keys.end());

    const ProcessResult sqlite =
        runProcess(QStringLiteral("sqlite3"),
                   {m_dir->filePath(QStringLiteral("Library.sqlite")),
                    QStringLiteral("SELECT Z_PK FROM ZITEM WHERE lower(ZNAME) LIKE '%work%' ORDER BY Z_PK;")});
    QVERIFY2(sqlite.ok(), sqlite.report().constData());
    QList<qint64> stored;
    for (const QByteArray& line : sqlite.out.split('\n')) {
        // The output ends with a newline, so split() leaves an empty last piece. Without this
        // check it would be read as the number 0 and added as a key.
        if (!line.trimmed().isEmpty())
            stored.append(line.trimmed().toLongLong());
    }
    QCOMPARE(keys, stored);
    // Two empty lists would also be equal, so the count makes sure that both sides really found
    // Homework plan and Networking notes.
    QCOMPARE(keys.size(), 2);
}

// Looks at the request itself without running it. Plain IDs are enough unless the transformer has
// to read the matched objects, so the result type has to follow the transformer set at the time of
// the call.
void OGFetchDescriptorTest::requestShapeFollowsTransformer()
{
    const EntityDescription* tag = LibraryStack::model()->entity(u"Tag");
    auto descriptor = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(
        QStringLiteral("Tag"), Predicate::fromFormat(QStringLiteral("name == $name")));
    const QVariantMap variables{{QStringLiteral("name"), QStringLiteral("x")}};

    FetchRequest plain = descriptor->fetchRequestWithEntity(tag, variables);
    QCOMPARE(plain.resultType, FetchRequest::ResultType::ObjectIDs);
    QVERIFY(!plain.includesPropertyValues);
    // Both sides are printed by the same formatter, so the comparison holds however it spaces or
    // quotes the text.
    QCOMPARE(plain.predicate->format(), Predicate::fromFormat(QStringLiteral("name == 'x'")).format());
    // An empty map skips the substitution, so the predicate keeps its open $name.
    QVERIFY(descriptor->fetchRequestWithEntity(tag, {}).predicate->hasVariables());

    descriptor->setManagedValueTransformerName(OGTagToItemManagedValueTransformerName);
    QCOMPARE(descriptor->fetchRequestWithEntity(tag, variables).resultType, FetchRequest::ResultType::Objects);
    // A transformer alone does not force full objects: this one still gets by with IDs. Reusing
    // one descriptor also shows that nothing is kept from the request built before.
    descriptor->setManagedValueTransformerName(OGBlobToItemManagedValueTransformerName);
    QCOMPARE(descriptor->fetchRequestWithEntity(tag, variables).resultType, FetchRequest::ResultType::ObjectIDs);

    // No predicate at all means every object of the entity, and the variables passed along must
    // not bring one into being.
    auto everything = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(QStringLiteral("Tag"), std::nullopt);
    QVERIFY(!everything->fetchRequestWithEntity(tag, variables).predicate);
}

// The item search's scopes: labels and tags answer with their items; "all" joins them.
void OGFetchDescriptorTest::searchScopesAnswerItems()
{
    fillLibrary();
    auto label = scope(QStringLiteral("Label"), OGLabelToItemManagedValueTransformerName);
    auto tag = scope(QStringLiteral("Tag"), OGTagToItemManagedValueTransformerName);
    auto name = scope(QStringLiteral("Item"), QString());
    const QVariantMap term{{QStringLiteral("searchTerm"), QStringLiteral("work")}};

    QCOMPARE(*label->evaluateInManagedObjectContext(*m_context, term), ids({m_notes["Shopping"], m_notes["Garden"]}));
    // Garden carries both matching tags but appears once, since the answer is a set of items and
    // not a list of tag hits.
    QCOMPARE(*tag->evaluateInManagedObjectContext(*m_context, term), ids({m_notes["Garden"], m_notes["Recipes"]}));

    auto labelOrTag = OGCompoundFetchDescriptor::orFetchDescriptorWithSubdescriptors({label, tag});
    QCOMPARE(*labelOrTag->evaluateInManagedObjectContext(*m_context, term),
             ids({m_notes["Shopping"], m_notes["Garden"], m_notes["Recipes"]}));
    auto all = OGCompoundFetchDescriptor::orFetchDescriptorWithSubdescriptors({name, label, tag});
    QCOMPARE(*all->evaluateInManagedObjectContext(*m_context, term),
             ids({m_notes["Homework plan"], m_notes["Networking notes"], m_notes["Shopping"], m_notes["Garden"],
                  m_notes["Recipes"]}));
    // The intersection is taken after each scope has turned its matches into items: {Shopping,
    // Garden} and {Garden, Recipes} share Garden. Intersecting the raw label and tag IDs would
    // leave nothing.
    auto labelAndTag = OGCompoundFetchDescriptor::andFetchDescriptorWithSubdescriptors({label, tag});
    QCOMPARE(*labelAndTag->evaluateInManagedObjectContext(*m_context, term), ids({m_notes["Garden"]}));

    // Unsaved changes of the context count, as they do for every fetch.
    auto teamwork = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(
                        QStringLiteral("Tag"), Predicate::fromFormat(QStringLiteral("name == 'teamwork'")))
                        ->evaluateInManagedObjectContext(*m_context);
    // Guards the begin() below, which must not be dereferenced on an empty set.
    QCOMPARE(teamwork->size(), 1);
    // Plain had only the tag family, so it can enter the tag scope only through this link, which
    // is not saved before the next evaluation.
    m_notes["Plain"]->addTagsObject(m_context->objectWithID(*teamwork->begin()));
    QVERIFY(tag->evaluateInManagedObjectContext(*m_context, term)->contains(m_notes["Plain"]->objectID()));
}

// The item search's content scope without the index: text records of the
// given blobs whose text holds the term, answered as their items.
void OGFetchDescriptorTest::contentsScopeAnswersItems()
{
    QList<ObjectRef> blobs;
    for (const char* text : {"Quarterly report on networking", "Shopping list", "Notes from the Network meeting"}) {
        // The name is cut to eight characters, such as "Quarterl" or "Notes fr", so it never holds
        // "network" and a match has to come from the record's text.
        auto note = insert<OGNote>(QStringLiteral("Note"), QString::fromLatin1(text).left(8));
        ObjectRef blob = m_context->insertNewObject(QStringLiteral("NoteBlob"));
        ObjectRef record = m_context->insertNewObject(QStringLiteral("BlobStringRep"));
        record->setValue(u"string", QString::fromLatin1(text));
        // Only this side of the link is set, yet the predicate below reads the record's blob, so
        // the test depends on the opposite side being filled in as well.
        blob->setValue(u"stringRepStorage", QVariant::fromValue(record));
        note->setValue(u"blob", QVariant::fromValue(blob));
        m_notes.insert(QString::fromLatin1(text), note);
        blobs.append(blob);
    }
    save();

    auto contents = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(
        QStringLiteral("BlobStringRep"),
        Predicate::fromFormat(QStringLiteral("blob in $blobIDs AND string CONTAINS[c] $searchTerm")));
    contents->setManagedValueTransformerName(OGBlobStringRepToItemManagedValueTransformerName);
    QVariantList allBlobs;
    for (const ObjectRef& blob : blobs)
        allBlobs.append(QVariant::fromValue(blob->objectID()));
    QCOMPARE(*contents->evaluateInManagedObjectContext(
                 *m_context,
                 {{QStringLiteral("searchTerm"), QStringLiteral("network")}, {QStringLiteral("blobIDs"), allBlobs}}),
             ids({m_notes["Quarterly report on networking"], m_notes["Notes from the Network meeting"]}));
    // mid(1) drops the first blob, so the networking report no longer counts although its text
    // still matches. Of the two blobs left, only the meeting notes hold the term.
    QCOMPARE(*contents->evaluateInManagedObjectContext(*m_context,
                                                       {{QStringLiteral("searchTerm"), QStringLiteral("network")},
                                                        {QStringLiteral("blobIDs"), allBlobs.mid(1)}}),
             ids({m_notes["Notes from the Network meeting"]}));
}

// Once the running intersection is empty no later answer can add to it, so the remaining
// sub-descriptors are not run. The result is still an empty set and not a failure, and the
// variables reach the first sub-descriptor unchanged.
void OGFetchDescriptorTest::andStopsAtFirstEmptyAnswer()
{
    auto first = std::make_shared<CountingDescriptor>(OGManagedObjectIDSet());
    auto second = std::make_shared<CountingDescriptor>(OGManagedObjectIDSet());
    auto third = std::make_shared<CountingDescriptor>(OGManagedObjectIDSet());
    auto compound = OGCompoundFetchDescriptor::andFetchDescriptorWithSubdescriptors({first, second, third});
    const QVariantMap variables{{QStringLiteral("searchTerm"), QStringLiteral("x")}};
    QCOMPARE(compound->evaluateInManagedObjectContext(*m_context, variables), std::optional(OGManagedObjectIDSet()));
    QCOMPARE(first->evaluations, 1);
    QCOMPARE(first->lastVariables, variables);
    QCOMPARE(second->evaluations, 0);
    QCOMPARE(third->evaluations, 0);
}

// Type 0 is "and", 1 is "or". Bit i of an answer stands for object i, so 0b0011 joined with 0b0110
// by "or" gives 0b0111, the objects 0, 1 and 2. In "disjoint stops", 0b0001 and 0b0010 share no
// bit, so the result is empty after index 1 and the third stub stays unused.
void OGFetchDescriptorTest::compoundJoins_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("answers"); // -1: the sub-descriptor fails
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("evaluatedLast"); // index of the last sub-descriptor an "and" runs
    // Answers are bit sets of four objects.
    QTest::newRow("or unites") << 1 << QList<int>{0b0011, 0b0110} << QList<int>{0, 1, 2} << 1;
    QTest::newRow("or: failure counts as empty") << 1 << QList<int>{-1, 0b1000} << QList<int>{3} << 1;
    QTest::newRow("and intersects") << 0 << QList<int>{0b0111, 0b0110, 0b1110} << QList<int>{1, 2} << 2;
    QTest::newRow("and: failure empties and stops") << 0 << QList<int>{0b0111, -1, 0b0110} << QList<int>{} << 1;
    QTest::newRow("and: disjoint stops") << 0 << QList<int>{0b0001, 0b0010, 0b0010} << QList<int>{} << 1;
    QTest::newRow("unknown type answers nothing") << 5 << QList<int>{0b1111} << QList<int>{} << 0;
}

void OGFetchDescriptorTest::compoundJoins()
{
    QFETCH(int, type);
    QFETCH(QList<int>, answers);
    QFETCH(QList<int>, expected);
    QFETCH(int, evaluatedLast);
    QList<ObjectRef> objects;
    // These notes are never saved. The stubs run no query, so only the IDs matter, and those are
    // taken from the same live objects for the answers and for the expected set.
    for (int i = 0; i < 4; ++i)
        objects.append(insert<OGNote>(QStringLiteral("Note"), QString::number(i)));
    QList<std::shared_ptr<OGFetchDescriptor>> subdescriptors;
    QList<std::shared_ptr<CountingDescriptor>> counting;
    for (int bits : answers) {
        std::optional<OGManagedObjectIDSet> answer;
        // A negative value leaves the optional empty, which is the failing sub-descriptor. Zero
        // would give an empty set instead, a successful answer without matches.
        if (bits >= 0) {
            answer = OGManagedObjectIDSet();
            for (int i = 0; i < 4; ++i)
                if (bits & (1 << i))
                    answer->insert(objects[i]->objectID());
        }
        // Both lists point to the same stub: the compound runs it through one, and the other keeps
        // the concrete type whose counter is checked below.
        counting.append(std::make_shared<CountingDescriptor>(answer));
        subdescriptors.append(counting.last());
    }
    auto compound = OGCompoundFetchDescriptor::create(type, subdescriptors);
    // The compound's own transformer is not applied.
    compound->setManagedValueTransformerName(OGTagToItemManagedValueTransformerName);
    OGManagedObjectIDSet wanted;
    for (int index : expected)
        wanted.insert(objects[index]->objectID());
    QCOMPARE(compound->evaluateInManagedObjectContext(*m_context), std::optional(wanted));
    // An "or" runs every sub-descriptor whatever the earlier answers were, so evaluatedLast
    // matters only for "and": a value of 1 with three stubs expects the counts 1, 1 and 0. For an
    // unknown type only the empty result is checked, not how many stubs ran.
    if (type == 0 || type == 1) {
        for (int i = 0; i < counting.size(); ++i)
            QCOMPARE(counting[i]->evaluations, i <= evaluatedLast || type == 1 ? 1 : 0);
    }
}

// Callers have to test the returned pointer: a list that is empty or holds a null entry gives no
// compound. A single sub-descriptor is enough.
void OGFetchDescriptorTest::compoundNeedsSubdescriptors()
{
    QVERIFY(!OGCompoundFetchDescriptor::andFetchDescriptorWithSubdescriptors({}));
    QVERIFY(!OGCompoundFetchDescriptor::orFetchDescriptorWithSubdescriptors({}));
    QVERIFY(!OGCompoundFetchDescriptor::create(0, {nullptr}));
    auto one = OGCompoundFetchDescriptor::orFetchDescriptorWithSubdescriptors(
        {std::make_shared<CountingDescriptor>(std::nullopt)});
    QVERIFY(one);
    QCOMPARE(one->compoundFetchDescriptorType(), 1);
    QCOMPARE(one->subdescriptors().size(), 1);
}

void OGFetchDescriptorTest::failuresAnswerNothing()
{
    fillLibrary();
    const QVariantMap term{{QStringLiteral("searchTerm"), QStringLiteral("work")}};
    // A transformer name nobody registered must not answer with tags in place of items.
    auto unregistered = scope(QStringLiteral("Tag"), QStringLiteral("NoSuchTransformer"));
    // The unknown name shows up first as a null transformer and then as an empty optional from the
    // evaluation, so a caller can tell a wrong setup from a search without matches.
    QVERIFY(!unregistered->managedValueTransformer());
    QVERIFY(!unregistered->evaluateInManagedObjectContext(*m_context, term));
    QVERIFY(!scope(QStringLiteral("Folder"), QString())->evaluateInManagedObjectContext(*m_context, term));
    // A variable left without a value matches nothing rather than failing the search.
    auto unfilled = scope(QStringLiteral("Item"), QString());
    // The map is not empty but lacks searchTerm, which makes this a different case from giving no
    // variables. Both a failure and an empty set are accepted; what must not come back is a match.
    auto answer = unfilled->evaluateInManagedObjectContext(*m_context, {{QStringLiteral("other"), 1}});
    QVERIFY(!answer || answer->isEmpty());
}

// The base class can be instantiated, so a subclass that forgets to override the evaluation is
// noticed only at run time, by this exception. Its name and full reason text are compared exactly,
// so rewording the message breaks the test.
void OGFetchDescriptorTest::abstractEvaluationRaises()
{
    OGFetchDescriptor abstract;
    try {
        abstract.evaluateInManagedObjectContext(*m_context);
        QFAIL("no exception");
    } catch (const OGException& exception) {
        QCOMPARE(exception.name(), QStringLiteral("OGSubclassReponsibilityException"));
        QCOMPARE(exception.reason(),
                 QStringLiteral("Error: -[OGFetchDescriptor evaluateInManagedObjectContext:withSubstitutionVariables:] "
                                "must be overriden by subclasses."));
    }
}

// The test class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included
// here, after the class is complete.
VARNOTH_TEST_GUILESS_MAIN(OGFetchDescriptorTest)
#include "tst_OGFetchDescriptor.moc"
