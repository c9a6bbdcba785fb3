/*
 * Checks that stores sharing one folder, each with its own coordinator and database, end in the
 * same state by exchanging log files. A peer is opened on a store path and a container, edited
 * through its context and saved, which puts a numbered log into the container; other peers import
 * it when they open, at a rescan of the shared manual clock, at a file event or on importNow.
 * States are compared as sorted text, so row keys do not matter. The kill tests start this same
 * executable again with environment variables that turn it into a child which saves and is killed.
 * The remaining cases cover the parts underneath: save participants, coordinated file access, file
 * presenters and the identity token.
 */
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ubiquity/FileCoordinator.h"
#include "platform/ubiquity/FilePresenter.h"
#include "platform/ubiquity/UbiquitousStore.h"
#include "platform/ubiquity/UbiquityContainer.h"

#include "support/CoreServices.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>

using namespace objectstore;

namespace {

// Each relationship is declared on both entities with its inverse, so the tests can change
// membership from the note or from the tag. Deleting a note cascades to its blob, while labels and
// tags have no such rule and outlive their notes, which deletionIsFinal relies on.
const char* const ModelJson = R"({
  "entities": [
    { "name": "Note", "properties": [
        { "name": "uuid", "type": 700 },
        { "name": "text", "type": 700 },
        { "name": "dateModified", "type": 900 },
        { "name": "label", "destination": "Label", "inverse": "notes" },
        { "name": "tags", "destination": "Tag", "inverse": "notes", "toMany": true },
        { "name": "blob", "destination": "Blob", "inverse": "owner", "deleteRule": "cascade" } ] },
    { "name": "Tag", "properties": [
        { "name": "name", "type": 700 },
        { "name": "notes", "destination": "Note", "inverse": "tags", "toMany": true } ] },
    { "name": "Label", "properties": [
        { "name": "name", "type": 700 },
        { "name": "notes", "destination": "Note", "inverse": "label", "toMany": true } ] },
    { "name": "Blob", "properties": [
        { "name": "bytes", "type": 1000 },
        { "name": "owner", "destination": "Note", "inverse": "blob" } ] }
  ]
})";

// The static is built on the first call and shared by every coordinator in the process. The kill
// child runs the same executable and so builds its model from the same text, which lets the parent
// open the child's store afterwards.
std::shared_ptr<ManagedObjectModel> testModel()
{
    static std::shared_ptr<ManagedObjectModel> model = [] {
        auto loaded = ManagedObjectModel::fromDescription(QJsonDocument::fromJson(ModelJson).toVariant().toMap());
        // No case can run without the model, so a failure here ends the whole program instead of
        // one test.
        if (!loaded)
            qFatal("test model: %s", qPrintable(loaded.error().localizedDescription()));
        return (*loaded)->copyWithOptions(ManagedObjectModel::PlainObjects);
    }();
    return model;
}

// Also the name of the folder below the container that holds the logs: the tests build paths as
// container/ContentName/peer/sequence when no open store is there to ask for its logFolder.
const QString ContentName = QStringLiteral("VarnothData-v7");

// One computer: a coordinator with its ubiquitous store and a context.
struct Peer
{
    // Members are destroyed from the last to the first, so the context goes before the ubiquitous
    // store and both go before this reference to the coordinator. Keep that order when adding
    // members.
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<UbiquitousStore> ubiquitous;
    std::unique_ptr<ManagedObjectContext> context;
    // Filled by openPeer when the store could not be added; the context is null in that case too.
    Error error;
    explicit operator bool() const { return ubiquitous != nullptr; }
};

// The name goes in unchecked, which lets otherContentNamesAndReadOnlyContainers pass one that
// would leave the container.
StoreOptions ubiquitousOptions(const QString& container, const QString& name = ContentName)
{
    StoreOptions options;
    options.extras.insert(UbiquitousStore::ContentNameKey, name);
    options.extras.insert(UbiquitousStore::ContentURLKey, QUrl::fromLocalFile(container));
    return options;
}

// Doubles as the switch between the two roles of this program: when it is set, the main function
// at the end runs runKillChild instead of the tests.
const char* const KillChildStore = "UBIQUITY_KILL_CHILD_STORE";
const char* const KillChildContainer = "UBIQUITY_KILL_CHILD_CONTAINER";
// With a step (its number): the child is killed the first time a store
// reaches it, while importing what is there or while saving.
const char* const KillChildStep = "UBIQUITY_KILL_CHILD_STEP";

// The child of the kill test: saves once, then saves again and is killed
// between the commit and the writing of its log.
int runKillChild()
{
    // The observer has to be in place before the store is added, because add itself already
    // imports the logs it finds and so passes through the import steps.
    if (qEnvironmentVariableIsSet(KillChildStep)) {
        const auto step = UbiquitousStore::Step(qEnvironmentVariableIntValue(KillChildStep));
        // SIGKILL can be neither caught nor blocked, so no destructor runs and no buffer is
        // flushed: what is on disk at that moment is what the parent finds.
        UbiquitousStore::setStepObserver([step](UbiquitousStore::Step reached) {
            if (reached == step)
                std::raise(SIGKILL);
        });
    }
    // Takes the place of the test object that the parent passes to add. Declared first, it is
    // destroyed last and outlives the store that was given its address.
    QObject queue;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(testModel());
    auto added = UbiquitousStore::add(*coordinator, qEnvironmentVariable(KillChildStore),
                                      ubiquitousOptions(qEnvironmentVariable(KillChildContainer)), &queue);
    // Each early return has its own code, 3 to 5, to show how far the child came. The parent
    // expects a death by signal, so any of these codes fails its test.
    if (!added)
        return 3;
    ManagedObjectContext context(coordinator);
    ObjectRef first = context.insertNewObject(QStringLiteral("Note"));
    first->setValue(u"uuid", QStringLiteral("before the kill"));
    if (!context.save())
        return 4;
    // Without a step, the second save must commit but not send its log, which leaves the store as
    // a kill between the two would. With a step, publishing stays on, since the publishing steps
    // would otherwise not be reached.
    if (!qEnvironmentVariableIsSet(KillChildStep))
        (*added)->setPublishingSuspended(true);
    ObjectRef second = context.insertNewObject(QStringLiteral("Note"));
    second->setValue(u"uuid", QStringLiteral("committed, then killed"));
    second->setValue(u"text", QStringLiteral("kept back"));
    if (!context.save())
        return 5;
    // Ends the run that has no step. The return below is reached only if raising the signal fails.
    std::raise(SIGKILL);
    return 6;
}

// Reads all objects of the entity and compares the value as text in memory. A null reference
// stands both for a failed fetch and for no match; with several matches the first in fetch order
// is returned, so callers use it for names they expect once.
ObjectRef fetchOne(ManagedObjectContext& context, const QString& entity, const QString& key, const QString& value)
{
    auto objects = context.fetchObjects(FetchRequest(context.coordinator()->model()->entity(entity)));
    if (!objects)
        return {};
    for (const ObjectRef& object : *objects) {
        if (object->value(key).toString() == value)
            return object;
    }
    return {};
}

// The state of a store as text: every note by uuid with its values and
// relationships by name, and the tags and labels; the same text for the
// same state, whatever the row keys.
QString dump(Peer& peer)
{
    // A context of its own reads what the store holds, so unsaved edits in the peer's own context
    // do not show up in the text.
    ManagedObjectContext context(peer.coordinator);
    const ManagedObjectModel& model = *peer.coordinator->model();
    QStringList lines;
    // A failed fetch counts as an empty list. Two failing peers would then compare equal, which is
    // why several tests also look for an expected note in the text.
    auto notes = context.fetchObjects(FetchRequest(model.entity(u"Note")));
    for (const ObjectRef& note : notes.value_or(QList<ObjectRef>())) {
        QStringList tags;
        for (const ObjectRef& tag : note->value(u"tags").value<ObjectSet>())
            tags << tag->value(u"name").toString();
        // The tags come from a set, whose order may differ between two stores with the same
        // content.
        tags.sort();
        const ObjectRef label = toObject(note->value(u"label"));
        const ObjectRef blob = toObject(note->value(u"blob"));
        // This form of arg fills all five places in one pass, so a percent sign inside a note's
        // text is not taken for a place of its own. A note without a blob shows "-", one with an
        // empty blob shows nothing after "blob=", and a blob holding the letter b shows 62.
        lines << QStringLiteral("note %1 text=%2 label=%3 tags=[%4] blob=%5")
                     .arg(note->value(u"uuid").toString(), note->value(u"text").toString(),
                          label ? label->value(u"name").toString() : QStringLiteral("-"), tags.join(u','),
                          blob ? QString::fromLatin1(blob->value(u"bytes").toByteArray().toHex())
                               : QStringLiteral("-"));
    }
    // Tags and labels get lines of their own, such as "label Home", so that one no note refers to
    // still counts in the comparison. Two objects with the same name give two equal lines.
    for (const QString& entity : {QStringLiteral("Tag"), QStringLiteral("Label")}) {
        auto objects = context.fetchObjects(FetchRequest(model.entity(entity)));
        for (const ObjectRef& object : objects.value_or(QList<ObjectRef>()))
            lines << entity.toLower() + u' ' + object->value(u"name").toString();
    }
    // Fetch order may differ from store to store, so the lines are sorted before they are joined.
    lines.sort();
    return lines.join(u'\n');
}

// Collects the import notifications of one coordinator.
struct ImportWatcher
{
    // Passing the coordinator limits the watcher to that one sender, which matters because several
    // peers live in one process. The callback keeps the address of this object, so a watcher must
    // stay where it was made and must not be copied or moved.
    explicit ImportWatcher(const PersistentStoreCoordinator* coordinator)
        : token(NotificationCenter::defaultCenter().addObserver(
            UbiquitousStore::DidImportNotification, coordinator,
            [this](const Notification& notification) { notes.append(notification); }))
    {
    }
    // Declared before the token, so the list already exists when the observer is registered and a
    // notification can be appended from then on.
    QList<Notification> notes;
    NotificationCenter::Token token;
};

// A key that is missing from the user info gives an empty list, the same as a key with no IDs.
QList<ManagedObjectID> idsOf(const Notification& note, const QString& key)
{
    QList<ManagedObjectID> ids;
    for (const QVariant& id : note.userInfo.value(key).toList())
        ids.append(id.value<ManagedObjectID>());
    return ids;
}

// The log files of a folder of content, as "<peer>/<sequence>", sorted.
QStringList logFiles(const QString& logFolder)
{
    // Hidden files are listed too, so a temporary file left behind shows up in the comparisons.
    // The sort is by text, which would put peer/10 before peer/2; the tests that compare exact
    // lists stay below ten logs per peer.
    QStringList files;
    QDirIterator it(logFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(logFolder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Captures the warnings of the shared-folder category.
struct WarningCapture
{
    // Installed for as long as the object lives; the destructor puts the former handler back.
    // Messages that do not match the filter are dropped, not passed on, so warnings from the
    // test's own save helper are silent during that time.
    WarningCapture()
    {
        captured().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && context.category && QByteArray(context.category) == "varnoth.ubiquity")
                captured().append(text);
        });
    }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    // The message handler is a plain function pointer and its lambda can capture nothing, so the
    // lines live in a static. All captures therefore share one list, and the constructor empties
    // it before the handler goes in.
    static QStringList& captured()
    {
        static QStringList lines;
        return lines;
    }
    QtMessageHandler previous = nullptr;
};

// Keeps a table of its own in the store, and fails saves when asked.
class TableKeeper : public SaveParticipant
{
public:
    // Writes one row per save through the transaction it is handed, holding the number of changed
    // rows. The row therefore stands or falls with the save's own rows.
    std::expected<void, Error> willWrite(StoreTransaction& transaction, const QList<RowChange>& changes) override
    {
        if (auto done =
                transaction.connection().query(QStringLiteral("INSERT INTO OWN (N) VALUES (?)"), {changes.size()});
            !done)
            return done;
        // Checked only after the insert has run, so that a refused save has a row of this table to
        // take back.
        if (failing)
            return std::unexpected(Error(QStringLiteral("TestDomain"), 1));
        return {};
    }
    void didCommit() override { ++commits; }
    bool failing = false;
    int commits = 0;
};

// Gives -1 when the transaction or the count fails, which no expected count can match, so an error
// cannot pass for an empty table.
qint64 ownRows(SQLiteStore& store)
{
    qint64 rows = -1;
    auto counted = store.transact([&](StoreTransaction& transaction) -> std::expected<void, Error> {
        auto value = transaction.connection().scalar(QStringLiteral("SELECT COUNT(*) FROM OWN"));
        if (!value)
            return std::unexpected(value.error());
        rows = value->toLongLong();
        return {};
    });
    return counted ? rows : -1;
}

// Writes each callback down as one string, so that a test can compare both kind and order. The
// path stays the one given at construction, even after a move is reported.
class RecordingPresenter : public FilePresenter
{
public:
    explicit RecordingPresenter(QString path) : m_path(std::move(path)) {}
    QString presentedItemPath() const override { return m_path; }
    void accommodatePresentedItemDeletion() override { events << QStringLiteral("deleted"); }
    void presentedItemDidMove(const QString& newPath) override { events << QStringLiteral("moved:") + newPath; }
    void presentedItemDidChange() override { events << QStringLiteral("changed"); }
    QStringList events;

private:
    QString m_path;
};

} // namespace

// Every peer gets this object and the same m_clock, so a single advance drives the rescans of all
// peers open at that moment.
class tst_Ubiquity : public QObject
{
    Q_OBJECT

private:
    // On failure the result has a coordinator and an error but neither store nor context, so
    // callers test the peer before they use it. When it succeeds, the logs already in the
    // container have been imported.
    Peer openPeer(const QString& storePath, const QString& container, const QString& name = ContentName)
    {
        Peer peer;
        peer.coordinator = std::make_shared<PersistentStoreCoordinator>(testModel());
        auto added =
            UbiquitousStore::add(*peer.coordinator, storePath, ubiquitousOptions(container, name), this, m_clock);
        if (!added) {
            peer.error = added.error();
            return peer;
        }
        peer.ubiquitous = std::move(*added);
        peer.context = std::make_unique<ManagedObjectContext>(peer.coordinator);
        return peer;
    }

    // A new note with a label, a tag and a blob.
    static ObjectRef insertNote(ManagedObjectContext& context, const QString& uuid, const QString& text,
                                const QString& labelName, const QString& tagName, const QByteArray& bytes)
    {
        // An empty label or tag name leaves that relationship out. The note stays unsaved in the
        // context, so a caller can add more changes to the same save and thereby to the same log.
        ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"uuid", uuid);
        note->setValue(u"text", text);
        if (!labelName.isEmpty()) {
            // An existing label is reused by name, so notes made on one peer share it. A peer that
            // has not yet imported a label makes its own object with the same name.
            ObjectRef label = fetchOne(context, QStringLiteral("Label"), QStringLiteral("name"), labelName);
            if (!label) {
                label = context.insertNewObject(QStringLiteral("Label"));
                label->setValue(u"name", labelName);
            }
            note->setValue(u"label", QVariant::fromValue(label));
        }
        if (!tagName.isEmpty())
            addTag(context, note, tagName);
        // Null and empty differ here: QByteArray() means no blob, while an empty array that is not
        // null would still create one.
        if (!bytes.isNull()) {
            ObjectRef blob = context.insertNewObject(QStringLiteral("Blob"));
            blob->setValue(u"bytes", bytes);
            note->setValue(u"blob", QVariant::fromValue(blob));
        }
        return note;
    }

    static void addTag(ManagedObjectContext& context, const ObjectRef& note, const QString& name)
    {
        ObjectRef tag = fetchOne(context, QStringLiteral("Tag"), QStringLiteral("name"), name);
        if (!tag) {
            tag = context.insertNewObject(QStringLiteral("Tag"));
            tag->setValue(u"name", name);
        }
        // This is a copy of the note's set. Changing it does nothing to the note until it is set
        // back as a whole below.
        ObjectSet tags = note->value(u"tags").value<ObjectSet>();
        tags.insert(tag);
        note->setValue(u"tags", QVariant::fromValue(tags));
    }

    static void removeTag(const ObjectRef& note, const QString& name)
    {
        ObjectSet tags = note->value(u"tags").value<ObjectSet>();
        // Removes each tag with that name, not just the first, since two peers can each have made
        // their own. erase gives the iterator that follows, so the loop steps forward only when
        // nothing was removed.
        for (auto it = tags.begin(); it != tags.end();) {
            if ((*it)->value(u"name").toString() == name)
                it = tags.erase(it);
            else
                ++it;
        }
        note->setValue(u"tags", QVariant::fromValue(tags));
    }

    static bool save(Peer& peer)
    {
        auto saved = peer.context->save();
        if (!saved)
            qWarning("save: %s", qPrintable(saved.error().localizedDescription()));
        // Runs after a failed save as well. Objects fetched before are not used past this point:
        // the tests fetch them again by uuid, and that new fetch is also how a later edit starts
        // from rows an import has changed.
        peer.context->reset();
        return bool(saved);
    }

    // The logs of two peers that edited one note at the same time; the
    // result is what every peer must end with.
    struct ConcurrentEdits
    {
        // The folder both peers wrote into; arrivalOrdersEndInOneState copies the logs out of it
        // one by one.
        QString container;
        // Peer A's state after both have imported everything. It stays empty when a peer could not
        // be opened, which the test checks before anything else is compared with it.
        QString expected;
        // Paths relative to the log folder, as peer/sequence, in sorted order. The order column of
        // the data table indexes into this list.
        QStringList logs;
        // Both set N1's label at the same stamp: the greater peer wins.
        bool aWinsTies = false;
    };
    ConcurrentEdits makeConcurrentEdits(const QString& root);

    // Time moves only when a test advances it, so a rescan never happens on its own during a test.
    std::shared_ptr<ManualClock> m_clock;
    // Every case starts with no observer left by the one before.
    std::optional<CoreServices> m_core;

private slots:
    void init()
    {
        m_core.reset();
        m_core.emplace();
        // A new clock for each case and each data row, so no timer of an earlier case can fire in
        // a later one.
        m_clock = std::make_shared<ManualClock>();
    }
    // Runs after the test function has returned, when the peers and watchers it held as locals are
    // already gone.
    void cleanup() { m_core.reset(); }

    void aSaveArrivesWithItsNotification();
    void arrivalOrdersEndInOneState_data();
    void arrivalOrdersEndInOneState();
    void deletionIsFinal();
    void randomEditsOnThreePeersConverge_data();
    void randomEditsOnThreePeersConverge();
    void aLargeSaveTravelsAsOneLog();
    void partialLogsAndConflictCopiesAreSkipped();
    void aLogKeptBackByAKillIsPublishedAtTheNextOpen();
    void aProcessKilledAfterItsCommitPublishesAtTheNextOpen();
    void aProcessKilledAtAnyStepLosesAndDoublesNothing_data();
    void aProcessKilledAtAnyStepLosesAndDoublesNothing();
    void aStoreRestoredFromAnOlderCopyTakesItsOwnLogsBack();
    void otherContentNamesAndReadOnlyContainers();
    void identityTokenFollowsTheIdentityFile();
    void presentersHearOfDeletionMoveAndChange();
    void coordinatedWritesReplaceWhole();
    void aStoresOwnTablesAreWrittenInTheSaveTransaction();
};

void tst_Ubiquity::aStoresOwnTablesAreWrittenInTheSaveTransaction()
{
    QTemporaryDir root;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(testModel());
    auto added = coordinator->addSQLiteStore(root.filePath(QStringLiteral("plain.sqlite")));
    QVERIFY(added);
    auto* store = dynamic_cast<SQLiteStore*>(*added);
    QVERIFY(store);
    // The table must exist before the participant is set, or the first save would fail on its
    // insert.
    QVERIFY(store->transact([](StoreTransaction& transaction) {
        return transaction.connection().exec(QStringLiteral("CREATE TABLE OWN (N INTEGER)"));
    }));
    TableKeeper keeper;
    store->setSaveParticipant(&keeper);
    ManagedObjectContext context(coordinator);
    context.insertNewObject(QStringLiteral("Note"))->setValue(u"uuid", QStringLiteral("kept"));
    QVERIFY(context.save());
    // One save means one commit call and one row, however many rows of its own the save writes.
    QCOMPARE(keeper.commits, 1);
    QCOMPARE(ownRows(*store), 1);

    // The participant's failure takes the save's rows back with its own.
    keeper.failing = true;
    context.insertNewObject(QStringLiteral("Note"))->setValue(u"uuid", QStringLiteral("refused"));
    // The participant inserts its row and only then reports the failure. The count staying at 1
    // shows that the insert was undone, and the commit count staying at 1 shows that didCommit is
    // not called for a refused save.
    QVERIFY(!context.save());
    QCOMPARE(keeper.commits, 1);
    QCOMPARE(ownRows(*store), 1);
    // The first context still holds the refused note, so only a new one tells what really reached
    // the store.
    ManagedObjectContext fresh(coordinator);
    QCOMPARE(fresh.fetchObjects(FetchRequest(testModel()->entity(u"Note")))->size(), 1);

    // A transaction of one's own commits or rolls back as a whole.
    QVERIFY(!store->transact([](StoreTransaction& transaction) -> std::expected<void, Error> {
        if (auto done = transaction.connection().exec(QStringLiteral("INSERT INTO OWN (N) VALUES (7)")); !done)
            return done;
        return std::unexpected(Error(QStringLiteral("TestDomain"), 2));
    }));
    QCOMPARE(ownRows(*store), 1);
    QList<qint64> keys;
    // The participant is still set and still failing, yet this transaction goes through and adds a
    // single row. So a participant takes part in saves, not in transactions opened directly.
    QVERIFY(store->transact([&](StoreTransaction& transaction) -> std::expected<void, Error> {
        auto allocated = transaction.allocateKeys(testModel()->entity(u"Note"), 2);
        if (!allocated)
            return std::unexpected(allocated.error());
        keys = *allocated;
        return transaction.connection().exec(QStringLiteral("INSERT INTO OWN (N) VALUES (8)"));
    }));
    QCOMPARE(ownRows(*store), 2);
    QCOMPARE(keys.size(), 2);
    QVERIFY(keys.first() > 2); // never a key handed out before, not even the refused save's
    // The store holds a plain pointer, and keeper is destroyed before the coordinator declared
    // above it. Taking it out here keeps that pointer from dangling.
    store->setSaveParticipant(nullptr);
}

void tst_Ubiquity::aSaveArrivesWithItsNotification()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("container"));
    QVERIFY(QDir().mkpath(container));
    Peer a = openPeer(root.filePath(QStringLiteral("a.sqlite")), container);
    QVERIFY2(a, qPrintable(a.error.localizedDescription()));
    // The length is given because the data begins with a zero byte, where a C string would end.
    // Three bytes and the seven letters of "picture" make 10, which the dump shows as
    // 0001ff70696374757265.
    const QByteArray bytes("\x00\x01\xffpicture", 10);
    insertNote(*a.context, QStringLiteral("N1"), QStringLiteral("first"), QStringLiteral("Home"),
               QStringLiteral("Work"), bytes);
    QVERIFY(save(a));
    // One save makes one file, named by its sequence, which starts at 1 for each peer.
    QCOMPARE(logFiles(a.ubiquitous->logFolder()), QStringList{a.ubiquitous->peer() + QStringLiteral("/1")});

    // Adding the store imports what is there before it returns.
    auto coordinatorB = std::make_shared<PersistentStoreCoordinator>(testModel());
    // Set up before the store is added, since the import happens inside add. That is why this peer
    // is put together by hand and not by openPeer, which would return too late to watch it.
    ImportWatcher watcher(coordinatorB.get());
    auto added = UbiquitousStore::add(*coordinatorB, root.filePath(QStringLiteral("b.sqlite")),
                                      ubiquitousOptions(container), this, m_clock);
    QVERIFY2(added, added ? "" : qPrintable(added.error().localizedDescription()));
    Peer b{coordinatorB, std::move(*added), std::make_unique<ManagedObjectContext>(coordinatorB), {}};
    // One log was waiting, so one notification came, although it carried four objects.
    QCOMPARE(watcher.notes.size(), 1);
    QCOMPARE(dump(b), dump(a));
    QVERIFY(dump(b).contains(QStringLiteral("blob=0001ff70696374757265")));
    const Notification first = watcher.notes.first();
    QCOMPARE(first.sender, static_cast<const void*>(coordinatorB.get()));
    QCOMPARE(idsOf(first, UbiquitousStore::InsertedKey).size(), 4); // note, label, tag, blob
    QVERIFY(idsOf(first, UbiquitousStore::UpdatedKey).isEmpty());
    const qint64 firstNumber = first.userInfo.value(UbiquitousStore::ImportNumberKey).toLongLong();
    QVERIFY(firstNumber > 0);

    // A later log arrives at the minute's rescan.
    ObjectRef note = fetchOne(*a.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1"));
    note->setValue(u"text", QStringLiteral("second"));
    QVERIFY(save(a));
    // A runs on the same clock and rescans as well, but only B's coordinator is watched here.
    m_clock->advance(UbiquitousStore::RescanIntervalMs);
    QCOMPARE(watcher.notes.size(), 2);
    const Notification second = watcher.notes.last();
    // Only the note is reported: its label, tag and blob were not touched by the second save.
    QCOMPARE(idsOf(second, UbiquitousStore::UpdatedKey).size(), 1);
    const ManagedObjectID updatedID = idsOf(second, UbiquitousStore::UpdatedKey).first();
    QCOMPARE(b.context->existingObjectWithID(updatedID).value()->value(u"text").toString(), QStringLiteral("second"));
    const qint64 secondNumber = second.userInfo.value(UbiquitousStore::ImportNumberKey).toLongLong();
    // Import numbers go up by one from import to import, so an owner can tell that none was
    // missed.
    QCOMPARE(secondNumber, firstNumber + 1);

    // Imports stay unconfirmed until the owner confirms them.
    auto unconfirmed = b.ubiquitous->unconfirmedImports();
    QVERIFY(unconfirmed);
    QCOMPARE(unconfirmed->size(), 2);
    // The list is in import order, so index 1 is the change of text, with the same ID the
    // notification carried.
    QCOMPARE(unconfirmed->at(1).updated, QList<ManagedObjectID>{updatedID});
    // Confirming the first number must leave the second import in the list, which the next line
    // checks.
    QVERIFY(b.ubiquitous->confirmImports(firstNumber));
    QCOMPARE(b.ubiquitous->unconfirmedImports()->size(), 1);
    QVERIFY(b.ubiquitous->confirmImports(secondNumber));
    QVERIFY(b.ubiquitous->unconfirmedImports()->isEmpty());

    // An import is no local change: it writes no log of its own, and B's own
    // save comes back to A.
    QCOMPARE(logFiles(b.ubiquitous->logFolder()).filter(b.ubiquitous->peer()), QStringList());
    ObjectRef noteB = fetchOne(*b.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1"));
    noteB->setValue(u"text", QStringLiteral("third, from B"));
    QVERIFY(save(b));
    // The clock is not advanced and A is not told to import from here on, so a notification at A
    // can come only from a file event, handled while the wait below runs the event loop.
    ImportWatcher watcherA(a.coordinator.get());
    // File events bring it too, without the rescan.
    QTRY_VERIFY_WITH_TIMEOUT(!watcherA.notes.isEmpty(), 60000);
    QCOMPARE(dump(a), dump(b));
    QVERIFY(dump(a).contains(QStringLiteral("text=third, from B")));

    // Membership changed from the other side of the relationship travels too.
    ObjectRef tag = fetchOne(*a.context, QStringLiteral("Tag"), QStringLiteral("name"), QStringLiteral("Work"));
    ObjectRef fresh = insertNote(*a.context, QStringLiteral("N3"), QStringLiteral("tagged from the tag"), QString(),
                                 QString(), QByteArray());
    // One save both adds N3 to the tag and takes N1 out of it, and neither note's tags are set
    // directly. B must end with both changes seen from the notes' side.
    ObjectSet notes = tag->value(u"notes").value<ObjectSet>();
    notes.insert(fresh);
    notes.remove(fetchOne(*a.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1")));
    tag->setValue(u"notes", QVariant::fromValue(notes));
    QVERIFY(save(a));
    b.ubiquitous->importNow();
    QCOMPARE(dump(b), dump(a));
    QVERIFY(dump(b).contains(QStringLiteral("note N3 text=tagged from the tag label=- tags=[Work]")));
    // N1 keeps its label and its text, so changing the membership from the tag did not overwrite
    // the rest of the note. The blank after the brackets is part of the dump's format.
    QVERIFY(dump(b).contains(QStringLiteral("note N1 text=third, from B label=Home tags=[] ")));
}

// Leaves four logs behind: three from A and one from B. QVERIFY returns without a value and cannot
// be used in a function with a result, so failures show as empty fields that the calling test
// checks.
tst_Ubiquity::ConcurrentEdits tst_Ubiquity::makeConcurrentEdits(const QString& root)
{
    ConcurrentEdits edits;
    edits.container = root + QStringLiteral("/shared");
    QDir().mkpath(edits.container);
    Peer a = openPeer(root + QStringLiteral("/a.sqlite"), edits.container);
    Peer b = openPeer(root + QStringLiteral("/b.sqlite"), edits.container);
    if (!a || !b)
        return edits;
    insertNote(*a.context, QStringLiteral("N1"), QStringLiteral("original"), QStringLiteral("Home"),
               QStringLiteral("T1"), QByteArray("blob"));
    insertNote(*a.context, QStringLiteral("N2"), QStringLiteral("second note"), QStringLiteral("Home"),
               QStringLiteral("T1"), QByteArray());
    // A's log 1 is the common starting point. B imports it next, so both then edit the same N1 and
    // N2.
    save(a);
    b.ubiquitous->importNow();

    // At the same time on both: text, label and membership of N1; A deletes
    // N2 while B edits it; both add notes.
    ObjectRef noteA = fetchOne(*a.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1"));
    noteA->setValue(u"text", QStringLiteral("edited on A"));
    addTag(*a.context, noteA, QStringLiteral("T2"));
    a.context->deleteObject(fetchOne(*a.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N2")));
    ObjectRef madeOnA = insertNote(*a.context, QStringLiteral("A1"), QStringLiteral("made on A"),
                                   QStringLiteral("Office"), QString(), QByteArray());
    // Sets N1's label to the Office that came with A1, in the same save. B clears that label in
    // its own save, so this is the key the two peers really compete for.
    noteA->setValue(u"label", madeOnA->value(u"label"));
    save(a);
    // The save has reset the context, so the note is fetched again before the second edit, which
    // goes out as A's log 3.
    noteA = fetchOne(*a.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1"));
    noteA->setValue(u"text", QStringLiteral("edited twice on A"));
    save(a);

    // B has not imported A's logs 2 and 3, so everything it does here starts from the state of log
    // 1.
    ObjectRef noteB = fetchOne(*b.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1"));
    addTag(*b.context, noteB, QStringLiteral("T3"));
    // Concerns only T1, while A added T2. Since membership is merged tag by tag, N1 ends with T2
    // and T3; had the set been taken as one value, one side's addition would be lost.
    removeTag(noteB, QStringLiteral("T1"));
    // An empty value clears a relationship to one object.
    noteB->setValue(u"label", QVariant());
    fetchOne(*b.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N2"))
        ->setValue(u"text", QStringLiteral("N2 edited on B"));
    // B has not seen A's T2 and so makes a T2 of its own: the two are separate objects that share
    // a name.
    insertNote(*b.context, QStringLiteral("B1"), QStringLiteral("made on B"), QStringLiteral("Home"),
               QStringLiteral("T2"), QByteArray("b"));
    save(b);

    // Nothing more is saved after these two calls, so both peers now hold the effect of all four
    // logs.
    a.ubiquitous->importNow();
    b.ubiquitous->importNow();
    edits.aWinsTies = a.ubiquitous->peer() > b.ubiquitous->peer();
    edits.expected = dump(a);
    // Only a warning, to show both texts. The test itself fails when the third peer's state is
    // compared with the expected one.
    if (dump(b) != edits.expected)
        qWarning("the two peers differ:\n%s\n---\n%s", qPrintable(edits.expected), qPrintable(dump(b)));
    edits.logs = logFiles(a.ubiquitous->logFolder());
    return edits;
}

void tst_Ubiquity::arrivalOrdersEndInOneState_data()
{
    // Each order names the logs by position in the sorted list of all logs.
    QTest::addColumn<QList<int>>("order");
    // Which peer's logs sort first depends on the random peer names, so the
    // table covers both peers first, the reverse and interleavings.
    QTest::newRow("as written") << QList<int>{0, 1, 2, 3};
    // If A sorts first the list is A/1, A/2, A/3, B/1, and this order delivers B/1, A/3, A/2, A/1:
    // edits of N1 come before the log that inserts it. If B sorts first the order is A/3, A/2,
    // A/1, B/1.
    QTest::newRow("reversed") << QList<int>{3, 2, 1, 0};
    QTest::newRow("rotated") << QList<int>{2, 3, 0, 1};
    // With A first this gives A/2, B/1, A/1, A/3; with B first it gives A/1, A/3, B/1, A/2. Either
    // way one peer's log falls between two of the other's.
    QTest::newRow("interleaved") << QList<int>{1, 3, 0, 2};
    QTest::newRow("last first") << QList<int>{3, 0, 1, 2};
    QTest::newRow("middle out") << QList<int>{1, 2, 0, 3};
}

void tst_Ubiquity::arrivalOrdersEndInOneState()
{
    QFETCH(QList<int>, order);
    QTemporaryDir root;
    const ConcurrentEdits edits = makeConcurrentEdits(root.path());
    QCOMPARE(edits.logs.size(), 4); // A: 1, 2, 3; B: 1
    QVERIFY(!edits.expected.isEmpty());
    // Deletion final, membership per member, the later writer per key.
    QVERIFY(!edits.expected.contains(QStringLiteral("N2")));
    // The text is A's second edit, T1 is gone by B's removal, and 626c6f62 is "blob" in hex. Only
    // the label depends on the random peer names: A set Office and B cleared it at the same stamp,
    // so the greater name decides between "Office" and "-".
    const QString n1 = QStringLiteral("note N1 text=edited twice on A label=%1 tags=[T2,T3] blob=626c6f62")
                           .arg(edits.aWinsTies ? QStringLiteral("Office") : QStringLiteral("-"));
    QVERIFY2(edits.expected.contains(n1), qPrintable(edits.expected));
    QVERIFY(edits.expected.contains(QStringLiteral("note A1 text=made on A label=Office")));
    QVERIFY(edits.expected.contains(QStringLiteral("note B1 text=made on B label=Home tags=[T2]")));

    // A third computer gets the logs one at a time in the given order.
    const QString container = root.filePath(QStringLiteral("late"));
    QVERIFY(QDir().mkpath(container));
    // Opened on a container of its own that is still empty, so it starts without data and sees
    // only what the loop below copies in.
    Peer c = openPeer(root.filePath(QStringLiteral("c.sqlite")), container);
    QVERIFY(c);
    ImportWatcher watcher(c.coordinator.get());
    const QString from = edits.container + u'/' + ContentName + u'/';
    const QString to = container + u'/' + ContentName + u'/';
    for (int index : order) {
        const QString log = edits.logs.at(index);
        QVERIFY(QDir().mkpath(QFileInfo(to + log).path()));
        QVERIFY(QFile::copy(from + log, to + log));
        // Importing after each copy makes the logs take effect one at a time. Copying all of them
        // first would turn each row of the table into the same single import.
        c.ubiquitous->importNow();
    }
    // One notification for each log, whatever the order and even if a log is older than what has
    // already been applied.
    QCOMPARE(watcher.notes.size(), 4);
    QCOMPARE(dump(c), edits.expected);

    // Every log loads with Python's plistlib, with consecutive sequences.
    const ProcessResult checked = runPython(QStringLiteral(R"(
import os, plistlib, sys
root = sys.argv[1]
for peer in sorted(os.listdir(root)):
    names = sorted(os.listdir(os.path.join(root, peer)), key=int)
    assert names == [str(n) for n in range(1, len(names) + 1)], names
    for name in names:
        with open(os.path.join(root, peer, name), 'rb') as f:
            log = plistlib.load(f)
        assert log['complete'] is True and log['peer'] == peer and log['sequence'] == int(name), log
        assert isinstance(log['stamp'], int) and log['stamp'] > 0
        assert isinstance(log['imported'], dict)
        for obj in log['objects']:
            assert set(obj['id']) == {'peer', 'entity', 'key'}, obj
        for member in log['members']:
            assert isinstance(member['present'], bool)
print('ok')
)"),
                                            {from});
    // The script reads the folder the two peers wrote, not the copies made for C. It checks that
    // each peer's sequences run from 1 without a gap and that peer and sequence inside a log match
    // its folder and file name.
    QVERIFY2(checked.ok(), checked.report().constData());
    // Printed after the last assertion, so it shows that the loop over the folders ran to its end.
    QCOMPARE(checked.out.trimmed(), QByteArray("ok"));
}

void tst_Ubiquity::deletionIsFinal()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    Peer a = openPeer(root.filePath(QStringLiteral("a.sqlite")), container);
    Peer b = openPeer(root.filePath(QStringLiteral("b.sqlite")), container);
    QVERIFY(a && b);
    insertNote(*a.context, QStringLiteral("N1"), QStringLiteral("x"), QStringLiteral("Home"), QString(), QByteArray());
    QVERIFY(save(a));
    b.ubiquitous->importNow();

    // B edits the note many times (its stamps run ahead of A's), A deletes it.
    for (int i = 0; i < 3; ++i) {
        // Fetched anew each time round, because the save at the end of the loop body resets the
        // context.
        fetchOne(*b.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1"))
            ->setValue(u"text", QStringLiteral("edit %1").arg(i));
        QVERIFY(save(b));
    }
    // A has not imported B's three edits, so its deletion carries the older stamp. If the later
    // writer alone decided, the note would come back; a deletion has to win whatever the stamps
    // say.
    a.context->deleteObject(fetchOne(*a.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1")));
    QVERIFY(save(a));
    // Created after B's own saves and before its import, so what it collects comes from A's
    // deletion.
    ImportWatcher watcherB(b.coordinator.get());
    a.ubiquitous->importNow();
    b.ubiquitous->importNow();
    QVERIFY(!dump(a).contains(QStringLiteral("N1")));
    QCOMPARE(dump(b), dump(a));
    // One import with one deleted ID: B reports the note as gone once.
    QCOMPARE(watcherB.notes.size(), 1);
    QCOMPARE(idsOf(watcherB.notes.first(), UbiquitousStore::DeletedKey).size(), 1);
    // The label that pointed nowhere stays; the note never comes back.
    QVERIFY(dump(a).contains(QStringLiteral("label Home")));
}

void tst_Ubiquity::randomEditsOnThreePeersConverge_data()
{
    QTest::addColumn<quint32>("seed");
    // A fixed seed repeats the same draws, but peer names are random, so which side wins a tie can
    // differ between two runs of one seed. For that reason the test compares the peers with each
    // other and not with a stored result.
    for (quint32 seed : {1u, 7u, 42u, 2026u})
        QTest::addRow("seed %u", seed) << seed;
}

void tst_Ubiquity::randomEditsOnThreePeersConverge()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    std::vector<Peer> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(openPeer(root.filePath(QStringLiteral("p%1.sqlite").arg(i)), container));
        QVERIFY(peers.back());
    }
    // Counted across all three peers, so each inserted note has a uuid of its own.
    int made = 0;
    for (int step = 0; step < 80; ++step) {
        Peer& peer = peers[random.bounded(3)];
        ManagedObjectContext& context = *peer.context;
        auto notes = context.fetchObjects(FetchRequest(testModel()->entity(u"Note"))).value_or(QList<ObjectRef>());
        // The check for an empty list comes first, since there is no valid index to draw from it.
        // The cases below skip their edit when no note is there.
        const ObjectRef note = notes.isEmpty() ? ObjectRef() : notes.at(random.bounded(int(notes.size())));
        // Two of the eight draws insert a note, while a deletion needs its own draw and then a
        // second one out of two. Insertions therefore outnumber deletions and the later steps have
        // notes to work on.
        switch (random.bounded(8)) {
        case 0:
        case 1:
            insertNote(context, QStringLiteral("N%1").arg(made++), QStringLiteral("new"),
                       QStringLiteral("L%1").arg(random.bounded(2)), QStringLiteral("T%1").arg(random.bounded(3)),
                       random.bounded(2) ? QByteArray("bytes") : QByteArray());
            break;
        case 2:
            if (note)
                note->setValue(u"text", QStringLiteral("text %1").arg(step));
            break;
        case 3:
            if (note)
                addTag(context, note, QStringLiteral("T%1").arg(random.bounded(3)));
            break;
        case 4:
            if (note)
                removeTag(note, QStringLiteral("T%1").arg(random.bounded(3)));
            break;
        case 5:
            // When this peer has no label of the drawn name, the note's label is cleared instead,
            // so both setting and clearing are exercised.
            if (note) {
                ObjectRef label = fetchOne(context, QStringLiteral("Label"), QStringLiteral("name"),
                                           QStringLiteral("L%1").arg(random.bounded(2)));
                note->setValue(u"label", label ? QVariant::fromValue(label) : QVariant());
            }
            break;
        case 6:
            if (note && random.bounded(2))
                context.deleteObject(note);
            break;
        case 7:
            // Importing only now and then lets the peers drift apart, so their edits really
            // overlap.
            peer.ubiquitous->importNow();
            break;
        }
        // Each step ends with a save, also after an import, where it has nothing to write but
        // resets the context, so that the next fetch starts from the imported rows.
        QVERIFY(save(peer));
    }
    // Imports write no logs, so after the first round each peer has seen all there is. The second
    // round shows that reading the folder again changes nothing.
    for (int round = 0; round < 2; ++round) {
        for (Peer& peer : peers)
            peer.ubiquitous->importNow();
    }
    const QString expected = dump(peers[0]);
    // Three empty texts would be equal as well, so the comparison counts only once something is
    // there.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(dump(peers[1]), expected);
    QCOMPARE(dump(peers[2]), expected);
    // A newcomer that gets every log at once ends the same.
    Peer late = openPeer(root.filePath(QStringLiteral("late.sqlite")), container);
    QVERIFY(late);
    QCOMPARE(dump(late), expected);
}

void tst_Ubiquity::aLargeSaveTravelsAsOneLog()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    Peer a = openPeer(root.filePath(QStringLiteral("a.sqlite")), container);
    QVERIFY(a);
    // More objects and members than one batch of an import: the labels and
    // tags the notes refer to stand in other batches of the same log.
    for (int i = 0; i < 2500; ++i)
        insertNote(*a.context, QStringLiteral("N%1").arg(i), QStringLiteral("text %1").arg(i),
                   QStringLiteral("L%1").arg(i % 7), QStringLiteral("T%1").arg(i % 11),
                   i % 3 ? QByteArray() : QByteArray(1000, char('a' + i % 26)));
    // Every third note, counting from 0, has a blob of 1000 bytes, 834 in all. Note 27, for
    // example, gets label L6, tag T5 and a blob filled with the letter b.
    QVERIFY(save(a));
    // The save is not divided into several files, so another peer can never see only a part of it.
    QCOMPARE(logFiles(a.ubiquitous->logFolder()).size(), 1);
    Peer b = openPeer(root.filePath(QStringLiteral("b.sqlite")), container);
    QVERIFY(b);
    QCOMPARE(dump(b), dump(a));
    // Guards against two states that are equal because both are short.
    QCOMPARE(dump(b).count(QStringLiteral("note N")), 2500);
}

void tst_Ubiquity::partialLogsAndConflictCopiesAreSkipped()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    Peer a = openPeer(root.filePath(QStringLiteral("a.sqlite")), container);
    QVERIFY(a);
    insertNote(*a.context, QStringLiteral("N1"), QStringLiteral("one"), QString(), QString(), QByteArray());
    QVERIFY(save(a));
    insertNote(*a.context, QStringLiteral("N2"), QStringLiteral("two"), QString(), QString(), QByteArray());
    QVERIFY(save(a));
    const QString peerFolder = a.ubiquitous->logFolder() + u'/' + a.ubiquitous->peer();
    // Kept in memory so that the same log can be put back whole at the end.
    const QByteArray second = FileCoordinator::read(peerFolder + QStringLiteral("/2")).value();

    // The second log cut short, as a copy interrupted half-way leaves it; a
    // conflict copy and temporary files beside it.
    {
        // Written in place through QFile on purpose: FileCoordinator replaces a file as a whole
        // and could not leave a half one under the final name.
        QFile cut(peerFolder + QStringLiteral("/2"));
        QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cut.write(second.left(second.size() / 2));
    }
    // All three copies hold a complete log 1, so nothing but their names can keep them from being
    // imported a second time.
    QFile::copy(peerFolder + QStringLiteral("/1"), peerFolder + QStringLiteral("/1.sync-conflict-20261215-ABCDEF"));
    QFile::copy(peerFolder + QStringLiteral("/1"), peerFolder + QStringLiteral("/1 (conflicted copy)"));
    QFile::copy(peerFolder + QStringLiteral("/1"), peerFolder + QStringLiteral("/.2.XyZ123"));

    // Started before B opens, because the first reading of the folder, and with it the first
    // warnings, happen during the open.
    WarningCapture warnings;
    Peer b = openPeer(root.filePath(QStringLiteral("b.sqlite")), container);
    QVERIFY(b);
    b.ubiquitous->importNow();
    b.ubiquitous->importNow();
    QVERIFY(dump(b).contains(QStringLiteral("note N1")));
    QVERIFY(!dump(b).contains(QStringLiteral("note N2")));
    // Each skipped file logged once, however often the folder is read.
    const QStringList lines = WarningCapture::captured();
    // The folder has been read at least three times by now: at the open and by the two calls of
    // importNow.
    QCOMPARE(lines.filter(QStringLiteral("not a complete log")).size(), 1);
    // Two conflict names and the hidden temporary name make three; all of them are reported in the
    // same words.
    QCOMPARE(lines.filter(QStringLiteral("conflict copy")).size(), 3);

    // A log of a peer that parses but carries a value of the wrong type:
    // skipped, logged once.
    const QString forgedPeer = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString forgedFolder = a.ubiquitous->logFolder() + u'/' + forgedPeer;
    // Builds a log that is complete in form: the peer matches the folder, the sequence matches the
    // file name and the end marker is set. That way the log gets past the checks of form and is
    // judged by its values.
    auto forged = [&](const QVariantMap& object) {
        return PropertyList::toData(QVariantMap{{QStringLiteral("format"), 1},
                                                {QStringLiteral("peer"), forgedPeer},
                                                {QStringLiteral("sequence"), 1},
                                                {QStringLiteral("stamp"), 1},
                                                {QStringLiteral("imported"), QVariantMap()},
                                                {QStringLiteral("objects"), QVariantList{object}},
                                                {QStringLiteral("members"), QVariantList()},
                                                {QStringLiteral("complete"), true}},
                                    PropertyList::Format::Binary)
            .value();
    };
    const QVariantMap forgedID{{QStringLiteral("peer"), forgedPeer},
                               {QStringLiteral("entity"), QStringLiteral("Note")},
                               {QStringLiteral("key"), 1}};
    // The text of a note is a string everywhere else in these tests; here it is a list of two
    // numbers.
    QVERIFY(FileCoordinator::write(
        forgedFolder + QStringLiteral("/1"),
        forged({{QStringLiteral("id"), forgedID},
                {QStringLiteral("entity"), QStringLiteral("Note")},
                {QStringLiteral("inserted"), true},
                {QStringLiteral("values"), QVariantMap{{QStringLiteral("text"), QVariantList{1, 2}}}}})));
    b.ubiquitous->importNow();
    b.ubiquitous->importNow();
    QCOMPARE(WarningCapture::captured().filter(QStringLiteral("wrong type")).size(), 1);
    // No part of the forged note may have been stored, not even its text turned into a string.
    QVERIFY(!dump(b).contains(QStringLiteral("text=1")));
    QFile::remove(forgedFolder + QStringLiteral("/1"));

    // Once the whole file stands there, it is imported.
    QVERIFY(FileCoordinator::write(peerFolder + QStringLiteral("/2"), second));
    // Skipping a log is not final: the file that was refused before is read again now that its
    // content is whole.
    b.ubiquitous->importNow();
    QCOMPARE(dump(b), dump(a));
}

void tst_Ubiquity::aLogKeptBackByAKillIsPublishedAtTheNextOpen()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    const QString pathA = root.filePath(QStringLiteral("a.sqlite"));
    QString peerA;
    {
        // Lives in a block of its own so that the store is closed before the same path is opened
        // again below.
        Peer a = openPeer(pathA, container);
        QVERIFY(a);
        peerA = a.ubiquitous->peer();
        insertNote(*a.context, QStringLiteral("N1"), QStringLiteral("kept"), QString(), QStringLiteral("T"),
                   QByteArray());
        QVERIFY(save(a));
        // Committed, then killed before the log went out.
        a.ubiquitous->setPublishingSuspended(true);
        insertNote(*a.context, QStringLiteral("N2"), QStringLiteral("held back"), QString(), QStringLiteral("T"),
                   QByteArray());
        QVERIFY(save(a));
        // The second save succeeded and is in A's database, yet the folder still holds only the
        // first log.
        QCOMPARE(logFiles(a.ubiquitous->logFolder()), QStringList{peerA + QStringLiteral("/1")});
    }
    Peer b = openPeer(root.filePath(QStringLiteral("b.sqlite")), container);
    QVERIFY(b);
    QVERIFY(!dump(b).contains(QStringLiteral("N2")));

    // A kill while the log was being written leaves a temporary file: the
    // next open removes it.
    const QString leftover = container + u'/' + ContentName + u'/' + peerA + QStringLiteral("/.2.ubq-0123456789ab");
    QVERIFY(FileCoordinator::write(leftover, "half a log"));
    Peer a = openPeer(pathA, container);
    QVERIFY(a);
    QVERIFY(!QFileInfo::exists(leftover));
    // The peer name is kept with the store. A new name at each open would start a second folder
    // and number its logs from 1 again.
    QCOMPARE(a.ubiquitous->peer(), peerA);
    // Log 2 was sent during the open, without another save. Since logFiles lists hidden files,
    // this also shows that no temporary file remains.
    QCOMPARE(logFiles(a.ubiquitous->logFolder()),
             (QStringList{peerA + QStringLiteral("/1"), peerA + QStringLiteral("/2")}));
    b.ubiquitous->importNow();
    QCOMPARE(dump(b), dump(a));
    QVERIFY(dump(b).contains(QStringLiteral("note N2 text=held back")));
}

void tst_Ubiquity::aProcessKilledAfterItsCommitPublishesAtTheNextOpen()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    const QString path = root.filePath(QStringLiteral("killed.sqlite"));
    QProcess child;
    // The child runs this same program. Its store variable sends main into runKillChild, and a
    // copy of the parent's environment keeps the rest of its surroundings the same.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(KillChildStore), path);
    environment.insert(QString::fromLatin1(KillChildContainer), container);
    environment.insert(QString::fromLatin1(TestPrograms::ProgramVariable),
                       qEnvironmentVariable(TestPrograms::ProgramVariable));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(120000));
    // A death by signal is reported as a crash, while the child's return codes would count as a
    // normal exit. This tells a kill from a child that gave up early.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The path is built by hand because no store is open in this process yet. The one file is the
    // log of the child's first save.
    const QStringList before = logFiles(container + u'/' + ContentName);
    QCOMPARE(before.size(), 1);

    // Opening the child's store here plays the part of the restart: the log that was held back
    // goes out during this call.
    Peer reopened = openPeer(path, container);
    QVERIFY(reopened);
    const QString peer = reopened.ubiquitous->peer();
    QCOMPARE(logFiles(reopened.ubiquitous->logFolder()),
             (QStringList{peer + QStringLiteral("/1"), peer + QStringLiteral("/2")}));
    Peer other = openPeer(root.filePath(QStringLiteral("other.sqlite")), container);
    QVERIFY(other);
    QCOMPARE(dump(other), dump(reopened));
    QVERIFY(dump(other).contains(QStringLiteral("note committed, then killed text=kept back")));
    QVERIFY(dump(other).contains(QStringLiteral("note before the kill")));
}

void tst_Ubiquity::aProcessKilledAtAnyStepLosesAndDoublesNothing_data()
{
    QTest::addColumn<int>("step");
    // The first four steps are reached while the child imports the two waiting logs, inside add;
    // the last two are reached when its first save sends its log.
    QTest::newRow("reading a log") << int(UbiquitousStore::Step::ReadingLog);
    QTest::newRow("inside the import") << int(UbiquitousStore::Step::InsideImport);
    QTest::newRow("after the import's commit") << int(UbiquitousStore::Step::ImportCommitted);
    QTest::newRow("after the notification") << int(UbiquitousStore::Step::ImportPosted);
    QTest::newRow("while publishing a log") << int(UbiquitousStore::Step::PublishingLog);
    QTest::newRow("after publishing, before the outbox") << int(UbiquitousStore::Step::LogPublished);
}

void tst_Ubiquity::aProcessKilledAtAnyStepLosesAndDoublesNothing()
{
    QFETCH(int, step);
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    // Two logs of another peer for the child to import.
    Peer a = openPeer(root.filePath(QStringLiteral("a.sqlite")), container);
    QVERIFY(a);
    insertNote(*a.context, QStringLiteral("A1"), QStringLiteral("one"), QString(), QString(), QByteArray());
    QVERIFY(save(a));
    // The blob makes this log carry two objects and the first one a single object, so the expected
    // count of inserted IDs is 3.
    insertNote(*a.context, QStringLiteral("A2"), QStringLiteral("two"), QString(), QString(), QByteArray("2"));
    QVERIFY(save(a));

    const QString path = root.filePath(QStringLiteral("killed.sqlite"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(KillChildStore), path);
    environment.insert(QString::fromLatin1(KillChildContainer), container);
    environment.insert(QString::fromLatin1(KillChildStep), QString::number(step));
    environment.insert(QString::fromLatin1(TestPrograms::ProgramVariable),
                       qEnvironmentVariable(TestPrograms::ProgramVariable));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(120000));
    // Shows the child's error output on failure, since a child that returned a code has usually
    // failed inside add or save.
    QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());

    // After the restart: every import once, unconfirmed until confirmed, and
    // the child's own saves once each, each log whole.
    Peer restarted = openPeer(path, container);
    QVERIFY(restarted);
    // Picks up whatever the open left to do. For logs already applied this call must change
    // nothing.
    restarted.ubiquitous->importNow();
    const QString state = dump(restarted);
    QVERIFY2(state.contains(QStringLiteral("note A1 text=one")) && state.contains(QStringLiteral("note A2 text=two")),
             qPrintable(state));
    // The child's own note is called "before the kill" and does not match "note A", so exactly two
    // means neither import was lost or applied twice.
    QCOMPARE(state.count(QStringLiteral("note A")), 2);
    auto imports = restarted.ubiquitous->unconfirmedImports();
    QVERIFY(imports);
    // One entry for each log, wherever the kill fell. If the data and its entry were stored apart,
    // a kill between them would give one entry too few or too many.
    QCOMPARE(imports->size(), 2);
    QCOMPARE(imports->at(0).inserted.size() + imports->at(1).inserted.size(), 3); // A1; A2 and its blob
    // Relies on the order of the enumerators: the two publishing steps must have greater values
    // than the four import steps. A step inserted elsewhere in that list needs a look at this
    // line.
    const bool killedWhileSaving = step >= int(UbiquitousStore::Step::PublishingLog);
    if (killedWhileSaving) {
        // Killed while its first save's log went out: the save stands, its
        // log is in the folder once and whole, and nothing of ours is left
        // half-written there.
        QVERIFY(state.contains(QStringLiteral("note before the kill")));
        // Only log 1 is expected, because the child was killed at the first step of that kind and
        // never came to its second save. Hidden files are listed, so a temporary one would fail
        // the comparison.
        const QString peer = restarted.ubiquitous->peer();
        QCOMPARE(
            QDir(restarted.ubiquitous->logFolder() + u'/' + peer).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("1")});
        // A imports the child's save in turn and must reach the same state, which also shows that
        // the log is usable by others.
        a.ubiquitous->importNow();
        QCOMPARE(dump(a), state);
    }
    // A file cut short would not parse as a property list, so this covers the logs of both peers
    // after the kill.
    for (const QString& log : logFiles(container + u'/' + ContentName))
        QVERIFY2(PropertyList::fromData(FileCoordinator::read(container + u'/' + ContentName + u'/' + log).value()),
                 qPrintable(log));
}

void tst_Ubiquity::aStoreRestoredFromAnOlderCopyTakesItsOwnLogsBack()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    const QString path = root.filePath(QStringLiteral("a.sqlite"));
    const QString backup = root.filePath(QStringLiteral("backup.sqlite"));
    {
        Peer a = openPeer(path, container);
        QVERIFY(a);
        insertNote(*a.context, QStringLiteral("N1"), QStringLiteral("in the backup"), QStringLiteral("Home"),
                   QStringLiteral("T"), QByteArray());
        QVERIFY(save(a));
    }
    // Copied only after the block has closed the store, since an open SQLite database can keep
    // recent data in files beside the main one.
    QVERIFY(QFile::copy(path, backup));
    {
        Peer a = openPeer(path, container);
        QVERIFY(a);
        insertNote(*a.context, QStringLiteral("N2"), QStringLiteral("after the backup"), QStringLiteral("Home"),
                   QStringLiteral("T"), QByteArray("2"));
        QVERIFY(save(a));
        fetchOne(*a.context, QStringLiteral("Note"), QStringLiteral("uuid"), QStringLiteral("N1"))
            ->setValue(u"text", QStringLiteral("edited after the backup"));
        QVERIFY(save(a));
    }
    // QFile::copy does not overwrite an existing file, so the newer database has to go first.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::copy(backup, path));

    Peer a = openPeer(path, container);
    QVERIFY(a);
    // The restored database knows neither N2 nor the later edit; both come from logs 2 and 3,
    // which this same peer wrote before the restore. The blob "2" shows as 32 in hex.
    QVERIFY(dump(a).contains(QStringLiteral("note N2 text=after the backup label=Home tags=[T] blob=32")));
    QVERIFY(dump(a).contains(QStringLiteral("note N1 text=edited after the backup")));
    // Its next save is a new sequence, and its new objects new global IDs.
    insertNote(*a.context, QStringLiteral("N3"), QStringLiteral("after the restore"), QString(), QString(),
               QByteArray());
    // Must become log 4. Taking sequence 2 again would put different content under a name that
    // other peers may already have imported.
    QVERIFY(save(a));
    const QString peer = a.ubiquitous->peer();
    QCOMPARE(logFiles(a.ubiquitous->logFolder()),
             (QStringList{peer + QStringLiteral("/1"), peer + QStringLiteral("/2"), peer + QStringLiteral("/3"),
                          peer + QStringLiteral("/4")}));
    Peer b = openPeer(root.filePath(QStringLiteral("b.sqlite")), container);
    QVERIFY(b);
    // B reads all four logs from the start. If N3 had been given the global ID of N2, the two
    // would fall together here and one of them would be missing.
    QCOMPARE(dump(b), dump(a));
    QVERIFY(dump(b).contains(QStringLiteral("note N3")));
    QVERIFY(dump(b).contains(QStringLiteral("note N2")));
}

void tst_Ubiquity::otherContentNamesAndReadOnlyContainers()
{
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    Peer other = openPeer(root.filePath(QStringLiteral("other.sqlite")), container, QStringLiteral("OtherData-v1"));
    QVERIFY(other);
    insertNote(*other.context, QStringLiteral("X"), QStringLiteral("elsewhere"), QString(), QString(), QByteArray());
    QVERIFY(save(other));

    // Put together by hand, like B in the first test, so that the watcher is there before add can
    // import anything.
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(testModel());
    ImportWatcher watcher(coordinator.get());
    auto added = UbiquitousStore::add(*coordinator, root.filePath(QStringLiteral("mine.sqlite")),
                                      ubiquitousOptions(container), this, m_clock);
    QVERIFY(added);
    Peer mine{coordinator, std::move(*added), std::make_unique<ManagedObjectContext>(coordinator), {}};
    // Checks the periodic rescan as well as the open: neither may pick up logs stored under the
    // other content name.
    m_clock->advance(UbiquitousStore::RescanIntervalMs);
    QVERIFY(watcher.notes.isEmpty());
    QVERIFY(dump(mine).isEmpty());

    // A folder the user made read-only: nothing is added, no file is made.
    const QString locked = root.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    // Mode 0555 lets the folder be read and entered but not written. The superuser is not bound by
    // these bits, so this part needs an ordinary user.
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0555) == 0);
    auto lockedCoordinator = std::make_shared<PersistentStoreCoordinator>(testModel());
    auto refused = UbiquitousStore::add(*lockedCoordinator, root.filePath(QStringLiteral("locked.sqlite")),
                                        ubiquitousOptions(locked), this, m_clock);
    QVERIFY(!refused);
    QCOMPARE(refused.error().code(), qint64(ObjectStoreError::FileWriteNoPermission));
    // A refused add leaves nothing half done: no store in the coordinator, no database file and an
    // untouched container.
    QVERIFY(lockedCoordinator->stores().isEmpty());
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("locked.sqlite"))));
    QVERIFY(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QVERIFY(!FileCoordinator::write(locked + QStringLiteral("/sentinel"), "Written"));
    QVERIFY(!QFileInfo::exists(locked + QStringLiteral("/sentinel")));
    ::chmod(QFile::encodeName(locked).constData(), 0755);

    // Options without the content keys, or with a name that leaves the folder.
    StoreOptions bad = ubiquitousOptions(container, QStringLiteral("../escape"));
    QVERIFY(!UbiquitousStore::add(*lockedCoordinator, root.filePath(QStringLiteral("bad.sqlite")), bad, this, m_clock));
    // Options without a content name and folder are refused too. The coordinator is still empty
    // after the earlier refusal, so the check below covers all three attempts.
    QVERIFY(!UbiquitousStore::add(*lockedCoordinator, root.filePath(QStringLiteral("bad.sqlite")), StoreOptions(), this,
                                  m_clock));
    QVERIFY(lockedCoordinator->stores().isEmpty());
}

void tst_Ubiquity::identityTokenFollowsTheIdentityFile()
{
    QTemporaryDir root;
    UserDefaults defaults(QStringLiteral("test.ubiquity"), root.filePath(QStringLiteral("prefs")));
    const QString container = root.filePath(QStringLiteral("shared"));
    UbiquityContainer ubiquity(defaults, m_clock);
    QCOMPARE(ubiquity.containerPath(), QString());
    // Without a configured folder there is neither a path nor a token.
    QVERIFY(!ubiquity.identityToken());

    int changes = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(UbiquityContainer::IdentityDidChangeNotification,
                                                                 &ubiquity, [&](const Notification&) { ++changes; });
    defaults.setString(UbiquityContainer::ContainerFolderKey, container);
    QVERIFY(QDir().mkpath(container));
    QCOMPARE(ubiquity.containerPath(), QDir::cleanPath(container));
    // The path follows the setting at once, but the identity is looked at again only with the
    // rescan, so the clock must move before each check of the change counter.
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(changes, 0); // a folder without an identity file: still signed out
    QVERIFY(!ubiquity.identityToken());

    const QString identity = container + u'/' + UbiquityContainer::IdentityFileName;
    // The URL stays empty although the path is already set: it needs the identity file as well.
    QVERIFY(ubiquity.containerURL().isEmpty());
    QVERIFY(FileCoordinator::write(identity, "account-one\n"));
    // The URL answers from the folder's present state, before any rescan. Only the notification
    // waits for the clock.
    QCOMPARE(ubiquity.containerURL(), QUrl::fromLocalFile(QDir::cleanPath(container)));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(changes, 1);
    const std::optional<QByteArray> first = ubiquity.identityToken();
    QVERIFY(first);
    QVERIFY(!first->contains("account-one")); // derived, not the contents
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(changes, 1); // nothing changed, nothing posted

    QVERIFY(FileCoordinator::write(identity, "account-two\n"));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(changes, 2);
    QVERIFY(ubiquity.identityToken() && *ubiquity.identityToken() != *first);

    QVERIFY(QFile::remove(identity));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(changes, 3);
    QVERIFY(!ubiquity.identityToken());

    // Written without the line break this time, yet the token must equal the first one, so a
    // trailing line break does not count towards the identity.
    QVERIFY(FileCoordinator::write(identity, "account-one"));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(changes, 4);
    QCOMPARE(ubiquity.identityToken(), first);

    // The folder itself going: signed out. File events tell without the rescan.
    QVERIFY(QDir(container).removeRecursively());
    // The clock stands still here, so the fifth change can come only from a file event, handled
    // while this macro runs the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(changes, 5, 60000);
    QVERIFY(!ubiquity.identityToken());
}

void tst_Ubiquity::presentersHearOfDeletionMoveAndChange()
{
    QTemporaryDir root;
    UserDefaults defaults(QStringLiteral("test.ubiquity"), root.filePath(QStringLiteral("prefs")));
    const QString container = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(container));
    defaults.setString(UbiquityContainer::ContainerFolderKey, container);
    const QString identity = container + u'/' + UbiquityContainer::IdentityFileName;
    // The identity is there before the container object is made, so the test begins signed in and
    // no sign-in gets mixed into the recorded events.
    QVERIFY(FileCoordinator::write(identity, "account"));
    const QString sentinel = container + QStringLiteral("/sentinel-1");
    QVERIFY(FileCoordinator::write(sentinel, "Written now"));
    UbiquityContainer ubiquity(defaults, m_clock);
    RecordingPresenter presenter(sentinel);
    ubiquity.addFilePresenter(&presenter);

    // The new text also has another length, so the file differs in size and not only in its time.
    QVERIFY(FileCoordinator::write(sentinel, "Written again, longer"));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    // Exactly one entry: registering the presenter does not by itself count as a change.
    QCOMPARE(presenter.events, QStringList{QStringLiteral("changed")});

    // Sign-out: the identity file goes, the sentinel stays.
    QVERIFY(QFile::remove(identity));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    // Signing out reaches the presenter as a move to an empty path, so nothing follows the colon,
    // although the file itself is still in place.
    QCOMPARE(presenter.events.last(), QStringLiteral("moved:"));

    // The presenter stays registered while signed out and still hears that its file is gone.
    QVERIFY(FileCoordinator::remove(sentinel));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(presenter.events.last(), QStringLiteral("deleted"));
    QCOMPARE(presenter.events.size(), 3);

    // A removed presenter hears nothing more.
    QVERIFY(FileCoordinator::write(sentinel, "back"));
    // Removed before the clock moves on, so neither the file's return nor its second deletion is
    // reported.
    ubiquity.removeFilePresenter(&presenter);
    QVERIFY(FileCoordinator::remove(sentinel));
    m_clock->advance(UbiquityContainer::RescanIntervalMs);
    QCOMPARE(presenter.events.size(), 3);
}

void tst_Ubiquity::coordinatedWritesReplaceWhole()
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("folder/file"));
    // The folder does not exist yet; write creates it along with the file.
    QVERIFY(FileCoordinator::write(path, "first"));
    QCOMPARE(FileCoordinator::read(path).value(), QByteArray("first"));
    QVERIFY(FileCoordinator::write(path, "second"));
    QCOMPARE(FileCoordinator::read(path).value(), QByteArray("second"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(root.filePath(QStringLiteral("folder"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("file")});
    QVERIFY(FileCoordinator::isUploaded(path));
    // The limit is in bytes: "second" has 6, and reading fails instead of returning the first 3.
    QVERIFY(!FileCoordinator::read(path, 3)); // bigger than the limit
    QVERIFY(!FileCoordinator::read(root.filePath(QStringLiteral("missing"))));
    QVERIFY(QFile::link(path, root.filePath(QStringLiteral("link"))));
    QVERIFY(!FileCoordinator::read(root.filePath(QStringLiteral("link")))); // links are not followed
    QVERIFY(!FileCoordinator::isUploaded(root.filePath(QStringLiteral("link"))));

    // A file a writer still holds is not complete yet.
    QFile held(root.filePath(QStringLiteral("held")));
    QVERIFY(held.open(QIODevice::WriteOnly));
    // A flock belongs to the open file and not to the process, so the test can hold a lock that
    // its own later check runs into.
    QVERIFY(::flock(held.handle(), LOCK_EX) == 0);
    QVERIFY(!FileCoordinator::isUploaded(held.fileName()));
    held.close();
    // Closing releases the lock. Nothing was ever written to this file, so an empty file counts as
    // complete too.
    QVERIFY(FileCoordinator::isUploaded(held.fileName()));

    for (const char* name : {".hidden", "x.tmp", "y.part", "z~", "~lock"})
        QVERIFY2(FileCoordinator::isTemporaryName(QString::fromLatin1(name)), name);
    // A bare number is what a log is called, so it must not be taken for a temporary name.
    QVERIFY(!FileCoordinator::isTemporaryName(QStringLiteral("12")));
}

// The check of the environment stands in the program's setup, after the application object that
// the child needs as well and ahead of the tests. A child started with the variable returns from
// there and runs none of them.
VARNOTH_TEST_MAIN_WITH(tst_Ubiquity, QTEST_QAPP_SETUP(QCoreApplication) if (
                                         qEnvironmentVariableIsSet(KillChildStore)) return runKillChild();)
#include "tst_Ubiquity.moc"
