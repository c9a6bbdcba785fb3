// The application's scripting commands, run in process through the
// dispatcher on the application's own store: receivers, argument checks,
// the error numbers scripts see, and what reaches the library file.
#include "shell/scripting/OGScriptCommands.h"

#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/MetadataFixtures.h"

#include "editors/OGEditWindowController.h"
#include "editors/panels/OGPasswordPanel.h"
#include "editors/panels/OGSetPasswordPanel.h"
#include "model/ManagedScriptElementDescriptionExtensions.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptionKey.h"
#include "model/OGFolderCollection.h"
#include "model/OGLibrary.h"
#include "model/OGNote.h"
#include "model/OGScriptingAccess.h"
#include "model/OGScriptingDictionary.h"
#include "model/OGSetPasswordController.h"
#include "model/OGTagCollection.h"
#include "model/OGTrash.h"
#include "platform/core/UserDefaults.h"
#include "platform/scripting/OGManagedScriptContainer.h"
#include "platform/scripting/ScriptClassRegistry.h"
#include "platform/scripting/SpecifierEvaluator.h"
#include "platform/ui/DialogHook.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;
using namespace scripting;
using namespace MetadataFixtures;

namespace {

// Gives the dispatcher its three needs, class registry, evaluator and object context, all tied to
// the one context passed in, so a specifier such as notes["Cup"] resolves to the same objects the
// test's fixture holds. The context is borrowed through a raw pointer and has to outlive this
// object; cleanup() therefore destroys the environment first.
class Environment : public ScriptingEnvironment
{
public:
    // The shipped scripting definition and the model's own property access.
    explicit Environment(ManagedObjectContext* context)
        : m_context(context),
          m_container(ManagedScriptElementDescriptionExtensions::applicationScriptContainerDescription(), context),
          m_evaluator(m_registry, m_container)
    {
        OGScriptingAccess().installOn(m_evaluator);
        // The return type has two layers. An empty optional says the key is not one of the
        // application's own properties handled here; a filled one carries either a value or an
        // error, though both branches below answer a value. Keys such as "notes" take the empty
        // way out and still resolve, as the edge cases show.
        m_evaluator.setApplicationPropertyProvider([context](const QString& key)
                                                       -> std::optional<std::expected<ScriptValue, ScriptError>> {
            if (key == QLatin1String("library"))
                return ScriptValue(ObjectRef(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(context)));
            if (key == QLatin1String("trash"))
                return ScriptValue(ObjectRef(OGBuiltInSmartCollectionManager::trashInManagedObjectContext(context)));
            return std::nullopt;
        });
    }
    const ScriptClassRegistry& classRegistry() const override { return m_registry; }
    SpecifierEvaluator& evaluator() override { return m_evaluator; }
    ManagedObjectContext* managedObjectContext() const override { return m_context; }

private:
    ManagedObjectContext* m_context;
    // A reference to the shared dictionary's registry, not a copy. Members initialise in the order
    // they are declared, so this and m_container must stay above m_evaluator, whose constructor
    // takes both.
    const ScriptClassRegistry& m_registry = OGScriptingDictionary::sharedDictionary().registry();
    OGManagedScriptContainer m_container;
    SpecifierEvaluator m_evaluator;
};

// Serves for specifiers and for plain strings alike; the command and the argument's position
// decide which is meant. In AddTags, text("glaze") is a tag name while text("notes[\"Cup\"]") in
// the next argument is resolved to an object.
ScriptValue text(const char* value)
{
    return ScriptValue(QString::fromUtf8(value));
}

// Packs several values into one argument. Add, for example, takes two arguments, a list of things
// to add and a container, so the list has to arrive as a single ScriptValue and not as loose
// arguments.
ScriptValue list(std::initializer_list<ScriptValue> values)
{
    return ScriptValue(ScriptList(values));
}

} // namespace

// Runs commands by name and checks them from two sides: through m_context for what the script's
// own objects show, and through the sqlite3 program for what the store file holds. The store is
// set up once for the whole class, while its contents, the environment and the dispatcher are
// rebuilt around each data row.
class tst_ScriptCommands : public QObject
{
    Q_OBJECT

public:
    // The library each case starts from: notes "Bowl" (tagged "clay", in
    // the folder "Work"), "Cup", and "Old" in the trash; tags "clay" and
    // "bisque"; the tag collection "Clay set"; the label "Red".
    struct Fixture
    {
        // Shared ownership keeps these objects alive after a command deletes them, which lets a
        // check still ask, for instance, f.cup->isDeleted().
        std::shared_ptr<OGItem> bowl, cup, old;
        std::shared_ptr<OGFolderCollection> work;
        std::shared_ptr<OGTagCollection> claySet;
    };

private slots:
    // Qt Test calls initTestCase and cleanupTestCase once, and init and cleanup around each row of
    // each test. A row may therefore change or delete fixture objects without the next row
    // noticing, as long as init puts back whatever it touched.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void edgeCases_data();
    void edgeCases();
    void failedMakeLeavesNothingToSave_data();
    void failedMakeLeavesNothingToSave();
    void makeNoteReachesTheFile();
    void makeItemTakesEveryProperty();
    void madeObjectsTravelByPath_data();
    void madeObjectsTravelByPath();
    void importRefusesUnknownTypeAndImportsNothing();
    void importReturnsTheItem();
    void closeWaitsForTheSheet();
    void passwordAsksForTheMasterPassword_data();
    void passwordAsksForTheMasterPassword();

private:
    ScriptCommandResult perform(const QString& name, const ScriptList& arguments);
    QStringList namesOf(const QString& entity, const QString& predicate = {});
    QString sqlite(const QString& query);

    // Optional because the services may start only after the home directory has been moved;
    // initTestCase fills it at that point and cleanupTestCase empties it before the directory
    // goes.
    std::optional<LibraryServices> m_library;
    std::unique_ptr<QTemporaryDir> m_home;
    TestServices m_services;
    // Each of these three leans on the one declared before it: the environment points at the
    // context and the dispatcher is built on the environment. Keep the order, since default
    // destruction runs it backwards, just as cleanup() does by hand.
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<Environment> m_environment;
    std::unique_ptr<ScriptCommandDispatcher> m_dispatcher;
    Fixture m_fixture;
};

// Moves to a temporary home before starting the library services, so that the store is opened
// there. Swapping those two steps would start the services in whatever home the process was
// launched with.
void tst_ScriptCommands::initTestCase()
{
    m_services.install(&OGSetPasswordController::setFactory, &OGPasswordPanel::setPasswordPanel);
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(moveToFreshHome(*m_home));
    m_library.emplace(LibraryServices::KeepCore);
    // A short-lived context prepares the store and saves. The cases work in other contexts on the
    // same coordinator, so the preparation has to be in the store before this one goes out of
    // scope.
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    QVERIFY_OK(maker.save());
}

// Restores the starting library inside the existing store instead of creating a new file. Other
// cases rely on the exact contents: failedMakeLeavesNothingToSave expects three item rows, and the
// import case expects the names Bowl, Cup and Old and nothing else.
void tst_ScriptCommands::init()
{
    removeAllTags();
    makeLabels({QStringLiteral("Red")});
    m_context = MainWindowTestLibrary::makeMainContext();
    // The row before saved its own "Work" and "Clay set", and may have made further collections.
    // They are deleted here, since a second "Work" would leave folderCollections["Work"] with two
    // candidates.
    for (const char* entity : {"FolderCollection", "TagCollection"}) {
        for (const auto& collection : fetchAll(*m_context, QString::fromLatin1(entity)))
            m_context->deleteObject(collection);
    }
    const auto notes = makeNotes(*m_context, {QStringLiteral("Bowl"), QStringLiteral("Cup"), QStringLiteral("Old")});
    // The pointers are matched to the notes by position, so the order of names in the call above
    // and these three indexes have to change together.
    m_fixture.bowl = notes[0];
    m_fixture.cup = notes[1];
    m_fixture.old = notes[2];
    m_fixture.old->setInTrash(true);
    QVERIFY_OK(m_fixture.bowl->setTagNames({QStringLiteral("clay")}));
    // "bisque" exists without being on any fixture item, whereas "clay" is on Bowl. The cases thus
    // have one unused and one used tag to work with, and "glaze" stands for a tag that does not
    // exist yet.
    QVERIFY_OK(OGTagManager::sharedManager().createTagsForNames({QStringLiteral("bisque")}));
    m_fixture.work =
        std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject(OGFolderCollection::EntityName));
    m_fixture.work->setName(QStringLiteral("Work"));
    m_fixture.work->addItemsObject(m_fixture.bowl);
    m_fixture.claySet =
        std::dynamic_pointer_cast<OGTagCollection>(m_context->insertNewObject(OGTagCollection::EntityName));
    m_fixture.claySet->setName(QStringLiteral("Clay set"));
    // Saving here leaves the fixture with no pending changes, so a later save inside a test writes
    // just what the command under test has changed.
    QVERIFY_OK(m_context->save());
    // Built from the bottom up: environment on the context, dispatcher on the environment, then
    // the commands on the dispatcher. A fresh dispatcher for each row also means that no suspended
    // command is carried over from the row before.
    m_environment = std::make_unique<Environment>(m_context.get());
    m_dispatcher = std::make_unique<ScriptCommandDispatcher>(*m_environment);
    registerScriptCommands(*m_dispatcher);
}

// Takes things down in the reverse order of their dependence. The fixture's pointers are dropped
// before the context, so no managed object is kept alive by this class once its context is gone.
void tst_ScriptCommands::cleanup()
{
    m_dispatcher.reset();
    m_environment.reset();
    m_fixture = {};
    m_context.reset();
}

// The library services end first, while the home directory they were started in still exists;
// destroying the QTemporaryDir then removes that directory from disk.
void tst_ScriptCommands::cleanupTestCase()
{
    m_library.reset();
    m_home.reset();
}

// Turns the dispatcher's callback into a return value, for commands that answer before the
// dispatcher's perform returns. If no answer has come by then, the caller gets an error numbered 1
// in place of a result. A command meant to stay suspended has to be sent to m_dispatcher directly,
// as closeWaitsForTheSheet does.
ScriptCommandResult tst_ScriptCommands::perform(const QString& name, const ScriptList& arguments)
{
    std::optional<ScriptCommandResult> answer;
    m_dispatcher->perform({name, arguments}, [&](ScriptCommandResult result) { answer = std::move(result); });
    if (!answer)
        return std::unexpected(ScriptError(1, QStringLiteral("the command did not answer")));
    return *answer;
}

// Asks m_context, not the file, and sorts the names so that comparisons don't depend on the order
// of the fetch. Without a predicate it names the entity's objects regardless of state, trashed
// ones included: "Item" gives Bowl, Cup and Old on a new fixture.
QStringList tst_ScriptCommands::namesOf(const QString& entity, const QString& predicate)
{
    QStringList names;
    for (const auto& object : fetchAll(*m_context, entity, predicate))
        names.append(object->value(u"name").toString());
    names.sort();
    return names;
}

// Queries the store file from a separate sqlite3 process, which cannot see changes still pending
// in a context; a match proves that the data was saved. A failed run comes back as text beginning
// "sqlite3 failed: ", which matches none of the expected values, so the comparison fails and
// prints the report. Trimming removes the line end sqlite3 prints.
QString tst_ScriptCommands::sqlite(const QString& query)
{
    const ProcessResult result =
        runProcess(QStringLiteral("sqlite3"), {OGPersistentStoreManager::sharedManager().existingStorePath(), query});
    if (!result.ok())
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(result.report());
    return QString::fromUtf8(result.out).trimmed();
}

// One case: a command, its arguments, the error number it answers (0 for
// success) and what the library shows afterwards.
struct EdgeCase
{
    const char* name;
    const char* command;
    // A function instead of a finished list, because some arguments depend on the fixture, such as
    // an item's uuid or a tag object, and the table is also built at a time when the fixture is
    // still empty. It is called only once init() has filled it.
    std::function<ScriptList(const tst_ScriptCommands::Fixture&)> arguments;
    int error;
    // May be empty, for rows where the error number alone is the expectation; edgeCases tests for
    // that before calling it.
    std::function<void(const tst_ScriptCommands::Fixture&)> check;
};

// Builds the whole table anew on each call and keeps nothing between calls. edgeCases_data and
// edgeCases both use it and meet only through the row index, so the order of rows must not depend
// on anything that changes between two calls.
static QList<EdgeCase> edgeCaseTable()
{
    using F = tst_ScriptCommands::Fixture;
    // Copies the values into a ScriptList before returning the lambda. An initializer_list merely
    // points at a temporary array that ends with the call, while the lambda runs much later, so
    // capturing the initializer_list itself would leave it dangling.
    auto args = [](std::initializer_list<ScriptValue> values) {
        const ScriptList given(values);
        return [given](const F&) { return given; };
    };
    // Names the folder's members in sorted order, so that a row can state the whole expected
    // membership: with Bowl there from the fixture and Cup added, the answer is Bowl, Cup however
    // the folder keeps them.
    auto itemsOf = [](const std::shared_ptr<OGFolderCollection>& folder) {
        QStringList names;
        for (const auto& item : folder->items())
            names.append(item->value(u"name").toString());
        names.sort();
        return names;
    };
    // Makes a reference with a path but no object pointer, so the command has to find the item by
    // its uuid, in the way a reference would arrive from outside the process.
    auto referenceTo = [](const std::shared_ptr<OGItem>& item) {
        return ScriptValue(ScriptObjectReference{nullptr, ScriptObjectReference::itemPath(item->uuid())});
    };
    // Has to stay 0, because edgeCases turns a successful result into 0 before comparing it with
    // the row's number.
    const int ok = 0;
    return {
        // add, remove: receivers.
        {"add without container", "Add", args({list({text("notes[\"Cup\"]")}), text("")}), ScriptError::NotHandled,
         [=](const F& f) { QCOMPARE(itemsOf(f.work), QStringList{"Bowl"}); }},
        {"add item to folder", "Add", args({list({text("notes[\"Cup\"]")}), text("folderCollections[\"Work\"]")}), ok,
         [=](const F& f) {
             // The extra parentheses are needed: the preprocessor does not treat braces as
             // grouping, so the comma between the names would otherwise be read as a further macro
             // argument.
             QCOMPARE(itemsOf(f.work), (QStringList{"Bowl", "Cup"}));
         }},
        {"add trashed item to folder", "Add",
         args({list({text("notes[\"Cup\"]"), text("items[\"Old\"]")}), text("folderCollections[\"Work\"]")}),
         OGFolderCollection::TrashedItemScriptError,
         [=](const F& f) { QCOMPARE(itemsOf(f.work), QStringList{"Bowl"}); }},
        {"add tag to folder", "Add", args({list({text("tags[\"bisque\"]")}), text("folderCollections[\"Work\"]")}),
         ScriptError::WrongClass, [=](const F& f) { QCOMPARE(itemsOf(f.work), QStringList{"Bowl"}); }},
        {"add to a tag",
         "Add",
         args({list({text("notes[\"Cup\"]")}), text("tags[\"clay\"]")}),
         ScriptError::NotHandled,
         {}},
        {"add missing item",
         "Add",
         args({list({text("notes[\"Vase\"]")}), text("folderCollections[\"Work\"]")}),
         ScriptError::NoSuchObject,
         {}},
        {"add tag to item", "Add", args({list({text("tags[\"bisque\"]")}), text("notes[\"Cup\"]")}), ok,
         [](const F& f) { QCOMPARE(f.cup->tagNames(), QStringList{"bisque"}); }},
        {"add tag to tag collection", "Add",
         args({list({text("tags[\"clay\"]")}), text("tagCollections[\"Clay set\"]")}), ok,
         [](const F& f) { QCOMPARE(OGTag::sortedNames(f.claySet->tags()), QStringList{"clay"}); }},
        {"remove infers folder", "Remove",
         args({list({text("folderCollections[\"Work\"]/items[\"Bowl\"]")}), text("")}), ok,
         [=](const F& f) { QCOMPARE(itemsOf(f.work), QStringList()); }},
        {"remove at the application", "Remove", args({list({text("notes[\"Bowl\"]")}), text("")}),
         ScriptError::NotHandled, [=](const F& f) { QCOMPARE(itemsOf(f.work), QStringList{"Bowl"}); }},
        // add tags, remove tags.
        {"add tags makes a tag", "AddTags", args({list({text("glaze"), text("clay")}), text("notes[\"Cup\"]")}), ok,
         [](const F& f) {
             // Cup starts without tags. The command names "glaze", which has to be created, and
             // "clay", which Bowl already carries; both end up on Cup, and tagNames gives them as
             // clay, glaze although they were passed the other way round.
             QCOMPARE(f.cup->tagNames(), (QStringList{"clay", "glaze"}));
         }},
        {"add tags by tag object", "AddTags",
         [](const F& f) {
             // Looked up when the arguments are requested, after init() has created "bisque", and
             // in Cup's own context. The row shows that AddTags takes a tag object as well as a
             // name.
             const ObjectRef tag = OGTagManager::sharedManager().tagForName("bisque", f.cup->context());
             return ScriptList{list({ScriptValue(tag)}), text("notes[\"Cup\"]")};
         },
         ok, [](const F& f) { QCOMPARE(f.cup->tagNames(), QStringList{"bisque"}); }},
        {"add tags refuses a comma", "AddTags", args({list({text("a,b")}), text("notes[\"Cup\"]")}),
         ScriptError::OperationFailed, [](const F& f) { QVERIFY(f.cup->tagNames().isEmpty()); }},
        {"add tags refuses an item", "AddTags",
         [=](const F& f) {
             return ScriptList{list({referenceTo(f.bowl)}), text("notes[\"Cup\"]")};
         },
         ScriptError::WrongClass, [](const F& f) { QVERIFY(f.cup->tagNames().isEmpty()); }},
        {"add tags without container", "AddTags", args({list({text("glaze")}), text("")}), ScriptError::NotHandled,
         [](const F& f) { QVERIFY(!OGTagManager::sharedManager().tagForName("glaze", f.cup->context())); }},
        {"add tags to a folder",
         "AddTags",
         args({list({text("glaze")}), text("folderCollections[\"Work\"]")}),
         ScriptError::NotHandled,
         {}},
        {"remove tags never makes one", "RemoveTags",
         args({list({text("clay"), text("glaze")}), text("notes[\"Bowl\"]")}), ok,
         [](const F& f) {
             QVERIFY(f.bowl->tagNames().isEmpty());
             // "glaze" names no existing tag. RemoveTags still succeeds and takes "clay" off Bowl,
             // and this lookup shows that the unknown name was passed over without a tag being
             // created for it.
             QVERIFY(!OGTagManager::sharedManager().tagForName("glaze", f.bowl->context()));
         }},
        {"add tags to tag collection", "AddTags", args({list({text("glaze")}), text("tagCollections[\"Clay set\"]")}),
         ok, [](const F& f) { QCOMPARE(OGTag::sortedNames(f.claySet->tags()), QStringList{"glaze"}); }},
        // make.
        {"make with unknown property",
         "Make",
         args({text("note"), ScriptValue(ScriptRecord{{"colour", text("red")}})}),
         ScriptError::NotHandled,
         {}},
        {"make with read-only property",
         "Make",
         args({text("note"), ScriptValue(ScriptRecord{{"id", text("x")}})}),
         ScriptError::NotHandled,
         {}},
        {"make at a folder",
         "Make",
         args({text("note"), {}, {}, text("folderCollections[\"Work\"]")}),
         ScriptError::NotHandled,
         {}},
        {"make pdf archive", "Make", args({text("pdfArchive")}), ScriptError::CannotMake, {}},
        {"make web archive without url", "Make", args({text("webArchive")}), ScriptError::CannotMake, {}},
        {"make web archive from no url",
         "Make",
         args({text("webArchive"), {}, ScriptValue(qint64(7))}),
         ScriptError::CannotConvert,
         {}},
        {"make bookmark with contents", "Make", args({text("bookmark"), {}, text("x")}), ScriptError::CannotMake, {}},
        {"make unknown class", "Make", args({text("teapot")}), ScriptError::CannotMake, {}},
        {"make collection makes a folder", "Make",
         args({text("collection"), ScriptValue(ScriptRecord{{"name", text("Studio")}})}), ok,
         [](const F& f) { QCOMPARE(fetchAll(*f.cup->context(), "FolderCollection", "name == 'Studio'").size(), 1); }},
        {"make label goes last", "Make", args({text("label"), ScriptValue(ScriptRecord{{"name", text("Blue")}})}), ok,
         [](const F& f) {
             const auto labels = fetchAll(*f.cup->context(), "Label", "name == 'Blue'");
             // Guards the next line: QCOMPARE returns from the lambda on a mismatch, so first() is
             // not reached with an empty list.
             QCOMPARE(labels.size(), 1);
             QCOMPARE(labels.first()->value(u"displayIndex").toInt(), 32767);
         }},
        // delete.
        {"delete refuses a built-in collection", "Delete",
         args({list({text("folderCollections[\"Work\"]"), text("library")})}), ScriptError::NotHandled,
         [](const F& f) { QVERIFY(!f.work->isDeleted()); }},
        {"delete item", "Delete", args({list({text("notes[\"Cup\"]")})}), ok,
         [](const F& f) { QVERIFY(f.cup->isDeleted()); }},
        {"delete missing", "Delete", args({list({text("notes[\"Vase\"]"), text("notes[\"Cup\"]")})}),
         ScriptError::NoSuchObject, [](const F& f) { QVERIFY(!f.cup->isDeleted()); }},
        // move.
        {"move to trash", "Move", args({list({text("notes[\"Cup\"]")}), text("trash")}), ok,
         [](const F& f) { QVERIFY(f.cup->isInTrash()); }},
        {"move to library", "Move", args({list({text("items[\"Old\"]")}), text("library")}), ok,
         [](const F& f) { QVERIFY(!f.old->isInTrash()); }},
        {"move to a folder", "Move", args({list({text("notes[\"Cup\"]")}), text("folderCollections[\"Work\"]")}),
         ScriptError::NotHandled, [](const F& f) { QVERIFY(!f.cup->isInTrash()); }},
        // reveal.
        {"reveal a mix",
         "Reveal",
         args({list({text("notes[\"Cup\"]"), text("folderCollections[\"Work\"]")})}),
         ScriptError::WrongClass,
         {}},
        {"reveal a tag", "Reveal", args({list({text("tags[\"clay\"]")})}), ScriptError::WrongClass, {}},
        {"reveal nothing", "Reveal", args({list({})}), ok, {}},
        // prepend, append.
        {"append without container", "Append", args({text("more"), text("")}), ScriptError::NotHandled, {}},
        {"append to a tag", "Append", args({text("more"), text("tags[\"clay\"]")}), ScriptError::NotHandled, {}},
        {"append to a note", "Append", args({text(" and saucer"), text("notes[\"Cup\"]")}), ok,
         [](const F& f) {
             // Reading contents can fail, in which case the pointer is null, hence the check
             // before it is used. The static cast relies on Cup being one of the notes made in
             // init(). Only the end of the text is compared, so the row doesn't depend on what the
             // note held before.
             ScriptError status;
             auto contents = std::static_pointer_cast<OGNote>(f.cup)->contents(&status);
             QVERIFY(contents);
             QVERIFY2(contents->string().endsWith(QStringLiteral(" and saucer")), qPrintable(contents->string()));
         }},
        // get, set.
        {"get text never missing", "Get", args({text("notes[\"Cup\"]/comments")}), ok, {}},
        {"set read-only", "Set", args({text("notes[\"Cup\"]/id"), text("x")}), ScriptError::NotHandled, {}},
        {"set name", "Set", args({text("notes[\"Cup\"]/name"), text("Mug")}), ok,
         [](const F& f) { QCOMPARE(f.cup->name(), QStringLiteral("Mug")); }},
        {"get missing object", "Get", args({text("notes[7]/name")}), ScriptError::NoSuchObject, {}},
        // export.
        {"export a tag", "Export", args({list({text("tags[\"clay\"]")}), text("/tmp")}), ScriptError::WrongClass, {}},
        // duplicate.
        {"duplicate item", "Duplicate", args({list({text("notes[\"Cup\"]")}), text("")}), ok,
         [](const F& f) { QCOMPARE(fetchAll(*f.cup->context(), "Note", "name == 'Cup copy'").size(), 1); }},
        {"duplicate into a folder", "Duplicate",
         args({list({text("notes[\"Cup\"]")}), text("folderCollections[\"Work\"]")}), ScriptError::NotHandled,
         [](const F& f) { QVERIFY(fetchAll(*f.cup->context(), "Note", "name == 'Cup copy'").isEmpty()); }},
        {"duplicate a tag", "Duplicate", args({list({text("tags[\"clay\"]")})}), ScriptError::NotHandled, {}},
        // empty trash.
        {"empty trash", "EmptyTrash", args({}), ok,
         [](const F& f) {
             // The two checks belong together: Old was in the trash and is gone, while Cup was not
             // and has to survive, so a command that deleted too much would fail here as well.
             QVERIFY(fetchAll(*f.cup->context(), "Item", "name == 'Old'").isEmpty());
             QVERIFY(!f.cup->isDeleted());
         }},
        // open.
        {"open a trashed item", "Open", args({list({text("items[\"Old\"]")})}), ScriptError::OperationFailed, {}},
        {"open a tag", "Open", args({list({text("tags[\"clay\"]")})}), ScriptError::NotHandled, {}},
        {"unknown command", "Polish", args({}), ScriptError::NotHandled, {}},
    };
}

void tst_ScriptCommands::edgeCases_data()
{
    // Qt Test calls this function before init(), when m_fixture is still empty. Building the table
    // is fine at that point because its argument and check functions are stored, not called.
    QTest::addColumn<int>("row");
    const QList<EdgeCase> table = edgeCaseTable();
    for (int row = 0; row < table.size(); ++row)
        QTest::newRow(table.at(row).name) << row;
}

// Runs one row: finds it by index, builds its arguments from the current fixture, performs the
// command, then compares the error number before looking at the library. A wrong number ends the
// test there, so checks run only against the outcome they were written for.
void tst_ScriptCommands::edgeCases()
{
    QFETCH(int, row);
    const EdgeCase edge = edgeCaseTable().at(row);
    const ScriptCommandResult result = perform(QString::fromLatin1(edge.command), edge.arguments(m_fixture));
    // error() may be read only when the result holds no value, so success is mapped to 0 here and
    // the message below chooses its text in the same way.
    const int number = result ? 0 : result.error().number();
    QVERIFY2(number == edge.error, qPrintable(QStringLiteral("answered %1 (%2), expected %3")
                                                  .arg(number)
                                                  .arg(result ? QString() : result.error().message())
                                                  .arg(edge.error)));
    // Selected by the row's name, which "add without container", "add tags without container" and
    // "append without container" match. Renaming such a row silently drops the check of its
    // message.
    if (!result && edge.error == ScriptError::NotHandled && QByteArray(edge.name).contains("without container"))
        QCOMPARE(result.error().text(), QStringLiteral("No container given."));
    // Also tied to the row's name. The result can be dereferenced because the row expects 0 and
    // the number has been verified above. A note without comments has to answer with a string, not
    // with a missing value.
    if (QByteArray(edge.name) == "get text never missing")
        QCOMPARE(*result, ScriptValue(QString()));
    if (edge.check)
        edge.check(m_fixture);
}

// A make that fails once its object exists takes the object back: the next
// save stores nothing the script was told had failed.
void tst_ScriptCommands::failedMakeLeavesNothingToSave_data()
{
    QTest::addColumn<ScriptList>("arguments");
    QTest::addColumn<int>("error");
    QTest::newRow("contents refused") << ScriptList{text("note"), ScriptValue(ScriptRecord{{"name", text("Mended")}}),
                                                    ScriptValue(qint64(5))}
                                      << int(ScriptError::WrongClass);
    // The name is a list of two strings and cannot be converted, so this row carries its "Mended"
    // marker in the comments instead. That is why the query in the test searches ZCOMMENTS as well
    // as ZNAME.
    QTest::newRow("property refused") << ScriptList{text("note"),
                                                    ScriptValue(ScriptRecord{{"comments", text("Mended")},
                                                                             {"name", list({text("a"), text("b")})}})}
                                      << int(ScriptError::CannotConvert);
    // Refused before or by the new-item command, which makes nothing then.
    QTest::newRow("in the trash") << ScriptList{text("note"), ScriptValue(ScriptRecord{{"name", text("Mended")},
                                                                                       {"inTrash", ScriptValue(true)}})}
                                  << int(ScriptError::NotHandled);
    // The fixture makes the label "Red" and no "Teal". makeItemTakesEveryProperty has the matching
    // success, where the name does find a label.
    QTest::newRow("no label of that name")
        << ScriptList{text("serialNumber"),
                      ScriptValue(ScriptRecord{{"name", text("Mended")}, {"labelName", text("Teal")}})}
        << int(ScriptError::NotHandled);
    // One "properties" record inside the new item's properties is accepted, as
    // makeItemTakesEveryProperty shows; a second one nested inside the first is refused as a
    // conversion error.
    QTest::newRow("properties within properties")
        << ScriptList{text("note"),
                      ScriptValue(ScriptRecord{
                          {"properties", ScriptValue(ScriptRecord{
                                             {"properties", ScriptValue(ScriptRecord{{"name", text("Mended")}})}})}})}
        << int(ScriptError::CannotConvert);
    // The read-only "id" is refused inside "properties" with the same number as at the top level
    // in the edge case table, and the valid name beside it must not leave a half-made note behind.
    QTest::newRow("read-only property within properties")
        << ScriptList{text("note"),
                      ScriptValue(ScriptRecord{
                          {"properties", ScriptValue(ScriptRecord{{"name", text("Mended")}, {"id", text("x")}})}})}
        << int(ScriptError::NotHandled);
    QTest::newRow("serial number with contents")
        << ScriptList{text("serialNumber"), ScriptValue(ScriptRecord{{"name", text("Mended")}}), text("AB-12")}
        << int(ScriptError::CannotMake);
    QTest::newRow("bookmark running script")
        << ScriptList{text("bookmark"),
                      ScriptValue(ScriptRecord{{"name", text("Mended")}, {"URL", text("javascript:alert(1)")}})}
        << int(ScriptError::CannotMake);
    // The loop yields t1 to t101. The names are all different, so the count cannot shrink through
    // duplicates being merged.
    ScriptList manyTags;
    for (int i = 1; i <= 101; ++i)
        manyTags.append(ScriptValue(QStringLiteral("t%1").arg(i)));
    QTest::newRow("101 tags") << ScriptList{text("note"),
                                            ScriptValue(ScriptRecord{{"name", text("Mended")},
                                                                     {"tagNames", ScriptValue(manyTags)}})}
                              << int(ScriptError::CannotMake);
    // For a web archive the third argument is the address to archive. The edge case table passes
    // the number 7 there and gets CannotConvert; here the value does convert to a URL, and it is
    // the file scheme that leads to CannotMake.
    QTest::newRow("web archive of a local file")
        << ScriptList{text("webArchive"), ScriptValue(ScriptRecord{{"name", text("Mended")}}),
                      text("file:///etc/passwd")}
        << int(ScriptError::CannotMake);
}

void tst_ScriptCommands::failedMakeLeavesNothingToSave()
{
    QFETCH(ScriptList, arguments);
    QFETCH(int, error);
    const ScriptCommandResult result = perform(QStringLiteral("Make"), arguments);
    QVERIFY(!result);
    QCOMPARE(result.error().number(), error);
    // The heart of the test: anything the failed command had left pending in the context would be
    // written to the file by this save and show up in the queries below.
    QVERIFY_OK(m_context->save());
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'Mended' OR ZCOMMENTS = 'Mended'")),
             QStringLiteral("0"));
    // Three rows are the fixture's Bowl, Cup and Old. The total catches a leftover item that the
    // marker query would miss, for example one that was created but never got its name.
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM")), QStringLiteral("3"));
}

// What a make answers names its object, whatever the class: the path begins
// a specifier that finds the same object again.
void tst_ScriptCommands::madeObjectsTravelByPath_data()
{
    QTest::addColumn<QString>("className");
    // The segment that follows the root in the object's path. It is not always the plural of the
    // class name: a folderCollection is found under "collections" and a serialNumber under
    // "items".
    QTest::addColumn<QString>("key");
    QTest::newRow("tag") << "tag"
                         << "tags";
    QTest::newRow("label") << "label"
                           << "labels";
    QTest::newRow("folder") << "folderCollection"
                            << "collections";
    QTest::newRow("serial number") << "serialNumber"
                                   << "items";
}

void tst_ScriptCommands::madeObjectsTravelByPath()
{
    QFETCH(QString, className);
    QFETCH(QString, key);
    // Derives a separate name for each row, so one row cannot find another's object: the tag
    // "serial number" gives "made-serial-number".
    const QString name = QStringLiteral("made-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    const ScriptCommandResult made =
        perform(QStringLiteral("Make"),
                {ScriptValue(className), ScriptValue(ScriptRecord{{QStringLiteral("name"), ScriptValue(name)}})});
    QVERIFY2(made, qPrintable(made ? QString() : made.error().message()));
    const QString path = made->reference().path;
    QVERIFY2(path.startsWith(ScriptObjectReference::RootPath + u'/' + key + u'/'), qPrintable(path));
    // Appending "/name" turns the answered path into a property specifier. Get has to resolve it
    // from text alone, so a path that led nowhere, or to another object, would show up here.
    const ScriptCommandResult named = perform(QStringLiteral("Get"), {ScriptValue(path + QStringLiteral("/name"))});
    QVERIFY2(named, qPrintable(named ? QString() : named.error().message()));
    QCOMPARE(*named, ScriptValue(name));
}

void tst_ScriptCommands::makeNoteReachesTheFile()
{
    const ScriptCommandResult result =
        perform(QStringLiteral("Make"),
                {text("note"), ScriptValue(ScriptRecord{{"name", text("Kiln log")}}), text("Cone 6, slow cool")});
    QVERIFY2(result, qPrintable(result ? QString() : result.error().message()));
    QCOMPARE(result->type(), ScriptValue::Type::Object);
    const auto note = std::dynamic_pointer_cast<OGNote>(result->reference().object);
    QVERIFY(note);
    QVERIFY(result->reference().referencePath().startsWith(QStringLiteral("/com/orlenwick/varnoth4/items/")));
    // The save comes before the query because sqlite3 reads the file and would not see a note that
    // is still pending in m_context.
    QVERIFY_OK(m_context->save());
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'Kiln log'")), QStringLiteral("1"));
    ScriptError status;
    auto contents = note->contents(&status);
    QVERIFY(contents);
    QCOMPARE(contents->string(), QStringLiteral("Cone 6, slow cool"));
}

// Every property a script gives a new item reaches the file, the record of
// "properties" and a label by name or by reference included; the script's
// answer is the item in its own context.
void tst_ScriptCommands::makeItemTakesEveryProperty()
{
    // value(0) gives a null pointer for an empty list, where first() would not be allowed, so a
    // missing label fails the check below instead of crashing.
    const ObjectRef red = fetchAll(*m_context, QStringLiteral("Label"), QStringLiteral("name == 'Red'")).value(0);
    QVERIFY(red);
    // Properties arrive both directly and through one nested "properties" record, and both have to
    // reach the same item. The label is asked for as "red" while the fixture's label is "Red"; the
    // comparison of object IDs further down proves that the lookup ignored the case.
    const ScriptCommandResult serial = perform(
        QStringLiteral("Make"),
        {text("serialNumber"),
         ScriptValue(ScriptRecord{{"name", text("Kiln app")},
                                  {"labelName", text("red")},
                                  {"properties", ScriptValue(ScriptRecord{{"serialNumber", text("AB-12")},
                                                                          {"ownerName", text("Ann")},
                                                                          {"ownerEmail", text("ann@example.com")},
                                                                          {"organization", text("Studio")},
                                                                          {"activationKey", text("K-9")},
                                                                          {"comments", text("cone 6")},
                                                                          {"flagged", ScriptValue(true)},
                                                                          {"tagNames", list({text("kiln")})}})}})});
    QVERIFY2(serial, qPrintable(serial ? QString() : serial.error().message()));
    QCOMPARE(serial->reference().object->context(), m_context.get());
    // Gives the label as an object, where the serial number above gave a name. inTrash is accepted
    // here because it is false; the row "in the trash" above shows that true is refused.
    const ScriptCommandResult bookmark = perform(
        QStringLiteral("Make"), {text("bookmark"), ScriptValue(ScriptRecord{{"URL", text("https://example.com/kiln")},
                                                                            {"trashAfterOpening", ScriptValue(true)},
                                                                            {"label", ScriptValue(red)},
                                                                            {"inTrash", ScriptValue(false)}})});
    QVERIFY2(bookmark, qPrintable(bookmark ? QString() : bookmark.error().message()));

    // Read back from the file, not from the context that made them.
    OGManagedObjectContext fresh(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    const auto serials = fetchAll(fresh, QStringLiteral("SerialNumber"), QStringLiteral("name == 'Kiln app'"));
    QCOMPARE(serials.size(), 1);
    const auto item = std::dynamic_pointer_cast<OGItem>(serials.first());
    const QVariantMap expected{{"serialNumber", "AB-12"},  {"ownerName", "Ann"},     {"ownerEmail", "ann@example.com"},
                               {"organization", "Studio"}, {"activationKey", "K-9"}, {"comments", "cone 6"},
                               {"flagged", true}};
    // Covers the plain attributes in one loop. Tags and label are relationships to other objects
    // and are compared separately below.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(item->value(it.key()), it.value());
    QCOMPARE(item->tagNames(), QStringList{"kiln"});
    QVERIFY(item->label());
    // The item belongs to the fresh context and red to m_context, so two different instances stand
    // for the same label; object IDs can be compared across contexts, pointers cannot.
    QCOMPARE(item->label()->objectID(), red->objectID());
    const auto bookmarks = fetchAll(fresh, QStringLiteral("WebBookmark"));
    QCOMPARE(bookmarks.size(), 1);
    // The script's property "URL" is stored under the attribute "URLString", so both names have to
    // be kept in step.
    QCOMPARE(bookmarks.first()->value(u"URLString"), QVariant(QStringLiteral("https://example.com/kiln")));
    QCOMPARE(bookmarks.first()->value(u"trashAfterOpening"), QVariant(true));
    QCOMPARE(bookmarks.first()->value(u"inTrash").toBool(), false);
    QCOMPARE(std::dynamic_pointer_cast<OGItem>(bookmarks.first())->label()->objectID(), red->objectID());

    // A label the script made a moment ago is saved for the item that names it.
    QVERIFY(perform(QStringLiteral("Make"), {text("label"), ScriptValue(ScriptRecord{{"name", text("Fresh")}})}));
    // The label "Fresh" has just been made by a script command and this test has not saved it. The
    // query below reads ZLABEL from the file, so it passes only if making the item stored the
    // label too.
    const ScriptCommandResult savedLabel = perform(
        QStringLiteral("Make"),
        {text("serialNumber"), ScriptValue(ScriptRecord{{"name", text("Labelled")}, {"labelName", text("Fresh")}})});
    QVERIFY2(savedLabel, qPrintable(savedLabel ? QString() : savedLabel.error().message()));
    QCOMPARE(sqlite(QStringLiteral("SELECT ZNAME FROM ZLABEL WHERE ZNAME = 'Fresh'")), QStringLiteral("Fresh"));
    QCOMPARE(std::dynamic_pointer_cast<OGItem>(savedLabel->reference().object)->scriptingLabelName(),
             QStringLiteral("Fresh"));
}

// Passes an importable file first and an unknown type second. An import that worked through the
// list one by one would have added "glaze" before it reached the failure; the names at the end
// show that the command is all or nothing.
void tst_ScriptCommands::importRefusesUnknownTypeAndImportsNothing()
{
    QTemporaryDir folder;
    const QString good = folder.filePath(QStringLiteral("glaze.txt"));
    const QString odd = folder.filePath(QStringLiteral("kiln.zzq"));
    for (const auto& [path, bytes] :
         {std::pair{good, QByteArray("celadon")}, std::pair{odd, QByteArray("\x01\x02\x03")}}) {
        // Declared inside the loop, so each file is closed and its bytes are written out at the
        // end of the iteration, before Import opens the files.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const ScriptCommandResult result =
        perform(QStringLiteral("Import"), {list({text(good.toUtf8().constData()), text(odd.toUtf8().constData())})});
    QVERIFY(!result);
    QCOMPARE(result.error().number(), int(ScriptError::OperationFailed));
    // The message has to name the file that was refused, not the first one in the list.
    QCOMPARE(result.error().text(), QStringLiteral("Cannot import file \"%1\" of type \"Unknown\".").arg(odd));
    QCOMPARE(namesOf(QStringLiteral("Item")), (QStringList{"Bowl", "Cup", "Old"}));
}

void tst_ScriptCommands::importReturnsTheItem()
{
    QTemporaryDir folder;
    const QString good = folder.filePath(QStringLiteral("glaze.txt"));
    QFile file(good);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("celadon");
    // The QFile stays in scope until the end of the test, so it is closed by hand; otherwise the
    // text could still sit in its buffer when Import reads the file.
    file.close();
    // Passes a single file URL where the case above passes a list of paths; the answer is then one
    // object and not a list. The item takes its name from the file without the extension,
    // glaze.txt becoming "glaze".
    const ScriptCommandResult result =
        perform(QStringLiteral("Import"), {ScriptValue(QUrl::fromLocalFile(good).toString())});
    QVERIFY2(result, qPrintable(result ? QString() : result.error().message()));
    QCOMPARE(result->type(), ScriptValue::Type::Object);
    QCOMPARE(result->reference().object->value(u"name").toString(), QStringLiteral("glaze"));
    // There is no save in this test, so a row in the file means that Import has saved the item
    // itself.
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'glaze'")), QStringLiteral("1"));
}

// An item opened by script gets its window; closing it with "ask" holds
// the command while the sheet is up: Cancel answers -128 and keeps the
// window, "no" then closes it without saving.
void tst_ScriptCommands::closeWaitsForTheSheet()
{
    // The lambda captures this and reads m_context whenever it is called, so it follows the
    // context that init() creates for each row instead of holding on to an old pointer.
    OGEditWindowController::setMainContextProvider([this]() -> ManagedObjectContext* { return m_context.get(); });
    // The sheet appears only if the window has unsaved changes, so autosave is switched off to
    // keep the edit below pending. The setting is shared by the whole process and is removed again
    // at the end.
    UserDefaults::standardUserDefaults().setBool(OGEditWindowController::AutosaveSeparateEditorsKey, false);
    const ScriptValue cup(ScriptObjectReference{nullptr, ScriptObjectReference::itemPath(m_fixture.cup->uuid())});
    const ScriptCommandResult opened = perform(QStringLiteral("Open"), {list({cup})});
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().message()));
    // A QPointer turns null when the window is destroyed, which allows the later check that Cancel
    // has left the window in existence.
    QPointer<OGEditWindowController> window =
        OGEditWindowController::openControllerForObjectID(m_fixture.cup->objectID());
    QVERIFY(window);
    window->item()->setValue(u"name", QStringLiteral("Mug"));
    QVERIFY(window->canSave());

    DialogScript dialogs;
    // The answer is set up before the command is sent, so that it is ready when the sheet appears.
    dialogs.answer(QStringLiteral("Cancel"));
    std::optional<ScriptCommandResult> answer;
    // Sent to the dispatcher directly, because the perform helper would report a command that is
    // still waiting as an error. The answer stays empty until the callback runs, and that lets the
    // test tell waiting from failed.
    m_dispatcher->perform({QStringLiteral("Close"), {list({cup}), text("ask")}},
                          [&](ScriptCommandResult result) { answer = std::move(result); });
    // Held while the sheet asks.
    QVERIFY(!answer.has_value());
    QCOMPARE(m_dispatcher->suspendedCommandCount(), 1);
    // QTRY_VERIFY keeps the event loop running while it polls, which gives the sheet the chance to
    // open, be cancelled and release the command.
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(dialogs.records().size(), 1);
    // There are two layers: the optional says whether an answer has arrived, the value inside it
    // whether the command succeeded. This looks at the inner one.
    QVERIFY(!*answer);
    QCOMPARE(answer->error().number(), int(ScriptError::UserCancelled));
    QCOMPARE(m_dispatcher->suspendedCommandCount(), 0);
    QVERIFY(window);

    const ScriptCommandResult closed = perform(QStringLiteral("Close"), {list({cup}), text("no")});
    QVERIFY2(closed, qPrintable(closed ? QString() : closed.error().message()));
    // Polled because the window may finish closing only after the command has answered. The query
    // that follows confirms that "no" has dropped the new name and not written it to the file.
    QTRY_VERIFY(!OGEditWindowController::openControllerForObjectID(m_fixture.cup->objectID()));
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'Mug'")), QStringLiteral("0"));
    UserDefaults::standardUserDefaults().removeObject(OGEditWindowController::AutosaveSeparateEditorsKey);
    // The windows belong to the application, not to this object, and cleanup() is about to destroy
    // the context they were given. Close them first, then deliver the deferred deletes at once, so
    // that none is destroyed after its context.
    OGEditWindowController::closeAllWindowsWithoutAsking();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Making a password in a library without a master password asks for one;
// cancelling the panel answers -128 and makes nothing.
void tst_ScriptCommands::passwordAsksForTheMasterPassword_data()
{
    QTest::addColumn<bool>("confirm");
    // Cancel first: the key OK makes stays.
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK") << true;
}

void tst_ScriptCommands::passwordAsksForTheMasterPassword()
{
    QFETCH(bool, confirm);
    // The key the last row made is forgotten, as a fresh launch has it.
    StartsAfresh<&OGEncryptionKey::resetClassState> encryptionKeys;
    // A precondition for both rows: with a master key already present there would be no reason to
    // ask, and the wait for a dialog below would fail.
    QVERIFY(!OGEncryptionKey::hasDefaultEncryptionKey());
    DialogScript dialogs;
    // Set up ahead of the command because it runs while Make is still waiting for the panel.
    // Checking the object name first makes sure that it is the panel for setting a password that
    // is being answered.
    dialogs.answer([confirm](QDialog* dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("OGSetPasswordPanel"));
        if (confirm) {
            // The same text is typed into both fields, since the second verifies the first and OK
            // needs them to agree.
            for (const QString& key : {OGPasswordPanel::PasswordKey, OGPasswordPanel::VerifiedPasswordKey}) {
                auto* field = dialog->findChild<QLineEdit*>(key);
                field->setFocus(Qt::OtherFocusReason);
                QTest::keyClicks(field, QStringLiteral("lantern"));
            }
            // Unchecked so that the run does not depend on the keychain of the machine it is
            // executed on.
            dialog->findChild<QCheckBox*>(OGPasswordPanel::UseKeychainKey)->setChecked(false);
        }
        ui::answerDialogWithButton(dialog, confirm ? QStringLiteral("OK") : QStringLiteral("Cancel"));
    });
    const ScriptCommandResult result = perform(
        QStringLiteral("Make"),
        {text("password"), ScriptValue(ScriptRecord{
                               {"name", text("Bank")}, {"account", text("ann")}, {"location", text("bank.example")}})});
    // Required in both rows: an error alone would not prove that the user had been asked, nor
    // would a password that was made.
    QVERIFY(dialogs.waitForDialogs(1));
    if (confirm) {
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message()));
        QCOMPARE(namesOf(QStringLiteral("Password")), QStringList{"Bank"});
        // Joins both columns with a blank so that one query checks them together: "ann" and
        // "bank.example" give "ann bank.example". The test itself saves nothing, so the row was
        // stored by the command.
        QCOMPARE(sqlite(QStringLiteral("SELECT ZACCOUNT || ' ' || ZLOCATION FROM ZITEM WHERE ZNAME = 'Bank'")),
                 QStringLiteral("ann bank.example"));
    } else {
        // Cancelling has to be told apart from a failure, so both the number and the error name
        // are checked, and the context must show no password afterwards.
        QVERIFY(!result);
        QCOMPARE(result.error().number(), int(ScriptError::UserCancelled));
        QCOMPARE(result.error().errorName(), QStringLiteral("com.orlenwick.varnoth4.Error.Cancelled"));
        QVERIFY(namesOf(QStringLiteral("Password")).isEmpty());
    }
}

// The moc include below has to follow the class, because a class with Q_OBJECT declared in a
// source file gets its meta-object code compiled into that same file.
VARNOTH_TEST_MAIN(tst_ScriptCommands)
#include "tst_ScriptCommands.moc"
