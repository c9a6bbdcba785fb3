/*
 * Runs specifiers such as notes[2]/name against a small library in a temporary SQLite file and
 * checks the values, the errors and the number of fetches they cost. A specifier goes from
 * Specifier::parse to the evaluator, which finds the words in the class registry and gets stored
 * elements through the application's container, which fetches from the context and keeps the list.
 * Edits in the context drop the cached lists they touch once processPendingChanges() has run, so
 * tests that edit call it before they look. The library is built anew before each test function
 * and each data row, so caches and edits do not carry over.
 */
#include "platform/scripting/OGManagedScriptContainer.h"
#include "platform/scripting/OGManagedScriptDataSourceElementDescription.h"
#include "platform/scripting/OGManagedScriptFetchedElementDescription.h"
#include "platform/scripting/ScriptClassRegistry.h"
#include "platform/scripting/SpecifierEvaluator.h"

#include "platform/objectstore/FetchObserver.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include "platform/core/OGException.h"

#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;
using namespace scripting;

namespace {

using Element = OGManagedScriptElementDescription;

// Describes elements read from a property of an object rather than fetched for the whole library:
// sourceKey names the property that holds the set, entity limits which of its objects are kept,
// and sort gives the order that a set lacks.
OGManagedScriptContainerDescription::ElementRef dataSource(const QString& key, const QString& sourceKey,
                                                           const QString& entity, const QList<SortDescriptor>& sort)
{
    return Element::dataSourceElementDescription(key, sourceKey, entity, sort);
}

// Pads n to twelve decimal digits, so uuidOf(21) ends in 000000000021. The number given to
// insert() is therefore enough to name an object's ID later.
QString uuidOf(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Counts the queries of one context while it lives.
struct FetchCounter
{
    // The callback captures this, so a counter must stay where it was built; a copy would leave
    // the callback filling the first object's list.
    explicit FetchCounter(const ManagedObjectContext& context)
        : token(addFetchObserver([this, &context](const ManagedObjectContext& from, const FetchRequest& request) {
              // The observer hears the queries of other contexts too. hiddenCollectionsNeverAppear
              // has two libraries open at once, and only the one asked for may be counted.
              if (&from != &context)
                  return;
              requests.append(request);
          }))
    {
    }
    qsizetype count() const { return requests.size(); }
    // Declared before token, so that on destruction the token goes first, while the list its
    // callback appends to still exists.
    QList<FetchRequest> requests;
    ObserverToken token;
};

// A small library: three notes and two passwords made one day apart, three
// tags, two folder collections and a hidden smart collection, in a SQLite
// file; the application's container over it and the classes scripts see.
class Library
{
public:
    // Builds the parts in the order they need each other: model, coordinator and store, context
    // and objects, classes, container, evaluator. It returns false at the first failure to load,
    // open or save, and the pointers not reached by then stay null. The folder must exist for as
    // long as the library uses its file.
    bool open(const QString& folder)
    {
        auto loaded = ManagedObjectModel::load(QStringLiteral(VARNOTH_TEST_DATA "/scripting/ScriptModel.json"));
        if (!loaded)
            return false;
        coordinator = std::make_shared<PersistentStoreCoordinator>(*loaded);
        if (!coordinator->addSQLiteStore(folder + QStringLiteral("/library.sqlite"), {}))
            return false;
        context = std::make_unique<ManagedObjectContext>(coordinator);
        populate();
        if (!context->save())
            return false;
        // Later fetches read the store, not registered objects.
        context->reset();
        registerClasses();
        application = std::make_unique<OGManagedScriptContainer>(applicationDescription(), context.get());
        evaluator = std::make_unique<SpecifierEvaluator>(registry, *application);
        return true;
    }

    // Sets the values the tests rely on: an ID made from n, a name and, for entities that are a
    // kind of Item, noon UTC on the given day of January 2026. For tags and collections the day is
    // not used, and they pass 0, which would not be a valid date. Nothing is saved or announced
    // here; that is left to the caller.
    ObjectRef insert(const QString& entity, int n, const QString& name, int day)
    {
        ObjectRef object = context->insertNewObject(entity);
        object->setValue(u"uuid", uuidOf(n));
        object->setValue(u"name", name);
        if (object->entity()->isKindOf(coordinator->model()->entity(u"Item")))
            object->setValue(u"dateCreated", QDateTime(QDate(2026, 1, day), QTime(12, 0), Qt::UTC));
        return object;
    }

    // Builds a new description at each call, because a container freezes the one it takes. Tests
    // can thus make further containers, or edit a description, without touching the one the
    // library uses.
    static std::shared_ptr<OGManagedScriptContainerDescription> applicationDescription()
    {
        const QList<SortDescriptor> byDate{SortDescriptor(QStringLiteral("dateCreated"))};
        const QList<SortDescriptor> byName{SortDescriptor(QStringLiteral("name"))};
        // Home and Work are given no priority of their own, so the second descriptor decides
        // between them and Home comes first.
        const QList<SortDescriptor> collectionSort{
            SortDescriptor(QStringLiteral("sortPriority")),
            SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)};
        // Part of the element description, so lists, counts and look-ups by ID all keep to it.
        const Predicate shown = Predicate::fromFormat(QStringLiteral("hidden == 0"));
        return OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements({
            Element::fetchedElementDescription("orderedDatabaseItems", "Item", byDate, std::nullopt, 0),
            Element::fetchedElementDescription("orderedNoteItems", "Note", byDate, std::nullopt, 0),
            Element::fetchedElementDescription("orderedPasswordItems", "Password", byDate, std::nullopt, 0),
            Element::fetchedElementDescription("orderedTags", "Tag", byName, std::nullopt, 1),
            Element::fetchedElementDescription("orderedCollections", "Collection", collectionSort, shown, 3),
            Element::fetchedElementDescription("orderedFolderCollections", "FolderCollection", collectionSort, shown,
                                               3),
        });
    }

    // Dereferences the pointer, so it may be called only after open() has created the context.
    ManagedObjectContext& ctx() { return *context; }

    // The order of these members matters, since destruction runs backwards: the evaluator goes
    // first, then the container it uses, then the registry, and the context only after the
    // container that holds a pointer to it.
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    ScriptClassRegistry registry;
    std::unique_ptr<OGManagedScriptContainer> application;
    std::unique_ptr<SpecifierEvaluator> evaluator;

private:
    // The dates alternate between the kinds: n1 on day 1, p1 on 2, n2 on 3, p2 on 4, n3 on 5.
    // Items sorted by date therefore come out differently from notes followed by passwords. n3 has
    // no tags, which gives the empty case.
    void populate()
    {
        const ObjectRef n1 = insert("Note", 1, "n1", 1);
        const ObjectRef n2 = insert("Note", 2, "n2", 3);
        const ObjectRef n3 = insert("Note", 3, "n3", 5);
        const ObjectRef p1 = insert("Password", 4, "p1", 2);
        insert("Password", 5, "p2", 4);
        const ObjectRef alpha = insert("Tag", 11, "alpha", 0);
        const ObjectRef beta = insert("Tag", 12, "beta", 0);
        insert("Tag", 13, "gamma", 0);
        const ObjectRef work = insert("FolderCollection", 21, "Work", 0);
        insert("FolderCollection", 22, "Home", 0);
        const ObjectRef secret = insert("SmartCollection", 23, "Secret", 0);
        // Secret is stored like the other collections and kept out by the predicate alone, so
        // tests can ask for it by name and by ID 23 and must not find it.
        secret->setValue(u"hidden", true);
        secret->setValue(u"sortPriority", -90);
        // A set has no order. That scripts see alpha before beta comes from the sort given for
        // orderedTags in registerClasses().
        n1->setValue(u"tags", QVariant::fromValue(ObjectSet{alpha, beta}));
        n2->setValue(u"tags", QVariant::fromValue(ObjectSet{beta}));
        work->setValue(u"items", QVariant::fromValue(ObjectSet{n1, p1}));
    }

    // Ties the words of scripts to the keys of containers. An element entry holds the plural, the
    // singular and the scripting key; a property entry holds its name and, where the model calls
    // it something else, the model's key. The scripting keys must match those in the container
    // descriptions, or the words lead to no elements.
    void registerClasses()
    {
        const QList<SortDescriptor> byDate{SortDescriptor(QStringLiteral("dateCreated"))};
        const QList<SortDescriptor> byName{SortDescriptor(QStringLiteral("name"))};
        // orderedWindows is not among the keys of applicationDescription(). The container cannot
        // answer it, and windows come from the provider set in elementsTheApplicationAnswers().
        registry.addClass({ScriptClassRegistry::ApplicationClassName,
                           {},
                           {},
                           {{"name", {}, true}},
                           {{"items", "item", "orderedDatabaseItems"},
                            {"notes", "note", "orderedNoteItems"},
                            {"passwords", "password", "orderedPasswordItems"},
                            {"tags", "tag", "orderedTags"},
                            {"collections", "collection", "orderedCollections"},
                            {"folderCollections", "folder collection", "orderedFolderCollections"},
                            {"windows", "window", "orderedWindows"}},
                           {}});
        registry.addClass({"window", {}, {}, {{"name", {}, true}, {"id", {}, true}}, {}, {}});
        // Scripts say id where the model says uuid, so both a specifier that reads id and a test
        // that compares it have to be translated. The flag on id makes an assignment to it fail.
        registry.addClass({"item",
                           {},
                           "Item",
                           {{"name", {}, false}, {"id", "uuid", true}},
                           {{"tags", "tag", "orderedTags"}},
                           OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements(
                               {dataSource("orderedTags", "tags", "Tag", byName)})});
        // Notes and passwords name item as their parent and take name, id and tags from it, so
        // these are declared once.
        registry.addClass({"note", "item", "Note", {{"text", {}, false}}, {}, {}});
        registry.addClass({"password", "item", "Password", {}, {}, {}});
        registry.addClass({"tag", {}, "Tag", {{"name", {}, false}}, {}, {}});
        registry.addClass({"collection", {}, "Collection", {{"name", {}, false}}, {}, {}});
        // Both keys read the same items set, and the entity tells them apart: Work holds n1 and
        // p1, so its items are both and its notes are n1 alone.
        registry.addClass({"folder collection",
                           "collection",
                           "FolderCollection",
                           {},
                           {{"items", "item", "orderedDatabaseItems"}, {"notes", "note", "orderedNoteItems"}},
                           OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements(
                               {dataSource("orderedDatabaseItems", "items", "Item", byDate),
                                dataSource("orderedNoteItems", "items", "Note", byDate)})});
    }
};

} // namespace

class tst_ScriptObjectModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void specifiersEvaluate_data();
    void specifiersEvaluate();
    void countsAndExistence_data();
    void countsAndExistence();
    void walkByIndexFetchesOnce();
    void countWithNothingCachedIsOneCountQuery();
    void lookupByIDFetchesNoList();
    void newNoteDropsNotesAndItems();
    void renamingTagDropsTagsAndDeletingOneToo();
    void hiddenCollectionsNeverAppear();
    void frozenDescriptionRaises();
    void elementsTheApplicationAnswers_data();
    void elementsTheApplicationAnswers();
    void assignWritesThroughTheWriter_data();
    void assignWritesThroughTheWriter();
    void invalidContainerAnswersNothing();
    void objectsOfEveryReferenceKeyTravelByPath_data();
    void objectsOfEveryReferenceKeyTravelByPath();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Library> m_library;
};

void tst_ScriptObjectModel::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_library = std::make_unique<Library>();
    // If this fails, Qt Test does not run the test function, so the tests may use the library's
    // pointers without checking them.
    QVERIFY(m_library->open(m_folder->path()));
}

void tst_ScriptObjectModel::cleanup()
{
    // The library goes first, so that the store is done with its file before the folder is
    // deleted.
    m_library.reset();
    m_folder.reset();
}

void tst_ScriptObjectModel::specifiersEvaluate_data()
{
    QTest::addColumn<QString>("specifier");
    // The value's description, or the error number as "error <n>".
    QTest::addColumn<QString>("expected");

    const QString n2Path = ScriptObjectReference::itemPath(uuidOf(2));
    QTest::newRow("every") << "notes/name"
                           << R"({"n1", "n2", "n3"})";
    QTest::newRow("every, written") << "notes[*]/name"
                                    << R"({"n1", "n2", "n3"})";
    QTest::newRow("all items by date") << "items/name"
                                       << R"({"n1", "p1", "n2", "p2", "n3"})";
    // Indexes count from 1, and negative ones from the end. With three notes, 2 is n2, -1 is n3
    // and -3 is n1, while 4 and -4 fall outside and give -1728, the number of NoSuchObject.
    QTest::newRow("index") << "notes[2]/name"
                           << R"("n2")";
    QTest::newRow("index past the end") << "notes[4]/name"
                                        << "error -1728";
    QTest::newRow("negative index") << "notes[-1]/name"
                                    << R"("n3")";
    QTest::newRow("negative index at the start") << "notes[-3]/name"
                                                 << R"("n1")";
    QTest::newRow("negative index before the start") << "notes[-4]"
                                                     << "error -1728";
    QTest::newRow("name") << R"(tags["beta"]/name)"
                          << R"("beta")";
    QTest::newRow("missing name") << R"(tags["delta"])"
                                  << "error -1728";
    QTest::newRow("id") << QStringLiteral("notes[id=\"%1\"]/name").arg(uuidOf(2)) << R"("n2")";
    // ID 4 belongs to the password p1. It exists in the library but not among the notes, so the
    // look-up has to respect the entity of the key.
    QTest::newRow("id of another entity") << QStringLiteral("notes[id=\"%1\"]").arg(uuidOf(4)) << "error -1728";
    QTest::newRow("range") << "notes[2:3]/name"
                           << R"({"n2", "n3"})";
    // Both ends belong to the range and may come in either order: 3:2 gives the same notes as 2:3,
    // in list order and not reversed.
    QTest::newRow("range reversed") << "notes[3:2]/name"
                                    << R"({"n2", "n3"})";
    QTest::newRow("range from the end") << "notes[-2:-1]/name"
                                        << R"({"n2", "n3"})";
    // A range that leaves the list is an error as a whole; it is not cut down to n2 and n3.
    QTest::newRow("range past the end") << "notes[2:9]"
                                        << "error -1728";
    QTest::newRow("test") << R"(items[?name BEGINSWITH "p"]/name)"
                          << R"({"p1", "p2"})";
    // Only the bare id is a key and becomes uuid. The quoted 'id' is a string and must stay as it
    // is; as no note has that name, n2 is the single match.
    QTest::newRow("test over a property with a key path")
        << QStringLiteral("notes[?id == \"%1\" OR name == 'id']/name").arg(uuidOf(2)) << R"({"n2"})";
    // Finding nothing with a test is an empty list, whereas a name or an index that finds nothing
    // is an error.
    QTest::newRow("test matching nothing") << R"(notes[?name == "zz"]/name)"
                                           << "{}";
    QTest::newRow("data-source elements") << "notes[1]/tags/name"
                                          << R"({"alpha", "beta"})";
    // The result keeps one list for each note, in the order of the notes: two tags for n1, one for
    // n2 and an empty list for n3. Nothing is flattened or left out.
    QTest::newRow("list of lists") << "notes/tags/name"
                                   << R"({{"alpha", "beta"}, {"beta"}, {}})";
    // The class collection declares no elements. Notes are found here because Work is a
    // FolderCollection and is treated by its own class, not by that of the list it was taken from.
    QTest::newRow("elements of one kind in a folder") << R"(collections["Work"]/notes/name)"
                                                      << R"({"n1"})";
    QTest::newRow("every kind in a folder") << R"(collections["Work"]/items/name)"
                                            << R"({"n1", "p1"})";
    QTest::newRow("property through a key path") << "notes[1]/id" << QStringLiteral("\"%1\"").arg(uuidOf(1));
    QTest::newRow("reference") << n2Path + "/name"
                               << R"("n2")";
    // With no property after it, a reference gives the object, and the description of an object is
    // its path.
    QTest::newRow("reference alone") << n2Path << n2Path;
    QTest::newRow("reference to nothing") << ScriptObjectReference::itemPath(uuidOf(99)) + "/name"
                                          << "error -1728";
    QTest::newRow("unknown key") << "bogus"
                                 << "error -1728";
    QTest::newRow("unknown key of an object") << "notes[1]/bogus"
                                              << "error -1728";
    // An index on a property is a form that cannot be handled, -1708; a key that does not exist is
    // -1728, as in the rows around it.
    QTest::newRow("form on a property") << "notes[1]/name[1]"
                                        << "error -1708";
    QTest::newRow("property of a property") << "notes[1]/name/name"
                                            << "error -1728";
    // The registry declares name for the application, but its value has to come from a provider,
    // and none is set in this test.
    QTest::newRow("application property without provider") << "name"
                                                           << "error -1728";
}

void tst_ScriptObjectModel::specifiersEvaluate()
{
    QFETCH(QString, specifier);
    QFETCH(QString, expected);
    const auto parsed = Specifier::parse(specifier);
    // error() may be read only when there is no value, so the message is guarded in case the macro
    // evaluates it on success too.
    QVERIFY2(parsed, parsed ? "" : qPrintable(parsed.error().text()));
    const auto value = m_library->evaluator->evaluate(*parsed);
    // Values and errors are brought into one string, so that a single expected column serves both
    // kinds of row.
    const QString got = value ? value->description() : QStringLiteral("error %1").arg(value.error().number());
    QCOMPARE(got, expected);
}

void tst_ScriptObjectModel::countsAndExistence_data()
{
    QTest::addColumn<QString>("specifier");
    // A count of -1 marks a row where counting must fail with NoSuchObject.
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("exists");

    QTest::newRow("notes") << "notes" << 3 << true;
    QTest::newRow("items") << "items" << 5 << true;
    QTest::newRow("collections leave out hidden ones") << "collections" << 2 << true;
    QTest::newRow("tags of a note") << "notes[1]/tags" << 2 << true;
    // n3 has no tags, but its list of tags is still there: the count is 0 and the specifier
    // exists.
    QTest::newRow("tags of a note, none") << "notes[3]/tags" << 0 << true;
    QTest::newRow("one note") << "notes[1]" << 1 << true;
    // The 2 occurs in the names n2 and p2, one note and one password.
    QTest::newRow("test") << R"(items[?name CONTAINS "2"])" << 2 << true;
    QTest::newRow("past the end") << "notes[7]" << -1 << false;
}

void tst_ScriptObjectModel::countsAndExistence()
{
    QFETCH(QString, specifier);
    QFETCH(int, count);
    QFETCH(bool, exists);
    const auto parsed = Specifier::parse(specifier);
    QVERIFY(parsed);
    const auto counted = m_library->evaluator->count(*parsed);
    if (count < 0) {
        QVERIFY(!counted);
        QCOMPARE(counted.error().number(), int(ScriptError::NoSuchObject));
    } else {
        QVERIFY2(counted, counted ? "" : qPrintable(counted.error().message()));
        QCOMPARE(*counted, qint64(count));
    }
    // Asking whether something exists succeeds even when it does not: notes[7] fails to count, yet
    // here gives false and no error.
    const auto found = m_library->evaluator->exists(*parsed);
    QVERIFY(found);
    QCOMPARE(*found, exists);
}

// A script that walks a list by index must not pay for a query at each step. The first access
// loads the whole list and the later ones read it from the container's cache.
void tst_ScriptObjectModel::walkByIndexFetchesOnce()
{
    FetchCounter fetches(m_library->ctx());
    QStringList names;
    for (int i = 1; i <= 4; ++i) {
        const auto value = m_library->evaluator->evaluate(*Specifier::parse(QStringLiteral("items[%1]/name").arg(i)));
        QVERIFY(value);
        names.append(value->text());
    }
    QCOMPARE(names, (QStringList{"n1", "p1", "n2", "p2"}));
    // One past the end reads the cached list too, and reports the missing element.
    QCOMPARE(m_library->evaluator->evaluate(*Specifier::parse(u"items[6]")).error().number(), -1728);
    QCOMPARE(fetches.count(), 1);
    // A limit of 0 sets no limit. Had items[1] asked for one object only, items[2] would have
    // needed another query.
    QCOMPARE(fetches.requests.first().fetchLimit, 0);
    QVERIFY(m_library->application->hasCachedElements("orderedDatabaseItems"));
}

void tst_ScriptObjectModel::countWithNothingCachedIsOneCountQuery()
{
    FetchCounter fetches(m_library->ctx());
    // Two and not three: the count query applies the predicate as well, and leaves Secret out.
    QCOMPARE(*m_library->evaluator->count(*Specifier::parse(u"collections")), 2);
    QCOMPARE(fetches.count(), 1);
    QCOMPARE(fetches.requests.first().entity->name(), QStringLiteral("Collection"));
    // A count caches nothing; once the list is cached, counting costs no query.
    QVERIFY(!m_library->application->hasCachedElements("orderedCollections"));
    QVERIFY(m_library->evaluator->evaluate(*Specifier::parse(u"collections")));
    QCOMPARE(fetches.count(), 2);
    QCOMPARE(*m_library->evaluator->count(*Specifier::parse(u"collections")), 2);
    QCOMPARE(fetches.count(), 2);
}

void tst_ScriptObjectModel::lookupByIDFetchesNoList()
{
    FetchCounter fetches(m_library->ctx());
    const auto value =
        m_library->evaluator->evaluate(*Specifier::parse(QStringLiteral("items[id=\"%1\"]/name").arg(uuidOf(5))));
    QVERIFY(value);
    QCOMPARE(value->text(), QStringLiteral("p2"));
    QCOMPARE(fetches.count(), 1);
    // With no list cached, a look-up by ID asks the store for at most one object, and what it
    // finds is not kept as a list.
    QCOMPARE(fetches.requests.first().fetchLimit, 1);
    QVERIFY(!m_library->application->hasCachedElements("orderedDatabaseItems"));
    // With the list cached, the list answers.
    QVERIFY(m_library->evaluator->evaluate(*Specifier::parse(u"items")));
    QCOMPARE(fetches.count(), 2);
    QVERIFY(m_library->evaluator->evaluate(*Specifier::parse(QStringLiteral("items[id=\"%1\"]").arg(uuidOf(1)))));
    QCOMPARE(fetches.count(), 2);

    // The cached list's look-ups by ID follow the list as it changes: a new
    // note is found once the list holds it, a deleted one no longer is.
    auto byID = [this](int n) {
        return m_library->evaluator->evaluate(
            *Specifier::parse(QStringLiteral("items[id=\"%1\"]/name").arg(uuidOf(n))));
    };
    QCOMPARE(byID(2)->text(), QStringLiteral("n2"));
    // The note is only inserted, not saved. Processing the pending changes drops the cached list,
    // and evaluating items loads it again, now with n4 in it.
    m_library->insert("Note", 6, "n4", 9);
    m_library->ctx().processPendingChanges();
    QVERIFY(m_library->evaluator->evaluate(*Specifier::parse(u"items")));
    QVERIFY(m_library->application->hasCachedElements("orderedDatabaseItems"));
    QCOMPARE(byID(6)->text(), QStringLiteral("n4"));
    // byID() reads the name, so the object to delete is taken from the container with the same ID.
    m_library->ctx().deleteObject(byID(2) ? m_library->application->valueWithUniqueID(uuidOf(2), "orderedDatabaseItems")
                                          : nullptr);
    m_library->ctx().processPendingChanges();
    QVERIFY(m_library->evaluator->evaluate(*Specifier::parse(u"items")));
    QCOMPARE(byID(2).error().number(), int(ScriptError::NoSuchObject));
    QCOMPARE(byID(6)->text(), QStringLiteral("n4"));
}

void tst_ScriptObjectModel::newNoteDropsNotesAndItems()
{
    OGManagedScriptContainer& application = *m_library->application;
    // Fills four lists first; otherwise the checks below could not tell a dropped list from one
    // that was never loaded.
    for (const char* key : {"items", "notes", "passwords", "tags"})
        QVERIFY(m_library->evaluator->evaluate(*Specifier::parse(QString::fromLatin1(key))));
    m_library->insert("Note", 6, "n4", 9);
    m_library->ctx().processPendingChanges();
    // A Note is an Item too, so both lists would lack the new object and have to go. Passwords and
    // tags cannot contain it, and dropping them would cost queries for nothing.
    QVERIFY(!application.hasCachedElements("orderedNoteItems"));
    QVERIFY(!application.hasCachedElements("orderedDatabaseItems"));
    QVERIFY(application.hasCachedElements("orderedPasswordItems"));
    QVERIFY(application.hasCachedElements("orderedTags"));
    // The next read fetches again and sees the new note.
    QCOMPARE(m_library->evaluator->evaluate(*Specifier::parse(u"notes[-1]/name"))->text(), QStringLiteral("n4"));
    // Five items and the new one. It has not been saved, so a count must take the context's
    // pending objects into account and not just the stored rows.
    QCOMPARE(*m_library->evaluator->count(*Specifier::parse(u"items")), 6);
}

void tst_ScriptObjectModel::renamingTagDropsTagsAndDeletingOneToo()
{
    OGManagedScriptContainer& application = *m_library->application;
    // Loaded so that the later check can show a renamed tag leaves the list of notes alone.
    QVERIFY(m_library->evaluator->evaluate(*Specifier::parse(u"notes")));
    const auto alpha = m_library->evaluator->evaluate(*Specifier::parse(u"tags[\"alpha\"]"));
    QVERIFY(alpha);
    // Changes the object directly, without going through the evaluator. In order of name the tag
    // moves from the first place to the last, so a list kept from before would be in the wrong
    // order.
    alpha->reference().object->setValue(u"name", QStringLiteral("zeta"));
    m_library->ctx().processPendingChanges();
    QVERIFY(!application.hasCachedElements("orderedTags"));
    QVERIFY(application.hasCachedElements("orderedNoteItems"));
    QCOMPARE(m_library->evaluator->evaluate(*Specifier::parse(u"tags/name"))->description(),
             QStringLiteral(R"({"beta", "gamma", "zeta"})"));

    // The tags now run beta, gamma, zeta, so tags[1] is beta and the two others must remain.
    m_library->ctx().deleteObject(m_library->evaluator->evaluate(*Specifier::parse(u"tags[1]"))->reference().object);
    m_library->ctx().processPendingChanges();
    QVERIFY(!application.hasCachedElements("orderedTags"));
    QCOMPARE(m_library->evaluator->evaluate(*Specifier::parse(u"tags/name"))->description(),
             QStringLiteral(R"({"gamma", "zeta"})"));
}

void tst_ScriptObjectModel::hiddenCollectionsNeverAppear()
{
    SpecifierEvaluator& evaluator = *m_library->evaluator;
    QCOMPARE(evaluator.evaluate(*Specifier::parse(u"collections/name"))->description(),
             QStringLiteral(R"({"Home", "Work"})"));
    QCOMPARE(evaluator.evaluate(*Specifier::parse(u"collections[\"Secret\"]")).error().number(), -1728);
    // Nor by ID, whether the list is cached or not: the lookup keeps to the
    // key's predicate.
    const QString byID = QStringLiteral("collections[id=\"%1\"]").arg(uuidOf(23));
    QCOMPARE(evaluator.evaluate(*Specifier::parse(byID)).error().number(), -1728);
    // The list of collections has been loaded in the first library by now. A second one, with
    // nothing cached, is needed to see the look-up go to the store.
    Library fresh;
    QTemporaryDir folder;
    QVERIFY(fresh.open(folder.path()));
    FetchCounter fetches(fresh.ctx());
    QCOMPARE(fresh.evaluator->evaluate(*Specifier::parse(byID)).error().number(), -1728);
    QCOMPARE(fetches.count(), 1);
    // One query limited to one object shows that the store itself was asked with the predicate;
    // the list was not loaded and searched.
    QCOMPARE(fetches.requests.first().fetchLimit, 1);
    // Work is found in the same way, so the failure for Secret comes from its being hidden and not
    // from the look-up by ID as such.
    QVERIFY(fresh.evaluator->evaluate(*Specifier::parse(QStringLiteral("collections[id=\"%1\"]").arg(uuidOf(21)))));
    QCOMPARE(*fresh.evaluator->count(*Specifier::parse(u"collections")), 2);
}

void tst_ScriptObjectModel::frozenDescriptionRaises()
{
    auto description = Library::applicationDescription();
    // This is the very element the description holds, shared and not copied, so freezing the
    // description can be seen on it.
    const auto element = description->elementsByScriptingKey().value("orderedTags");
    auto fetched = std::dynamic_pointer_cast<OGManagedScriptFetchedElementDescription>(element);
    QVERIFY(fetched);
    // Editable until a container takes it.
    description->setElements(description->elements());
    fetched->setFetchOptions(1);
    // Taking the description is what freezes it, together with the elements in it. Changes made
    // before this line are accepted, and the same kinds of change after it raise.
    OGManagedScriptContainer container(description, &m_library->ctx());
    QVERIFY(!description->isEditable());
    // Runs a change and gives the name of the exception it raised, or an empty string if it raised
    // none, so a failed comparison shows which one came.
    auto raisedName = [](const std::function<void()>& change) {
        try {
            change();
        } catch (const OGException& exception) {
            return exception.name();
        }
        return QString();
    };
    QCOMPARE(raisedName([&] { description->setElements({}); }), QStringLiteral("OGManagedScriptContainerNotEditable"));
    QCOMPARE(raisedName([&] { fetched->setScriptingKey("other"); }),
             QStringLiteral("OGManagedScriptElementNotEditable"));
    QCOMPARE(raisedName([&] { fetched->setPredicate(std::nullopt); }),
             QStringLiteral("OGManagedScriptElementNotEditable"));
    // A refused change must leave no trace: the six elements are still there after
    // setElements({}), and the scripting key is still the old one.
    QCOMPARE(description->elementsByScriptingKey().size(), 6);
    QCOMPARE(fetched->scriptingKey(), QStringLiteral("orderedTags"));
}

void tst_ScriptObjectModel::elementsTheApplicationAnswers_data()
{
    QTest::addColumn<QString>("specifier");
    QTest::addColumn<QString>("expected");
    // Windows are not stored objects. Each is known by a path alone, made of this root and a
    // number from 1 to 3.
    const QString root = ScriptObjectReference::RootPath + QStringLiteral("/browserWindows/");
    QTest::newRow("every") << "windows/name"
                           << R"({"w1", "w2", "w3"})";
    QTest::newRow("index") << "windows[2]/name"
                           << R"("w2")";
    QTest::newRow("negative index") << "windows[-1]/name"
                                    << R"("w3")";
    QTest::newRow("index past the end") << "windows[4]"
                                        << "error -1728";
    QTest::newRow("negative index before the start") << "windows[-4]"
                                                     << "error -1728";
    // Without a property the value is a reference, so what comes back is the path of window 3 and
    // not its name.
    QTest::newRow("name") << R"(windows["w3"])" << root + QStringLiteral("3");
    QTest::newRow("missing name") << R"(windows["w9"])"
                                  << "error -1728";
    // IDs have a capital W and names a small one, so W2 is the id of the window named w2.
    QTest::newRow("id") << R"(windows[id="W2"]/name)"
                        << R"("w2")";
    QTest::newRow("range backwards") << "windows[3:2]/name"
                                     << R"({"w2", "w3"})";
    QTest::newRow("range past the end") << "windows[2:5]"
                                        << "error -1728";
    // A test is not handled for elements that the application supplies, although the same form
    // works on items.
    QTest::newRow("test") << R"(windows[?name == "w1"])"
                          << "error -1708";
    QTest::newRow("reference") << QStringLiteral("%1%2/name").arg(root).arg(1) << R"("w1")";
    // Neither the class window nor the property provider below knows colour, and the error is the
    // one for a missing key.
    QTest::newRow("key a window lacks") << QStringLiteral("%1%2/colour").arg(root).arg(1) << "error -1728";
    // The path has the right form, but 7 lies outside 1 to 3, so the resolver refuses it.
    QTest::newRow("reference to no window") << QStringLiteral("%1%2/name").arg(root).arg(7) << "error -1728";
}

// The three callbacks share the work: the first lists the windows for a key, the second accepts or
// refuses a path written in a specifier, and the third reads a property of a window from its path.
// They must agree on the form of the path, which is why each uses the same root.
void tst_ScriptObjectModel::elementsTheApplicationAnswers()
{
    QFETCH(QString, specifier);
    QFETCH(QString, expected);
    const QString root = ScriptObjectReference::RootPath + QStringLiteral("/browserWindows/");
    // Reads the window's number from what follows the root, so the root followed by 2 gives 2. A
    // path elsewhere, or an ending that is no number, gives 0, which is not a window.
    auto number = [root](const QString& path) { return path.startsWith(root) ? path.mid(root.size()).toInt() : 0; };
    SpecifierEvaluator& evaluator = *m_library->evaluator;
    evaluator.setApplicationElementsProvider([root](const QString& key) -> std::optional<ScriptList> {
        // Returning nullopt disowns the key, which is different from answering it with an empty
        // list.
        if (key != u"orderedWindows")
            return std::nullopt;
        ScriptList windows;
        // The object in each reference is null because nothing in the store stands behind a
        // window; the path has to carry its identity.
        for (int n = 1; n <= 3; ++n)
            windows.append(ScriptValue(ScriptObjectReference{nullptr, root + QString::number(n)}));
        return windows;
    });
    evaluator.setReferenceResolver([number](const QString& path) -> std::expected<ScriptValue, ScriptError> {
        const int n = number(path);
        if (n < 1 || n > 3)
            return std::unexpected(ScriptError(ScriptError::NoSuchObject, QStringLiteral("No window.")));
        return ScriptValue(ScriptObjectReference{nullptr, path});
    });
    // The result has two layers: the optional tells whether the key is known here at all, and the
    // expected inside it carries the value or an error.
    evaluator.setReferencePropertyProvider(
        [number](const QString& path, const QString& key) -> std::optional<std::expected<ScriptValue, ScriptError>> {
            if (key == u"name")
                return ScriptValue(QStringLiteral("w%1").arg(number(path)));
            if (key == u"id")
                return ScriptValue(QStringLiteral("W%1").arg(number(path)));
            return std::nullopt;
        });
    const auto parsed = Specifier::parse(specifier);
    QVERIFY2(parsed, parsed ? "" : qPrintable(parsed.error().text()));
    const auto value = evaluator.evaluate(*parsed);
    QCOMPARE(value ? value->description() : QStringLiteral("error %1").arg(value.error().number()), expected);
    // Counted as the list they are.
    QCOMPARE(evaluator.count(*Specifier::parse(QStringLiteral("windows"))).value(), 3);
}

void tst_ScriptObjectModel::assignWritesThroughTheWriter_data()
{
    QTest::addColumn<QString>("specifier");
    // The writes the writer saw, as "<name of the object>.<key>", or "error <n>".
    QTest::addColumn<QString>("expected");
    QTest::newRow("one object") << "notes[2]/name"
                                << "n2.name";
    // The writer is called once for each object of the list, in list order.
    QTest::newRow("each of a list") << "notes/name"
                                    << "n1.name n2.name n3.name";
    QTest::newRow("inherited key") << "notes[1]/text"
                                   << "n1.text";
    QTest::newRow("read-only") << "notes[1]/id"
                               << "error -1708";
    // Writing to an unknown key gives -1708, whereas reading one gives -1728.
    QTest::newRow("unknown key") << "notes[1]/colour"
                                 << "error -1708";
    QTest::newRow("missing object") << "notes[9]/name"
                                    << "error -1728";
    // The specifier ends at an element, and only a property can be given a value.
    QTest::newRow("an element, not a property") << "notes[1]"
                                                << "error -1708";
    QTest::newRow("the application's") << "name"
                                       << "app.name";
    QTest::newRow("the application's, unknown") << "colour"
                                                << "error -1708";
    // The writer below refuses tags with CannotConvert, and its error has to reach the caller
    // unchanged.
    QTest::newRow("refused by the writer") << "tags[1]/name"
                                           << "error -1700";
}

void tst_ScriptObjectModel::assignWritesThroughTheWriter()
{
    QFETCH(QString, specifier);
    QFETCH(QString, expected);
    QStringList writes;
    SpecifierEvaluator& evaluator = *m_library->evaluator;
    // Records each write instead of making it, so no object changes. For a Tag it returns before
    // recording, which gives the case of a writer that fails.
    evaluator.setPropertyWriter([&writes](const ObjectRef& object, const ScriptPropertyDescription& property,
                                          const ScriptValue& value) -> std::expected<void, ScriptError> {
        if (object->entity()->name() == u"Tag")
            return std::unexpected(ScriptError(ScriptError::CannotConvert, QStringLiteral("No."), value));
        writes.append(object->value(u"name").toString() + QLatin1Char('.') + property.key);
        return {};
    });
    // Accepts whatever key it is given. The row for colour can fail only if the evaluator turns
    // away a property the application does not declare before it asks.
    evaluator.setApplicationPropertyWriter(
        [&writes](const QString& key, const ScriptValue&) -> std::optional<std::expected<void, ScriptError>> {
            writes.append(QStringLiteral("app.") + key);
            return std::expected<void, ScriptError>();
        });
    const auto parsed = Specifier::parse(specifier);
    QVERIFY(parsed);
    const auto assigned = evaluator.assign(*parsed, ScriptValue("x"));
    QCOMPARE(assigned ? writes.join(u' ') : QStringLiteral("error %1").arg(assigned.error().number()), expected);
    // Where an assignment fails, no write may have been recorded before the error.
    if (!assigned)
        QVERIFY(writes.isEmpty());
}

void tst_ScriptObjectModel::objectsOfEveryReferenceKeyTravelByPath_data()
{
    QTest::addColumn<QString>("specifier");
    // The path the object goes out with (empty: none), and what the path reads back.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    const QString root = ScriptObjectReference::RootPath;
    // A path spells the ID with underscores in place of hyphens, so note 2 ends in
    // 00000000_0000_4000_8000_000000000002. Reading the path has to undo this before the ID can
    // match.
    QTest::newRow("note") << "notes[2]" << root + "/items/" + QString(uuidOf(2)).replace('-', '_') << R"("n2")";
    QTest::newRow("tag") << R"(tags["beta"])" << root + "/tags/" + QString(uuidOf(12)).replace('-', '_') << R"("beta")";
    // Collections are no reference key of this registry: they have no path.
    QTest::newRow("collection") << R"(collections["Work"])" << QString() << QString();
}

void tst_ScriptObjectModel::objectsOfEveryReferenceKeyTravelByPath()
{
    QFETCH(QString, specifier);
    QFETCH(QString, path);
    QFETCH(QString, name);
    // Decides which objects can have a path. Collections are not listed, so Work comes out with an
    // empty one.
    m_library->registry.setReferenceKeys({QStringLiteral("items"), QStringLiteral("tags")});
    const auto object = m_library->evaluator->evaluate(*Specifier::parse(specifier));
    QVERIFY(object);
    // The object is wrapped in a list, so this also shows that references inside a list are given
    // their paths.
    const ScriptValue named = m_library->registry.withReferencePaths(ScriptList{*object});
    QCOMPARE(named.list().constFirst().reference().path, path);
    QCOMPARE(m_library->registry.referencePathFor(object->reference().object), path);
    if (path.isEmpty())
        return;
    // A path can be parsed as a specifier and continued with a property. Evaluating it takes the
    // object out and back in, and the name shows that the same one returned.
    const auto parsed = Specifier::parse(path + QStringLiteral("/name"));
    QVERIFY2(parsed, parsed ? "" : qPrintable(parsed.error().text()));
    const auto back = m_library->evaluator->evaluate(*parsed);
    QVERIFY(back);
    QCOMPARE(back->description(), name);
    // A path under a key that is no reference key names nothing.
    const QString elsewhere = QString(path)
                                  .replace(QStringLiteral("/tags/"), QStringLiteral("/collections/"))
                                  .replace(QStringLiteral("/items/"), QStringLiteral("/collections/"));
    // The ID in this path still belongs to a real object; the key in front of it is what makes the
    // path lead nowhere.
    const auto missing = m_library->evaluator->evaluate(*Specifier::parse(elsewhere));
    QVERIFY(!missing);
    QCOMPARE(missing.error().number(), int(ScriptError::NoSuchObject));
}

void tst_ScriptObjectModel::invalidContainerAnswersNothing()
{
    OGManagedScriptContainer withoutContext(Library::applicationDescription(), nullptr);
    OGManagedScriptContainer withoutDescription(nullptr, &m_library->ctx());
    FetchCounter fetches(m_library->ctx());
    // A container needs both a description and a context, and each of these two lacks one of them.
    for (OGManagedScriptContainer* container : {&withoutContext, &withoutDescription}) {
        QVERIFY(!container->isValid());
        QVERIFY(!container->elements("orderedNoteItems"));
        QVERIFY(!container->countOfElements("orderedNoteItems"));
        QVERIFY(!container->valueAtIndex(0, "orderedNoteItems"));
        QVERIFY(!container->valueWithUniqueID(uuidOf(1), "orderedNoteItems"));
    }
    // Which keys are exposed depends on the description alone, so the container that lacks only
    // its context still knows this one.
    QVERIFY(withoutContext.isExposedScriptingKey("orderedNoteItems"));
    QVERIFY(!withoutDescription.isExposedScriptingKey("orderedNoteItems"));
    // The container without a description had a working context, and it must not have queried it.
    QCOMPARE(fetches.count(), 0);

    // Invalidated, a valid one answers nothing either, and leaves the context alone.
    OGManagedScriptContainer container(Library::applicationDescription(), &m_library->ctx());
    QVERIFY(container.elements("orderedNoteItems"));
    // Called twice, since a second invalidation has to be harmless.
    container.invalidate();
    container.invalidate();
    QVERIFY(!container.isValid());
    QVERIFY(!container.elements("orderedNoteItems"));
    // Invalidation takes the exposed keys away as well, which merely lacking a context does not.
    QVERIFY(container.exposedScriptingKeys().isEmpty());
}

VARNOTH_TEST_GUILESS_MAIN(tst_ScriptObjectModel)
#include "tst_ScriptObjectModel.moc"
