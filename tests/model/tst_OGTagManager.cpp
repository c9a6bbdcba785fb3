/*
 * Runs tag creation, lookup, renaming, merging, deletion, counting, completion and pasteboard
 * transfer against a real SQLite library on disk. Tests change tags mainly through the shared
 * manager and its own context, and change items through separate contexts on the same coordinator.
 * What was really stored is then checked through a further context, a reopened library or a fresh
 * count, because the context that made a change could answer from memory. Errors are checked along
 * with what a refused change leaves behind.
 */
#include "LibraryStack.h"

#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGNote.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

// Qt Test runs each private slot as a test, apart from init, cleanup and the _data slots. A _data
// slot supplies the rows for the slot it is named after, and init and cleanup run around every
// row, so each row starts with an empty library.
class OGTagManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tokenizing_data();
    void tokenizing();
    void nameRules_data();
    void nameRules();
    void badNameLeavesNothingBehind();
    void failedTagSaveReachesTheCaller_data();
    void failedTagSaveReachesTheCaller();
    void creationAndLookupUseOneNameTest();
    void migrationAcceptsAnyName();
    void tagsAndLabelSurviveReopen();
    void deletingTagRemovesItFromItems();
    void renamingAndMerging();
    void completions();
    void itemCountsOfEveryTag();
    void pasteboard();
    void tenThousandItems();

private:
    // The same file for the whole of one test, so closing the stack and opening path() again reads
    // back what was saved. Needs m_dir, which init sets.
    QString path() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // Looks in the manager's own context, so the tag returned belongs to that context and not to
    // one a test made for its items. Null if no tag has the name.
    std::shared_ptr<OGTag> tagNamed(const QString& name)
    {
        auto& manager = OGTagManager::sharedManager();
        return manager.tagForName(name, manager.managedObjectContext());
    }
    // Makes a new context for each call, so pending changes in other contexts are not counted. A
    // failed count gives -1, which can equal no expected count.
    qint64 tagCount()
    {
        ManagedObjectContext context(m_stack.coordinator);
        return context.count(FetchRequest(LibraryStack::model()->entity(u"Tag"))).value_or(-1);
    }
    // Works on the library file from a separate sqlite3 process while the stack stays open, so
    // that program must be installed. A failed check returns from this helper only; the calling
    // test is marked failed but runs on.
    void runSql(const QString& statement)
    {
        const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path(), statement});
        QVERIFY2(sqlite.ok(), sqlite.report().constData());
    }
    void createTags(const QStringList& names)
    {
        auto created = OGTagManager::sharedManager().createTagsForNames(names);
        QVERIFY_OK(created);
    }

    // Declared before m_stack, so it is destroyed after it and the directory outlasts the stack
    // that uses it.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
};

void OGTagManagerTest::init()
{
    // Replacing the pointer deletes the previous test's directory and the library in it; cleanup
    // has closed that library by then.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(path()));
}

void OGTagManagerTest::cleanup()
{
    // Reset here and not in the test that sets it, because cleanup also runs after a failed check
    // has made a test return early.
    m_stack.migrating = false;
    m_stack.close();
}

// Typed tag lists, with the tags already in the library.
void OGTagManagerTest::tokenizing_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("two names") << QStringList{} << "Work, Home" << QStringList{"Work", "Home"};
    // The comma splits this into "  a \t b " and "c". The first piece loses its outer spaces, and
    // the inner run of space, tab, space becomes one space.
    QTest::newRow("white space collapsed") << QStringList{} << "  a \t b ,c" << QStringList{"a b", "c"};
    // Two commas bound three empty pieces, and all of them are dropped.
    QTest::newRow("commas alone") << QStringList{} << ",," << QStringList{};
    QTest::newRow("empty text") << QStringList{} << "" << QStringList{};
    // Mended: a blank piece makes no empty name.
    QTest::newRow("blank piece") << QStringList{} << "a, ,b" << QStringList{"a", "b"};
    QTest::newRow("tab piece") << QStringList{} << "a,\t,b" << QStringList{"a", "b"};
    // The spelling in the library wins over the typed one when only case differs.
    QTest::newRow("existing spelling") << QStringList{"Work"} << "work" << QStringList{"Work"};
    // Only case is ignored: ö and o differ, so the stored "Work" does not replace the typed name.
    QTest::newRow("diacritics count") << QStringList{"Work"} << "Wörk" << QStringList{"Wörk"};
    // Tokenizing keeps repeats. Merging them is left to creation, which makes one tag of several
    // spellings.
    QTest::newRow("duplicates stay") << QStringList{} << "x,x" << QStringList{"x", "x"};
}

void OGTagManagerTest::tokenizing()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, typed);
    QFETCH(QStringList, names);
    // The tags must be stored before tokenizing, which takes the spelling of existing names from
    // the library.
    if (!stored.isEmpty())
        createTags(stored);
    QCOMPARE(OGTagManager::sharedManager().tagNamesByTokenizingString(typed), names);
}

// Names as given to creation: valid ones are stored normalised, invalid
// ones fail with 6101.
void OGTagManagerTest::nameRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("stored");

    QTest::newRow("plain") << "Work" << true << "Work";
    QTest::newRow("trimmed and collapsed") << "  a \n\t b " << true << "a b";
    // Two no-break spaces count as white space too and become one ordinary space.
    QTest::newRow("unicode space") << QString::fromUtf8("a\u00a0\u00a0b") << true << "a b";
    // For invalid rows the last column is never compared, as the test returns before reaching it.
    QTest::newRow("empty") << "" << false << "";
    // A comma separates names in a typed list, so a name containing one could not be typed back as
    // a single name.
    QTest::newRow("comma") << "a,b" << false << "";
    // Mended: validity is judged after normalising.
    QTest::newRow("spaces only") << "   " << false << "";
    QTest::newRow("tab only") << "\t" << false << "";
}

void OGTagManagerTest::nameRules()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, stored);
    auto created = OGTagManager::sharedManager().createTagsForNames({name});
    // Must come first: a mismatch ends the test here, so error() below is read only when creation
    // really failed.
    QCOMPARE(created.has_value(), valid);
    if (!valid) {
        QCOMPARE(created.error().domain(), QStringLiteral("OGErrorDomain"));
        QCOMPARE(created.error().code(), 6101);
        // The message quotes the name as it was given, not its normalised form: for three spaces,
        // three spaces stand between the quotes.
        QCOMPARE(created.error().localizedDescription(), QStringLiteral("\"%1\" is not a valid tag name.").arg(name));
        QCOMPARE(tagCount(), 0);
        return;
    }
    // Reopened from disk: the stored form.
    m_stack.close();
    QVERIFY(m_stack.open(path()));
    auto tag = tagNamed(stored);
    QVERIFY(tag);
    QCOMPARE(tag->name(), stored);
}

// Mended: one bad name used to leave an unsaveable tag in the manager's
// context, failing every later save there.
void OGTagManagerTest::badNameLeavesNothingBehind()
{
    auto& manager = OGTagManager::sharedManager();
    // The bad name stands between two good ones, to show that neither the name before it nor the
    // one after it is kept.
    auto failed = manager.createTagsForNames({"good", " ", "also good"});
    QVERIFY(!failed);
    // Asked separately because tagCount sees only the store and would miss a tag still waiting in
    // the manager's context.
    QVERIFY(!manager.managedObjectContext()->hasChanges());
    QCOMPARE(tagCount(), 0);
    createTags({"later"});
    QCOMPARE(tagCount(), 1);
    QVERIFY(tagNamed("later"));
}

// Mended: creation and lookup ask the same question (case only), so a name
// creation thinks exists is always found by lookup.
// A save of the new tags that fails (here refused by the database, as a full
// disk would) reaches whoever set the names, and leaves the object as it was.
void OGTagManagerTest::failedTagSaveReachesTheCaller_data()
{
    QTest::addColumn<QString>("entity");
    QTest::newRow("item") << "Note";
    QTest::newRow("tag collection") << "TagCollection";
}

void OGTagManagerTest::failedTagSaveReachesTheCaller()
{
    QFETCH(QString, entity);
    OGManagedObjectContext context(m_stack.coordinator);
    const ObjectRef object = context.insertNewObject(entity);
    // Items and tag collections are reached through different casts. The second cast is not
    // checked, so the entity of a data row must be one of these two kinds.
    auto setNames = [&](const QStringList& names) -> std::expected<void, Error> {
        if (auto item = std::dynamic_pointer_cast<OGItem>(object))
            return item->setTagNames(names);
        return std::dynamic_pointer_cast<OGTagCollection>(object)->setTagNames(names);
    };
    auto names = [&] {
        if (auto item = std::dynamic_pointer_cast<OGItem>(object))
            return item->tagNames();
        return std::dynamic_pointer_cast<OGTagCollection>(object)->tagNames();
    };
    // Stored before the trigger exists, so that later only "new" needs an insert.
    QVERIFY(setNames({"kept"}));
    QVERIFY_OK(context.save());

    // The trigger aborts each insert into the tag table with this text. Reads and the existing tag
    // are unaffected.
    runSql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ZTAG BEGIN "
                          "SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    const auto failed = setNames({"kept", "new"});
    QVERIFY(!failed);
    // The database's own message has to survive in the error the caller receives.
    QVERIFY(failed.error().debugDescription().contains(QStringLiteral("disk is full")));
    // The object keeps its old list whole, even though "kept" on its own could have been set
    // again.
    QCOMPARE(names(), QStringList{"kept"});
    QCOMPARE(tagCount(), 1);
    QVERIFY(!OGTagManager::sharedManager().managedObjectContext()->hasChanges());

    // Once the disk has room again, the same names are taken.
    runSql(QStringLiteral("DROP TRIGGER refuse;"));
    QVERIFY(setNames({"kept", "new"}));
    QCOMPARE(names(), (QStringList{"kept", "new"}));
    // The count rises although context has not been saved again: setting names stores the new tags
    // by itself.
    QCOMPARE(tagCount(), 2);
}

void OGTagManagerTest::creationAndLookupUseOneNameTest()
{
    // One call with three spellings makes one tag, and the first spelling is the one kept, as the
    // lookup below shows.
    createTags({"Work", "work", "WORK"});
    QCOMPARE(tagCount(), 1);
    createTags({"wOrK"});
    QCOMPARE(tagCount(), 1);
    QCOMPARE(tagNamed("wORK")->name(), QStringLiteral("Work"));

    createTags({"Wörk"});
    QCOMPARE(tagCount(), 2);
    // Ignoring case has to work beyond ASCII: Ö must match ö, but still not o.
    auto umlaut = tagNamed("wÖrk");
    QVERIFY(umlaut);
    QCOMPARE(umlaut->name(), QStringLiteral("Wörk"));
    QVERIFY(umlaut->objectID() != tagNamed("Work")->objectID());

    // An item setting names gets exactly the tags it names.
    OGManagedObjectContext context(m_stack.coordinator);
    auto note = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("Note"));
    // "Wörk" and "work" resolve to the two stored tags, and only "new one" is created.
    note->setTagNames({"Wörk", "work", "new one"});
    // Names come back sorted without regard to case, not in the order given: "new one" precedes
    // "Work", though a capital W has the lower character code.
    QCOMPARE(note->tagNames(), (QStringList{"new one", "Work", "Wörk"}));
    QVERIFY(note->hasTags());
}

void OGTagManagerTest::migrationAcceptsAnyName()
{
    {
        OGManagedObjectContext context(m_stack.coordinator);
        // Setting the value directly goes round the name check in createTagsForNames, so here the
        // save itself must refuse the name.
        context.insertNewObject("Tag")->setValue(u"name", QStringLiteral("a,b"));
        auto saved = context.save();
        QVERIFY(!saved);
        // Either 6101 in the OGErrorDomain or code 1560 in any domain is accepted.
        QVERIFY(saved.error().is(QStringLiteral("OGErrorDomain"), 6101) || saved.error().code() == 1560);
    }
    // Set only after the block above has ended, so the context still holding the refused tag is
    // gone before names stop being checked.
    m_stack.migrating = true;
    OGManagedObjectContext context(m_stack.coordinator);
    context.insertNewObject("Tag")->setValue(u"name", QStringLiteral("  a,b "));
    QVERIFY_OK(context.save());
    // One tag, not two: the refused one never reached the store.
    QCOMPARE(tagCount(), 1);
}

void OGTagManagerTest::tagsAndLabelSurviveReopen()
{
    // Carried across the reopening in place of the note, whose context ends before the stack is
    // closed.
    QString uuid;
    {
        OGManagedObjectContext context(m_stack.coordinator);
        auto note = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("Note"));
        note->setName("Groceries");
        note->setTagNames({"Home", "Shopping list"});
        auto label = std::dynamic_pointer_cast<OGLabel>(context.insertNewObject("Label"));
        label->setName("Urgent");
        label->setColor({1, 0, 0, 1});
        note->setLabel(label);
        uuid = note->uuid();
        QVERIFY_OK(context.save());
    }
    m_stack.close();
    QVERIFY(m_stack.open(path()));
    OGManagedObjectContext context(m_stack.coordinator);
    // Fetches by the general Item entity, which also finds the note, and picks it out by its uuid.
    auto items = context.fetchObjects(
        FetchRequest(LibraryStack::model()->entity(u"Item"), Predicate::fromFormat("uuid == %@", {uuid})));
    QVERIFY(items && items->size() == 1);
    auto note = std::dynamic_pointer_cast<OGItem>(items->first());
    QVERIFY(note);
    QCOMPARE(note->tagNames(), (QStringList{"Home", "Shopping list"}));
    QCOMPARE(note->tagNamesSummary(), QStringLiteral("Home, Shopping list"));
    QVERIFY(note->hasTags());
    // Checked before the label is dereferenced in the next two comparisons.
    QVERIFY(note->label());
    QCOMPARE(note->label()->name(), QStringLiteral("Urgent"));
    QCOMPARE(*note->label()->color(), (OGLabelColor{1, 0, 0, 1}));
    QCOMPARE(note->kind(), 1000);
}

void OGTagManagerTest::deletingTagRemovesItFromItems()
{
    OGManagedObjectContext context(m_stack.coordinator);
    auto only = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("Note"));
    auto both = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("WebBookmark"));
    // One item loses its last tag and the other keeps one, so after the deletion the flag must
    // turn false on the first and stay true on the second.
    only->setTagNames({"doomed"});
    both->setTagNames({"doomed", "kept"});
    QVERIFY_OK(context.save());
    QCOMPARE(both->tagNames(), (QStringList{"doomed", "kept"}));

    auto& manager = OGTagManager::sharedManager();
    QVERIFY_OK(manager.deleteTags({tagNamed("doomed")}));
    QVERIFY(!tagNamed("doomed"));
    // A search without matches still gives a list, though an empty one, so dereferencing it here
    // is valid.
    QCOMPARE(*manager.completionsForSubstring("do"), QStringList{});

    // A fresh look from disk: the items lost the tag and their flag follows.
    ManagedObjectContext fresh(m_stack.coordinator);
    // The objects belong to the first context, so they are found again in the fresh one by their
    // IDs.
    auto onlyAgain = std::dynamic_pointer_cast<OGItem>(*fresh.existingObjectWithID(only->objectID()));
    auto bothAgain = std::dynamic_pointer_cast<OGItem>(*fresh.existingObjectWithID(both->objectID()));
    QVERIFY(onlyAgain->tags().isEmpty());
    QVERIFY(!onlyAgain->hasTags());
    QCOMPARE(bothAgain->tags().size(), 1);
    QVERIFY(bothAgain->hasTags());
    QCOMPARE(tagCount(), 1);
}

void OGTagManagerTest::renamingAndMerging()
{
    OGManagedObjectContext context(m_stack.coordinator);
    auto a = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("Note"));
    auto b = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("Note"));
    a->setTagNames({"Work"});
    b->setTagNames({"Work", "Office"});
    QVERIFY_OK(context.save());
    auto& manager = OGTagManager::sharedManager();

    // The manager's context saves at once after a change.
    QCOMPARE(manager.managedObjectContextListener()->autosaveBehavior(), 1);

    // Another capitalisation of its own name is allowed; an item's cached
    // names follow once the rename is merged into its context.
    OGManagedObjectContextListener listener(&context, nullptr);
    // Reading the names before the rename fills the cache, so the comparison after it proves that
    // the cached names were refreshed.
    QCOMPARE(a->tagNames(), QStringList{"Work"});
    QVERIFY_OK(manager.renameTag(tagNamed("Work"), "work"));
    QCOMPARE(tagNamed("WORK")->name(), QStringLiteral("work"));
    QCOMPARE(a->tagNames(), QStringList{"work"});

    // The name of another tag in any capitalisation is refused, nothing changes.
    auto refused = manager.renameTag(tagNamed("work"), "  OFFICE ");
    QVERIFY(!refused);
    QCOMPARE(refused.error().code(), 6100);
    QCOMPARE(refused.error().localizedDescription(), QStringLiteral("A tag named \"OFFICE\" already exists."));
    QCOMPARE(tagCount(), 2);
    QVERIFY(!manager.renameTag(tagNamed("work"), "a,b"));
    // A null tag is answered with an error result.
    auto noTag = manager.renameTag(nullptr, "x");
    QVERIFY(!noTag);
    QCOMPARE(noTag.error().code(), -50);

    // Merging moves the items over and removes the source.
    QVERIFY_OK(manager.mergeTags({tagNamed("work")}, tagNamed("Office")));
    QCOMPARE(tagCount(), 1);
    ManagedObjectContext fresh(m_stack.coordinator);
    for (const auto& item : {a, b}) {
        auto again = std::dynamic_pointer_cast<OGItem>(*fresh.existingObjectWithID(item->objectID()));
        QCOMPARE(again->tagNames(), QStringList{"Office"});
        QVERIFY(again->hasTags());
    }
}

// The counts of the tags editor: every tag, those of no item too, each
// counted by itself (two tags may share a uuid after a sync gone wrong),
// items of any kind, and no item or tag made to count them.
void OGTagManagerTest::itemCountsOfEveryTag()
{
    OGManagedObjectContext context(m_stack.coordinator);
    auto note = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("Note"));
    auto bookmark = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("WebBookmark"));
    note->setTagNames({"glaze", "kiln"});
    bookmark->setTagNames({"glaze"});
    QVERIFY_OK(context.save());
    // Belongs to no item, and must still be listed with a count of 0.
    createTags({"ash"});
    // Gives two tags the same uuid. Counting by uuid would mix the two links of "glaze" with the
    // one of "kiln"; counting by tag keeps 2 and 1 apart.
    tagNamed("kiln")->setValue(u"uuid", tagNamed("glaze")->value(u"uuid"));
    QVERIFY_OK(OGTagManager::sharedManager().managedObjectContext()->save());

    auto counts = OGTagManager::itemCountsOfTags(m_stack.coordinator);
    QVERIFY_OK(counts);
    QHash<QString, qint64> byName;
    const auto& names = counts->columns.value(QStringLiteral("name"));
    const auto& itemCounts = counts->columns.value(QStringLiteral("items.@count"));
    // The columns are parallel: entry i of each belongs to the same tag. Equal sizes are checked
    // first so that the loop can index both safely.
    QCOMPARE(names.size(), size_t(counts->tagIDs.size()));
    QCOMPARE(itemCounts.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        byName.insert(names.at(i).toString(), itemCounts.at(i).toLongLong());
    const QHash<QString, qint64> expected{{"glaze", 2}, {"kiln", 1}, {"ash", 0}};
    QCOMPARE(byName, expected);

    // Limited to some items, only their tags come.
    ManagedObjectContext counting(m_stack.coordinator);
    const QVariantList bookmarkOnly{QVariant::fromValue(bookmark->objectID())};
    const FetchRequest items(LibraryStack::model()->entity(u"Item"),
                             Predicate::fromFormat("SELF IN %@", {QVariant(bookmarkOnly)}));
    auto some = OGTagManager::countTagsOfItems(counting, items, false);
    QVERIFY_OK(some);
    QCOMPARE(some->size(), 1);
    QCOMPARE(some->first().name, QStringLiteral("glaze"));
    // "glaze" is on two items, but only the bookmark is in the request, so the count is 1. "kiln",
    // which only the note has, is left out.
    QCOMPARE(some->first().count, 1);
    // No object was registered in the context, so the counting loaded neither items nor tags into
    // it.
    QVERIFY(counting.registeredObjects().isEmpty());
}

void OGTagManagerTest::completions()
{
    createTags({"Work", "word", "Network", "Tag 10", "Tag 2", "tagged"});
    auto& manager = OGTagManager::sharedManager();
    // Empty text gives no result at all, whereas text that matches nothing, such as "zz" below,
    // gives an empty list.
    QVERIFY(!manager.completionsForSubstring(""));
    int index = -1;
    // Only the start of a name is matched, so "Network" is not offered though it contains "wo".
    // Case is ignored in sorting too: "word" precedes "Work" because d comes before k.
    QCOMPARE(*manager.completionsForSubstring("wo", &index), (QStringList{"word", "Work"}));
    // The index started at -1, so 0 shows that the call wrote it.
    QCOMPARE(index, 0);
    // Digits are compared as numbers: 2 comes before 10, where plain text order would put "Tag 10"
    // first.
    QCOMPARE(*manager.completionsForSubstring("tag"), (QStringList{"Tag 2", "Tag 10", "tagged"}));
    QCOMPARE(*manager.completionsForSubstring("zz"), QStringList{});
    // A rename shows at once.
    QVERIFY_OK(manager.renameTag(tagNamed("Network"), "Woven"));
    QCOMPARE(*manager.completionsForSubstring("WO"), (QStringList{"word", "Work", "Woven"}));
}

void OGTagManagerTest::pasteboard()
{
    createTags({"one", "two"});
    auto& manager = OGTagManager::sharedManager();
    QMimeData undeclared;
    // Writing to data that has not declared the tags type is refused, and no format is added.
    QVERIFY(!manager.writeTags({tagNamed("one")}, &undeclared));
    QVERIFY(undeclared.formats().isEmpty());

    QMimeData data;
    // An empty entry declares the type; writeTags then fills it in.
    data.setData(OGTagsPboardType, {});
    // Given in the reverse of their creation order, so the checks below show that the order passed
    // in is kept.
    QVERIFY(manager.writeTags({tagNamed("two"), tagNamed("one")}, &data));

    // The data is a property list any reader opens: an array of URI strings.
    const ProcessResult python =
        runPython(QStringLiteral("import plistlib,sys; print(','.join(plistlib.loads(sys.stdin.buffer.read())))"), {},
                  {.input = data.data(OGTagsPboardType)});
    QVERIFY2(python.ok(), python.report().constData());
    // Trimming removes the newline that print adds. Splitting at commas relies on the URIs
    // containing none.
    const QStringList uris = QString::fromUtf8(python.out).trimmed().split(',');
    QCOMPARE(uris,
             (QStringList{tagNamed("two")->objectID().uri().toString(), tagNamed("one")->objectID().uri().toString()}));

    OGManagedObjectContext other(m_stack.coordinator);
    auto read = manager.tagsFromPasteboard(&data, &other);
    QVERIFY(read && read->size() == 2);
    QCOMPARE((*read)[0]->name(), QStringLiteral("two"));
    // The tags belong to the context passed in, not to the manager's.
    QCOMPARE((*read)[0]->context(), &other);
    QVERIFY(!manager.tagsFromPasteboard(&undeclared, &other));
}

// 10,000 items with 20 tags each: one tag added to all and removed again,
// each in one save, then a completion that must not load any item.
void OGTagManagerTest::tenThousandItems()
{
    constexpr int itemCount = 10000;
    QStringList names;
    for (int i = 0; i < 20; ++i)
        names.append(QStringLiteral("topic %1").arg(i));
    createTags(names);
    createTags({"extra"});
    {
        OGManagedObjectContext context(m_stack.coordinator);
        ObjectSet tags;
        // Looked up in the context that will hold the items, not in the manager's. Fetched once,
        // the same set serves all items.
        for (const auto& name : names)
            tags.insert(OGTagManager::sharedManager().tagForName(name, &context));
        for (int i = 0; i < itemCount; ++i) {
            auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject("Note"));
            item->setValue(u"name", QStringLiteral("item %1").arg(i));
            // Passes the tag objects themselves, so no names need resolving for each item. In all
            // this makes 10,000 × 20 = 200,000 links.
            item->setTags(tags);
        }
        QVERIFY_OK(context.save());
    }
    // Counts through a new context, so the answer comes from the store and not from the items
    // already in memory. A failed count gives -1.
    auto countTagged = [&](const QString& name) {
        ManagedObjectContext context(m_stack.coordinator);
        return context
            .count(FetchRequest(LibraryStack::model()->entity(u"Item"),
                                Predicate::fromFormat("ANY tags.name == %@", {name})))
            .value_or(-1);
    };
    {
        OGManagedObjectContext context(m_stack.coordinator);
        auto extra = OGTagManager::sharedManager().tagForName("extra", &context);
        FetchRequest request(LibraryStack::model()->entity(u"Item"));
        // Asks for the items in batches of 500, 20 batches in all; the result must still report
        // its full size.
        request.fetchBatchSize = 500;
        auto items = context.fetchObjects(request);
        QVERIFY(items && items->size() == itemCount);
        for (const auto& object : *items)
            std::static_pointer_cast<OGItem>(object)->addTagsObject(extra);
        QVERIFY_OK(context.save());
        QCOMPARE(countTagged("extra"), itemCount);
        for (const auto& object : *items)
            std::static_pointer_cast<OGItem>(object)->removeTagsObject(extra);
        QVERIFY_OK(context.save());
        QCOMPARE(countTagged("extra"), 0);
        // Removing one tag must leave the items' other tags in place; one of the twenty is checked
        // as a sample.
        QCOMPARE(countTagged("topic 7"), itemCount);
    }
    auto& manager = OGTagManager::sharedManager();
    // The counter is static and already includes earlier fetches, so only its change across the
    // two completions matters.
    const quint64 before = OGItem::awakeFromFetchCount();
    auto completions = manager.completionsForSubstring("ex");
    QCOMPARE(*completions, QStringList{"extra"});
    // "to" matches "topic 0" to "topic 19", each of which is on all the items, so loading items
    // for a match would show in the counter.
    QCOMPARE(manager.completionsForSubstring("to")->size(), 20);
    QCOMPARE(OGItem::awakeFromFetchCount(), before);
}

VARNOTH_TEST_GUILESS_MAIN(OGTagManagerTest)
#include "tst_OGTagManager.moc"
