/*
 * Checks a collection whose items are worked out from its tags: which items belong, when the
 * computed set is kept, updated or dropped, and how tags are set by name, by copying and by script
 * commands. Tags are made by the shared manager and then looked up in the test's own context,
 * where the notes and collections are inserted. Tests that need a second context save first, look
 * objects up there by ID, save again and wait for the listener to merge the result. The library,
 * context and listener are new for each test function and data row.
 */
#include "LibraryStack.h"

#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGNote.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/FetchRequest.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

class OGTagCollectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void behaviours_data();
    void behaviours();
    void withoutTagsEmptyAndUncached();
    void followsLocalEdits_data();
    void followsLocalEdits();
    void unrelatedEditsKeepTheCache();
    void followsOtherContextsSaves();
    void mergedDeleteTrimsTheSet();
    void tagNamesFollowRenames();
    void setTagNamesThroughTheManager();
    void copyKeepsTags();
    void scriptingBehaviour_data();
    void scriptingBehaviour();
    void scriptingTags();
    void manyItemsNeverRefetched();
    void icons();

private:
    // Creates the tag through the manager, then returns the object that stands for it in
    // m_context, since an object can only be linked to others of its own context. Gives null when
    // the manager refuses the name.
    std::shared_ptr<OGTag> tag(const QString& name)
    {
        auto& manager = OGTagManager::sharedManager();
        auto created = manager.createTagsForNames({name});
        if (!created)
            return nullptr;
        return manager.tagForName(name, m_context.get());
    }
    // The note is only inserted, not saved. The tags must come from m_context, as those returned
    // by tag() do.
    std::shared_ptr<OGNote> note(const QString& name, const QList<std::shared_ptr<OGTag>>& tags = {})
    {
        auto item = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
        item->setName(name);
        for (const auto& t : tags)
            item->addTagsObject(t);
        return item;
    }
    // Builds an unsaved collection; behaviour 1, the default, asks for all the tags and 2 for any
    // of them. The tags passed in belong to m_context whichever context the collection goes into.
    std::shared_ptr<OGTagCollection> collection(const QList<std::shared_ptr<OGTag>>& tags, qint32 behavior = 1,
                                                OGManagedObjectContext* context = nullptr)
    {
        if (!context)
            context = m_context.get();
        auto result = std::dynamic_pointer_cast<OGTagCollection>(context->insertNewObject(OGTagCollection::EntityName));
        result->setName(QStringLiteral("Tagged"));
        result->setTagCollectionBehavior(behavior);
        // For another context the tag is swapped for that context's object with the same ID,
        // because a relationship cannot join objects of two contexts. That needs a tag the other
        // context can find in the store.
        for (const auto& t : tags)
            result->addTagsObject(context == m_context.get() ? ObjectRef(t) : context->objectWithID(t->objectID()));
        return result;
    }
    void save(ManagedObjectContext& context)
    {
        auto saved = context.save();
        QVERIFY_OK(saved);
    }
    // Sorts the names so that a set can be compared with a literal list. The sort is
    // case-sensitive, and expected lists must already be in that order.
    static QStringList names(const ObjectSet& items)
    {
        QStringList result;
        for (const auto& item : items)
            result.append(item->value(u"name").toString());
        result.sort();
        return result;
    }

    // The order of these members matters: if cleanup did not run, they would still be destroyed as
    // listener, context, stack and then directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
};

void OGTagCollectionTest::initTestCase()
{
    OGDebugRuntime::sharedRuntime();
}

// Runs before each data row too, so the rows can edit and save without seeing one another's
// objects. Replacing m_dir deletes the previous directory, whose library cleanup() has closed by
// then.
void OGTagCollectionTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), nullptr);
}

// Releases from the outside in: the listener was given a plain pointer to the context, and the
// context works on the stack's coordinator. Another order would leave one of them pointing at
// something already gone.
void OGTagCollectionTest::cleanup()
{
    m_listener.reset();
    m_context.reset();
    m_stack.close();
}

void OGTagCollectionTest::behaviours_data()
{
    QTest::addColumn<int>("behavior");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all tags") << 1 << QStringList{"ab", "abc"};
    QTest::newRow("any tag") << 2 << QStringList{"a", "ab", "abc", "b"};
    // Here 0 stands for a missing value. The test clears the stored attribute for this row instead
    // of passing 0 to the setter.
    QTest::newRow("missing reads as all tags") << 0 << QStringList{"ab", "abc"};
}

// With the tags a and b, behaviour 1 must pick "ab" and "abc", and behaviour 2 adds "a" and "b".
// The notes "c" and "none" carry neither tag and never match; "trashed ab" carries both and is
// still left out because of the trash.
void OGTagCollectionTest::behaviours()
{
    QFETCH(int, behavior);
    QFETCH(QStringList, expected);
    auto a = tag(QStringLiteral("a"));
    auto b = tag(QStringLiteral("b"));
    auto c = tag(QStringLiteral("c"));
    note(QStringLiteral("a"), {a});
    note(QStringLiteral("b"), {b});
    note(QStringLiteral("ab"), {a, b});
    note(QStringLiteral("abc"), {a, b, c});
    note(QStringLiteral("c"), {c});
    note(QStringLiteral("none"));
    note(QStringLiteral("trashed ab"), {a, b})->setInTrash(true);
    auto tagged = collection({a, b}, behavior == 0 ? 1 : behavior);
    // The collection starts with behaviour 1 and then loses the stored value, so the getter has to
    // supply the 1 expected below.
    if (behavior == 0)
        tagged->setValue(u"tagCollectionBehavior", QVariant());
    QCOMPARE(tagged->tagCollectionBehavior(), behavior == 0 ? 1 : behavior);
    QCOMPARE(names(tagged->items()), expected);
    QCOMPARE(tagged->itemCount(), expected.size());
    QCOMPARE(tagged->kind(), 6);
    QCOMPARE(tagged->sortPriority(), -80);
    // The second context reads from the store, so it can only find the collection and its notes
    // once they are saved.
    save(*m_context);

    // The same from the stored rows.
    OGManagedObjectContext other(m_stack.coordinator);
    auto stored = std::dynamic_pointer_cast<OGTagCollection>(other.objectWithID(tagged->objectID()));
    QCOMPARE(names(stored->items()), expected);
}

// Every item trivially has all of no tags, so a plain test for all tags would let "x" in. The set
// must be empty instead, and reading it must not leave a cache behind.
void OGTagCollectionTest::withoutTagsEmptyAndUncached()
{
    note(QStringLiteral("x"), {tag(QStringLiteral("x"))});
    auto empty = collection({});
    QVERIFY(empty->items().isEmpty());
    QVERIFY(!empty->hasItemCache());
}

// Each edit of an item or of the collection after the set was read, and the set it must give.
void OGTagCollectionTest::followsLocalEdits_data()
{
    // All rows start from the same state: "both" carries a and b, "one" carries only a, "trashed"
    // carries both but is in the trash, and the collection asks for all of a and b. The set is
    // therefore {"both"} before the edit.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("item gains the tags") << "gain" << QStringList{"both", "one"};
    QTest::newRow("item loses a tag") << "lose" << QStringList{};
    QTest::newRow("item goes to the trash") << "trash" << QStringList{};
    QTest::newRow("item comes back from the trash") << "untrash" << QStringList{"both", "trashed"};
    QTest::newRow("new item with the tags") << "insert" << QStringList{"both", "new"};
    QTest::newRow("item deleted") << "delete" << QStringList{};
    // Any of the tags is now enough, so "one" comes in through a. The trashed note stays out under
    // this behaviour too.
    QTest::newRow("behaviour changed") << "behaviour" << QStringList{"both", "one"};
    // Only a is left to ask for, and "one" has it.
    QTest::newRow("tag removed from the collection") << "untag collection" << QStringList{"both", "one"};
    // Deleting b must also take it out of the collection's tags. What remains is a, which both
    // notes carry; a collection still asking for b would match nothing.
    QTest::newRow("one of its tags deleted") << "delete tag" << QStringList{"both", "one"};
}

void OGTagCollectionTest::followsLocalEdits()
{
    QFETCH(QString, edit);
    QFETCH(QStringList, expected);
    auto a = tag(QStringLiteral("a"));
    auto b = tag(QStringLiteral("b"));
    auto both = note(QStringLiteral("both"), {a, b});
    auto one = note(QStringLiteral("one"), {a});
    auto trashed = note(QStringLiteral("trashed"), {a, b});
    trashed->setInTrash(true);
    auto tagged = collection({a, b});
    save(*m_context);
    // This read is part of the setup as well as a check: it computes the set, so the edit below
    // meets a set that already exists and not a first computation.
    QCOMPARE(names(tagged->items()), QStringList{"both"});

    int notices = 0;
    // The lambda holds a reference to the local counter, so the observer must be removed before
    // this function ends.
    auto token = tagged->observe(u"items", [&](const KeyValueChange&) { ++notices; });
    if (edit == u"gain")
        one->addTagsObject(b);
    else if (edit == u"lose")
        both->removeTagsObject(b);
    else if (edit == u"trash")
        both->setInTrash(true);
    else if (edit == u"untrash")
        trashed->setInTrash(false);
    else if (edit == u"insert")
        note(QStringLiteral("new"), {b, a});
    else if (edit == u"delete")
        m_context->deleteObject(both);
    else if (edit == u"behaviour")
        tagged->setTagCollectionBehavior(OGTagCollection::AnyTagBehavior);
    else if (edit == u"untag collection")
        tagged->removeTagsObject(b);
    else if (edit == u"delete tag")
        m_context->deleteObject(b);
    // The count is checked only after this call, so the notice may come with the edit itself or
    // with the processing of pending changes.
    m_context->processPendingChanges();
    // Observers hear of it, and the set they read is already the new one.
    QVERIFY(notices > 0);
    QCOMPARE(names(tagged->items()), expected);
    tagged->removeObserver(token);
    // Unobserved, the set is dropped and computed on the next read.
    one->setTags({});
    // In every row "one" still carries a, a tag the collection asks for, so clearing its tags
    // concerns the collection even where the note was not in the set, as in the "trash" row.
    m_context->processPendingChanges();
    QVERIFY(!tagged->hasItemCache());
    save(*m_context);
}

void OGTagCollectionTest::unrelatedEditsKeepTheCache()
{
    auto a = tag(QStringLiteral("a"));
    auto other = tag(QStringLiteral("other"));
    auto inside = note(QStringLiteral("inside"), {a});
    auto outside = note(QStringLiteral("outside"), {other});
    auto tagged = collection({a});
    save(*m_context);
    // Reading the items fills the cache whose survival is checked below.
    QCOMPARE(tagged->items().size(), 1);

    // None of these three edits touches tag a or the note that carries it, so they give no reason
    // to drop the set: a rename, a flag and a new note, all on the other tag.
    outside->setName(QStringLiteral("renamed"));
    outside->setFlagged(true);
    note(QStringLiteral("new, other tag"), {other});
    m_context->processPendingChanges();
    QVERIFY(tagged->hasItemCache());
    // An item of the set that changes is judged again.
    inside->setName(QStringLiteral("renamed inside"));
    m_context->processPendingChanges();
    QCOMPARE(names(tagged->items()), QStringList{"renamed inside"});
}

void OGTagCollectionTest::followsOtherContextsSaves()
{
    auto a = tag(QStringLiteral("a"));
    auto item = note(QStringLiteral("item"));
    auto tagged = collection({a});
    save(*m_context);
    // The empty set is read before the worker's edit, so the item must be added to an answer
    // already given.
    QVERIFY(tagged->items().isEmpty());

    // Another context tags the item and saves; the listener merges the save.
    OGManagedObjectContext worker(m_stack.coordinator);
    auto there = std::dynamic_pointer_cast<OGItem>(worker.objectWithID(item->objectID()));
    // Both ends of the link are looked up in the worker, since it cannot link to m_context's own
    // tag object.
    there->addTagsObject(worker.objectWithID(a->objectID()));
    save(worker);
    // The comparison is retried because the merge may arrive only after save() has returned, while
    // events are processed.
    QTRY_COMPARE(names(tagged->items()), QStringList{"item"});

    there->removeTagsObject(worker.objectWithID(a->objectID()));
    save(worker);
    // The loss of the tag has to arrive the same way as the gain did, again without any edit in
    // m_context.
    QTRY_VERIFY(tagged->items().isEmpty());
}

// The note is deleted elsewhere while m_context has it in an observed set. The merge must take it
// out of that set and notify the observer, leaving "second" in place.
void OGTagCollectionTest::mergedDeleteTrimsTheSet()
{
    auto a = tag(QStringLiteral("a"));
    auto first = note(QStringLiteral("first"), {a});
    note(QStringLiteral("second"), {a});
    auto tagged = collection({a});
    save(*m_context);
    QCOMPARE(tagged->items().size(), 2);

    int notices = 0;
    auto token = tagged->observe(u"items", [&](const KeyValueChange&) { ++notices; });
    OGManagedObjectContext worker(m_stack.coordinator);
    worker.deleteObject(worker.objectWithID(first->objectID()));
    save(worker);
    QTRY_COMPARE(names(tagged->items()), QStringList{"second"});
    QVERIFY(notices > 0);
    tagged->removeObserver(token);
}

void OGTagCollectionTest::tagNamesFollowRenames()
{
    auto two = tag(QStringLiteral("Tag 2"));
    auto ten = tag(QStringLiteral("tag 10"));
    auto alpha = tag(QStringLiteral("alpha"));
    note(QStringLiteral("item"), {two, ten});
    auto tagged = collection({two, ten});
    save(*m_context);
    // The names are ordered by number value and without regard to case. Comparing character by
    // character would put "tag 10" before "Tag 2" once case is ignored, as '1' sorts before '2'.
    QCOMPARE(tagged->tagNames(), (QStringList{"Tag 2", "tag 10"}));
    const ObjectSet before = tagged->items();

    // A rename made through the manager reaches this context by merge.
    QVERIFY(OGTagManager::sharedManager().renameTag(
        std::dynamic_pointer_cast<OGTag>(
            OGTagManager::sharedManager().managedObjectContext()->objectWithID(two->objectID())),
        QStringLiteral("Zeta")));
    // A case-sensitive order would put "Zeta" first, since capitals sort before small letters.
    QTRY_COMPARE(tagged->tagNames(), (QStringList{"tag 10", "Zeta"}));
    // The rename changes a tag's name but not which tag it is, so the same items must still
    // belong.
    QCOMPARE(tagged->items(), before);

    // The collection now asks for three tags. The note carries only the two it was made with, so
    // it no longer has all of them and the set becomes empty.
    tagged->addTagsObject(alpha);
    QCOMPARE(tagged->tagNames(), (QStringList{"alpha", "tag 10", "Zeta"}));
    QVERIFY(tagged->items().isEmpty());
}

void OGTagCollectionTest::setTagNamesThroughTheManager()
{
    auto tagged = collection({});
    // Neither name exists yet, so the tags have to be created. Spaces at the ends are removed and
    // runs inside are reduced to one, which turns the second name into "spaced name".
    tagged->setTagNames({QStringLiteral("fresh"), QStringLiteral("  spaced   name ")});
    QCOMPARE(tagged->tagNames(), (QStringList{"fresh", "spaced name"}));
    QCOMPARE(tagged->tags().size(), 2);
    // A name the manager refuses changes nothing.
    tagged->setTagNames({QStringLiteral("ok"), QStringLiteral("bad,name")});
    // The call is all or nothing: "ok" is acceptable by itself, yet it is not assigned either, and
    // the earlier tags are not cleared.
    QCOMPARE(tagged->tagNames(), (QStringList{"fresh", "spaced name"}));
    save(*m_context);
}

void OGTagCollectionTest::copyKeepsTags()
{
    auto a = tag(QStringLiteral("a"));
    auto b = tag(QStringLiteral("b"));
    note(QStringLiteral("both"), {a, b});
    auto original = collection({a, b}, OGTagCollection::AnyTagBehavior);
    // The copy starts without tags and with behaviour 1, so the equal tags and the behaviour 2
    // checked below can only come from copyPropertiesFromObject().
    auto copy = collection({});
    copy->copyPropertiesFromObject(*original);
    QCOMPARE(copy->tags(), original->tags());
    QCOMPARE(copy->tagCollectionBehavior(), 2);
    QCOMPARE(copy->items(), original->items());
    save(*m_context);
}

void OGTagCollectionTest::scriptingBehaviour_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<int>("behavior"); // 0: refused
    // The four characters are packed with the first in the highest byte, so 'TgAl' becomes
    // 0x5467416C.
    QTest::newRow("TgAl") << quint32('T' << 24 | 'g' << 16 | 'A' << 8 | 'l') << 1;
    QTest::newRow("TgAn") << quint32('T' << 24 | 'g' << 16 | 'A' << 8 | 'n') << 2;
    QTest::newRow("other code") << quint32('T' << 24 | 'g' << 16 | 'X' << 8 | 'x') << 0;
    QTest::newRow("zero") << quint32(0) << 0;
}

void OGTagCollectionTest::scriptingBehaviour()
{
    QFETCH(quint32, code);
    QFETCH(int, behavior);
    auto tagged = collection({}, OGTagCollection::AnyTagBehavior);
    // Starts from the other behaviour, so that a setter that does nothing is noticed: 1 when 2 is
    // expected, otherwise 2.
    tagged->setTagCollectionBehavior(behavior == 2 ? 1 : 2);
    const qint32 before = tagged->tagCollectionBehavior();
    if (behavior == 0) {
        QVERIFY_THROWS_EXCEPTION(OGException, tagged->setScriptingTagCollectionBehavior(code));
        // The macro above checks only the exception's type, so the call is made again to read its
        // name.
        try {
            tagged->setScriptingTagCollectionBehavior(code);
        } catch (const OGException& exception) {
            QCOMPARE(exception.name(), QStringLiteral("NSOperationNotSupportedForKeyException"));
        }
        // After two refused calls the earlier behaviour must still be there, so the code has to be
        // judged before anything is stored.
        QCOMPARE(tagged->tagCollectionBehavior(), before);
        return;
    }
    tagged->setScriptingTagCollectionBehavior(code);
    QCOMPARE(tagged->tagCollectionBehavior(), behavior);
    QCOMPARE(tagged->scriptingTagCollectionBehavior(), code);
    // A behaviour other than 1 and 2 has no code of its own and reads as 0 for scripts.
    tagged->setTagCollectionBehavior(9);
    QCOMPARE(tagged->scriptingTagCollectionBehavior(), 0u);
}

void OGTagCollectionTest::scriptingTags()
{
    auto a = tag(QStringLiteral("a"));
    auto tagged = collection({});
    auto item = note(QStringLiteral("item"), {a});
    // The list mixes a tag with a note. Only the tag may be added, and the note must be passed
    // over without an error.
    tagged->handleAddScriptCommand({QVariant::fromValue<ObjectRef>(a), QVariant::fromValue<ObjectRef>(item)});
    QCOMPARE(tagged->tags(), ObjectSet({a}));
    // Names are matched without regard to case, so "A" finds the existing tag a instead of making
    // a second one, while "brand new" is created.
    tagged->handleAddTagsScriptCommand({QStringLiteral("A"), QStringLiteral("brand new")});
    QCOMPARE(tagged->tagNames(), (QStringList{"a", "brand new"}));
    tagged->handleRemoveTagsScriptCommand({QStringLiteral("BRAND NEW"), QStringLiteral("never made")});
    QCOMPARE(tagged->tagNames(), QStringList{"a"});
    // Removal only looks names up. An unknown name must be ignored and not created on the way, as
    // adding would do.
    QVERIFY(!OGTagManager::sharedManager().tagForName(QStringLiteral("never made"), m_context.get()));
    // The command takes an object ID here, where the add command above was given the objects
    // themselves.
    tagged->handleRemoveScriptCommand({QVariant::fromValue(a->objectID())});
    QVERIFY(tagged->tags().isEmpty());
    save(*m_context);
}

// Items gaining and losing tags are judged from memory: the set never reloads all items.
void OGTagCollectionTest::manyItemsNeverRefetched()
{
    auto a = tag(QStringLiteral("a"));
    auto b = tag(QStringLiteral("b"));
    QList<std::shared_ptr<OGNote>> items;
    // The multiples of 30 from 0 to 2970 get both tags, which makes 100 matching notes. The other
    // 2900 carry only b, so a look at b alone would touch all 3000.
    for (int i = 0; i < 3000; ++i)
        items.append(note(QStringLiteral("n%1").arg(i), i % 30 == 0 ? QList{a, b} : QList{b}));
    {
        // The inner scope lets go of this collection before its context is replaced below.
        auto tagged = collection({a, b});
        save(*m_context);
    }
    // A new context has none of the notes in memory, so whatever the collection needs must be
    // fetched and counted. The listener goes first, as it points to the old context.
    m_listener.reset();
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), nullptr);
    items.clear();

    FetchRequest request(LibraryStack::model()->entity(u"TagCollection"));
    auto tagged = std::dynamic_pointer_cast<OGTagCollection>(m_context->fetchObjects(request)->first());
    // The counter is shared by all contexts and has already counted earlier fetches, so only
    // differences between two readings mean anything.
    const quint64 start = OGItem::awakeFromFetchCount();
    QCOMPARE(tagged->itemCount(), 100);
    const quint64 loaded = OGItem::awakeFromFetchCount() - start;
    // Only the rows of the matching items are read (for their trash flag).
    QVERIFY2(loaded <= 100, qPrintable(QString::number(loaded)));

    // Tag one more item in another context; the merge updates the set.
    OGManagedObjectContext worker(m_stack.coordinator);
    // The note "n1" has only b, because 1 % 30 is not 0. Giving it a makes it match, which takes
    // the count from 100 to 101.
    FetchRequest one(LibraryStack::model()->entity(u"Note"), Predicate::fromFormat(QStringLiteral("name == 'n1'")));
    auto n1 = std::dynamic_pointer_cast<OGItem>(worker.fetchObjects(one)->first());
    n1->addTagsObject(worker.objectWithID(a->objectID()));
    save(worker);
    // Taken after the worker's own fetch and save, so that the notes it loaded are not charged to
    // the merge.
    const quint64 beforeMerge = OGItem::awakeFromFetchCount();
    QTRY_COMPARE(tagged->itemCount(), 101);
    // The one item newly tagged is read; the hundred before are not read again.
    QVERIFY2(OGItem::awakeFromFetchCount() - beforeMerge <= 1,
             qPrintable(QString::number(OGItem::awakeFromFetchCount() - beforeMerge)));
}

void OGTagCollectionTest::icons()
{
    auto tagged = collection({});
    QCOMPARE(tagged->icon().size(), QSize(32, 32));
    QCOMPARE(tagged->iconForSize(OGCollection::SmallIconSize).size(), QSize(16, 16));
    // A size number the collection does not know gives a null icon, not the nearest size.
    QVERIFY(tagged->iconForSize(2).isNull());
    QVERIFY(OGTagCollection::tagCollectionIconForSize(OGCollection::LargeIconSize)
            != OGTagCollection::tagCollectionIconForSize(OGCollection::SmallIconSize));
}

VARNOTH_TEST_MAIN(OGTagCollectionTest)
#include "tst_OGTagCollection.moc"
