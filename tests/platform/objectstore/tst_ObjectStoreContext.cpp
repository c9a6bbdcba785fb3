/*
 * Tests the managed object context against SQLite files in a temporary directory that is new for
 * each test run. Most tests start from the small graph that seed() saves, then let further
 * contexts on the same coordinator play the other user of the store. Changes pass between contexts
 * through save notices that are merged, or by a refresh that reads the row again. What reached the
 * store is checked with a newly made context, since one that took part could answer from memory.
 * The class registry and the counters of the validating tag class are shared by the whole process.
 */
#include "ObjectStoreFixture.h"
#include "support/ExpectedAssertions.h"
#include "support/HeldObserverCall.h"

#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/ObjectStoreError.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>

using namespace objectstore;

namespace {

// A tag class with the kind of per-key validation the library's own classes
// have: names are trimmed on save, and one name is refused.
class ValidatingTag : public ManagedObject
{
public:
    // The counters are static and so add up over all tags of all tests. A test that checks them
    // has to set them to zero first.
    static inline int willSaveCalls = 0;
    static inline int didSaveCalls = 0;
    // The value is passed in and out: what is left in it after returning true is what gets saved.
    // A refusal returns false and fills in the error. Nil and keys other than the name pass
    // untouched.
    bool validateValue(QStringView key, Value& value, Error* error) override
    {
        if (key != u"name" || value.isNull())
            return true;
        if (value.toString() == u"forbidden") {
            *error = Error::withDescription(Error::CocoaDomain, ObjectStoreError::ManagedObjectValidation,
                                            QStringLiteral("That name is not allowed."));
            return false;
        }
        value = value.toString().trimmed();
        return true;
    }

protected:
    void willSave() override { ++willSaveCalls; }
    void didSave() override { ++didSaveCalls; }
};

// A null object gives an empty string, so a comparison with an expected name fails with a message
// instead of crashing the test.
QString nameOf(const ObjectRef& object)
{
    return object ? object->value(u"name").toString() : QString();
}

ObjectSet setOf(const Value& value)
{
    return value.value<ObjectSet>();
}

} // namespace

// QTest runs the private slots in the order they are declared, and a slot ending in _data supplies
// the rows for the one it is named after. A new test has to be declared among these slots to be
// run.
class ObjectStoreContextTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void mergeAcrossThreads();
    void mergeOfDeletesAndInsertsAndOtherCoordinators();
    void saveConflicts_data();
    void saveConflicts();
    void ownSavesNeverConflict();
    void validationFailureChangesNothing();
    void validatorReplacementIsSaved();
    void didSavePayloadAndEmptySave();
    void endingASaveObserver();
    void pendingChangesAtEndOfTurn();
    void keyValueObservation();
    void keyPathObservation();
    void undoGroupsAndNames();
    void undoDeleteRestoresRelationships();
    void undoAndRedoOfASavedInsert_data();
    void undoAndRedoOfASavedInsert();
    void rollbackRestores();
    void refreshWithAndWithoutMerge();
    void committedValuesFollowTheStore();
    void lazilyLoadedValueChangedAndUndone();
    void lazilyLoadedValuesOfManyObjects();
    void forgetUnusedFaults_data();
    void forgetUnusedFaults();
    void relationshipWithoutInverse();
    void editorsCommitBeforeSaving();
    void listOfIDsFollowsChangedKeys();

private:
    // The result lies in the directory of the current test run, so a path must not be kept from
    // one test to the next.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // A store with a note "Doc" (tags "a", label "L", a blob) and a saved
    // second note "Other"; returns the notes' IDs.
    QPair<ManagedObjectID, ManagedObjectID> seed(ManagedObjectContext& context);
    std::unique_ptr<QTemporaryDir> m_dir;
    // Goes up with each use and is never set back. When the whole class runs, the three conflict
    // rows get conflict1 to conflict3 and ownSavesNeverConflict gets own4.
    int m_run = 0;
};

// The registry belongs to the process, so the mapping holds for all tests that follow. Tags of the
// test model then come out as ValidatingTag, which validatorReplacementIsSaved confirms with a
// cast.
void ObjectStoreContextTest::initTestCase()
{
    EntityClassRegistry::instance().registerClass<ValidatingTag>(QStringLiteral("TestTag"));
}

// Takes the registration back, so the registry no longer refers to a class that only this test
// knows.
void ObjectStoreContextTest::cleanupTestCase()
{
    EntityClassRegistry::instance().reset();
}

// QTest calls this before each test function and before each data row. Assigning the new directory
// destroys the previous one together with its files, so tests may use the same file name twice.
void ObjectStoreContextTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Everything goes into a single save of five objects: tag, label, blob and two notes. Tests that
// count save notices or inserted IDs depend on both numbers.
QPair<ManagedObjectID, ManagedObjectID> ObjectStoreContextTest::seed(ManagedObjectContext& context)
{
    ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
    tag->setValue(u"name", QStringLiteral("a"));
    ObjectRef label = context.insertNewObject(QStringLiteral("Label"));
    label->setValue(u"name", QStringLiteral("L"));
    ObjectRef doc = context.insertNewObject(QStringLiteral("Note"));
    doc->setValue(u"name", QStringLiteral("Doc"));
    doc->setValue(u"comments", QStringLiteral("original"));
    doc->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));
    doc->setValue(u"label", QVariant::fromValue(label));
    ObjectRef blob = context.insertNewObject(QStringLiteral("Blob"));
    blob->setValue(u"bytes", QByteArray("bytes"));
    doc->setValue(u"blob", QVariant::fromValue(blob));
    ObjectRef other = context.insertNewObject(QStringLiteral("Note"));
    other->setValue(u"name", QStringLiteral("Other"));
    // A failure is only logged, and the caller's checks are left to trip over it.
    auto saved = context.save();
    if (!saved)
        qWarning() << saved.error().localizedDescription();
    // The IDs are read after the save because the save replaces the temporary ones. Taken earlier
    // they would be of no use to other contexts.
    return {doc->objectID(), other->objectID()};
}

// The main thread holds the note with an unsaved change of its own; a worker
// saves other changes; the merge on the main thread keeps both, and the
// saver wins where both changed the same property.
void ObjectStoreContextTest::mergeAcrossThreads()
{
    auto stack = ObjectStoreFixture::open(path("merge.sqlite"));
    QVERIFY(stack);
    ManagedObjectContext& main = *stack.context;
    const auto [docID, otherID] = seed(main);
    ObjectRef doc = main.objectWithID(docID);
    ObjectRef other = main.objectWithID(otherID);
    QCOMPARE(nameOf(doc), QStringLiteral("Doc"));
    QCOMPARE(nameOf(other), QStringLiteral("Other"));
    // The worker will change the name and the comments, so the name is the one property changed on
    // both sides, and the rating is changed only here.
    doc->setValue(u"rating", 5.0);
    doc->setValue(u"name", QStringLiteral("local name"));

    QList<KeyValueChange> commentChanges;
    doc->observe(u"comments", [&](const KeyValueChange& change) { commentChanges.append(change); });

    // Delivers the two local edits now, before objectsDidChange is connected below. Otherwise
    // their notice could be counted along with that of the merge.
    main.processPendingChanges();
    QThread worker;
    worker.start();
    auto background = std::make_unique<ManagedObjectContext>(stack.coordinator);
    // The context is made on the main thread and handed over while it is still unused. From here
    // on it is touched only through performAndWait, which runs the block on the worker.
    background->moveToThread(&worker);
    // Cleans up on every way out, including the early return of a failed QVERIFY. The context is
    // destroyed on the thread it lives on, and the thread is stopped before its QThread object
    // goes, as destroying a running QThread aborts the program. Being declared last of the three,
    // this object is destroyed first.
    struct Stop
    {
        QThread& thread;
        std::unique_ptr<ManagedObjectContext>& context;
        ~Stop()
        {
            if (context)
                context->performAndWait([this] { context.reset(); });
            thread.quit();
            thread.wait();
        }
    } stop{worker, background};

    // Save observers hear the saves of all contexts, so the notice is checked for its sender
    // before it is merged into the main context.
    ObserverToken token = ManagedObjectContext::addDidSaveObserver([&](const SaveNotificationRef& note) {
        if (note->context == background.get())
            main.mergeChangesFromContextDidSave(note);
    });
    QList<ChangeSet> didChange;
    connect(&main, &ManagedObjectContext::objectsDidChange, this,
            [&](const ChangeSet& changes) { didChange.append(changes); });

    bool saved = false;
    ManagedObjectID newTagID;
    // The main thread is blocked until the block has run, which makes it sound to capture the
    // locals by reference and to read saved and newTagID afterwards.
    background->performAndWait([&] {
        ObjectRef doc2 = background->objectWithID(docID);
        doc2->setValue(u"name", QStringLiteral("worker name"));
        doc2->setValue(u"comments", QStringLiteral("from worker"));
        ObjectRef tag = background->insertNewObject(QStringLiteral("Tag"));
        tag->setValue(u"name", QStringLiteral("new"));
        background->deleteObject(background->objectWithID(otherID));
        saved = bool(background->save());
        // Read after the save, when the ID is permanent and the main context can be expected to
        // use the same one.
        newTagID = tag->objectID();
    });
    QVERIFY(saved);
    // The merge reaches the main context through its event loop, so the test keeps the loop
    // running until the one notice has arrived.
    QTRY_COMPARE(didChange.size(), 1);
    // Ended before the main context saves further down, so that save no longer reaches the
    // observer.
    token.reset();

    const ChangeSet& changes = didChange.first();
    QVERIFY(changes.updated.contains(doc));
    QVERIFY(changes.refreshed.contains(doc));
    QVERIFY(changes.deleted.contains(other));
    QCOMPARE(changes.inserted.size(), 1);
    const ObjectRef newTag = *changes.inserted.cbegin();
    QCOMPARE(newTag->objectID(), newTagID);
    // For this context the tag is an object that exists in the store, not one waiting to be
    // inserted. Treating it as inserted would write it a second time.
    QVERIFY(!newTag->isInserted());
    QCOMPARE(nameOf(newTag), QStringLiteral("new"));
    QVERIFY(!main.objectRegisteredForID(otherID));

    QCOMPARE(nameOf(doc), QStringLiteral("worker name")); // same property: the saver wins
    QCOMPARE(doc->value(u"comments").toString(), QStringLiteral("from worker"));
    QCOMPARE(doc->value(u"rating").toDouble(), 5.0); // own change to another property stays
    QVERIFY(doc->isUpdated());
    // The local name is no longer an unsaved change, since the worker's value took its place. Only
    // the rating is left to be written.
    QCOMPARE(doc->changedValues().keys(), QList<QString>{QStringLiteral("rating")});
    QCOMPARE(commentChanges.size(), 1);
    QCOMPARE(commentChanges.first().oldValue.toString(), QStringLiteral("original"));
    QCOMPARE(commentChanges.first().newValue.toString(), QStringLiteral("from worker"));

    // The merge moved the row version on: saving is no conflict even under the error policy.
    QVERIFY_OK(main.save());

    // Lets go of the first stack, so that what follows is read from the file by a new coordinator.
    stack = {};
    auto reopened = ObjectStoreFixture::open(path("merge.sqlite"));
    QVERIFY(reopened);
    // An object ID belongs to the coordinator that gave it out. The URI form carries it over to
    // the new one, which turns it back into an ID of its own.
    auto again = reopened.context->existingObjectWithID(*reopened.coordinator->objectIDForURI(docID.uri()));
    QVERIFY_OK(again);
    QCOMPARE(nameOf(*again), QStringLiteral("worker name"));
    QCOMPARE((*again)->value(u"comments").toString(), QStringLiteral("from worker"));
    QCOMPARE((*again)->value(u"rating").toDouble(), 5.0);
    auto gone = reopened.context->existingObjectWithID(*reopened.coordinator->objectIDForURI(otherID.uri()));
    QVERIFY(!gone);
    QCOMPARE(gone.error().code(), qint64(ObjectStoreError::ObjectNotFound));
}

// The second context has the note loaded, a rename of its tag pending and an undo step recorded
// when the first context deletes the note. The merge has to remove the note everywhere without
// touching the rename.
void ObjectStoreContextTest::mergeOfDeletesAndInsertsAndOtherCoordinators()
{
    auto stack = ObjectStoreFixture::open(path("deletes.sqlite"));
    QVERIFY(stack);
    const auto [docID, otherID] = seed(*stack.context);
    ManagedObjectContext second(stack.coordinator);
    ObjectRef doc = second.objectWithID(docID);
    ObjectRef tag = *setOf(doc->value(u"tags")).cbegin();
    // Reading the items loads the inverse side, so the tag's set really contains the note. The
    // merge then has something to take out, and the observer below hears of it once.
    QCOMPARE(setOf(tag->value(u"items")).size(), 1);
    QList<KeyValueChange> tagItems;
    tag->observe(u"items", [&](const KeyValueChange& change) { tagItems.append(change); });
    UndoManager undo;
    second.setUndoManager(&undo);
    tag->setValue(u"name", QStringLiteral("renamed"));
    second.processPendingChanges();
    QVERIFY(undo.canUndo());

    SaveNotificationRef note;
    // The notice is kept in a shared reference that outlives the signal, so it can be merged
    // later, at a moment the test chooses. The connection is cut again after the one save.
    QMetaObject::Connection c = connect(stack.context.get(), &ManagedObjectContext::didSave, this,
                                        [&](const SaveNotificationRef& n) { note = n; });
    stack.context->deleteObject(stack.context->objectWithID(docID));
    QVERIFY_OK(stack.context->save());
    disconnect(c);
    QVERIFY(note);
    QVERIFY(note->deletedIDs.contains(docID));

    // A save of another coordinator on the same file is not ours to merge.
    auto foreign = ObjectStoreFixture::open(path("other.sqlite"));
    QVERIFY(foreign);
    // A copy of the real notice that differs only in its coordinator. If the merge ignored that
    // field, the note would be deleted here, as it is by the unaltered notice below.
    SaveNotification foreignNote = *note;
    foreignNote.coordinator = foreign.coordinator.get();
    QSignalSpy spy(&second, &ManagedObjectContext::objectsDidChange);
    second.mergeChanges(foreignNote);
    QCOMPARE(spy.count(), 0);
    QVERIFY(second.objectRegisteredForID(docID));

    second.mergeChanges(*note);
    // On the context's own thread the merge announces its changes before it returns, so no event
    // loop is needed here.
    QCOMPARE(spy.count(), 1);
    QVERIFY(!second.objectRegisteredForID(docID));
    QVERIFY(doc->isDeleted());
    QCOMPARE(nameOf(doc), QStringLiteral("Doc")); // deleted objects keep their last values
    QVERIFY(setOf(tag->value(u"items")).isEmpty());
    QCOMPARE(tagItems.size(), 1);
    QVERIFY(!undo.canUndo());  // merged deletes clear the undo stack
    QVERIFY(tag->isUpdated()); // its own rename stays pending, the merge added no change
    QCOMPARE(tag->changedValues().keys(), QList<QString>{QStringLiteral("name")});
}

// The last two columns give the row as the store has it after both saves. The first context sets
// the name to "first". Under the error policy the second save is refused and that row stays;
// otherwise the second context's property is laid over it, which gives "first" with "second" as
// the comments, or "second" with the original comments.
void ObjectStoreContextTest::saveConflicts_data()
{
    QTest::addColumn<bool>("trump");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QString>("expectedComments");
    QTest::newRow("error policy") << false << "comments" << false << "first"
                                  << "original";
    QTest::newRow("trump, other property") << true << "comments" << true << "first"
                                           << "second";
    QTest::newRow("trump, same property") << true << "name" << true << "second"
                                          << "original";
}

// Two contexts read the same row; the first saves; the second, which never
// merged, saves over an older version of the row.
void ObjectStoreContextTest::saveConflicts()
{
    QFETCH(bool, trump);
    QFETCH(QString, key);
    QFETCH(bool, succeeds);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedComments);
    auto stack = ObjectStoreFixture::open(path(QStringLiteral("conflict%1.sqlite").arg(++m_run)));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ManagedObjectContext second(stack.coordinator);
    second.setMergePolicy(trump ? ManagedObjectContext::MergePolicy::PropertyObjectTrump
                                : ManagedObjectContext::MergePolicy::Error);
    ObjectRef stale = second.objectWithID(docID);
    // Reading the name loads the row, so this context holds the version from before the first
    // save. Without this read it would load the newer row later and there would be no conflict to
    // test.
    QCOMPARE(nameOf(stale), QStringLiteral("Doc"));

    stack.context->objectWithID(docID)->setValue(u"name", QStringLiteral("first"));
    QVERIFY_OK(stack.context->save());

    stale->setValue(key, QStringLiteral("second"));
    auto saved = second.save();
    QCOMPARE(bool(saved), succeeds);
    if (!saved) {
        QCOMPARE(saved.error().code(), qint64(ObjectStoreError::ManagedObjectMerge));
        // The error lists the IDs of the objects in conflict, so a caller can tell which of them
        // to refresh before it tries again.
        const QVariantList conflicts = saved.error().userInfoValue(ObjectStoreError::ConflictListKey).toList();
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(conflicts.first().value<ManagedObjectID>(), docID);
        QVERIFY(second.hasChanges()); // still pending, nothing lost
    }
    // A new context has nothing in memory and so shows the row as stored, whichever of the two
    // saves won.
    ManagedObjectContext reader(stack.coordinator);
    auto row = reader.existingObjectWithID(docID);
    QVERIFY_OK(row);
    QCOMPARE(nameOf(*row), expectedName);
    QCOMPARE((*row)->value(u"comments").toString(), expectedComments);
}

// A change that leaves an object's row alone (the inverse side of a to-one,
// which has no column of its own) must not move the version the context
// expects, or the context's next save of that object conflicts with itself;
// a second context that merged those saves must agree with the store too.
void ObjectStoreContextTest::ownSavesNeverConflict()
{
    auto stack = ObjectStoreFixture::open(path(QStringLiteral("own%1.sqlite").arg(++m_run)));
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    const ManagedObjectID docID = seed(context).first;
    ObjectRef doc = context.objectWithID(docID);
    ObjectRef label = doc->value(u"label").value<ObjectRef>();
    QVERIFY(label);
    const ManagedObjectID labelID = label->objectID();

    ManagedObjectContext merging(stack.coordinator);
    // Loads the label into the merging context before the saves, so it holds a row version that
    // the merges have to keep in step.
    QCOMPARE(nameOf(*merging.existingObjectWithID(labelID)), QStringLiteral("L"));
    ObserverToken token = ManagedObjectContext::addDidSaveObserver([&](const SaveNotificationRef& note) {
        if (note->context == &context)
            merging.mergeChangesFromContextDidSave(note);
    });

    // The label only gains an item: its own row is not written.
    ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
    note->setValue(u"label", QVariant::fromValue(label));
    QVERIFY_OK(context.save());
    // This is the first save that writes the label's own row. Had the save before moved the
    // expected version on, the store would still have the older one and this save would fail as a
    // conflict.
    label->setValue(u"name", QStringLiteral("Renamed"));
    auto renamed = context.save();
    QVERIFY_OK(renamed);

    // The merging context saves its own change to the label after both.
    (*merging.existingObjectWithID(labelID))->setValue(u"displayIndex", 7);
    auto mergedSave = merging.save();
    QVERIFY_OK(mergedSave);
    token.reset();
}

// A refused save must leave the store, the pending objects and their temporary IDs as they were,
// so that the user can mend the values and save again.
void ObjectStoreContextTest::validationFailureChangesNothing()
{
    auto stack = ObjectStoreFixture::open(path("valid.sqlite"));
    QVERIFY(stack);
    seed(*stack.context);
    // Counts items of every kind: the note saved at the end raises the number, so the request
    // takes in the entities below Item as well.
    FetchRequest all;
    all.entity = stack.coordinator->model()->entity(u"Item");
    const qint64 count = *stack.context->count(all);

    ManagedObjectContext context(stack.coordinator);
    ObjectRef a = context.insertNewObject(QStringLiteral("Note"));
    a->setValue(u"inTrash", QVariant()); // mandatory
    const ManagedObjectID temporary = a->objectID();
    auto one = context.save();
    QVERIFY(!one);
    // A single failure is reported as itself, with the key and the object in its details. Only
    // from two failures on are they wrapped in the error for multiple errors, as the next save
    // shows.
    QCOMPARE(one.error().code(), qint64(ObjectStoreError::ValidationMissingMandatoryProperty));
    QCOMPARE(one.error().userInfoValue(QStringLiteral("NSValidationErrorKey")).toString(), QStringLiteral("inTrash"));
    QCOMPARE(one.error().userInfoValue(QStringLiteral("NSValidationErrorObject")).value<ObjectRef>(), a);
    QCOMPARE(a->objectID(), temporary);
    QVERIFY(a->objectID().isTemporary());

    // The note is still invalid, so this save meets two failures: the missing value and the name
    // that the validator refuses. Both are expected in the lists, which means validation does not
    // stop at the first.
    ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
    tag->setValue(u"name", QStringLiteral("forbidden"));
    auto two = context.save();
    QVERIFY(!two);
    QCOMPARE(two.error().code(), qint64(ObjectStoreError::ValidationMultipleErrors));
    QCOMPARE(two.error().userInfoValue(ObjectStoreError::DetailedErrorsKey).toList().size(), 2);
    QCOMPARE(two.error().userInfoValue(ObjectStoreError::AffectedObjectsKey).toList().size(), 2);

    // Counted by a temporary context, because the one under test could include its pending objects
    // in the answer.
    QCOMPARE(*ManagedObjectContext(stack.coordinator).count(all), count);
    QCOMPARE(context.insertedObjects().size(), 2);

    // Mended, the same changes save.
    a->setValue(u"inTrash", false);
    tag->setValue(u"name", QStringLiteral("allowed"));
    QVERIFY_OK(context.save());
    // Two objects were saved, but a tag is not an item, so the count goes up by one.
    QCOMPARE(*ManagedObjectContext(stack.coordinator).count(all), count + 1);
}

void ObjectStoreContextTest::validatorReplacementIsSaved()
{
    auto stack = ObjectStoreFixture::open(path("trim.sqlite"));
    QVERIFY(stack);
    // Tags saved by earlier tests have been counted too, so both counters start again from zero.
    ValidatingTag::willSaveCalls = ValidatingTag::didSaveCalls = 0;
    ObjectRef tag = stack.context->insertNewObject(QStringLiteral("Tag"));
    QVERIFY(dynamic_cast<ValidatingTag*>(tag.get()));
    tag->setValue(u"name", QStringLiteral("  spaced  "));
    QVERIFY_OK(stack.context->save());
    // One call each for the single tag. The value that the validator puts in must not lead to a
    // second round of hooks.
    QCOMPARE(ValidatingTag::willSaveCalls, 1);
    QCOMPARE(ValidatingTag::didSaveCalls, 1);
    // The trimmed name counts as the saved one. If the replacement were taken for a new edit, the
    // tag would be left with changes after each save.
    QVERIFY(!tag->hasChanges());
    ManagedObjectContext reader(stack.coordinator);
    QCOMPARE(nameOf(*reader.existingObjectWithID(tag->objectID())), QStringLiteral("spaced"));
}

// The observer is added before seed() runs, so the seeding save is the first notice posted, and it
// is limited to this context as the sender.
void ObjectStoreContextTest::didSavePayloadAndEmptySave()
{
    auto stack = ObjectStoreFixture::open(path("payload.sqlite"));
    QVERIFY(stack);
    QList<Notification> posted;
    auto token =
        NotificationCenter::defaultCenter().addObserver(ManagedObjectContext::DidSaveNotification, stack.context.get(),
                                                        [&](const Notification& n) { posted.append(n); });
    const auto [docID, otherID] = seed(*stack.context);
    QCOMPARE(posted.size(), 1);
    const auto note =
        posted.first().userInfo.value(ManagedObjectContext::SaveNotificationKey).value<SaveNotificationRef>();
    QVERIFY(note);
    QCOMPARE(note->insertedIDs.size(), 5);
    for (const ManagedObjectID& id : note->insertedIDs)
        QVERIFY(!id.isTemporary());
    // The notice carries the saved values for each ID, so another context can merge them. A
    // to-many relationship comes as a list, here with the one tag.
    QCOMPARE(note->committed.value(docID).value(QStringLiteral("name")).toString(), QStringLiteral("Doc"));
    QCOMPARE(note->committed.value(docID).value(QStringLiteral("tags")).toList().size(), 1);
    QCOMPARE(setOf(posted.first().userInfo.value(ManagedObjectContext::InsertedObjectsKey)).size(), 5);

    // Deleted objects keep their values in the notice; the cascade takes the blob.
    ObjectRef doc = stack.context->objectWithID(docID);
    stack.context->deleteObject(doc);
    QVERIFY_OK(stack.context->save());
    QCOMPARE(posted.size(), 2);
    const ObjectSet deleted = setOf(posted.last().userInfo.value(ManagedObjectContext::DeletedObjectsKey));
    // The note and its blob. The tag and the label were only linked to the note, so they stay.
    QCOMPARE(deleted.size(), 2);
    QVERIFY(deleted.contains(doc));
    QCOMPARE(nameOf(doc), QStringLiteral("Doc"));
    QVERIFY(doc->isDeleted());

    // Nothing to save: nothing posted, but staged metadata is written.
    QVariantMap metadata = stack.coordinator->metadata(stack.store);
    metadata.insert(QStringLiteral("OGDatabaseVersion"), 7);
    // This only stages the metadata with the coordinator. The save that follows has no object to
    // write but still has to bring it into the file.
    stack.coordinator->setMetadata(metadata, stack.store);
    QVERIFY_OK(stack.context->save());
    QCOMPARE(posted.size(), 2);
    token.reset();
    // The store is closed before its file is read directly, so the value checked comes from the
    // file.
    stack = {};
    auto read = PersistentStoreCoordinator::metadataForStore(path("payload.sqlite"));
    // Two levels are checked: whether reading worked, and whether there was any metadata to
    // return.
    QVERIFY(read && *read);
    QCOMPARE((*read)->value(QStringLiteral("OGDatabaseVersion")).toInt(), 7);

    // A context with no coordinator has nowhere to save: the general
    // object-store code of the Cocoa domain, not one of fetch requests.
    ManagedObjectContext unattached;
    const auto unsaved = unattached.save();
    QVERIFY(!unsaved);
    QVERIFY(unsaved.error().is(Error::CocoaDomain, ObjectStoreError::CoreData));
}

// The owner of a save observer goes on the main thread while a worker's save
// is inside the observer: ending the observation waits for that call, so the
// observer never reaches an owner that is gone. An observer may also end
// itself from inside a save without waiting for itself.
void ObjectStoreContextTest::endingASaveObserver()
{
    auto stack = ObjectStoreFixture::open(path("ending.sqlite"));
    QVERIFY(stack);
    ManagedObjectContext& main = *stack.context;
    // Inserts a tag and saves at once, so each call causes one save notice. The result tells
    // whether the save worked.
    const auto saveTag = [](ManagedObjectContext& context, const QString& name) {
        context.insertNewObject(QStringLiteral("Tag"))->setValue(u"name", name);
        return context.save().has_value();
    };

    int selfEndingCalls = 0;
    ObserverToken selfEnding;
    // The lambda refers to the token by reference, because the token is assigned only when the
    // call returns. Ending it from inside the first save means that the second one is no longer
    // heard, so the count stays at 1.
    selfEnding = ManagedObjectContext::addDidSaveObserver([&](const SaveNotificationRef&) {
        ++selfEndingCalls;
        selfEnding.reset();
    });
    QVERIFY(saveTag(main, QStringLiteral("first")));
    QVERIFY(saveTag(main, QStringLiteral("second")));
    QCOMPARE(selfEndingCalls, 1);
    QVERIFY(!selfEnding.isActive());

    // The held call ends before the token goes, whatever fails.
    ObserverToken token;
    HeldObserverCall held;
    std::atomic<int> mainSaves = 0;
    token = ManagedObjectContext::addDidSaveObserver([&](const SaveNotificationRef& note) {
        // The branch tells the two savers apart: saves of the main context are counted and return
        // at once, while that of the worker is held inside the observer.
        if (note->context == &main)
            ++mainSaves;
        else
            held.hold();
    });
    held.start([&] {
        ManagedObjectContext worker(stack.coordinator);
        (void)saveTag(worker, QStringLiteral("from the worker"));
    });
    held.end(token);
    // The main thread's saves reach the observer until its ending has begun;
    // from then on the ender waits for the worker's call.
    bool ending = false;
    // Each probe saves a tag and looks whether the counter moved. A save that leaves it alone
    // shows that the observer is no longer called, so its ending has begun. The bound keeps the
    // loop finite if that never happens.
    for (int probe = 0; probe < 10000 && !ending; ++probe) {
        const int before = mainSaves.load();
        QVERIFY(saveTag(main, QStringLiteral("probe %1").arg(probe)));
        ending = mainSaves.load() == before;
    }
    QVERIFY(ending);
    // The worker's call is still held, so the owner has to be there still. Only after finish()
    // lets the call return may the ending complete.
    QVERIFY(!held.ownerGone);
    held.finish();
    QVERIFY(!held.ownerGoneDuringCall);
    QVERIFY(held.ownerGone);
}

// Edits made in one turn of the event loop are gathered into one notice. Two updates and an insert
// are made, and the observers hear nothing until control returns to the loop.
void ObjectStoreContextTest::pendingChangesAtEndOfTurn()
{
    auto stack = ObjectStoreFixture::open(path("turn.sqlite"));
    QVERIFY(stack);
    const auto [docID, otherID] = seed(*stack.context);
    QSignalSpy spy(stack.context.get(), &ManagedObjectContext::objectsDidChange);
    ObjectRef doc = stack.context->objectWithID(docID);
    doc->setValue(u"name", QStringLiteral("x"));
    stack.context->objectWithID(otherID)->setValue(u"name", QStringLiteral("y"));
    ObjectRef tag = stack.context->insertNewObject(QStringLiteral("Tag"));
    QCOMPARE(spy.count(), 0); // not yet: observers hear once per turn
    QTRY_COMPARE(spy.count(), 1);
    const ChangeSet changes = spy.first().first().value<ChangeSet>();
    QCOMPARE(changes.updated.size(), 2);
    QCOMPARE(changes.inserted, ObjectSet{tag});
    // Further turns without an edit must stay silent, and so must the explicit call below, as
    // there is nothing left to announce.
    runEventLoopTurns();
    QCOMPARE(spy.count(), 1);
    stack.context->processPendingChanges();
    QCOMPARE(spy.count(), 1);

    // Transient changes are changes too.
    doc->setValue(u"scratch", QStringLiteral("t"));
    QVERIFY(doc->isUpdated());
    stack.context->processPendingChanges();
    QCOMPARE(spy.count(), 2);
}

// Observers are checked against each way a value can change: set, undone, set quietly, rolled
// back, changed through the inverse side and announced by hand.
void ObjectStoreContextTest::keyValueObservation()
{
    auto stack = ObjectStoreFixture::open(path("kvo.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ManagedObjectContext& context = *stack.context;
    UndoManager undo;
    context.setUndoManager(&undo);
    ObjectRef doc = context.objectWithID(docID);
    QVERIFY(!doc->hasObservers());

    QList<KeyValueChange> changes;
    // With Prior each change makes two calls, one before the value changes and one after. That is
    // why the counts for the name below are 2, while the label's observer, which asks for no
    // options, gets one call.
    const ObservationToken token = doc->observe(
        u"name", [&](const KeyValueChange& c) { changes.append(c); },
        KeyValueChange::Old | KeyValueChange::New | KeyValueChange::Prior);
    QVERIFY(doc->hasObservers());
    doc->setValue(u"name", QStringLiteral("one"));
    QCOMPARE(changes.size(), 2);
    QVERIFY(changes.at(0).isPrior);
    QCOMPARE(changes.at(0).oldValue.toString(), QStringLiteral("Doc"));
    QCOMPARE(changes.at(1).oldValue.toString(), QStringLiteral("Doc"));
    QCOMPARE(changes.at(1).newValue.toString(), QStringLiteral("one"));

    changes.clear();
    // Closes the undo group of the edit, so the undo below has a finished step to take back. The
    // observer hears the undo like any other change.
    context.processPendingChanges();
    undo.undo();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).newValue.toString(), QStringLiteral("Doc"));

    context.processPendingChanges();
    doc->setValue(u"comments", QStringLiteral("this event"));
    // The list for the current event starts anew with each processing of pending changes, while
    // changedValues() keeps growing until a save. The comment is therefore gone from the first and
    // still in the second afterwards.
    QCOMPARE(doc->changedValuesForCurrentEvent().keys(), QList<QString>{QStringLiteral("comments")});
    context.processPendingChanges();
    QVERIFY(doc->changedValuesForCurrentEvent().isEmpty());
    QVERIFY(doc->changedValues().contains(QStringLiteral("comments")));

    changes.clear();
    // Sets the value without telling the observers, but the object still counts as changed and
    // would be saved.
    doc->setPrimitiveValue(u"name", QStringLiteral("quiet"));
    QCOMPARE(changes.size(), 0);
    QVERIFY(doc->isUpdated());

    changes.clear();
    // The rollback goes from the quietly set value back to the stored one. The observer is told
    // this with "quiet" as the old value, although it was never told of that value itself.
    context.rollback();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).oldValue.toString(), QStringLiteral("quiet"));
    QCOMPARE(changes.at(1).newValue.toString(), QStringLiteral("Doc"));

    // An inverse change reaches the observers of the other side.
    ObjectRef label = doc->value(u"label").value<ObjectRef>();
    QList<KeyValueChange> items;
    label->observe(u"items", [&](const KeyValueChange& c) { items.append(c); });
    doc->setValue(u"label", Value());
    QCOMPARE(items.size(), 1);
    QCOMPARE(setOf(items.first().oldValue), ObjectSet{doc});
    QVERIFY(setOf(items.first().newValue).isEmpty());

    // Values nobody stores are announced by hand.
    changes.clear();
    // Announcements nest. The first willChangeValue makes the prior call and the second adds
    // nothing; of the two didChangeValue calls only the last makes the call after the change. The
    // size is thus 1 while one level is open and 2 once it closes.
    doc->willChangeValue(u"name");
    doc->willChangeValue(u"name");
    doc->didChangeValue(u"name");
    QCOMPARE(changes.size(), 1);
    doc->didChangeValue(u"name");
    QCOMPARE(changes.size(), 2);

    doc->removeObserver(token);
    changes.clear();
    doc->setValue(u"name", QStringLiteral("unobserved"));
    QCOMPARE(changes.size(), 0);
}

// An observer of a path has to follow the objects along it. It hears the end value change, and
// also a change of the relationship that leads to it.
void ObjectStoreContextTest::keyPathObservation()
{
    auto stack = ObjectStoreFixture::open(path("keypath.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ManagedObjectContext& context = *stack.context;
    ObjectRef doc = context.objectWithID(docID);
    ObjectRef oldLabel = doc->value(u"label").value<ObjectRef>();

    QList<KeyValueChange> labelName;
    QList<KeyValueChange> tagNames;
    doc->observe(u"label.name", [&](const KeyValueChange& c) { labelName.append(c); });
    doc->observe(u"tags.name", [&](const KeyValueChange& c) { tagNames.append(c); });

    oldLabel->setValue(u"name", QStringLiteral("L2"));
    QCOMPARE(labelName.size(), 1);
    QCOMPARE(labelName.last().oldValue.toString(), QStringLiteral("L"));
    QCOMPARE(labelName.last().newValue.toString(), QStringLiteral("L2"));

    ObjectRef newLabel = context.insertNewObject(QStringLiteral("Label"));
    newLabel->setValue(u"name", QStringLiteral("New"));
    // Replacing the label counts as one change of label.name, with the name of the new label as
    // the new value. From now on the observer listens to the new label instead of the old one.
    doc->setValue(u"label", QVariant::fromValue(newLabel));
    QCOMPARE(labelName.size(), 2);
    QCOMPARE(labelName.last().newValue.toString(), QStringLiteral("New"));
    oldLabel->setValue(u"name", QStringLiteral("L3")); // no longer on the path
    QCOMPARE(labelName.size(), 2);
    newLabel->setValue(u"name", QStringLiteral("Newer"));
    QCOMPARE(labelName.size(), 3);

    // Through a to-many relationship, also when the set changes from the other side.
    ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
    tag->setValue(u"name", QStringLiteral("b"));
    // Set on the tag, this adds the tag to the note's tags through the inverse. The name was given
    // before, so only the link is heard, and the new value lists both names, "a" and "b".
    tag->setValue(u"items", QVariant::fromValue(ObjectSet{doc}));
    QCOMPARE(tagNames.size(), 1);
    QCOMPARE(tagNames.last().newValue.toList().size(), 2);
    // For a path through a to-many relationship, the old and new values are the whole lists of
    // names. "b" is found in the old one and "c" in the new one.
    tag->setValue(u"name", QStringLiteral("c"));
    QCOMPARE(tagNames.size(), 2);
    QVERIFY(tagNames.last().newValue.toList().contains(QStringLiteral("c")));
    QVERIFY(tagNames.last().oldValue.toList().contains(QStringLiteral("b")));
}

void ObjectStoreContextTest::undoGroupsAndNames()
{
    auto stack = ObjectStoreFixture::open(path("undo.sqlite"));
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    UndoManager undo;
    context.setUndoManager(&undo);
    QSignalSpy didUndo(&undo, &UndoManager::didUndo);

    ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
    tag->setValue(u"name", QStringLiteral("first"));
    // Closes the first undo group, which holds the insert and the first name. The action name is
    // set after it and goes to the group just closed.
    context.processPendingChanges();
    undo.setActionName(QStringLiteral("New Tag"));
    // Both renames fall into one group, so a single undo goes from "third" to "first" and never
    // stops at "second".
    tag->setValue(u"name", QStringLiteral("second"));
    tag->setValue(u"name", QStringLiteral("third"));
    context.processPendingChanges();
    undo.setActionName(QStringLiteral("Rename"));
    QCOMPARE(undo.undoActionName(), QStringLiteral("Rename"));

    // Changes made while registration is off are never undoable.
    context.disableUndoRegistration();
    // Disabling is counted. After two calls and one enable registration is still off, so the label
    // below is not recorded. The second enable turns it on again.
    context.disableUndoRegistration();
    context.enableUndoRegistration();
    ObjectRef unrecorded = context.insertNewObject(QStringLiteral("Label"));
    unrecorded->setValue(u"name", QStringLiteral("not recorded"));
    context.enableUndoRegistration();
    context.processPendingChanges();
    QCOMPARE(undo.undoActionName(), QStringLiteral("Rename"));

    undo.undo(); // the whole group
    QCOMPARE(nameOf(tag), QStringLiteral("first"));
    QCOMPARE(undo.redoActionName(), QStringLiteral("Rename"));
    QCOMPARE(didUndo.count(), 1);
    undo.redo();
    QCOMPARE(nameOf(tag), QStringLiteral("third"));
    // The first undo takes back the renames and the second the insert of the tag. Only the
    // unrecorded label is left, and no step remains that could remove it.
    undo.undo();
    undo.undo();
    QCOMPARE(context.insertedObjects(), ObjectSet{unrecorded});
    QVERIFY(!undo.canUndo());
    // The label was never saved, so deleting it leaves nothing to do: neither an insert nor a
    // delete is pending.
    context.deleteObject(unrecorded);
    QVERIFY(!context.hasChanges());

    // Undo works across saves.
    ObjectRef kept = context.insertNewObject(QStringLiteral("Tag"));
    kept->setValue(u"name", QStringLiteral("kept"));
    QVERIFY_OK(context.save());
    // Separates the insert from the rename that follows, so the undo below takes back the rename
    // alone.
    context.processPendingChanges();
    kept->setValue(u"name", QStringLiteral("changed"));
    QVERIFY_OK(context.save());
    undo.undo();
    QCOMPARE(nameOf(kept), QStringLiteral("kept"));
    // The save stored "changed", so going back to "kept" is a new difference from the store and
    // has to be saved again.
    QVERIFY(kept->isUpdated());
}

// Undoing a delete has to bring back the links on both sides and the objects that the cascade
// took, first while the delete is still pending and then after it was saved.
void ObjectStoreContextTest::undoDeleteRestoresRelationships()
{
    auto stack = ObjectStoreFixture::open(path("undodelete.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ManagedObjectContext& context = *stack.context;
    UndoManager undo;
    context.setUndoManager(&undo);
    ObjectRef doc = context.objectWithID(docID);
    // The related objects are fetched and held before the delete, because the note's own links
    // can't lead to them afterwards.
    ObjectRef tag = *setOf(doc->value(u"tags")).cbegin();
    ObjectRef label = doc->value(u"label").value<ObjectRef>();
    ObjectRef blob = doc->value(u"blob").value<ObjectRef>();

    context.deleteObject(doc);
    QVERIFY(doc->isDeleted());
    QVERIFY(blob->isDeleted()); // cascade
    QVERIFY(setOf(tag->value(u"items")).isEmpty());
    context.processPendingChanges();
    undo.undo();
    QVERIFY(!doc->isDeleted());
    QVERIFY(!blob->isDeleted());
    QVERIFY(context.deletedObjects().isEmpty());
    // The inverse sides are checked on the tag, the label and the blob, as the delete had taken
    // the note out of them.
    QCOMPARE(setOf(tag->value(u"items")), ObjectSet{doc});
    QCOMPARE(setOf(label->value(u"items")), ObjectSet{doc});
    QCOMPARE(blob->value(u"owner").value<ObjectRef>(), doc);
    QVERIFY_OK(context.save());
    ManagedObjectContext reader(stack.coordinator);
    QVERIFY_OK(reader.existingObjectWithID(docID));
    QVERIFY_OK(reader.existingObjectWithID(blob->objectID()));

    // Undoing a delete that was saved brings the objects back under new IDs.
    context.processPendingChanges();
    context.deleteObject(doc);
    QVERIFY_OK(context.save());
    QVERIFY(!ManagedObjectContext(stack.coordinator).existingObjectWithID(docID));
    undo.undo();
    // The rows are gone from the store, so both objects count as new and will be inserted by the
    // next save.
    QVERIFY(doc->isInserted() && blob->isInserted());
    QVERIFY(doc->objectID().isTemporary());
    QCOMPARE(setOf(tag->value(u"items")), ObjectSet{doc});
    QVERIFY_OK(context.save());
    ManagedObjectContext again(stack.coordinator);
    // Asks for the ID the note has after this save. The old docID still names the deleted row.
    auto revived = again.existingObjectWithID(doc->objectID());
    QVERIFY_OK(revived);
    QCOMPARE(nameOf(*revived), QStringLiteral("Doc"));
    QCOMPARE((*revived)->value(u"blob").value<ObjectRef>()->value(u"bytes").toByteArray(), QByteArray("bytes"));
    QCOMPARE(nameOf((*revived)->value(u"label").value<ObjectRef>()), QStringLiteral("L"));
}

// An insert undone and redone, with saves between the steps or not: each
// step leaves the store as the list would show it, and no step writes to an
// object an earlier one deleted.
void ObjectStoreContextTest::undoAndRedoOfASavedInsert_data()
{
    QTest::addColumn<bool>("savedFirst");
    QTest::addColumn<bool>("savesBetween");
    QTest::newRow("saved between the steps") << true << true;
    QTest::newRow("no save at all") << false << false;
    QTest::newRow("saved, then no save between the steps") << true << false;
}

void ObjectStoreContextTest::undoAndRedoOfASavedInsert()
{
    QFETCH(bool, savedFirst);
    QFETCH(bool, savesBetween);
    auto stack =
        ObjectStoreFixture::open(path(QStringLiteral("undoinsert-%1-%2.sqlite").arg(savedFirst).arg(savesBetween)));
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    UndoManager undo;
    context.setUndoManager(&undo);
    // Saved after each step, the store shows the step; else the context does.
    auto names = [&] {
        context.processPendingChanges();
        if (savesBetween)
            (void)context.save();
        ManagedObjectContext reader(stack.coordinator);
        ManagedObjectContext& asked = savesBetween ? reader : context;
        const auto labels = asked.fetchObjects(FetchRequest(stack.coordinator->model()->entity(u"Label")));
        QStringList found;
        for (const ObjectRef& label : *labels)
            found.append(nameOf(label));
        return found;
    };

    // A list that was told of the insert must be told of the delete.
    QList<ChangeSet> told;
    connect(&context, &ManagedObjectContext::objectsDidChange, this,
            [&told](const ChangeSet& changes) { told.append(changes); });

    ObjectRef label = context.insertNewObject(QStringLiteral("Label"));
    label->setValue(u"name", QStringLiteral("Added"));
    QCOMPARE(names(), QStringList{"Added"});
    if (savedFirst)
        QVERIFY_OK(context.save());
    // After a save nothing may be pending. Without one the insert still is, so the check does not
    // apply.
    QVERIFY(!context.hasChanges() || !savedFirst);
    // Each step is told: a list that dropped the label at the undo shows it
    // again at the redo.
    for (int round = 0; round < 2; ++round) {
        // Cleared before each step, so the last notice found afterwards belongs to that step and
        // not to the one before.
        told.clear();
        undo.undo();
        QCOMPARE(names(), QStringList());
        QVERIFY(!told.isEmpty() && told.last().deleted.contains(label));
        // The insert is the only step recorded. If the undo or the saves had registered something,
        // there would be more to undo here.
        QVERIFY(!undo.canUndo());
        told.clear();
        undo.redo();
        QCOMPARE(names(), QStringList{"Added"});
        QVERIFY(!told.isEmpty() && told.last().inserted.contains(label));
        // The redo must not report the delete of the undo again, or a list would drop the label it
        // has just been given.
        QVERIFY(!told.last().deleted.contains(label));
    }
    undo.undo();
    QCOMPARE(names(), QStringList());
    // Brings the final state into the store for the rows that did not save in between, so the
    // count at the end is 0 for them as well.
    QVERIFY_OK(context.save());

    // Made and deleted in one turn: nobody was told of it, nobody is.
    told.clear();
    ObjectRef passing = context.insertNewObject(QStringLiteral("Label"));
    context.deleteObject(passing);
    context.processPendingChanges();
    QVERIFY(told.isEmpty());
    ManagedObjectContext reader(stack.coordinator);
    QCOMPARE(*reader.count(FetchRequest(stack.coordinator->model()->entity(u"Label"))), 0);
}

// One change of each kind is pending: an attribute, a to-many relationship, an insert and a
// delete. The rollback has to undo all of them at once.
void ObjectStoreContextTest::rollbackRestores()
{
    auto stack = ObjectStoreFixture::open(path("rollback.sqlite"));
    QVERIFY(stack);
    const auto [docID, otherID] = seed(*stack.context);
    ManagedObjectContext& context = *stack.context;
    ObjectRef doc = context.objectWithID(docID);
    ObjectRef other = context.objectWithID(otherID);
    ObjectRef tag = *setOf(doc->value(u"tags")).cbegin();
    doc->setValue(u"name", QStringLiteral("changed"));
    // Emptying the set also takes the note out of the tag's items. The rollback has to mend both
    // sides, which is why both are checked below.
    doc->setValue(u"tags", QVariant::fromValue(ObjectSet{}));
    ObjectRef inserted = context.insertNewObject(QStringLiteral("Tag"));
    context.deleteObject(other);
    QVERIFY(context.hasChanges());

    context.rollback();
    QVERIFY(!context.hasChanges());
    QCOMPARE(nameOf(doc), QStringLiteral("Doc"));
    QCOMPARE(setOf(doc->value(u"tags")), ObjectSet{tag});
    QCOMPARE(setOf(tag->value(u"items")), ObjectSet{doc});
    QVERIFY(!other->isDeleted());
    QCOMPARE(nameOf(other), QStringLiteral("Other"));
    // An object that was never saved has no stored state to return to, so the context forgets it.
    QVERIFY(!context.objectRegisteredForID(inserted->objectID()));
}

void ObjectStoreContextTest::refreshWithAndWithoutMerge()
{
    auto stack = ObjectStoreFixture::open(path("refresh.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ManagedObjectContext second(stack.coordinator);
    ObjectRef doc = second.objectWithID(docID);
    QCOMPARE(nameOf(doc), QStringLiteral("Doc"));
    doc->setValue(u"rating", 2.0);

    stack.context->objectWithID(docID)->setValue(u"comments", QStringLiteral("stored"));
    QVERIFY_OK(stack.context->save());

    // With merging, the row is read again and the unsaved changes are laid over it: the stored
    // comment comes in and the rating set here stays.
    second.refresh(doc, true);
    QCOMPARE(doc->value(u"comments").toString(), QStringLiteral("stored"));
    QCOMPARE(doc->value(u"rating").toDouble(), 2.0);
    QVERIFY(doc->isUpdated());
    QVERIFY_OK(second.save()); // the refresh read the new row version

    second.refresh(doc, false);
    QVERIFY(doc->isFault());
    // The values were dropped, so this reads them from the store. The rating is 2.0 there because
    // it was saved just before.
    QCOMPARE(doc->value(u"rating").toDouble(), 2.0);

    // A fault keeps nothing of the values it had, the snapshot included: it
    // reads the row as another context has saved it since.
    ManagedObjectContext third(stack.coordinator);
    third.objectWithID(docID)->setValue(u"comments", QStringLiteral("saved elsewhere"));
    QVERIFY_OK(third.save());
    second.refresh(doc, false);
    QVERIFY(doc->isFault());
    // Asking a fault for its committed values loads the row first, so the answer has the comment
    // that the third context saved.
    QCOMPARE(doc->committedValues().value(QStringLiteral("comments")).toString(), QStringLiteral("saved elsewhere"));
    QVERIFY(!doc->hasChanges());
}

// Committed values stay the stored ones through changes, and move on with
// what reaches the store: a save, a merged save of another context, a
// refresh with merging (which keeps the unsaved changes), a rollback.
void ObjectStoreContextTest::committedValuesFollowTheStore()
{
    auto stack = ObjectStoreFixture::open(path("committed.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ManagedObjectContext context(stack.coordinator);
    ObjectRef doc = context.objectWithID(docID);
    const ObjectRef label = doc->value(u"label").value<ObjectRef>();
    QVERIFY(label);
    // The note is captured by reference and asked anew on each call, so the helper shows the
    // committed values as they stand at that moment.
    auto committed = [&doc](const char* key) { return doc->committedValues().value(QString::fromLatin1(key)); };

    QCOMPARE(committed("name").toString(), QStringLiteral("Doc"));
    // A to-one relationship is held here as the ID of its destination, whereas value() gives the
    // object itself.
    QCOMPARE(committed("label").value<ManagedObjectID>(), label->objectID());
    const QHash<QString, Value> read = doc->committedValues();
    QVERIFY(!read.contains(QStringLiteral("tags")));    // to-many relationships are never part of it
    QVERIFY(!read.contains(QStringLiteral("scratch"))); // nor transient values
    QVERIFY(read.contains(QStringLiteral("guid")));     // nil values are

    // Two edits in a row must not take the value in between for the committed one: it stays "Doc"
    // until the save.
    doc->setValue(u"name", QStringLiteral("first"));
    doc->setValue(u"name", QStringLiteral("second"));
    ObjectRef newLabel = context.insertNewObject(QStringLiteral("Label"));
    doc->setValue(u"label", QVariant::fromValue(newLabel));
    doc->setValue(u"scratch", QStringLiteral("transient"));
    QCOMPARE(committed("name").toString(), QStringLiteral("Doc"));
    QCOMPARE(committed("label").value<ManagedObjectID>(), label->objectID());
    QCOMPARE(doc->changedValues().value(QStringLiteral("name")).toString(), QStringLiteral("second"));
    QVERIFY(newLabel->committedValues().isEmpty()); // inserted: nothing stored yet
    QVERIFY(context.save());
    QCOMPARE(committed("name").toString(), QStringLiteral("second"));
    QCOMPARE(committed("label").value<ManagedObjectID>(), newLabel->objectID());
    QVERIFY(!newLabel->objectID().isTemporary());
    // The label was never given a name, so this compares the stored value with what the object
    // shows, without assuming what it is.
    QCOMPARE(newLabel->committedValues().value(QStringLiteral("name")), newLabel->value(u"name"));
    QVERIFY(doc->changedValues().isEmpty());

    // A merge takes what the other context saved and keeps the unsaved change here.
    doc->setValue(u"comments", QStringLiteral("mine"));
    ManagedObjectContext writer(stack.coordinator);
    SaveNotificationRef note;
    connect(&writer, &ManagedObjectContext::didSave, this, [&](const SaveNotificationRef& n) { note = n; });
    writer.objectWithID(docID)->setValue(u"rating", 4.0);
    QVERIFY(writer.save());
    QVERIFY(note);
    context.mergeChanges(*note);
    QCOMPARE(doc->value(u"rating").toDouble(), 4.0);
    QCOMPARE(committed("rating").toDouble(), 4.0);
    QCOMPARE(doc->value(u"comments").toString(), QStringLiteral("mine"));
    // The other context saved only the rating, so the committed comment stays the one that was
    // read, and the edit made here remains a change against it.
    QCOMPARE(committed("comments").toString(), QStringLiteral("original"));
    QCOMPARE(doc->changedValues().keys(), QList<QString>{QStringLiteral("comments")});

    // Saved elsewhere, not merged: a refresh with merging reads the row
    // under the unsaved change.
    ObjectRef written = writer.objectWithID(docID);
    written->setValue(u"comments", QStringLiteral("theirs"));
    written->setValue(u"name", QStringLiteral("from the writer"));
    QVERIFY(writer.save());
    context.refresh(doc, true);
    QCOMPARE(nameOf(doc), QStringLiteral("from the writer"));
    QCOMPARE(committed("name").toString(), QStringLiteral("from the writer"));
    QCOMPARE(doc->value(u"comments").toString(), QStringLiteral("mine"));
    QCOMPARE(committed("comments").toString(), QStringLiteral("theirs"));
    QCOMPARE(doc->changedValues().keys(), QList<QString>{QStringLiteral("comments")});

    doc->setValue(u"rating", 1.0);
    // The rollback goes back to the row as last read by the refresh, not as first loaded: the
    // comment becomes "theirs" rather than "original", and the rating returns to the merged 4.0.
    context.rollback();
    QVERIFY(!doc->hasChanges());
    QCOMPARE(doc->value(u"comments").toString(), QStringLiteral("theirs"));
    QCOMPARE(doc->value(u"rating").toDouble(), 4.0);
    QCOMPARE(committed("comments").toString(), QStringLiteral("theirs"));
    QCOMPARE(committed("rating").toDouble(), 4.0);
}

// Binary data is read only when asked for. A change with undo registered
// reads the stored bytes first, so undo brings them back; without it the
// stored bytes are never read, and only what is saved becomes committed.
void ObjectStoreContextTest::lazilyLoadedValueChangedAndUndone()
{
    auto stack = ObjectStoreFixture::open(path("lazy.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ManagedObjectContext context(stack.coordinator);
    UndoManager undo;
    context.setUndoManager(&undo);
    ObjectRef blob = context.objectWithID(docID)->value(u"blob").value<ObjectRef>();
    QVERIFY(blob);
    QVERIFY(!blob->committedValues().contains(QStringLiteral("bytes"))); // fired, bytes not read

    blob->setValue(u"bytes", QByteArray("new"));
    context.processPendingChanges();
    // With an undo manager set, the edit had to fetch the old bytes first, so they are known as
    // committed now although nobody asked for them.
    QCOMPARE(blob->committedValues().value(QStringLiteral("bytes")).toByteArray(), QByteArray("bytes"));
    undo.undo();
    QCOMPARE(blob->value(u"bytes").toByteArray(), QByteArray("bytes"));
    undo.redo();
    QCOMPARE(blob->value(u"bytes").toByteArray(), QByteArray("new"));
    // The redo left "new" as an unsaved value; the rollback returns to the stored bytes.
    context.rollback();
    QCOMPARE(blob->value(u"bytes").toByteArray(), QByteArray("bytes"));

    context.setUndoManager(nullptr);
    // Makes the blob a fault again, so the bytes read for the undo are forgotten and the second
    // half starts without them.
    context.refresh(blob, false);
    blob->setValue(u"bytes", QByteArray("unread before"));
    // The committed values leave the bytes out instead of reporting the new ones as stored, since
    // the old ones were not read.
    QVERIFY(!blob->committedValues().contains(QStringLiteral("bytes")));
    QVERIFY(context.save());
    QCOMPARE(blob->committedValues().value(QStringLiteral("bytes")).toByteArray(), QByteArray("unread before"));
    ManagedObjectContext reader(stack.coordinator);
    const ObjectRef stored = reader.objectWithID(blob->objectID());
    QCOMPARE(stored->value(u"bytes").toByteArray(), QByteArray("unread before"));
}

// Many objects read a lazily loaded value at once, as each would read it on
// its own (nil and empty data included); what a context already knows of
// it, an unsaved change above all, stays, and nothing counts as changed.
void ObjectStoreContextTest::lazilyLoadedValuesOfManyObjects()
{
    auto stack = ObjectStoreFixture::open(path("many.sqlite"));
    QVERIFY(stack);
    // The position in this list matters below: 0 and 1 are plain data, 2 is empty, 3 is nil, 4 is
    // long and 5 will have been read beforehand.
    const QList<QVariant> stored{QByteArray("first"), QByteArray("second"),   QByteArray(""),
                                 QVariant(),          QByteArray(70000, 'x'), QByteArray("read before")};
    QList<ObjectRef> saved;
    for (const QVariant& bytes : stored) {
        saved.append(stack.context->insertNewObject(QStringLiteral("Blob")));
        saved.last()->setValue(u"bytes", bytes);
    }
    QVERIFY(stack.context->save());
    QList<ManagedObjectID> ids;
    QList<Value> alone; // each read on its own
    // Reads the values one by one in a context of its own. They are the yardstick for the bulk
    // load, also for how nil and empty data come out.
    ManagedObjectContext single(stack.coordinator);
    for (const ObjectRef& blob : std::as_const(saved)) {
        ids.append(blob->objectID());
        alone.append(single.objectWithID(ids.last())->value(u"bytes"));
    }

    ManagedObjectContext context(stack.coordinator);
    FetchRequest request(stack.coordinator->model()->entity(QStringLiteral("Blob")));
    // The fetch registers the blobs in this context. Their order is not fixed by the request, so
    // they are looked up by ID to get them in the order of the list.
    const auto fetched = context.fetchObjects(request);
    QVERIFY(fetched);
    QList<ObjectRef> blobs;
    for (const ManagedObjectID& id : ids)
        blobs.append(context.objectRegisteredForID(id));
    QVERIFY(!blobs.contains(nullptr));
    // Gives this blob a value that the context already has and must keep. The next one is read in
    // advance, so it has nothing left to load either.
    blobs.at(1)->setValue(u"bytes", QByteArray("mine, unsaved"));
    QCOMPARE(blobs.at(5)->value(u"bytes").toByteArray(), QByteArray("read before"));
    context.refresh(blobs.at(3), false); // a fault again: left alone
    ObjectRef inserted = context.insertNewObject(QStringLiteral("Blob"));
    inserted->setValue(u"bytes", QByteArray("new"));
    ManagedObjectContext other(stack.coordinator);
    ObjectRef foreign = other.objectWithID(ids.at(0));

    // The list holds objects that have to be passed over as well: a new one, a null, a repeated
    // one and one of another context.
    auto loaded = context.loadAttributeOfObjects(blobs + QList<ObjectRef>{inserted, nullptr, blobs.at(0), foreign},
                                                 QStringLiteral("bytes"));
    QVERIFY(loaded);
    // Positions 0, 2 and 4. Of the others, 1 has an unsaved value, 3 is a fault and 5 was read
    // already, and the repeated blob is counted once.
    QCOMPARE(*loaded, 3); // first, empty, long
    QVERIFY(blobs.at(3)->isFault());
    // These keys give a successful result of 0, as there is nothing to load. The -1 would show
    // that the call had failed instead.
    QCOMPARE(context.loadAttributeOfObjects(blobs, QStringLiteral("uuid")).value_or(-1), 0);
    QCOMPARE(context.loadAttributeOfObjects(blobs, QStringLiteral("owner")).value_or(-1), 0);
    QCOMPARE(context.loadAttributeOfObjects(blobs, QStringLiteral("no such key")).value_or(-1), 0);

    // The values read are held now: a later save elsewhere does not reach them.
    ManagedObjectContext writer(stack.coordinator);
    // Overwrites all six in the store. A value that the bulk load did not really keep would be
    // read now and come out as "written later", which is expected for position 3 only, the one
    // left as a fault.
    for (const ManagedObjectID& id : ids)
        writer.objectWithID(id)->setValue(u"bytes", QByteArray("written later"));
    QVERIFY(writer.save());
    const QList<Value> expected{
        alone.at(0), QByteArray("mine, unsaved"), alone.at(2), QByteArray("written later"), alone.at(4), alone.at(5)};
    for (qsizetype i = 0; i < blobs.size(); ++i) {
        const Value value = blobs.at(i)->value(u"bytes");
        QCOMPARE(value, expected.at(i));
        // A null and an empty byte array compare as equal, so this second check is needed to tell
        // nil from empty data.
        QCOMPARE(value.toByteArray().isNull(), expected.at(i).toByteArray().isNull());
    }
    QCOMPARE(alone.at(0).toByteArray(), QByteArray("first"));
    QCOMPARE(alone.at(4).toByteArray(), QByteArray(70000, 'x'));
    // Loading is no edit: only the blob that was set by hand counts as updated.
    QCOMPARE(context.updatedObjects(), ObjectSet{blobs.at(1)});
    QVERIFY(!blobs.at(0)->hasChanges());
    QCOMPARE(blobs.at(0)->committedValues().value(QStringLiteral("bytes")).toByteArray(), QByteArray("first"));
    QCOMPARE(inserted->value(u"bytes").toByteArray(), QByteArray("new"));
}

namespace {

// What a context does with the note "Doc" before it forgets its unused faults.
enum class DocUse {
    FaultNobodyHolds,
    FaultHeldByCaller,
    LoadedValues,
    UnsavedUpdate,
    UnsavedDelete,
    ObservedFault,
    DestinationOfLoadedObject,
    UndoManagerSet,
};

} // namespace

// Only the first row expects the note to be forgotten. Each of the others gives the context one
// reason to keep it, so a failure points to the reason that was overlooked.
void ObjectStoreContextTest::forgetUnusedFaults_data()
{
    QTest::addColumn<int>("use");
    QTest::addColumn<bool>("forgotten");
    QTest::newRow("fault nobody holds") << int(DocUse::FaultNobodyHolds) << true;
    QTest::newRow("fault held by the caller") << int(DocUse::FaultHeldByCaller) << false;
    QTest::newRow("loaded values") << int(DocUse::LoadedValues) << false;
    QTest::newRow("unsaved update") << int(DocUse::UnsavedUpdate) << false;
    QTest::newRow("unsaved delete") << int(DocUse::UnsavedDelete) << false;
    QTest::newRow("observed fault") << int(DocUse::ObservedFault) << false;
    QTest::newRow("destination of a loaded object") << int(DocUse::DestinationOfLoadedObject) << false;
    QTest::newRow("undo manager set") << int(DocUse::UndoManagerSet) << false;
}

// Only a fault that nothing but the registry holds is let go; whatever is
// forgotten or kept, the context answers with the stored values, its own
// unsaved changes and later saves of other contexts as before.
// A link set on the side the store keeps it on reaches the store, and
// the other side only when read from the store again: nothing there is
// loaded or changed meanwhile.
void ObjectStoreContextTest::relationshipWithoutInverse()
{
    // The note starts with the label "L" and the tag "a". The new label and tag are saved first,
    // so that another context can fetch them as faults by their IDs.
    auto stack = ObjectStoreFixture::open(path("oneside.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID docID = seed(*stack.context).first;
    ObjectRef newLabel = stack.context->insertNewObject(QStringLiteral("Label"));
    newLabel->setValue(u"name", QStringLiteral("M"));
    ObjectRef newTag = stack.context->insertNewObject(QStringLiteral("Tag"));
    newTag->setValue(u"name", QStringLiteral("b"));
    QVERIFY_OK(stack.context->save());
    const ManagedObjectID labelID = newLabel->objectID();
    const ManagedObjectID tagID = newTag->objectID();

    ManagedObjectContext context(stack.coordinator);
    ObjectRef doc = context.objectWithID(docID);
    ObjectRef label = context.objectWithID(labelID);
    ObjectRef tag = context.objectWithID(tagID);
    doc->setRelationshipWithoutInverse(u"label", QVariant::fromValue(label));
    doc->setRelationshipWithoutInverse(u"tags", QVariant::fromValue(ObjectSet{tag}));
    // Setting the link normally would load the other side to add the note to its items. Here both
    // are still faults without changes, and only the note has something to save.
    QVERIFY(label->isFault() && tag->isFault());
    QVERIFY(!label->hasChanges() && !tag->hasChanges());
    QVERIFY(doc->isUpdated());
    QCOMPARE(nameOf(doc->value(u"label").value<ObjectRef>()), QStringLiteral("M"));
    // Objects of another entity or context are refused as by setValue.
    QVERIFY_THROWS_EXCEPTION(OGException, doc->setRelationshipWithoutInverse(u"label", QVariant::fromValue(tag)));
    // newTag belongs to the first context. The refusal must also leave the earlier links as they
    // were, since they are saved next.
    QVERIFY_THROWS_EXCEPTION(OGException,
                             doc->setRelationshipWithoutInverse(u"tags", QVariant::fromValue(ObjectSet{newTag})));
    QVERIFY_OK(context.save());

    // Both sides as the store has them now.
    ManagedObjectContext reader(stack.coordinator);
    ObjectRef savedDoc = reader.objectWithID(docID);
    QCOMPARE(nameOf(savedDoc->value(u"label").value<ObjectRef>()), QStringLiteral("M"));
    const ObjectSet tags = setOf(savedDoc->value(u"tags"));
    // The new set replaced the old one, so the tag "a" is no longer linked.
    QCOMPARE(tags.size(), 1);
    QCOMPARE(nameOf(*tags.begin()), QStringLiteral("b"));
    QCOMPARE(setOf(reader.objectWithID(labelID)->value(u"items")), ObjectSet{savedDoc});
    QCOMPARE(setOf(reader.objectWithID(tagID)->value(u"items")), ObjectSet{savedDoc});
    // Finds the note's former label, whose items have to be empty now: in the store the link was
    // moved and not added.
    FetchRequest oldLabel(stack.coordinator->model()->entity(u"Label"),
                          Predicate::fromFormat(QStringLiteral("name == 'L'")));
    const auto found = reader.fetchObjects(oldLabel);
    QVERIFY(found && found->size() == 1);
    QVERIFY(setOf(found->first()->value(u"items")).isEmpty());
}

// Each case prepares the note in an inner block, so the local reference is gone when the faults
// are forgotten. What is meant to keep the note is declared outside the block and lives on. The
// undo manager is declared before the context and so outlives it.
void ObjectStoreContextTest::forgetUnusedFaults()
{
    QFETCH(int, use);
    QFETCH(bool, forgotten);
    auto stack = ObjectStoreFixture::open(path("forget.sqlite"));
    QVERIFY(stack);
    const auto [docID, otherID] = seed(*stack.context);
    int heard = 0;
    UndoManager undo;
    ManagedObjectContext context(stack.coordinator);
    ObjectRef holder;
    std::optional<ObservationToken> observation;
    {
        ObjectRef doc = context.objectWithID(docID);
        QVERIFY(doc && doc->isFault());
        switch (DocUse(use)) {
        case DocUse::FaultNobodyHolds:
            break;
        case DocUse::FaultHeldByCaller:
            holder = doc;
            break;
        case DocUse::LoadedValues:
            QCOMPARE(nameOf(doc), QStringLiteral("Doc"));
            break;
        case DocUse::UnsavedUpdate:
            doc->setValue(u"comments", QStringLiteral("unsaved"));
            break;
        case DocUse::UnsavedDelete:
            context.deleteObject(doc);
            break;
        case DocUse::ObservedFault:
            observation = doc->observe(u"comments", [&heard](const KeyValueChange&) { ++heard; });
            // Makes sure the note is a fault without values, so that its observer is the only
            // reason left to keep it.
            context.refresh(doc, false);
            QVERIFY(doc->isFault());
            break;
        case DocUse::DestinationOfLoadedObject:
            // Its tag, loaded with its items, points at the fault.
            holder = *setOf(doc->value(u"tags")).begin();
            QCOMPARE(setOf(holder->value(u"items")).size(), 1);
            // Reading the tags has loaded the note. It is made a fault again, while the tag stays
            // loaded and keeps the note in its set of items.
            context.refresh(doc, false);
            QVERIFY(doc->isFault() && !holder->isFault());
            break;
        case DocUse::UndoManagerSet:
            context.setUndoManager(&undo);
            break;
        }
        // Deals with the edits of the case before the count is taken, so no processing is left
        // over that could change what is registered.
        context.processPendingChanges();
    }
    const qsizetype before = context.registeredObjects().size();
    const qsizetype released = context.forgetUnusedFaults();
    // The number returned has to match what really left the registry, whichever other objects were
    // let go with the note.
    QCOMPARE(released, before - context.registeredObjects().size());
    QCOMPARE(!context.objectRegisteredForID(docID), forgotten);
    // With an undo manager set nothing at all is let go, not just the note.
    if (DocUse(use) == DocUse::UndoManagerSet)
        QCOMPARE(released, 0);

    // Gives the object held so far, or a new one if it was forgotten. The checks below must not be
    // able to tell the difference.
    ObjectRef doc = context.objectWithID(docID);
    if (DocUse(use) == DocUse::UnsavedDelete) {
        QVERIFY(doc->isDeleted());
        QVERIFY(context.deletedObjects().contains(doc));
        return;
    }
    if (DocUse(use) == DocUse::FaultHeldByCaller)
        QCOMPARE(doc, holder);
    // Had the note been replaced by a second object for the same row, the set of the loaded tag
    // would still contain the old one.
    if (DocUse(use) == DocUse::DestinationOfLoadedObject)
        QVERIFY(setOf(holder->value(u"items")).contains(doc));
    const QString comments =
        DocUse(use) == DocUse::UnsavedUpdate ? QStringLiteral("unsaved") : QStringLiteral("original");
    QCOMPARE(doc->value(u"comments").toString(), comments);
    QCOMPARE(setOf(doc->value(u"tags")).size(), 1);

    // A later save elsewhere reaches the context whichever object it holds.
    ManagedObjectContext other(stack.coordinator);
    other.objectWithID(docID)->setValue(u"name", QStringLiteral("Renamed"));
    QVERIFY_OK(other.save());
    // Refreshes with merging, so the new name comes in while the comment not yet saved in that
    // case stays.
    context.refresh(doc, true);
    QCOMPARE(nameOf(context.objectWithID(docID)), QStringLiteral("Renamed"));
    QCOMPARE(context.objectWithID(docID)->value(u"comments").toString(), comments);
    if (observation) {
        // The refresh may have reached the observer already, so the count starts again just before
        // the one edit that is checked.
        heard = 0;
        doc->setValue(u"comments", QStringLiteral("observed"));
        QCOMPARE(heard, 1);
    }
}

// Editors register with the context, which asks them to write what was typed before a save. The
// context has to keep track of them and stop when one of them refuses.
void ObjectStoreContextTest::editorsCommitBeforeSaving()
{
    struct Field : ContextEditor
    {
        ObjectRef object;
        QString typed;
        bool valid = true;
        // Writes the typed text into the object, or returns false and leaves the object alone when
        // the text is not valid.
        bool commitEditing() override
        {
            if (!valid)
                return false;
            object->setValue(u"name", typed);
            return true;
        }
        void discardEditing() override { typed.clear(); }
    };
    auto stack = ObjectStoreFixture::open(path("editing.sqlite"));
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    QSignalSpy editing(&context, &ManagedObjectContext::isEditingChanged);
    Field first, second;
    // Both fields edit the same tag, so its name shows which of them wrote last.
    first.object = second.object = context.insertNewObject(QStringLiteral("Tag"));
    first.typed = QStringLiteral("typed");
    second.typed = QStringLiteral("later");
    context.objectDidBeginEditing(&first);
    context.objectDidBeginEditing(&second);
    // Beginning twice registers the editor only once: further down a single end for each of the
    // two fields is enough to finish editing.
    context.objectDidBeginEditing(&first);
    QVERIFY(context.isEditing());
    // The signal marks the change between editing and not editing, not each editor. It has come
    // once for three calls and comes a second time when the last editor ends.
    QCOMPARE(editing.count(), 1);
    second.valid = false;
    QVERIFY(!context.commitEditing());
    QCOMPARE(nameOf(first.object), QStringLiteral("typed")); // the first committed before the second refused
    second.valid = true;
    QVERIFY(context.commitEditing());
    // Both have committed now, in the order in which they began, so the second field's text is the
    // one that stays.
    QCOMPARE(nameOf(first.object), QStringLiteral("later"));
    context.discardEditing();
    QVERIFY(first.typed.isEmpty() && second.typed.isEmpty());
    context.objectDidEndEditing(&first);
    // Discarding cleared the text but did not end the editing. The context counts as editing as
    // long as one editor is registered.
    QVERIFY(context.isEditing());
    context.objectDidEndEditing(&second);
    QVERIFY(!context.isEditing());
    QCOMPARE(editing.count(), 2);
    QCOMPARE(editing.last().first().toBool(), false);
}

namespace {

// What a list of the user interface keeps: the rows of a name-sorted fetch as
// IDs with the sort key, fetched again only when a key it shows changed.
struct NameSortedList
{
    ManagedObjectContext& context;
    FetchRequest request;
    QList<ObjectIDWithValues> rows;
    int refetches = 0;

    // The first fetch fills the rows and is then taken off the count, so refetches tells only what
    // notices have caused. The connection holds the address of this object, so the list must stay
    // in place while the context can signal.
    NameSortedList(ManagedObjectContext& c, const EntityDescription* entity) : context(c), request(entity)
    {
        request.sortDescriptors = {SortDescriptor(QStringLiteral("name"))};
        request.propertiesToFetch = {QStringLiteral("name")};
        refetch();
        refetches = 0;
        QObject::connect(&context, &ManagedObjectContext::objectsDidChange, &context,
                         [this](const ChangeSet& changes) { changed(changes); });
    }
    void refetch()
    {
        ++refetches;
        // A fetch that fails shows as an empty list, which the comparisons of names then catch.
        rows = context.fetchObjectIDsWithValues(request).value_or(QList<ObjectIDWithValues>());
    }
    // New and deleted objects change the rows in any case, so they lead to a fetch straight away.
    // Otherwise the changed keys of each object are searched for the sort key, and the first hit
    // ends the search, so one notice causes one fetch at most.
    void changed(const ChangeSet& changes)
    {
        if (!changes.inserted.isEmpty() || !changes.deleted.isEmpty())
            return refetch();
        for (auto it = changes.changedKeys.cbegin(); it != changes.changedKeys.cend(); ++it) {
            if (it.value().contains(QStringLiteral("name")))
                return refetch();
        }
    }
    QStringList names() const
    {
        QStringList result;
        for (const ObjectIDWithValues& row : rows)
            result << row.values.first().toString();
        return result;
    }
};

} // namespace

// Objects-did-change names the keys that changed, for edits in the context
// and for merged saves of objects the context never made: a list of IDs
// re-sorts when its sort key changes and is left alone otherwise.
void ObjectStoreContextTest::listOfIDsFollowsChangedKeys()
{
    auto stack = ObjectStoreFixture::open(path("list.sqlite"));
    QVERIFY(stack);
    for (const char* name : {"delta", "alpha", "charlie", "bravo"}) {
        ObjectRef note = stack.context->insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QString::fromLatin1(name));
    }
    QVERIFY_OK(stack.context->save());
    // Empties the context, so the check below can show that fetching IDs with values registers no
    // objects.
    stack.context->reset();

    const EntityDescription* item = stack.coordinator->model()->entity(u"Item");
    NameSortedList list(*stack.context, item);
    QCOMPARE(list.names(), (QStringList{"alpha", "bravo", "charlie", "delta"}));
    QCOMPARE(stack.context->registeredObjects().size(), 0);

    // An edit here: the comment leaves the list alone, the name re-sorts it.
    const ObjectRef charlie = stack.context->objectWithID(list.rows.at(2).id);
    QSignalSpy spy(stack.context.get(), &ManagedObjectContext::objectsDidChange);
    charlie->setValue(u"comments", QStringLiteral("a comment"));
    stack.context->processPendingChanges();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().value<ChangeSet>().changedKeys.value(charlie->objectID()),
             QSet<QString>{QStringLiteral("comments")});
    QCOMPARE(list.refetches, 0);
    charlie->setValue(u"name", QStringLiteral("aardvark"));
    stack.context->processPendingChanges();
    QCOMPARE(list.refetches, 1);
    QCOMPARE(list.names(), (QStringList{"aardvark", "alpha", "bravo", "delta"}));
    QVERIFY_OK(stack.context->save());

    // Saves of another context, merged, name the keys of objects this
    // context never registered.
    ManagedObjectContext other(stack.coordinator);
    SaveNotificationRef saved;
    connect(&other, &ManagedObjectContext::didSave, this, [&saved](const SaveNotificationRef& n) { saved = n; });
    const ObjectRef delta = other.objectWithID(list.rows.at(3).id);
    // The merge is about an object that this context does not hold, so the changed keys have to
    // come from the notice itself.
    QVERIFY(!stack.context->objectRegisteredForID(delta->objectID()));
    delta->setValue(u"comments", QStringLiteral("merged comment"));
    QVERIFY_OK(other.save());
    // The merged comment is announced but is not the sort key, so the count stays at 1.
    stack.context->mergeChanges(*saved);
    QCOMPARE(list.refetches, 1);
    delta->setValue(u"name", QStringLiteral("Zulu"));
    QVERIFY_OK(other.save());
    stack.context->mergeChanges(*saved);
    QCOMPARE(list.refetches, 2);
    // "Zulu" comes first because the order goes by character code, where capitals stand before
    // small letters.
    QCOMPARE(list.names(), (QStringList{"Zulu", "aardvark", "alpha", "bravo"}));

    // A rolled-back name change names the key too.
    const ObjectRef alpha = stack.context->objectWithID(list.rows.at(2).id);
    alpha->setValue(u"name", QStringLiteral("omega"));
    stack.context->processPendingChanges();
    QCOMPARE(list.refetches, 3);
    stack.context->rollback();
    // The rollback announces its changes by itself, without a call to process them, and the list
    // has fetched again before the next line.
    QCOMPARE(list.refetches, 4);
    QCOMPARE(list.names(), (QStringList{"Zulu", "aardvark", "alpha", "bravo"}));
}

VARNOTH_TEST_GUILESS_MAIN(ObjectStoreContextTest)
#include "tst_ObjectStoreContext.moc"
