/*
 * Exercises the scripting layer of a library end to end: the dictionary read from JSON, specifiers
 * parsed from text, and an evaluator that reads and assigns through them. Before a test or data
 * row, a new SQLite library and an in-memory store are opened, with a context and an evaluator
 * over them. Tests then usually fill the library with a fixed set of objects, and send text paths
 * through the get and set helpers. Results come back as a script value or a numbered error, and
 * many checks rest on the order, names and dates of that fixed set.
 */
#include "LibraryStack.h"

#include "model/ManagedScriptElementDescriptionExtensions.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGFolderCollection.h"
#include "model/OGLabel.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGNote.h"
#include "model/OGScriptingAccess.h"
#include "model/OGScriptingDictionary.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"
#include "model/OGTrash.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/FetchObserver.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/scripting/OGManagedScriptContainer.h"
#include "platform/scripting/SpecifierEvaluator.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;
using namespace scripting;
namespace Sets = ManagedScriptElementDescriptionExtensions;

// The data-driven tests carry ScriptValue columns through QTest::addColumn and QFETCH, which hold
// their data as meta types. The macro specialises a template of Qt, so it has to stand at global
// scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(scripting::ScriptValue)

namespace {

// Gives the raw bytes of the definition, or an empty array when the resource can't be opened. An
// empty result reaches changedDefinition as an empty JSON object, so its callbacks would find no
// classes to change.
QByteArray shippedDefinition()
{
    QFile file(OGScriptingDictionary::ResourcePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The shipped definition with one change made to its JSON.
QByteArray changedDefinition(const std::function<void(QJsonObject&)>& change)
{
    // The text is parsed, changed and written out again, so the layout may differ from the shipped
    // bytes. That doesn't matter for the rows built on it, which are about content; the
    // byte-for-byte comparison uses shippedDefinition itself.
    QJsonObject root = QJsonDocument::fromJson(shippedDefinition()).object();
    change(root);
    return QJsonDocument(root).toJson();
}

// Searches the "classes" list in order and returns a copy of the first entry of that name, so
// changes to the result don't reach root. When index is given it receives the position, but it is
// left untouched if nothing matches, and the result is then an empty object.
QJsonObject classNamed(const QJsonObject& root, const QString& name, qsizetype* index = nullptr)
{
    const QJsonArray classes = root.value(u"classes").toArray();
    for (qsizetype i = 0; i < classes.size(); ++i) {
        if (classes.at(i).toObject().value(u"name").toString() == name) {
            if (index)
                *index = i;
            return classes.at(i).toObject();
        }
    }
    return {};
}

// QJsonArray and QJsonObject are values, so the entry is copied out, changed, put back at its
// position, and the whole list inserted into root again. Leaving out either of the last two steps
// would lose the change. The class must exist in root: for an unknown name index stays -1, which
// is no position that replace can take.
void replaceClass(QJsonObject& root, const QString& name, const std::function<void(QJsonObject&)>& change)
{
    qsizetype index = -1;
    QJsonObject entry = classNamed(root, name, &index);
    change(entry);
    QJsonArray classes = root.value(u"classes").toArray();
    classes.replace(index, entry);
    root.insert(u"classes", classes);
}

// Turns either outcome into one string, so a single QCOMPARE covers success and failure and prints
// something readable. The description of a text is quoted and a list is in braces: the name n1
// gives "n1" with its quotes, and an error gives the word error and its number.
QString text(const std::expected<ScriptValue, ScriptError>& value)
{
    if (!value)
        return QStringLiteral("error %1").arg(value.error().number());
    return value->description();
}

// Counts the queries of one context while it lives.
struct FetchCounter
{
    // The observer is told of fetches from other contexts too, so it compares addresses and counts
    // those of the context given here. The lambda holds this and a reference to that context: the
    // counter has to stay where it was made, and the context has to outlive it.
    explicit FetchCounter(const ManagedObjectContext& context)
        : token(addFetchObserver([this, &context](const ManagedObjectContext& from, const FetchRequest&) {
              if (&from == &context)
                  ++count;
          }))
    {
    }
    // Declared before token on purpose: members are initialised in this order and destroyed in
    // reverse, so the count is ready before the observer is registered and is still there while
    // the token goes.
    int count = 0;
    ObserverToken token;
};

} // namespace

// Holds one library with its context and evaluator for the test that is running. Qt Test finds the
// private slots by itself, and takes a slot ending in _data as the source of rows for the test of
// the same name.
class OGScriptingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test function, and before each row of a data-driven one, with cleanup after
    // it. A row that renames or trashes an object therefore can't affect the next.
    void init();
    void cleanup();

    void shippedDefinitionReads();
    void malformedDefinitionsAreRefused_data();
    void malformedDefinitionsAreRefused();
    void everyPropertyReads();
    void writablePropertiesReadBack_data();
    void writablePropertiesReadBack();
    void refusedWritesChangeNothing_data();
    void refusedWritesChangeNothing();
    void recordOfPropertiesIsCheckedWhole();
    void labelByValue();
    void labelByName_data();
    void labelByName();
    void objectSpecifiers();
    void collectionListsHideHiddenAndPutBuiltInsFirst();
    void collectionItemsOfOneKind();
    void walkByIndexFetchesOnce();
    void containerDroppedAtFault();

private:
    // Makes an unsaved object in the test's context. The entity must have a name attribute, since
    // it is set here straight away; the other helpers and populate build on this one.
    ObjectRef insert(const QString& entity, const QString& name)
    {
        ObjectRef object = m_context->insertNewObject(entity);
        object->setValue(u"name", name);
        return object;
    }
    // The day is a day of January 2026, so it has to lie between 1 and 31 to make a valid date.
    // Noon in UTC keeps the order of notes the same in whatever time zone the test runs. The day
    // decides places in the list: n1 on day 1 comes before n2 on day 3, so notes[1] is n1.
    std::shared_ptr<OGNote> note(const QString& name, int day)
    {
        auto made = std::dynamic_pointer_cast<OGNote>(insert(QStringLiteral("Note"), name));
        made->setValue(u"dateCreated", QDateTime(QDate(2026, 1, day), QTime(12, 0), Qt::UTC));
        return made;
    }
    // The cast narrows the general object to the label class that setLabel and the comparisons
    // need. It gives null if the entity were not made as an OGLabel.
    std::shared_ptr<OGLabel> label(const QString& name)
    {
        return std::dynamic_pointer_cast<OGLabel>(insert(OGLabel::EntityName, name));
    }
    void save()
    {
        auto saved = m_context->save();
        QVERIFY_OK(saved);
    }
    // Parses and evaluates in one step. A path that doesn't parse is turned into a ScriptError as
    // well, so callers look at one kind of error whichever stage refused the text. The parameter
    // hides the text function above, which is therefore not reachable by its plain name in here.
    std::expected<ScriptValue, ScriptError> get(const QString& text)
    {
        auto specifier = Specifier::parse(text);
        if (!specifier)
            return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
        return m_evaluator->evaluate(*specifier);
    }
    // The counterpart of get for assignment, with the same treatment of a path that doesn't parse.
    // It changes the object in the context but doesn't save; a test that needs the stored state
    // calls save itself.
    std::expected<void, ScriptError> set(const QString& text, const ScriptValue& value)
    {
        auto specifier = Specifier::parse(text);
        if (!specifier)
            return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
        return m_evaluator->assign(*specifier, value);
    }
    // One object of every scriptable class, saved.
    void populate();
    // A fresh application container over the context, and an evaluator over it.
    void makeEvaluator();

    // The order of these members is the order of dependence, each built on ones before it.
    // Destruction runs in reverse, from the evaluator to the directory, which matches cleanup and
    // covers a test object that goes away without it. Keep a new member after whatever it refers
    // to.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    std::unique_ptr<OGManagedScriptContainer> m_application;
    std::unique_ptr<SpecifierEvaluator> m_evaluator;
};

void OGScriptingTest::initTestCase()
{
    OGDebugRuntime::sharedRuntime();
    // Set here, in the slot that Qt Test runs first, so the path is in place before init opens a
    // library. VARNOTH_SOURCE_DIR must be a string literal from the build, as it is joined to the
    // rest of the path at compile time.
    OGLabelManager::setDefaultLabelsPath(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/OGDefaultLabels.plist"));
}

void OGScriptingTest::init()
{
    // Assigning a new directory drops the one of the previous test, whose stack cleanup has closed
    // by then. The files of a library thus stay on disk for as long as it is open.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    // Where the built-in collections live.
    QVERIFY(m_stack.coordinator->addInMemoryStore());
    // Made after both stores are added, so the built-in collections that populate asks for have a
    // store to go to from the start. The listener and the evaluator take a pointer to this context
    // and so follow it.
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), nullptr);
    makeEvaluator();
}

// Called from init, and again by a test that wants a container with no lists cached. The context
// is kept, so its objects survive the call; just the container and what stands on it are replaced.
void OGScriptingTest::makeEvaluator()
{
    // The evaluator goes first because it was built over the container by reference. Invalidating
    // or replacing the container before that would leave an evaluator over an object that is going
    // away.
    m_evaluator.reset();
    // On the first call of a test there is no container yet, as cleanup has reset it, so this step
    // is passed over.
    if (m_application)
        m_application->invalidate();
    m_application =
        std::make_unique<OGManagedScriptContainer>(Sets::applicationScriptContainerDescription(), m_context.get());
    m_evaluator =
        std::make_unique<SpecifierEvaluator>(OGScriptingDictionary::sharedDictionary().registry(), *m_application);
    // A new evaluator knows nothing of the policies, so they are installed each time one is made.
    // The refusals that tests expect, such as that of reading a password, depend on this step.
    OGScriptingAccess().installOn(*m_evaluator);
    // The application's library and trash, as the application answers them.
    m_evaluator->setApplicationPropertyProvider(
        [this](const QString& key) -> std::optional<std::expected<ScriptValue, ScriptError>> {
            // The key is compared at the time of the question and m_context is read through this,
            // so the provider answers from the current context. It needs no change when the
            // context is replaced, as long as the evaluator is not used after the context is
            // reset.
            if (key == u"library")
                return ScriptValue(
                    ObjectRef(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get())));
            if (key == u"trash")
                return ScriptValue(
                    ObjectRef(OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context.get())));
            // An empty optional says that this provider has no answer for the key, which is
            // different from an answer that is an error. Keys such as notes or labels come this
            // way and are left to the evaluator.
            return std::nullopt;
        });
}

// Takes everything down from the top: evaluator, container, listener, context, then the stack.
// Each of these refers to something later in the list, so turning the order round would leave one
// pointing at what is already gone.
void OGScriptingTest::cleanup()
{
    // The provider belongs to the OGItem class, not to the library of one test, and
    // objectSpecifiers installs a lambda that refers to one of its own local variables. Left in
    // place, it would be called in later tests after that variable has ended.
    OGItem::setEditorWindowReferenceProvider({});
    m_evaluator.reset();
    m_application.reset();
    m_listener.reset();
    m_context.reset();
    m_stack.close();
}

// Lays down the fixture that the indexes, names and counts in the tests rely on. Every item class
// gets one object, apart from notes with two, so that a path ending in [1] finds something. Adding
// an object here can shift indexes and counts further down, such as the 22 notes in
// walkByIndexFetchesOnce.
void OGScriptingTest::populate()
{
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    const auto n1 = note(QStringLiteral("n1"), 1);
    note(QStringLiteral("n2"), 3);
    insert(QStringLiteral("WebBookmark"), QStringLiteral("b1"))
        ->setValue(u"URLString", QStringLiteral("https://a.example/"));
    insert(QStringLiteral("Password"), QStringLiteral("p1"));
    insert(QStringLiteral("SerialNumber"), QStringLiteral("s1"));
    insert(QStringLiteral("PDFArchive"), QStringLiteral("pdf1"));
    insert(QStringLiteral("ImageArchive"), QStringLiteral("i1"));
    insert(QStringLiteral("WebArchive"), QStringLiteral("w1"));
    const ObjectRef work = insert(QStringLiteral("FolderCollection"), QStringLiteral("Work"));
    // Puts n1 and nothing else into Work. collectionItemsOfOneKind adds two more items and so
    // expects a count of 3.
    n1->addFolderCollectionsObject(work);
    auto tagged =
        std::dynamic_pointer_cast<OGTagCollection>(insert(OGTagCollection::EntityName, QStringLiteral("Tagged")));
    // Gives the collection a definite behaviour before the tests that write to it, so that a
    // refused write has a known state to be compared with.
    tagged->setTagCollectionBehavior(1);
    insert(QStringLiteral("SmartCollection"), QStringLiteral("Smart"));
    const ObjectRef alpha = insert(OGTag::EntityName, QStringLiteral("alpha"));
    // The tag alpha is shared by n1 and by the tag collection, which lets one tag be reached along
    // both paths. Being the one tag made here, it is also the object that tags[1] stands for.
    n1->addTagsObject(alpha);
    tagged->addTagsObject(alpha);
    label(QStringLiteral("Urgent"));
    // Tests that reset the context, turn an object into a fault or open a second context on the
    // same coordinator see stored rows, so the fixture has to be saved before they begin.
    save();
}

void OGScriptingTest::shippedDefinitionReads()
{
    const OGScriptingDictionary& dictionary = OGScriptingDictionary::sharedDictionary();
    // The dictionary keeps the text it was read from, and the comparison is byte for byte: a copy
    // that was parsed and written again would fail here.
    QCOMPARE(dictionary.json(), shippedDefinition());
    QVERIFY(dictionary.registry().applicationClass());
    // Every entity the definition names is one of the library's, and the class of its objects.
    for (const QString& name : dictionary.classNames()) {
        // A class may be without an entity, in which case the name is empty and there is nothing
        // to look up in the model. For the others the check goes both ways: from class to entity,
        // then from that entity back to the same class.
        const QString entity = dictionary.classNamed(name)->entityName;
        if (entity.isEmpty())
            continue;
        const EntityDescription* description = LibraryStack::model()->entity(entity);
        QVERIFY2(description, qPrintable(entity));
        QCOMPARE(dictionary.registry().classForEntity(description)->name, name);
    }
    // An entity without a class of its own is seen as its nearest ancestor's.
    QCOMPARE(dictionary.registry().classForEntity(LibraryStack::model()->entity(u"BlobBasedItem"))->name,
             QStringLiteral("item"));
    // The element keys scripts use, each over the list the owners' containers hold.
    const QStringList applicationKeys{"items",
                                      "notes",
                                      "bookmarks",
                                      "passwords",
                                      "pdfArchives",
                                      "imageArchives",
                                      "webArchives",
                                      "serialNumbers",
                                      "labels",
                                      "tags",
                                      "collections",
                                      "folderCollections",
                                      "tagCollections",
                                      "smartCollections",
                                      "builtInCollections"};
    for (const QString& key : applicationKeys)
        QVERIFY2(dictionary.registry().element(QStringLiteral("application"), key), qPrintable(key));
    // Shows that the key a script uses and the key of the list behind it differ. Renaming either
    // one means changing the definition and the container together.
    QCOMPARE(dictionary.registry().element(QStringLiteral("application"), QStringLiteral("pdfArchives"))->containerKey,
             QStringLiteral("orderedPDFArchiveItems"));
    QCOMPARE(dictionary.registry().element(QStringLiteral("folderCollection"), QStringLiteral("notes"))->containerKey,
             QStringLiteral("orderedNoteItems"));
    QVERIFY(dictionary.registry().element(QStringLiteral("tagCollection"), QStringLiteral("tags")));
    QVERIFY(!dictionary.registry().element(QStringLiteral("folderCollection"), QStringLiteral("tags")));
    for (const char* key : {"library", "trash", "selection"})
        QVERIFY2(dictionary.property(QStringLiteral("application"), QString::fromLatin1(key)), key);
    for (const char* command : {"Get", "Set", "Make", "AddTags", "ImportPDF", "Export", "EmptyTrash", "Dictionary"})
        QVERIFY2(dictionary.command(QString::fromLatin1(command)), command);
    // Parameters are counted from 0 here, so this is the second one of Make. Their order is part
    // of what callers depend on, so moving a parameter is caught as well as changing its type.
    QCOMPARE(dictionary.command(QStringLiteral("Make"))->parameters.at(1).signature, QStringLiteral("a{sv}"));
}

// Each row damages the definition in one way and names a fragment of the message expected for it.
// Checking the fragment matters: a definition refused for some other reason would otherwise pass.
// A change to the wording of a message has to be made here too.
void OGScriptingTest::malformedDefinitionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("not JSON") << QByteArray("{\"classes\": [") << "Not JSON";
    QTest::newRow("a list at the top") << QByteArray("[]") << "no JSON object";
    QTest::newRow("other format") << changedDefinition([](QJsonObject& root) { root.insert(u"format", 2); })
                                  << "format";
    // One byte over the limit, and all of it blanks. Blanks are no JSON document either, so
    // expecting the message about size shows that the size is checked before the text is parsed.
    QTest::newRow("too large") << QByteArray(OGScriptingDictionary::MaximumSize + 1, ' ') << "larger than";
    // Taking out the first entry removes the application class just as long as that class heads
    // the shipped list. If the list is reordered, this row has to find the class by name.
    QTest::newRow("no application") << changedDefinition([](QJsonObject& root) {
        QJsonArray classes = root.value(u"classes").toArray();
        classes.removeFirst();
        root.insert(u"classes", classes);
    }) << "no \"application\"";
    QTest::newRow("classes not a list") << changedDefinition([](QJsonObject& root) {
        root.insert(u"classes", QJsonObject());
    }) << "expected a list";
    // Appends as many classes as the limit allows to a list that already has some, so the total is
    // over the limit however many are shipped. The names extra0, extra1 and so on differ, which
    // keeps the check for a second class of one name out of it.
    QTest::newRow("too many classes") << changedDefinition([](QJsonObject& root) {
        QJsonArray classes = root.value(u"classes").toArray();
        for (int i = 0; i < OGScriptingDictionary::MaximumClasses; ++i)
            classes.append(QJsonObject{{"name", QStringLiteral("extra%1").arg(i)}});
        root.insert(u"classes", classes);
    }) << "more than";
    QTest::newRow("unknown superclass") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "note", [](QJsonObject& entry) { entry.insert(u"superclass", "thing"); });
    }) << "no superclass \"thing\"";
    // Makes item descend from note. The row counts on note having item among its own ancestors in
    // the shipped definition, which closes the ring: a reader that followed superclasses without a
    // check would not come to an end.
    QTest::newRow("superclasses in a circle") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "item", [](QJsonObject& entry) { entry.insert(u"superclass", "note"); });
    }) << "circle";
    QTest::newRow("two classes of one name") << changedDefinition([](QJsonObject& root) {
        QJsonArray classes = root.value(u"classes").toArray();
        classes.append(QJsonObject{{"name", "tag"}});
        root.insert(u"classes", classes);
    }) << "a second class";
    // The name memo is new, so the name check has nothing to object to and the clash is in the
    // entity alone. Two classes for Note would leave classForEntity without a single answer.
    QTest::newRow("two classes of one entity") << changedDefinition([](QJsonObject& root) {
        QJsonArray classes = root.value(u"classes").toArray();
        classes.append(QJsonObject{{"name", "memo"}, {"entity", "Note"}});
        root.insert(u"classes", classes);
    }) << "has a class already";
    QTest::newRow("unknown type") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "tag", [](QJsonObject& entry) {
            entry.insert(u"properties", QJsonArray{QJsonObject{{"key", "x"}, {"type", "colour"}, {"readOnly", true}}});
        });
    }) << "unknown type";
    // A property has to say whether it may be written. Leaving that out is an error rather than a
    // default, so a forgotten entry can't quietly make a property writable.
    QTest::newRow("read-only missing") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "tag", [](QJsonObject& entry) {
            entry.insert(u"properties", QJsonArray{QJsonObject{{"key", "x"}, {"type", "text"}}});
        });
    }) << "readOnly";
    // Keys become parts of specifiers, where a slash separates one part from the next. A key
    // containing slashes could not be told from a longer path.
    QTest::newRow("key that is no name") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "tag", [](QJsonObject& entry) {
            entry.insert(u"properties",
                         QJsonArray{QJsonObject{{"key", "x/../y"}, {"type", "text"}, {"readOnly", true}}});
        });
    }) << "is not a name";
    QTest::newRow("one key twice") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "tag", [](QJsonObject& entry) {
            const QJsonObject property{{"key", "x"}, {"type", "text"}, {"readOnly", true}};
            entry.insert(u"properties", QJsonArray{property, property});
        });
    }) << "a second key";
    QTest::newRow("enumeration without values") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "tag", [](QJsonObject& entry) {
            entry.insert(u"properties",
                         QJsonArray{QJsonObject{{"key", "x"}, {"type", "enumeration"}, {"readOnly", true}}});
        });
    }) << "enumeration";
    QTest::newRow("element of no class") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "item", [](QJsonObject& entry) {
            entry.insert(u"elements",
                         QJsonArray{QJsonObject{{"key", "tags"}, {"class", "badge"}, {"containerKey", "orderedTags"}}});
        });
    }) << "no class \"badge\"";
    // Both the key and the class are good here, as label exists; what fails is the list. An item's
    // container doesn't expose orderedLabels, and containerDroppedAtFault checks the same thing
    // from the object's side.
    QTest::newRow("element over a list the owner lacks") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "item", [](QJsonObject& entry) {
            entry.insert(u"elements", QJsonArray{QJsonObject{
                                          {"key", "labels"}, {"class", "label"}, {"containerKey", "orderedLabels"}}});
        });
    }) << "no list \"orderedLabels\"";
    // Labels have no container, so even a list that exists for other owners is refused here. This
    // differs from the row before, where the owner has a container without that list.
    QTest::newRow("element of a class without elements") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "label", [](QJsonObject& entry) {
            entry.insert(
                u"elements",
                QJsonArray{QJsonObject{{"key", "items"}, {"class", "item"}, {"containerKey", "orderedDatabaseItems"}}});
        });
    }) << "no list";
    QTest::newRow("object of no class") << changedDefinition([](QJsonObject& root) {
        replaceClass(root, "tag", [](QJsonObject& entry) {
            entry.insert(
                u"properties",
                QJsonArray{QJsonObject{{"key", "x"}, {"type", "object"}, {"readOnly", true}, {"objectClass", "y"}}});
        });
    }) << "no class \"y\"";
    QTest::newRow("parameter of no signature") << changedDefinition([](QJsonObject& root) {
        root.insert(
            u"commands",
            QJsonArray{QJsonObject{
                {"name", "Get"}, {"parameters", QJsonArray{QJsonObject{{"name", "specifier"}, {"signature", "x"}}}}}});
    }) << "not a signature";
    QTest::newRow("one command twice") << changedDefinition([](QJsonObject& root) {
        root.insert(u"commands", QJsonArray{QJsonObject{{"name", "Get"}}, QJsonObject{{"name", "Get"}}});
    }) << "a second command";
}

void OGScriptingTest::malformedDefinitionsAreRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    // The result is either a dictionary or a message. The first check has to come before error()
    // is used, since there is no error to read when the definition was accepted.
    auto read = OGScriptingDictionary::fromJSON(json);
    QVERIFY(!read);
    QVERIFY2(read.error().contains(message), qPrintable(read.error()));
}

// Walks the dictionary instead of a list written out here, so a property added to the definition
// is covered at once. It must then read without an error from the objects populate makes, or be
// entered among the refusals.
void OGScriptingTest::everyPropertyReads()
{
    populate();
    const OGScriptingDictionary& dictionary = OGScriptingDictionary::sharedDictionary();
    const auto* application = dictionary.registry().applicationClass();
    // A refusal the policies give, with its own text, and nothing else.
    const QHash<QString, int> refusals{{QStringLiteral("password/password"), ScriptError::NotHandled}};
    int read = 0;
    for (const QString& className : dictionary.classNames()) {
        if (dictionary.classNamed(className)->entityName.isEmpty())
            continue;
        // The object through the application's elements of its class, or the property of that class.
        QString object;
        // Finds a way to one object of the class. For the class note the element is notes, which
        // gives notes[1]. With several elements of one class the last one wins, and any of them
        // would serve for reading.
        for (const auto& element : application->elements) {
            if (element.className == className)
                object = element.key + QStringLiteral("[1]");
        }
        // With no element of that class, the name of the class itself is taken as a property of
        // the application. This works for library and trash because class and property share their
        // names there.
        if (object.isEmpty())
            object = className; // the library, the trash
        for (const auto& property : dictionary.allProperties(className)) {
            const QString path = object + QLatin1Char('/') + property.key;
            const auto value = get(path);
            const QString id = className + QLatin1Char('/') + property.key;
            if (refusals.contains(id)) {
                QVERIFY2(!value, qPrintable(path));
                QCOMPARE(value.error().number(), refusals.value(id));
                QVERIFY(!value.error().text().isEmpty());
                continue;
            }
            // The conditional is needed in the message, because error() may not be asked of a
            // result that holds a value.
            QVERIFY2(value, qPrintable(path + QStringLiteral(": ") + (value ? QString() : value.error().message())));
            ++read;
        }
    }
    // A floor rather than an exact count, so that new properties don't break it. It guards against
    // loops that pass because they went round too few times, for instance over an empty list of
    // classes.
    QVERIFY(read > 60);
    // The record of all of them holds each, the refused one as missing.
    const auto record = get(QStringLiteral("passwords[1]/properties"));
    QVERIFY_OK(record);
    QVERIFY(record->record().contains(QStringLiteral("account")));
    // The key password is still in the record's reach, but its value is the missing value: one
    // refused property doesn't make the reading of the whole record fail.
    QVERIFY(record->record().value(QStringLiteral("password")).isMissing());
    QCOMPARE(get(QStringLiteral("notes[1]/properties"))->record().value(QStringLiteral("name")), ScriptValue("n1"));
}

// Value and expected are separate columns because a write may be converted. An integer 1 written
// to flagged reads back as true, and the label name urgent reads back as Urgent, the name the
// label itself has.
void OGScriptingTest::writablePropertiesReadBack_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("key");
    QTest::addColumn<ScriptValue>("value");
    QTest::addColumn<ScriptValue>("expected");
    const QDateTime noon(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QTest::newRow("item name") << "notes[1]"
                               << "name" << ScriptValue("Renamed") << ScriptValue("Renamed");
    QTest::newRow("item comments") << "notes[1]"
                                   << "comments" << ScriptValue("c") << ScriptValue("c");
    QTest::newRow("item flagged") << "notes[1]"
                                  << "flagged" << ScriptValue(true) << ScriptValue(true);
    QTest::newRow("flagged from an integer") << "notes[1]"
                                             << "flagged" << ScriptValue(1) << ScriptValue(true);
    QTest::newRow("item in trash") << "notes[1]"
                                   << "inTrash" << ScriptValue(true) << ScriptValue(true);
    QTest::newRow("item tag names") << "notes[1]"
                                    << "tagNames" << ScriptValue(ScriptList{"beta", "gamma"})
                                    << ScriptValue(ScriptList{"beta", "gamma"});
    QTest::newRow("item label name") << "notes[1]"
                                     << "labelName" << ScriptValue("urgent") << ScriptValue("Urgent");
    QTest::newRow("note contents") << "notes[1]"
                                   << "contents" << ScriptValue("Milk") << ScriptValue("Milk");
    QTest::newRow("bookmark URL") << "bookmarks[1]"
                                  << "URL" << ScriptValue("https://b.example/") << ScriptValue("https://b.example/");
    QTest::newRow("bookmark trash after opening") << "bookmarks[1]"
                                                  << "trashAfterOpening" << ScriptValue(true) << ScriptValue(true);
    QTest::newRow("password account") << "passwords[1]"
                                      << "account" << ScriptValue("me") << ScriptValue("me");
    QTest::newRow("password location") << "passwords[1]"
                                       << "location" << ScriptValue("here") << ScriptValue("here");
    for (const char* key : {"serialNumber", "ownerName", "ownerEmail", "organization", "activationKey"})
        QTest::newRow(qPrintable(QStringLiteral("serial number %1").arg(key)))
            << "serialNumbers[1]" << key << ScriptValue("x1") << ScriptValue("x1");
    QTest::newRow("collection name") << "folderCollections[\"Work\"]"
                                     << "name" << ScriptValue("Job") << ScriptValue("Job");
    QTest::newRow("collection comments") << "folderCollections[1]"
                                         << "comments" << ScriptValue("c") << ScriptValue("c");
    QTest::newRow("collection in the Drop Dock") << "folderCollections[1]"
                                                 << "appearsInDropDock" << ScriptValue(true) << ScriptValue(true);
    QTest::newRow("tag collection behaviour") << "tagCollections[1]"
                                              << "behavior" << ScriptValue("any") << ScriptValue("any");
    QTest::newRow("label name") << "labels[\"Urgent\"]"
                                << "name" << ScriptValue("Later") << ScriptValue("Later");
    QTest::newRow("label index") << "labels[\"Urgent\"]"
                                 << "index" << ScriptValue(9) << ScriptValue(9);
    QTest::newRow("tag name") << "tags[\"alpha\"]"
                              << "name" << ScriptValue("omega") << ScriptValue("omega");
    // The expected value is left empty because the record read back holds every property of the
    // note, not just the two that were written. The test looks at name and comments one by one for
    // this key.
    QTest::newRow("record of properties")
        << "notes[1]"
        << "properties" << ScriptValue(ScriptRecord{{"name", "R"}, {"comments", "rc"}}) << ScriptValue();
    Q_UNUSED(noon);
}

void OGScriptingTest::writablePropertiesReadBack()
{
    QFETCH(QString, object);
    QFETCH(QString, key);
    QFETCH(ScriptValue, value);
    QFETCH(ScriptValue, expected);
    populate();
    // The object is fetched before the write and kept. After renaming, a path such as
    // folderCollections["Work"] no longer finds the collection, since it is now called Job.
    const auto target = get(object);
    QVERIFY_OK(target);
    auto written = set(object + QLatin1Char('/') + key, value);
    QVERIFY2(written, qPrintable(written ? QString() : written.error().message()));
    QVERIFY_OK(m_context->save());
    // Read again through the object itself: a renamed object may have moved in its list.
    const auto* managed = dynamic_cast<const OGManagedObject*>(target->reference().object.get());
    QVERIFY(managed);
    // The object's own specifier goes by its ID, which a change of name, index or trash state
    // leaves alone. That makes it the one path that holds for all rows after the write.
    const QString reference = managed->objectSpecifier();
    QVERIFY(!reference.isEmpty());
    if (key == u"properties") {
        QCOMPARE(get(reference + QStringLiteral("/name")).value(), ScriptValue("R"));
        QCOMPARE(get(reference + QStringLiteral("/comments")).value(), ScriptValue("rc"));
        return;
    }
    const auto back = get(reference + QLatin1Char('/') + key);
    QVERIFY_OK(back);
    QCOMPARE(*back, expected);
}

// The number is checked as well as the refusal, because a script tells the cases apart by it: a
// read-only key, an unknown key, a value of the wrong kind and a policy that refuses have
// different ones.
void OGScriptingTest::refusedWritesChangeNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<ScriptValue>("value");
    QTest::addColumn<int>("number");
    QTest::newRow("read-only") << "notes[1]/kind" << ScriptValue(1) << int(ScriptError::OperationFailed);
    QTest::newRow("unknown key") << "notes[1]/colour" << ScriptValue("red") << int(ScriptError::NoSuchObject);
    QTest::newRow("text for a boolean") << "notes[1]/flagged" << ScriptValue("very") << int(ScriptError::CannotConvert);
    QTest::newRow("not an enumeration value")
        << "tagCollections[1]/behavior" << ScriptValue("some") << int(ScriptError::CannotConvert);
    QTest::newRow("label that is a tag") << "notes[1]/label" << ScriptValue("tags[1]") << int(ScriptError::WrongClass);
    QTest::newRow("built-in name") << "library/name" << ScriptValue("Everything") << int(ScriptError::NotHandled);
    QTest::newRow("built-in comments") << "trash/comments" << ScriptValue("x") << int(ScriptError::NotHandled);
    QTest::newRow("undecodable icon") << "folderCollections[1]/icon" << ScriptValue(QByteArray("not a TIFF"))
                                      << int(ScriptError::WrongClass);
}

void OGScriptingTest::refusedWritesChangeNothing()
{
    QFETCH(QString, path);
    QFETCH(ScriptValue, value);
    QFETCH(int, number);
    populate();
    // An object argument is given as a specifier of that object.
    if (value.type() == ScriptValue::Type::Text && value.text().contains(u'[')) {
        const auto object = get(value.text());
        if (object)
            value = *object;
    }
    // Cuts off the last part of the path to get the owner: notes[1]/kind gives notes[1], and
    // library/name gives library. All of the owner's properties are then compared before and
    // after, so a write that landed on a different property would show too.
    const QString object = path.section(u'/', 0, -2);
    const auto before = get(object + QStringLiteral("/properties"));
    QVERIFY_OK(before);
    const auto written = set(path, value);
    QVERIFY(!written);
    QCOMPARE(written.error().number(), number);
    QVERIFY(!written.error().text().isEmpty());
    QCOMPARE(get(object + QStringLiteral("/properties")).value(), *before);
}

void OGScriptingTest::recordOfPropertiesIsCheckedWhole()
{
    populate();
    const auto before = get(QStringLiteral("notes[1]/properties"));
    // A good name beside a read-only kind: nothing is set, the name included.
    const ScriptRecord record{{"name", "Changed"}, {"kind", 5}};
    auto written = set(QStringLiteral("notes[1]/properties"), ScriptValue(record));
    QVERIFY(!written);
    QCOMPARE(written.error().number(), int(ScriptError::OperationFailed));
    QCOMPARE(get(QStringLiteral("notes[1]/properties")).value(), *before);
    // So with one that does not convert.
    written =
        set(QStringLiteral("notes[1]/properties"), ScriptValue(ScriptRecord{{"name", "Changed"}, {"flagged", "x"}}));
    QVERIFY(!written);
    QCOMPARE(get(QStringLiteral("notes[1]/name")).value(), ScriptValue("n1"));
}

void OGScriptingTest::labelByValue()
{
    populate();
    // The cast goes to OGItem, the level at which labels are set, so the test works on the C++
    // methods directly as well as through script paths.
    auto item = std::dynamic_pointer_cast<OGItem>(get(QStringLiteral("notes[1]"))->reference().object);
    auto urgent = std::dynamic_pointer_cast<OGLabel>(get(QStringLiteral("labels[\"Urgent\"]"))->reference().object);
    QVERIFY(item && urgent);

    QVERIFY_OK(item->setScriptingLabel(QVariant::fromValue(ObjectRef(urgent))));
    QCOMPARE(item->scriptingLabel(), urgent);
    QCOMPARE(get(QStringLiteral("notes[1]/label")).value(), ScriptValue(ObjectRef(urgent)));

    // Something that is not a label: -1703, the label stays.
    const auto tag = get(QStringLiteral("tags[1]"))->reference().object;
    auto refused = item->setScriptingLabel(QVariant::fromValue(tag));
    QVERIFY(!refused);
    QCOMPARE(refused.error().number(), int(ScriptError::WrongClass));
    QCOMPARE(refused.error().expectedClass(), QStringLiteral("label"));
    // Text is refused here even though a label of that name exists: this setter takes an object,
    // and looking up by name is the business of setScriptingLabelName.
    refused = item->setScriptingLabel(QStringLiteral("Urgent"));
    QVERIFY(!refused);
    QCOMPARE(item->label(), urgent);

    // A label of another context stands for the same label here.
    OGManagedObjectContext other(m_stack.coordinator);
    const ObjectRef urgentThere = other.objectWithID(urgent->objectID());
    // Clears the label first, so that the check after it can't pass merely because the old label
    // was still there.
    item->setLabel(nullptr);
    QVERIFY_OK(item->setScriptingLabel(QVariant::fromValue(urgentThere)));
    QCOMPARE(item->label(), urgent);
    // One not saved there has no row here: no label.
    const ObjectRef unsaved = other.insertNewObject(OGLabel::EntityName);
    QVERIFY_OK(item->setScriptingLabel(QVariant::fromValue(unsaved)));
    QVERIFY(!item->label());

    // Nothing, or the missing value through a script, clears it.
    item->setLabel(urgent);
    QVERIFY_OK(item->setScriptingLabel(QVariant()));
    QVERIFY(!item->label());
    item->setLabel(urgent);
    QVERIFY_OK(set(QStringLiteral("notes[1]/label"), ScriptValue()));
    QVERIFY(!item->label());
}

// The rows cover the look-up by name: it ignores case, needs exactly one match, and treats the
// empty name as a wish to clear rather than as a name to look for. An asterisk matches itself and
// nothing more, so Urg* doesn't find Urgent.
void OGScriptingTest::labelByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // the label's name after, or "error <n>"
    QTest::newRow("exact") << "Urgent"
                           << "Urgent";
    QTest::newRow("other case") << "uRGENT"
                                << "Urgent";
    QTest::newRow("empty clears") << ""
                                  << "";
    QTest::newRow("none of that name") << "Someday"
                                       << "error -1708";
    QTest::newRow("two of that name, ignoring case") << "Twin"
                                                     << "error -1708";
    QTest::newRow("wildcards are letters") << "Urg*"
                                           << "error -1708";
}

void OGScriptingTest::labelByName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    populate();
    // Two labels that differ in case alone. Both match Twin when case is ignored, and the row
    // expects an error although one of them matches it exactly.
    label(QStringLiteral("Twin"));
    label(QStringLiteral("twin"));
    save();
    auto item = std::dynamic_pointer_cast<OGItem>(get(QStringLiteral("notes[2]"))->reference().object);
    const auto blue = std::dynamic_pointer_cast<OGLabel>(get(QStringLiteral("labels[1]"))->reference().object);
    // The item starts with a label, so that a refused name can be seen to leave it in place and
    // the empty name can be seen to take it away.
    item->setLabel(blue);
    const auto result = item->setScriptingLabelName(name);
    if (expected.startsWith(u"error")) {
        QVERIFY(!result);
        QCOMPARE(QStringLiteral("error %1").arg(result.error().number()), expected);
        // The message repeats the name that was asked for, so whoever wrote the script can see
        // which one was not found or not unique.
        QVERIFY(result.error().text().contains(name));
        QCOMPARE(item->label(), blue);
    } else {
        QVERIFY_OK(result);
        QCOMPARE(item->scriptingLabelName(), expected);
    }
}

void OGScriptingTest::objectSpecifiers()
{
    populate();
    auto item = std::dynamic_pointer_cast<OGItem>(get(QStringLiteral("notes[1]"))->reference().object);
    const QString path = ScriptObjectReference::itemPath(item->uuid());
    QCOMPARE(item->objectSpecifier(), path);
    QVERIFY(path.startsWith(u"/com/orlenwick/varnoth4/items/"));
    // The item's ID is part of an object path, and the form used there has no hyphens. Code that
    // needs the ID back from a path has to allow for that.
    QVERIFY(!path.contains(u'-'));
    QCOMPARE(text(get(path + QStringLiteral("/name"))), QStringLiteral("\"n1\""));

    // Shown in an editor window of its own, it is that window's item; others stay as they were.
    OGItem::setEditorWindowReferenceProvider([&item](const OGItem& asked) {
        return &asked == item.get() ? QStringLiteral("/com/orlenwick/varnoth4/editorWindows/2") : QString();
    });
    QCOMPARE(item->objectSpecifier(), QStringLiteral("/com/orlenwick/varnoth4/editorWindows/2/item"));
    auto other = std::dynamic_pointer_cast<OGItem>(get(QStringLiteral("notes[2]"))->reference().object);
    QCOMPARE(other->objectSpecifier(), ScriptObjectReference::itemPath(other->uuid()));

    // Objects other than items: the application's element of their class by ID, or its property.
    const auto work =
        std::dynamic_pointer_cast<OGManagedObject>(get(QStringLiteral("folderCollections[1]"))->reference().object);
    QCOMPARE(work->objectSpecifier(), QStringLiteral("folderCollections[id=\"%1\"]").arg(work->uuid()));
    QCOMPARE(get(work->objectSpecifier() + QStringLiteral("/name")).value(), ScriptValue("Work"));
    const auto tag = std::dynamic_pointer_cast<OGManagedObject>(get(QStringLiteral("tags[1]"))->reference().object);
    QCOMPARE(tag->objectSpecifier(), QStringLiteral("tags[id=\"%1\"]").arg(tag->uuid()));
    // The library is a property of the application and there is one of it, so its specifier is the
    // bare key without an ID. This is the same key that the provider in makeEvaluator answers.
    const auto library = std::dynamic_pointer_cast<OGManagedObject>(
        OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get()));
    QCOMPARE(library->objectSpecifier(), QStringLiteral("library"));
}

void OGScriptingTest::collectionListsHideHiddenAndPutBuiltInsFirst()
{
    populate();
    // Hide one built-in collection.
    const auto builtIns = get(QStringLiteral("builtInCollections"));
    QVERIFY_OK(builtIns);
    QVERIFY(builtIns->list().size() >= 3);
    // The last built-in collection is the one hidden, and at least three are asked for first.
    // Library, which the check further down expects at the head of the list, is left visible.
    const ObjectRef hidden = builtIns->list().last().reference().object;
    const QString hiddenName = hidden->value(u"name").toString();
    hidden->setValue(u"hidden", true);
    save();

    const auto names = get(QStringLiteral("collections/name"));
    QVERIFY_OK(names);
    QStringList list;
    for (const ScriptValue& name : names->list())
        list.append(name.text());
    QVERIFY2(!list.contains(hiddenName), qPrintable(list.join(u", ")));
    // Built-ins by their priority first, then the user's collections by name.
    QCOMPARE(list.first(), QStringLiteral("Library"));
    // The three collections the fixture makes come at the end in alphabetical order, whatever
    // order they were made in: populate makes Work, then Tagged, then Smart. Counting from the end
    // keeps this free of how many built-in ones come before.
    QCOMPARE(list.mid(list.size() - 3), (QStringList{"Smart", "Tagged", "Work"}));
    QVERIFY(!get(QStringLiteral("builtInCollections/name"))->list().contains(ScriptValue(hiddenName)));
    // Nor by ID.
    QVERIFY(!get(QStringLiteral("collections[id=\"%1\"]").arg(hidden->value(u"uuid").toString())));
}

void OGScriptingTest::collectionItemsOfOneKind()
{
    populate();
    auto work = get(QStringLiteral("folderCollections[\"Work\"]"))->reference().object;
    auto bookmark = get(QStringLiteral("bookmarks[1]"))->reference().object;
    const auto late = note(QStringLiteral("n0"), 1);
    // Replaces the date that the helper set, so n0 is a month older than n1 although it was made
    // later. The expected order, n0 before n1, thus doesn't follow the order of insertion.
    late->setValue(u"dateCreated", QDateTime(QDate(2025, 12, 1), QTime(12, 0), Qt::UTC));
    std::dynamic_pointer_cast<OGItem>(bookmark)->addFolderCollectionsObject(work);
    late->addFolderCollectionsObject(work);
    save();
    QCOMPARE(text(get(QStringLiteral("folderCollections[\"Work\"]/notes/name"))), QStringLiteral("{\"n0\", \"n1\"}"));
    QCOMPARE(text(get(QStringLiteral("folderCollections[\"Work\"]/bookmarks/name"))), QStringLiteral("{\"b1\"}"));
    // Three items of two kinds: n1 from the fixture, then b1 and n0 added above. The lists by kind
    // show two notes and one bookmark, so together they account for the whole count.
    const auto counted = m_evaluator->count(*Specifier::parse(QStringLiteral("folderCollections[\"Work\"]/items")));
    QVERIFY_OK(counted);
    QCOMPARE(*counted, 3);
    // An item's tags, a tag collection's tags.
    QCOMPARE(text(get(QStringLiteral("notes[\"n1\"]/tags/name"))), QStringLiteral("{\"alpha\"}"));
    QCOMPARE(text(get(QStringLiteral("tagCollections[1]/tags[\"alpha\"]/name"))), QStringLiteral("\"alpha\""));
}

void OGScriptingTest::walkByIndexFetchesOnce()
{
    populate();
    // Twenty more notes beside n1 and n2 make the 22 that the loop below asks for. If populate
    // makes another note, the loop still passes but no longer goes to the end of the list.
    for (int i = 0; i < 20; ++i)
        note(QStringLiteral("extra%1").arg(i), 10);
    save();
    // Empties the context, so objects left over from making the fixture can't answer for the
    // store. Every note has to come from the one fetch that is allowed.
    m_context->reset();
    FetchCounter counter(*m_context);
    for (int i = 1; i <= 22; ++i)
        QVERIFY(get(QStringLiteral("notes[%1]").arg(i)));
    // The first path fetches the list and the other 21 are answered from the container's copy. A
    // fetch per index would give 22 here.
    QCOMPARE(counter.count, 1);
    // A look-up by ID with nothing cached fetches one object, no list.
    const QString uuid = get(QStringLiteral("notes[3]"))->reference().object->value(u"uuid").toString();
    makeEvaluator();
    // Set back to zero after the uuid has been read and the evaluator replaced, so that fetches
    // made by those steps are not counted against the look-up.
    counter.count = 0;
    QVERIFY(get(QStringLiteral("items[id=\"%1\"]").arg(uuid)));
    QCOMPARE(counter.count, 1);
    QVERIFY(!m_application->hasCachedElements(QStringLiteral("orderedDatabaseItems")));
}

void OGScriptingTest::containerDroppedAtFault()
{
    populate();
    auto item = std::dynamic_pointer_cast<OGItem>(get(QStringLiteral("notes[\"n1\"]"))->reference().object);
    // A QPointer turns null when the object it points to is deleted, which is how the test sees
    // the container go. It doesn't keep the container alive, so the check isn't disturbed by
    // holding it.
    QPointer<OGManagedScriptContainer> container = item->scriptContainerProxy();
    QVERIFY(container);
    QVERIFY(container->isExposedScriptingKey(QStringLiteral("orderedTags")));
    QCOMPARE(item->valueWithName(QStringLiteral("alpha"), QStringLiteral("orderedTags")).value()->value(u"name"),
             QVariant(QStringLiteral("alpha")));
    // Keys the container does not expose are left to the caller.
    QVERIFY(!item->valueAtIndex(0, QStringLiteral("orderedLabels")));
    // Refreshing with false turns the object into a fault, and the container with its lists has to
    // go with it, or it would go on answering from values the object has let go of.
    m_context->refresh(item, false);
    QVERIFY(!container);
    // Made again on the next use, and it sees the stored tags.
    QCOMPARE(item->valueAtIndex(0, QStringLiteral("orderedTags")).value()->value(u"name"),
             QVariant(QStringLiteral("alpha")));
    // Classes without elements have none.
    const auto tag = std::dynamic_pointer_cast<OGManagedObject>(get(QStringLiteral("tags[1]"))->reference().object);
    QVERIFY(!tag->scriptContainerProxy());
    QVERIFY(!tag->valueAtIndex(0, QStringLiteral("orderedTags")));
}

// Gives the program its main function without a graphical interface. The class with Q_OBJECT is
// defined in this source file, so the moc file has to be included after it for its slots to be
// known to Qt Test.
VARNOTH_TEST_GUILESS_MAIN(OGScriptingTest)
#include "tst_OGScripting.moc"
