/*
 * Tests the store on real files in a temporary directory, which init() makes anew for each run.
 * Most tests open a stack (coordinator, store and context), save objects and close it by leaving a
 * block or assigning an empty stack. They then look at the result from outside: through a second
 * stack, a bare SQLite connection, a digest of the file, Python or the sqlite3 tool. The order of
 * closing and looking matters, because an open store keeps part of its data in write-ahead files
 * beside the main one.
 */
#include "ObjectStoreFixture.h"

#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/SQLiteStore.h"
#include "platform/objectstore/SqliteConnection.h"
#include "platform/objectstore/StoreFiles.h"

#include "platform/core/OGException.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/RequiredTools.h"
#include "support/TestPrograms.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace objectstore;

// Stores, identifiers and files: what must survive a restart and what must
// never be changed by a failed open.
class tst_ObjectStoreStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by name before every test function and again before every row of a table,
    // so no two runs share files.
    void init();
    void urisSurviveReopen();
    void urisThatNameNothing_data();
    void urisThatNameNothing();
    void deletedRowsDegradeGracefully();
    void rowKeysAreNeverReused();
    void badFilesAreLeftAlone_data();
    void badFilesAreLeftAlone();
    void metadataIsStagedAndReadWithoutOpening();
    void newStoreIsWrittenWhole();
    void walFilesGoWithTheStore();
    void connectionsOpenedAheadServeOnlyTheirFile();
    void readersAreNotBlockedByTheWriter();
    void contextsOnThreadsShareTheCoordinator();
    void contextsAreConfinedToTheirThread();
    void inMemoryStoreBesideSQLite();
    void migrateWritesACopy();
    void keyValueCoding();
    void deleteRulesAndInverses();
    void rowsOfManyShapesInOneWrite();
    void rowValuesOfWideEntities();
    void largeValuesAreStoredLast();
    void plannerStatisticsAreKept();

private:
    // Leads into the directory of the current run. Two calls with the same name give the same
    // file, which is how a test reopens its store.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Hash of the whole main file, used to show that an operation changed no byte of it. Files
    // beside it are not covered.
    static QByteArray digest(const QString& file);
    static ObjectRef note(ManagedObjectContext& context, const QString& uuid);
    // Replacing the directory in init() destroys the previous one and deletes its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_ObjectStoreStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QByteArray tst_ObjectStoreStore::digest(const QString& file)
{
    QFile f(file);
    // A file that cannot be opened gives an empty array instead of a hash.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

ObjectRef tst_ObjectStoreStore::note(ManagedObjectContext& context, const QString& uuid)
{
    // The object is only inserted; the caller saves. The name is derived from the uuid, so "N-1"
    // gives "Note N-1", which later tests compare against.
    ObjectRef object = context.insertNewObject(QStringLiteral("Note"));
    object->setValue(u"uuid", uuid);
    object->setValue(u"name", QStringLiteral("Note ") + uuid);
    return object;
}

void tst_ObjectStoreStore::urisSurviveReopen()
{
    QUrl uri;
    QString storeUUID;
    {
        auto stack = ObjectStoreFixture::open(path("a.sqlite"));
        QVERIFY(stack);
        ObjectRef object = note(*stack.context, QStringLiteral("N-1"));
        // Until the save an object has a temporary ID: no store in the URI and a key starting with
        // t. The save replaces it, so a URI meant to last must be taken afterwards.
        QVERIFY(object->objectID().isTemporary());
        QVERIFY(object->objectID().uri().toString().startsWith(QStringLiteral("x-coredata:///Note/t")));
        QVERIFY_OK(stack.context->save());
        QVERIFY(!object->objectID().isTemporary());
        uri = object->objectID().uri();
        storeUUID = stack.store->identifier();
        QCOMPARE(stack.coordinator->objectIDForURI(uri), object->objectID());
    }
    QVERIFY(uri.toString().startsWith(QStringLiteral("x-coredata://")));
    // QUrl writes the host of a URL in lower case, so the store's identifier is compared without
    // regard to case.
    QVERIFY(uri.toString().contains(storeUUID, Qt::CaseInsensitive));
    // The first row of a new file has key 1, written as p1.
    QVERIFY(uri.toString().endsWith(QStringLiteral("/Note/p1")));

    // The first stack was closed at the end of the block, so all that follows is read from the
    // file.
    auto reopened = ObjectStoreFixture::open(path("a.sqlite"));
    QVERIFY(reopened);
    QCOMPARE(reopened.store->identifier(), storeUUID);
    // Goes through the text of the URI, as a caller would who had kept it as a string outside the
    // store.
    const auto id = reopened.coordinator->objectIDForURI(QUrl(uri.toString()));
    QVERIFY(id);
    QCOMPARE(id->uri(), uri);
    auto object = reopened.context->existingObjectWithID(*id);
    QVERIFY_OK(object);
    QCOMPARE((*object)->value(u"uuid").toString(), QStringLiteral("N-1"));
    // One object per ID per context.
    QCOMPARE(reopened.context->objectWithID(*id), *object);
    // objectWithID() and objectRegisteredForID() must return the very object fetched above, or two
    // copies could be edited apart from each other.
    QCOMPARE(reopened.context->objectRegisteredForID(*id), *object);
}

// %STORE% holds the place of the identifier, which is not known until the test opens its store.
// With it filled in, the later rows are wrong only in the entity, the key or the depth of the
// path.
void tst_ObjectStoreStore::urisThatNameNothing_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addRow("empty") << "";
    QTest::addRow("other scheme") << "http://%STORE%/Note/p1";
    QTest::addRow("temporary") << "x-coredata:///Note/t1234-5678";
    // Well formed in every part, but the identifier belongs to no store that is open here.
    QTest::addRow("other store") << "x-coredata://00000000-0000-0000-0000-000000000000/Note/p1";
    QTest::addRow("unknown entity") << "x-coredata://%STORE%/Gizmo/p1";
    QTest::addRow("no key") << "x-coredata://%STORE%/Note/p";
    QTest::addRow("bad key") << "x-coredata://%STORE%/Note/pABC";
    QTest::addRow("negative key") << "x-coredata://%STORE%/Note/p-3";
    QTest::addRow("too deep") << "x-coredata://%STORE%/Note/p1/extra";
    QTest::addRow("garbage") << "::not a url::";
}

void tst_ObjectStoreStore::urisThatNameNothing()
{
    QFETCH(QString, uri);
    auto stack = ObjectStoreFixture::open(path("a.sqlite"));
    QVERIFY(stack);
    // Must happen before the QUrl is made, as the per cent sign has a meaning of its own in a URL.
    uri.replace(QStringLiteral("%STORE%"), stack.store->identifier());
    QVERIFY(!stack.coordinator->objectIDForURI(QUrl(uri)));
}

void tst_ObjectStoreStore::deletedRowsDegradeGracefully()
{
    auto stack = ObjectStoreFixture::open(path("a.sqlite"));
    QVERIFY(stack);
    ObjectRef object = note(*stack.context, QStringLiteral("N-1"));
    QVERIFY_OK(stack.context->save());
    // Kept by value, since the first context forgets its objects further down.
    const ManagedObjectID id = object->objectID();

    // Another stack deletes the row behind this one's back.
    auto other = ObjectStoreFixture::open(path("b-unused.sqlite"));
    {
        // A second context on the same coordinator. Its save removes the row while the first
        // context still has its own object for it.
        auto second = std::make_unique<ManagedObjectContext>(stack.coordinator);
        ObjectRef same = *second->existingObjectWithID(id);
        second->deleteObject(same);
        QVERIFY_OK(second->save());
    }
    // An ID of a deleted row still resolves from its URI; existence is a fetch's business.
    QVERIFY(stack.coordinator->objectIDForURI(id.uri()));
    // Drops the objects the first context knows, so the next lookup has to ask the store and
    // cannot be answered from memory.
    stack.context->reset();
    auto missing = stack.context->existingObjectWithID(id);
    QVERIFY(!missing);
    // The error says that the object was not found, in the Cocoa domain, and lists the objects
    // concerned, so a caller can tell this from a failed read.
    QCOMPARE(missing.error().code(), qint64(ObjectStoreError::ObjectNotFound));
    QCOMPARE(missing.error().domain(), Error::CocoaDomain);
    QVERIFY(missing.error().userInfo().contains(QStringLiteral("NSAffectedObjectsErrorKey")));

    // objectWithID() does not check the row: it returns a fault, an object whose values are loaded
    // when first asked for.
    ObjectRef fault = stack.context->objectWithID(id);
    QVERIFY(fault && fault->isFault());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be fulfilled")));
    // Asking for a value is what finds out that the row is gone. It gives an invalid value and a
    // warning, no exception, and from then on the object reports itself inaccessible.
    QVERIFY(!fault->value(u"uuid").isValid());
    QVERIFY(fault->isInaccessible());
    QCOMPARE(stack.context
                 ->count(FetchRequest(stack.coordinator->model()->entity(u"Note"),
                                      Predicate::fromFormat(QStringLiteral("SELF == %@"), {QVariant::fromValue(id)})))
                 .value(),
             0);
}

void tst_ObjectStoreStore::rowKeysAreNeverReused()
{
    QUrl deletedURI;
    {
        auto stack = ObjectStoreFixture::open(path("a.sqlite"));
        QVERIFY(stack);
        note(*stack.context, QStringLiteral("N-1"));
        note(*stack.context, QStringLiteral("N-2"));
        ObjectRef last = note(*stack.context, QStringLiteral("N-3"));
        QVERIFY_OK(stack.context->save());
        QCOMPARE(last->objectID().key() > 0, true);
        // The row with the largest key goes: SQLite alone would hand its key out again.
        qint64 largest = 0;
        // Looks for the largest key instead of taking the object inserted last, as nothing here
        // says that keys follow the order of insertion.
        for (const ObjectRef& object : stack.context->registeredObjects())
            largest = std::max(largest, object->objectID().key());
        for (const ObjectRef& object : stack.context->registeredObjects()) {
            if (object->objectID().key() == largest) {
                // The URI has to be noted now; the test compares with it after the stack is gone.
                deletedURI = object->objectID().uri();
                stack.context->deleteObject(object);
            }
        }
        QVERIFY_OK(stack.context->save());
    }
    // Reopening is the point of the test: the highest key ever given out must be known from the
    // file, since no memory of it is left.
    auto stack = ObjectStoreFixture::open(path("a.sqlite"));
    QVERIFY(stack);
    const ManagedObjectID deleted = *stack.coordinator->objectIDForURI(deletedURI);
    ObjectRef fresh = note(*stack.context, QStringLiteral("N-4"));
    QVERIFY_OK(stack.context->save());
    // Greater, not just different. Had the key been handed out again, a URI kept from the deleted
    // note would now open the new one.
    QVERIFY(fresh->objectID().key() > deleted.key());
    QVERIFY(fresh->objectID() != deleted);
    QVERIFY(!stack.context->existingObjectWithID(deleted));
}

// Files that cannot be read as a store share one code. A sound store made with another model has
// its own, so a caller can offer a migration instead of reporting damage.
void tst_ObjectStoreStore::badFilesAreLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("code");
    QTest::addRow("text file") << "text" << qint64(ObjectStoreError::FileReadCorruptFile);
    QTest::addRow("foreign SQLite database") << "foreign" << qint64(ObjectStoreError::FileReadCorruptFile);
    QTest::addRow("damaged header") << "header" << qint64(ObjectStoreError::FileReadCorruptFile);
    QTest::addRow("truncated store") << "truncated" << qint64(ObjectStoreError::FileReadCorruptFile);
    QTest::addRow("other model") << "model" << qint64(ObjectStoreError::IncompatibleVersionHash);
}

void tst_ObjectStoreStore::badFilesAreLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(qint64, code);
    const QString file = path("bad.sqlite");
    if (kind == u"text") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    } else if (kind == u"foreign") {
        auto db = SqliteConnection::open(file, SqliteConnection::Mode::ReadWriteCreate);
        QVERIFY_OK(db);
        // Looks partly like a store, with a ZTAG table and a Z_PK column, but was made without the
        // store's metadata. The connection closes at the end of this branch, before the digest is
        // taken.
        QVERIFY((*db)->exec(QStringLiteral(
            "CREATE TABLE ZTAG (Z_PK INTEGER PRIMARY KEY, ZNAME TEXT); INSERT INTO ZTAG VALUES (1, 'x')")));
    } else {
        {
            // The inner block closes the store, so the rows are in the main file before it is
            // damaged or opened with another model.
            auto stack = ObjectStoreFixture::open(file);
            QVERIFY(stack);
            // Enough notes for the file to be longer than the 1000 bytes it is cut to below. The
            // last check counts them again.
            for (int i = 0; i < 200; ++i)
                note(*stack.context, QStringLiteral("N-%1").arg(i));
            QVERIFY_OK(stack.context->save());
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (kind == u"header") {
            f.seek(0);
            // These 18 bytes cover the 16-byte signature at the start of an SQLite file and the
            // page size that follows it.
            f.write("This is not SQLite");
        } else if (kind == u"truncated") {
            f.resize(1000);
        }
    }
    std::shared_ptr<ManagedObjectModel> model = ObjectStoreFixture::model();
    if (kind == u"model") {
        QVariantMap description = model->description();
        QVariantList entities = description.value(QStringLiteral("entities")).toList();
        // Tag is entity 3 in the fixture model. One more stored attribute changes its version
        // hash, while Note stays as it was written.
        QVariantMap tag = entities[3].toMap();
        QVariantList properties = tag.value(QStringLiteral("properties")).toList();
        properties.append(QVariantMap{{"name", "color"}, {"type", 700}});
        tag.insert(QStringLiteral("properties"), properties);
        entities[3] = tag;
        description.insert(QStringLiteral("entities"), entities);
        model = *ManagedObjectModel::fromDescription(description);
    }
    // Taken after the damage is done and the file closed, so it describes exactly the bytes the
    // failed open gets to see.
    const QByteArray before = digest(file);
    auto stack = ObjectStoreFixture::open(file, {}, model);
    QVERIFY(!stack);
    QCOMPARE(stack.error.code(), code);
    QCOMPARE(stack.error.domain(), Error::CocoaDomain);
    QVERIFY(!stack.error.localizedDescription().isEmpty());
    // Releases whatever the failed open still holds before the file is compared, so that changes
    // made on closing would show up too.
    stack = {};
    QCOMPARE(digest(file), before);
    // A write-ahead file would mean that the open had gone as far as changing to write mode.
    QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
    if (kind == u"model") {
        // Migration opens it anyway when told to ignore the version.
        StoreOptions options;
        // Ignoring the version is combined with reading only, so a file whose tables do not match
        // the model is not written.
        options.readOnly = true;
        options.ignoreModelVersion = true;
        auto reading = ObjectStoreFixture::open(file, options, model);
        QVERIFY2(reading, qPrintable(reading.error.localizedDescription()));
        // Note is the same in both models, so its 200 rows can be read even though Tag has a
        // column too many in this one.
        QCOMPARE(reading.context->count(FetchRequest(model->entity(u"Note"))).value(), 200);
    }
}

// A new store is built under a temporary name with its initial metadata in
// the creating transaction, then renamed into place: a process killed while
// creating it never leaves a store without that metadata. A leftover of such
// a process is replaced; an existing store keeps its own metadata.
void tst_ObjectStoreStore::newStoreIsWrittenWhole()
{
    const QString file = path("new.sqlite");
    // Puts a file where the store builds its new one, as a process killed halfway would leave it.
    QFile leftover(file + QStringLiteral(".creating"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("half a store");
    leftover.close();
    StoreOptions options;
    // Applies only when the store is created. The second open passes 9 and must still find 7.
    options.initialMetadata = {{QStringLiteral("OGDatabaseVersion"), 7}};
    QString identifier;
    {
        auto stack = ObjectStoreFixture::open(file, options);
        QVERIFY(stack);
        identifier = stack.store->identifier();
        QCOMPARE(stack.store->metadata().value(QStringLiteral("OGDatabaseVersion")).toInt(), 7);
        // On disk before any save.
        auto read = PersistentStoreCoordinator::metadataForStore(file);
        // Two levels: the read has to succeed, and it has to find metadata. The second can be
        // empty without an error.
        QVERIFY(read && *read);
        QCOMPARE((*read)->value(QStringLiteral("OGDatabaseVersion")).toInt(), 7);
        QCOMPARE((*read)->value(PersistentStore::StoreUUIDKey).toString(), identifier);
        // Gone both as a leftover and as a working file, since the finished store was renamed into
        // place.
        QVERIFY(!QFile::exists(leftover.fileName()));
    }
    options.initialMetadata = {{QStringLiteral("OGDatabaseVersion"), 9}};
    auto reopened = ObjectStoreFixture::open(file, options);
    QVERIFY(reopened);
    // The same identifier shows that the second open used the existing store and did not build a
    // new one over it.
    QCOMPARE(reopened.store->identifier(), identifier);
    QCOMPARE(reopened.store->metadata().value(QStringLiteral("OGDatabaseVersion")).toInt(), 7);
}

void tst_ObjectStoreStore::metadataIsStagedAndReadWithoutOpening()
{
    const QString file = path("meta.sqlite");
    // A missing file is not an error: the call succeeds with an empty optional.
    QVERIFY(!PersistentStoreCoordinator::metadataForStore(file).value().has_value());
    {
        auto stack = ObjectStoreFixture::open(file);
        QVERIFY(stack);
        // setMetadata() replaces the whole map, so the test starts from the current one. That
        // keeps entries such as the identifier and lets a removed key disappear.
        QVariantMap metadata = stack.coordinator->metadata(stack.store);
        QCOMPARE(metadata.value(PersistentStore::StoreUUIDKey).toString(), stack.store->identifier());
        metadata.insert(QStringLiteral("OGDatabaseVersion"), 7);
        metadata.insert(QStringLiteral("SyncAccountUserName"), QStringLiteral("user@example.com"));
        stack.coordinator->setMetadata(metadata, stack.store);
        // Staged: visible through the coordinator, not yet in the file.
        QCOMPARE(stack.coordinator->metadata(stack.store).value(QStringLiteral("OGDatabaseVersion")).toInt(), 7);
        QVERIFY(
            !PersistentStoreCoordinator::metadataForStore(file).value()->contains(QStringLiteral("OGDatabaseVersion")));
        // A save without changes writes it.
        QVERIFY(!stack.context->hasChanges());
        // No object has changed, so the staged metadata alone must be reason enough for the save
        // to write.
        QVERIFY_OK(stack.context->save());
        // Takes one entry away again. Its absence from the file below shows that a save replaces
        // the stored map and does not merge into it.
        metadata.remove(QStringLiteral("SyncAccountUserName"));
        stack.coordinator->setMetadata(metadata, stack.store);
        QVERIFY_OK(stack.context->save());
    }
    auto read = PersistentStoreCoordinator::metadataForStore(file);
    QVERIFY(read && *read);
    QCOMPARE((*read)->value(QStringLiteral("OGDatabaseVersion")).toInt(), 7);
    QVERIFY(!(*read)->contains(QStringLiteral("SyncAccountUserName")));
    // One hash per entity is stored with the metadata; this is what allows a model to be checked
    // against a file before it is used.
    QVERIFY((*read)->value(PersistentStore::ModelVersionHashesKey).toMap().contains(QStringLiteral("Note")));

    // The stored metadata is a real binary property list.
    const ProcessResult python =
        runPython(QStringLiteral("import sqlite3, plistlib, sys\n"
                                 "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                                 "blob, uuid = db.execute('SELECT Z_PLIST, Z_UUID FROM Z_METADATA').fetchone()\n"
                                 "assert blob.startswith(b'bplist00')\n"
                                 "m = plistlib.loads(blob)\n"
                                 "print(m['OGDatabaseVersion'], m['NSStoreUUIDKey'] == uuid, db.execute('PRAGMA "
                                 "journal_mode').fetchone()[0])\n"),
                  {file});
    QVERIFY2(python.finished, python.report().constData());
    QCOMPARE(python.err, QByteArray());
    QCOMPARE(python.out.trimmed(), QByteArray("7 True wal"));

    // Files that are no store of ours have no metadata; damaged ones give an error.
    QFile text(path("text.sqlite"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    // Not SQLite at all, so the call fails. The foreign database further down can be read, so
    // there the call succeeds and reports no metadata.
    text.write(QByteArray(4096, 'y'));
    text.close();
    QVERIFY(!PersistentStoreCoordinator::metadataForStore(text.fileName()));
    auto foreign = SqliteConnection::open(path("foreign.sqlite"), SqliteConnection::Mode::ReadWriteCreate);
    QVERIFY((*foreign)->exec(QStringLiteral("CREATE TABLE t (x)")));
    // Closes the connection, so the file is complete and unlocked when its metadata is asked for.
    foreign->reset();
    auto none = PersistentStoreCoordinator::metadataForStore(path("foreign.sqlite"));
    QVERIFY(none && !*none);
}

void tst_ObjectStoreStore::walFilesGoWithTheStore()
{
    const QString file = path("wal.sqlite");
    auto stack = ObjectStoreFixture::open(file);
    QVERIFY(stack);
    for (int i = 0; i < 50; ++i)
        note(*stack.context, QStringLiteral("N-%1").arg(i));
    QVERIFY_OK(stack.context->save());
    // While the store is open, saved rows may still be only in the write-ahead file, so copying
    // just the main file could lose them.
    QVERIFY(QFile::exists(file + QStringLiteral("-wal")));

    // A copy taken while the store is open holds every saved row.
    QVERIFY(StoreFiles::copy(file, path("copy.sqlite")));
    // The copy must be whole in its main file. A write-ahead file of any size beside it would have
    // to travel with it.
    QVERIFY(!QFile::exists(path("copy.sqlite-wal")) || QFileInfo(path("copy.sqlite-wal")).size() == 0);
    // When the last connection closes, SQLite moves the write-ahead content into the main file and
    // deletes both companions. One that stays behind would point to a connection still open.
    stack = {};
    QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(file + QStringLiteral("-shm")));

    auto copy = ObjectStoreFixture::open(path("copy.sqlite"));
    QVERIFY(copy);
    QCOMPARE(copy.context->count(FetchRequest(copy.coordinator->model()->entity(u"Note"))).value(), 50);
    // The copy must be closed before it is moved, or an open connection would go on using a file
    // that has changed its name.
    copy = {};
    QVERIFY(StoreFiles::move(path("copy.sqlite"), path("moved.sqlite")));
    QVERIFY(!QFile::exists(path("copy.sqlite")));
    QVERIFY(StoreFiles::remove(path("moved.sqlite")));
    // Removing has to take the companions too. A write-ahead file left behind could be picked up
    // by a new store of the same name.
    for (const QString& companion :
         QStringList{path("moved.sqlite")} + StoreFiles::companionPaths(path("moved.sqlite")))
        QVERIFY(!QFile::exists(companion));
}

// The start opens the library's connections on another thread before the
// library opens. The store takes them while its path names the file they
// were opened on; a file put in its place since is the one it opens, and
// the file they were opened on is left as it was.
void tst_ObjectStoreStore::connectionsOpenedAheadServeOnlyTheirFile()
{
    // Gives -1 when the count fails, so a comparison shows a wrong number instead of ending in an
    // exception.
    const auto notes = [](const ObjectStoreFixture::Stack& stack) {
        return stack.context->count(FetchRequest(stack.coordinator->model()->entity(u"Note"))).value_or(-1);
    };
    // The stack is closed when the lambda returns, so the connections opened ahead meet a finished
    // file. The uuids carry the file's name, which tells the notes of different stores apart.
    const auto makeStore = [&](const QString& file, int count) {
        auto stack = ObjectStoreFixture::open(file);
        QVERIFY(stack);
        for (int i = 0; i < count; ++i)
            note(*stack.context, QStringLiteral("%1-%2").arg(QFileInfo(file).baseName()).arg(i));
        QVERIFY_OK(stack.context->save());
    };
    // The connections opened ahead belong to SQLiteStore and not to a stack, so they would outlive
    // a check that fails halfway. The guard closes them on every way out.
    const auto cleanUp = qScopeGuard([] { SQLiteStore::closeConnectionsOpenedAhead(); });

    // Taken: the writer and the first reader are those opened ahead, which
    // close with the store (its write-ahead files go with the last one).
    const QString same = path("same.sqlite");
    makeStore(same, 1);
    // Opened on another thread, as at the start of the program, but joined at once so that they
    // are ready when the store opens.
    std::thread([&] { SQLiteStore::openConnectionsAhead(same, 2); }).join();
    {
        auto stack = ObjectStoreFixture::open(same);
        QVERIFY(stack);
        QCOMPARE(notes(stack), 1);
        note(*stack.context, QStringLiteral("same-added"));
        QVERIFY_OK(stack.context->save());
        QCOMPARE(notes(stack), 2);
    }
    // The write-ahead files go only with the last connection, so their absence shows that the
    // connections opened ahead were closed with the store as well.
    QVERIFY(!QFile::exists(same + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(same + QStringLiteral("-shm")));
    QCOMPARE(notes(ObjectStoreFixture::open(same)), 2);

    // Replaced since: another library moved into the path is opened, and the
    // file the connections were opened on (kept here by a second name) is
    // left alone.
    const QString replaced = path("replaced.sqlite");
    makeStore(replaced, 1);
    // A hard link gives the first file a second name. The rename below takes away its old one, and
    // without the link its content could not be checked later.
    QCOMPARE(::link(QFile::encodeName(replaced).constData(), QFile::encodeName(path("old.sqlite")).constData()), 0);
    std::thread([&] { SQLiteStore::openConnectionsAhead(replaced, 2); }).join();
    makeStore(path("other.sqlite"), 3);
    // Replaces the file in one step, so the path now names another file while the waiting
    // connections still have the first one open. Both paths lie in one directory, as rename()
    // works only within a file system.
    QCOMPARE(::rename(QFile::encodeName(path("other.sqlite")).constData(), QFile::encodeName(replaced).constData()), 0);
    {
        auto stack = ObjectStoreFixture::open(replaced);
        QVERIFY(stack);
        // Three notes come from the new file. A store using the waiting connections would count
        // one.
        QCOMPARE(notes(stack), 3);
        note(*stack.context, QStringLiteral("replaced-added"));
        QVERIFY_OK(stack.context->save());
    }
    // The added note must land in the new file, 3 + 1 = 4, and the linked first file keeps its
    // single note.
    QCOMPARE(notes(ObjectStoreFixture::open(replaced)), 4);
    QCOMPARE(notes(ObjectStoreFixture::open(path("old.sqlite"))), 1);

    // None for a file that is not there.
    std::thread([&] { SQLiteStore::openConnectionsAhead(path("missing.sqlite"), 2); }).join();
    // Opening ahead must not create the file, or the store would later find an empty database
    // where it expects none.
    QVERIFY(!QFile::exists(path("missing.sqlite")));
}

void tst_ObjectStoreStore::readersAreNotBlockedByTheWriter()
{
    const QString file = path("busy.sqlite");
    auto stack = ObjectStoreFixture::open(file);
    QVERIFY(stack);
    note(*stack.context, QStringLiteral("N-1"));
    QVERIFY_OK(stack.context->save());

    // Another writer holds a transaction open.
    auto writer = SqliteConnection::open(file, SqliteConnection::Mode::ReadWrite);
    QVERIFY_OK(writer);
    // BEGIN IMMEDIATE takes the write lock at once. The update stays uncommitted, so no other
    // connection may see it.
    QVERIFY((*writer)->exec(QStringLiteral("BEGIN IMMEDIATE; UPDATE ZITEM SET ZNAME = 'changed'")));
    // Our reads go on, with the last committed state.
    auto names = stack.context->fetchObjects(FetchRequest(stack.coordinator->model()->entity(u"Note")));
    QVERIFY(names);
    // Forgets the objects fetched before, so that the name below is read from the file while the
    // other writer still holds its lock.
    stack.context->reset();
    auto fresh = stack.context->fetchObjects(FetchRequest(stack.coordinator->model()->entity(u"Note")));
    // Still the committed name and not 'changed'. With write-ahead logging a reader works on a
    // snapshot and does not wait for the writer.
    QCOMPARE(fresh->first()->value(u"name").toString(), QStringLiteral("Note N-1"));
    QVERIFY((*writer)->exec(QStringLiteral("ROLLBACK")));
}

void tst_ObjectStoreStore::contextsOnThreadsShareTheCoordinator()
{
    // One coordinator, a writer thread saving in batches and two reader
    // threads counting and fetching meanwhile: every call succeeds and no
    // reader ever sees a batch half saved.
    auto stack = ObjectStoreFixture::open(path("threads.sqlite"));
    QVERIFY(stack);
    const auto coordinator = stack.coordinator;
    const EntityDescription* noteEntity = coordinator->model()->entity(u"Note");
    constexpr int Batches = 20;
    constexpr int BatchSize = 25;
    // Shared by three threads, so the flag and the counters are atomic. The failures are only
    // counted here and checked after the threads have ended.
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    auto writer = std::thread([&] {
        // Each thread makes its own context, because a context may be used only on the thread it
        // belongs to. The coordinator is what they share.
        ManagedObjectContext context(coordinator);
        for (int b = 0; b < Batches; ++b) {
            for (int i = 0; i < BatchSize; ++i)
                note(context, QStringLiteral("T-%1-%2").arg(b).arg(i));
            if (!context.save())
                ++failures;
        }
        // Cleared after the last save, so the readers keep going for as long as there are writes
        // to collide with.
        writing = false;
    });
    auto reader = [&] {
        ManagedObjectContext context(coordinator);
        // The loop tests its condition at the end, so each reader reads at least once even if the
        // writer has already finished. The check for two or more reads below relies on that.
        do {
            // Every save adds 25 notes, so a count seen between saves is a multiple of 25: 50 is
            // sound, 37 would be a batch half written.
            auto n = context.count(FetchRequest(noteEntity));
            auto objects = context.fetchObjects(
                FetchRequest(noteEntity, Predicate::fromFormat(QStringLiteral("uuid BEGINSWITH 'T-'"))));
            if (!n || !objects)
                ++failures;
            else if (*n % BatchSize != 0)
                ++torn;
            // Lets go of the fetched objects, so each round reads from the store again and the
            // context does not grow.
            context.reset();
            ++reads;
        } while (writing);
    };
    std::thread first(reader), second(reader);
    writer.join();
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(torn.load(), 0);
    QVERIFY(reads.load() >= 2);
    QCOMPARE(stack.context->count(FetchRequest(noteEntity)).value(), qint64(Batches * BatchSize));
}

void tst_ObjectStoreStore::contextsAreConfinedToTheirThread()
{
    auto stack = ObjectStoreFixture::open(path("confined.sqlite"));
    QVERIFY(stack);
    // A plain pointer for use in the other thread. The context stays owned by the stack, which
    // outlives both the thread and the queued work.
    ManagedObjectContext* context = stack.context.get();
    bool raised = false;
    QThread* ranOn = nullptr;
    std::thread other([&] {
        try {
            // Must throw right away on the wrong thread, before anything is inserted.
            context->insertNewObject(QStringLiteral("Note"));
        } catch (const OGException&) {
            raised = true;
        }
        // The sound way: hand the work to the owner.
        context->perform([&] {
            ranOn = QThread::currentThread();
            note(*context, QStringLiteral("from another thread"));
        });
    });
    other.join();
    QVERIFY(raised);
    // The work waits in this thread's event loop, and QTRY_VERIFY runs that loop until the work is
    // done or the time is up. A plain check would come too early.
    QTRY_VERIFY(ranOn != nullptr);
    QCOMPARE(ranOn, QThread::currentThread());
    // Only the note from perform() counts; the attempt that threw left no object behind.
    QCOMPARE(context->insertedObjects().size(), 1);
}

void tst_ObjectStoreStore::inMemoryStoreBesideSQLite()
{
    auto stack = ObjectStoreFixture::open(path("mixed.sqlite"));
    QVERIFY(stack);
    StoreOptions memoryOptions;
    // Lists Label as the entity of the memory store, so new labels go there without being
    // assigned, beside a file store that has a table for them too.
    memoryOptions.entities = {QStringLiteral("Label")};
    auto memory = stack.coordinator->addInMemoryStore(memoryOptions);
    QVERIFY_OK(memory);
    QCOMPARE(stack.coordinator->stores().size(), 2);
    QVERIFY((*memory)->identifier() != stack.store->identifier());

    ManagedObjectContext& context = *stack.context;
    for (const char* name : {"Blue", "amber", "Cyan"}) {
        ObjectRef label = context.insertNewObject(QStringLiteral("Label"));
        label->setValue(u"name", QString::fromLatin1(name));
    }
    ObjectRef assigned = context.insertNewObject(QStringLiteral("Tag"));
    assigned->setValue(u"name", QStringLiteral("in memory"));
    // An explicit assignment decides the store for this one object, although the options above
    // name only Label. The next Tag is not assigned and goes to the file.
    context.assignObject(assigned, *memory);
    ObjectRef stored = context.insertNewObject(QStringLiteral("Tag"));
    stored->setValue(u"name", QStringLiteral("on disk"));
    QVERIFY_OK(context.save());
    QCOMPARE(stored->objectID().storeIdentifier(), stack.store->identifier());
    QCOMPARE(assigned->objectID().storeIdentifier(), (*memory)->identifier());

    // A second context sees both stores together, sorted and limited across them.
    ManagedObjectContext second(stack.coordinator);
    FetchRequest tags(stack.coordinator->model()->entity(u"Tag"));
    // Descending by name puts "on disk" before "in memory". The two rows come from different
    // stores, so the order must be made after their results are joined.
    tags.sortDescriptors = {SortDescriptor(QStringLiteral("name"), false)};
    auto found = second.fetchObjects(tags);
    QVERIFY_OK(found);
    QCOMPARE(found->size(), 2);
    QCOMPARE(found->first()->value(u"name").toString(), QStringLiteral("on disk"));
    // Of the three labels "amber" and "Cyan" contain an a in either case. Sorted without regard to
    // case amber is first, and the limit of 1 keeps only that one.
    FetchRequest labels(stack.coordinator->model()->entity(u"Label"),
                        Predicate::fromFormat(QStringLiteral("name CONTAINS[c] %@"), {"a"}));
    labels.sortDescriptors = {
        SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::CaseInsensitive)};
    labels.fetchLimit = 1;
    auto first = second.fetchObjects(labels);
    QCOMPARE(first->size(), 1);
    QCOMPARE(first->first()->value(u"name").toString(), QStringLiteral("amber"));
    // The SQLite file never saw the labels.
    auto sqlite = SqliteConnection::open(path("mixed.sqlite"), SqliteConnection::Mode::ReadOnly);
    // Asks the file directly. The table exists, since the model has the entity, but it must have
    // no rows.
    QCOMPARE((*sqlite)->scalar(QStringLiteral("SELECT COUNT(*) FROM ZLABEL"))->toInt(), 0);
}

void tst_ObjectStoreStore::migrateWritesACopy()
{
    const QString file = path("old.sqlite");
    auto stack = ObjectStoreFixture::open(file);
    QVERIFY(stack);
    ObjectStoreFixture::populate(*stack.context);
    QVERIFY_OK(stack.context->save());
    stack.coordinator->setMetadata({{"OGDatabaseVersion", 7}}, stack.store);
    // Taken after the save, so it is a permanent URI. It has to find the same object in the
    // migrated store.
    const QUrl uri = stack.context->registeredObjects().first()->objectID().uri();
    stack.context->reset();
    // The stack's pointer is cleared before the store it points to is removed.
    stack.store = nullptr;
    stack.coordinator->removeStore(stack.coordinator->stores().first());
    // Taken while no store is open on the file, so the saved rows are in the main file and the
    // digest covers them.
    const QByteArray before = digest(file);

    auto source = stack.coordinator->addSQLiteStore(file);
    QVERIFY_OK(source);
    auto moved = stack.coordinator->migrateStore(*source, path("new.sqlite"), {});
    QVERIFY_OK(moved);
    QCOMPARE((*moved)->path(), QFileInfo(path("new.sqlite")).absoluteFilePath());
    // The new store takes the place of the old one in the coordinator; they are not open side by
    // side.
    QCOMPARE(stack.coordinator->stores().size(), 1);
    // The old URI still resolves, so the migration kept both the store's identifier and the row
    // keys.
    auto id = stack.coordinator->objectIDForURI(uri);
    QVERIFY(id);
    QVERIFY_OK(stack.context->existingObjectWithID(*id));
    QCOMPARE(stack.context->count(FetchRequest(stack.coordinator->model()->entity(u"Item"))).value(), 21);
    // Closes everything first, so a late write to the old file would still be noticed by the
    // digest.
    stack = {};
    QCOMPARE(digest(file), before);
}

void tst_ObjectStoreStore::keyValueCoding()
{
    auto stack = ObjectStoreFixture::open(path("kvc.sqlite"));
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    ObjectStoreFixture::populate(context);
    QVERIFY_OK(context.save());
    // After this the values come from the file, so the checks below also cover how each type is
    // stored and read.
    context.reset();
    auto found = context.fetchObjects(FetchRequest(stack.coordinator->model()->entity(u"Item"),
                                                   Predicate::fromFormat(QStringLiteral("uuid == %@"), {"U-03"})));
    ObjectRef item = found->first();
    // Defaults, types and key paths through to-one and to-many relationships.
    QCOMPARE(item->value(u"inTrash"), QVariant(true));
    QCOMPARE(item->value(u"kind"), QVariant(qint64(1)));
    // Follows two to-one relationships in a row, loading each object on the way as it is needed.
    QCOMPARE(item->valueForKeyPath(u"blob.stringRep.string").toString(), QStringLiteral("crème brûlée"));
    // A path through a to-many relationship collects one value per object. The set has no order,
    // so the names are sorted before they are compared.
    QVariantList tagNames = item->valueForKeyPath(u"tags.name").toList();
    std::sort(tagNames.begin(), tagNames.end(),
              [](const QVariant& a, const QVariant& b) { return a.toString() < b.toString(); });
    QCOMPARE(tagNames, (QVariantList{"home", "work"}));
    QCOMPARE(item->valueForKeyPath(u"tags.@count").toLongLong(), 2);
    // The length of 9 is needed because the data starts with a zero byte: two bytes and the seven
    // of "payload". The digit after them belongs to item 3.
    QCOMPARE(item->valueForKeyPath(u"blob.bytes").toByteArray(), QByteArray("\x00\x01payload", 9) + "3");
    item->setValueForKeyPath(u"blob.bytes", QByteArray("new"));
    // The change belongs to the object at the end of the path, so the blob is marked as updated.
    QVERIFY(item->value(u"blob").value<ObjectRef>()->isUpdated());
    item->setValues({{"name", "renamed"}, {"rating", 7}});
    // The integer 7 is converted to the attribute's own type when it is set, not only when it is
    // saved.
    QCOMPARE(item->value(u"rating"), QVariant(7.0));
    // Only name and rating. The new bytes are counted on the blob, which owns that attribute.
    QCOMPARE(item->changedValues().keys().size(), 2);
    // The last saved value stays available beside the new one until the next save.
    QCOMPARE(item->committedValues().value(QStringLiteral("name")).toString(), QStringLiteral("ÉCLAIR"));
    QVERIFY_OK(context.save());
    QVERIFY(!item->hasChanges());

    // Programming errors raise; they never crash or write anything.
    QVERIFY_THROWS_EXCEPTION(OGException, item->value(u"noSuchKey"));
    QVERIFY_THROWS_EXCEPTION(OGException, item->setValue(u"noSuchKey", 1));
    QVERIFY_THROWS_EXCEPTION(OGException, item->setValue(u"name", 12));
    QVERIFY_THROWS_EXCEPTION(OGException, item->setValue(u"dateCreated", QStringLiteral("yesterday")));
    QVERIFY_THROWS_EXCEPTION(OGException, item->setValue(u"label", QStringLiteral("Red")));
    ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
    // A managed object is not enough: its entity has to be the destination of the relationship,
    // and a Tag is no Label.
    QVERIFY_THROWS_EXCEPTION(OGException, item->setValue(u"label", QVariant::fromValue(tag)));
    // Each rejected call must leave the object as it was, or the next save would write half a
    // mistake.
    QVERIFY(!item->hasChanges());
    // An entity that is abstract or unknown gives a null object, unlike the wrong keys and values
    // above, which throw.
    QVERIFY(!context.insertNewObject(QStringLiteral("Item")));  // abstract
    QVERIFY(!context.insertNewObject(QStringLiteral("Gizmo"))); // unknown
    // Transient values are changes but never stored.
    item->setValue(u"scratch", QStringLiteral("temporary"));
    // A transient value marks the object as changed, yet after the save and the reset it is gone,
    // while name and bytes are still there.
    QVERIFY(item->isUpdated());
    QVERIFY_OK(context.save());
    context.reset();
    auto again = context.fetchObjects(FetchRequest(stack.coordinator->model()->entity(u"Item"),
                                                   Predicate::fromFormat(QStringLiteral("uuid == %@"), {"U-03"})));
    QVERIFY(!again->first()->value(u"scratch").isValid());
    QCOMPARE(again->first()->value(u"name").toString(), QStringLiteral("renamed"));
    QCOMPARE(again->first()->valueForKeyPath(u"blob.bytes").toByteArray(), QByteArray("new"));
}

void tst_ObjectStoreStore::deleteRulesAndInverses()
{
    auto stack = ObjectStoreFixture::open(path("rules.sqlite"));
    QVERIFY(stack);
    ManagedObjectContext& context = *stack.context;
    ObjectStoreFixture::populate(context);
    QVERIFY_OK(context.save());
    const auto model = stack.coordinator->model();
    ObjectRef item = context
                         .fetchObjects(FetchRequest(model->entity(u"Item"),
                                                    Predicate::fromFormat(QStringLiteral("uuid == %@"), {"U-01"})))
                         ->first();
    ObjectRef label = item->value(u"label").value<ObjectRef>();
    ObjectRef tag = *item->value(u"tags").value<ObjectSet>().cbegin();
    // Counted before anything is deleted. After the delete the tag must have exactly one item
    // less.
    const qint64 tagItems = tag->value(u"items").value<ObjectSet>().size();

    // Inverses follow both ways.
    ObjectRef green = context
                          .fetchObjects(FetchRequest(model->entity(u"Label"),
                                                     Predicate::fromFormat(QStringLiteral("name == 'Green'"))))
                          ->first();
    // Only one side is set. The item has to leave the old label's set and enter that of the new
    // one at once, without a save.
    item->setValue(u"label", QVariant::fromValue(green));
    QVERIFY(!label->value(u"items").value<ObjectSet>().contains(item));
    QVERIFY(green->value(u"items").value<ObjectSet>().contains(item));
    QVERIFY_OK(context.save());

    // Deleting cascades to the blob and its text record, and nullifies the rest.
    context.deleteObject(item);
    // The inverses are cleaned up by deleteObject() itself, so the context is consistent before
    // the save.
    QVERIFY(!tag->value(u"items").value<ObjectSet>().contains(item));
    QVERIFY(!green->value(u"items").value<ObjectSet>().contains(item));
    // The item, its blob and the text record of that blob: the cascade runs over two steps.
    QCOMPARE(context.deletedObjects().size(), 3);
    QVERIFY_OK(context.save());
    context.reset();
    // One record less in each table: the cascade reached exactly one blob and one text record, and
    // left those of the other items alone.
    QCOMPARE(context.count(FetchRequest(model->entity(u"Blob"))).value(), 4);
    QCOMPARE(context.count(FetchRequest(model->entity(u"BlobStringRep"))).value(), 3);
    // Fetched anew, as reset() has dropped the objects. The lower count therefore comes from the
    // stored rows and not from sets already corrected in memory.
    ObjectRef sameTag =
        context
            .fetchObjects(FetchRequest(model->entity(u"Tag"), Predicate::fromFormat(QStringLiteral("name == 'work'"))))
            ->first();
    QCOMPARE(sameTag->value(u"items").value<ObjectSet>().size(), tagItems - 1);
    auto sqlite = SqliteConnection::open(path("rules.sqlite"), SqliteConnection::Mode::ReadOnly);
    QCOMPARE((*sqlite)->scalar(QStringLiteral("PRAGMA foreign_key_check"))->isValid(), false);

    // An inserted object that is deleted again leaves nothing behind.
    ObjectRef scratch = context.insertNewObject(QStringLiteral("Note"));
    context.deleteObject(scratch);
    // The insert and the delete cancel each other out, so there is nothing to write for a row that
    // never existed.
    QVERIFY(!context.hasChanges());
}

// One write with rows of several shapes over one table (two entities, inserts,
// updates with and without a version check, a to-one set and cleared): each row
// gets its own columns and values, and a conflict anywhere writes nothing.
void tst_ObjectStoreStore::rowsOfManyShapesInOneWrite()
{
    auto stack = ObjectStoreFixture::open(path("shapes.sqlite"));
    QVERIFY(stack);
    const ManagedObjectModel& model = *stack.coordinator->model();
    const EntityDescription* noteEntity = model.entity(u"Note");
    const EntityDescription* bookmarkEntity = model.entity(u"Bookmark");
    const EntityDescription* labelEntity = model.entity(u"Label");
    // Note and Bookmark share the table ZITEM, so one allocation serves both and the bookmark
    // takes the second of its keys. Label has a table of its own.
    auto keys = stack.store->allocateKeys(noteEntity, 4);
    auto labelKeys = stack.store->allocateKeys(labelEntity, 1);
    QVERIFY(keys && labelKeys);
    const QUuid uuid = stack.store->uuid();
    auto id = [&](const EntityDescription* entity, qint64 key) {
        return ManagedObjectID::permanent(entity, uuid, key);
    };
    const ManagedObjectID label = id(labelEntity, labelKeys->at(0));
    auto insert = [&](const ManagedObjectID& rowID, QHash<QString, Value> values) {
        RowChange change;
        change.kind = RowChange::Kind::Insert;
        change.row.id = rowID;
        change.row.values = RowValues(rowID.entity(), values);
        change.row.version = 1;
        return change;
    };
    // version is what the row will hold afterwards, expected what it must hold now. An expected
    // version of 0 skips the check, as the bookmark shows by going from 1 to 5.
    auto update = [&](const ManagedObjectID& rowID, QHash<QString, Value> values, qint64 version, qint64 expected) {
        RowChange change;
        change.kind = RowChange::Kind::Update;
        change.row.id = rowID;
        change.row.values = RowValues(rowID.entity(), values);
        change.row.version = version;
        change.expectedVersion = expected;
        return change;
    };
    const ManagedObjectID noteA = id(noteEntity, keys->at(0));
    const ManagedObjectID bookmark = id(bookmarkEntity, keys->at(1));
    const ManagedObjectID noteB = id(noteEntity, keys->at(2));
    // Three shapes over one table: each row names other attributes. The empty name of the third is
    // an explicit nil, while attributes not named at all end up as nil too.
    QVERIFY(stack.store->write(
        {insert(label, {{"name", QStringLiteral("Red")}}),
         insert(noteA, {{"uuid", QStringLiteral("A")},
                        {"name", QStringLiteral("Alpha")},
                        {"text", QStringLiteral("a")},
                        {"label", QVariant::fromValue(label)}}),
         insert(bookmark, {{"uuid", QStringLiteral("B")}, {"URLString", QStringLiteral("https://example.org")}}),
         insert(noteB, {{"uuid", QStringLiteral("C")}, {"kind", qint64(3)}, {"name", Value()}})},
        std::nullopt));
    // The first row clears its label and the third one sets it, in the same write. Attributes that
    // are not named, such as the text of the first note, must keep their values.
    QVERIFY(stack.store->write({update(noteA, {{"name", QStringLiteral("Alpha 2")}, {"label", Value()}}, 2, 1),
                                update(bookmark, {{"kind", qint64(7)}}, 5, 0),
                                update(noteB, {{"label", QVariant::fromValue(label)}}, 2, 1)},
                               std::nullopt));

    // A stale version in the middle of a write: the whole write goes.
    auto conflicting = stack.store->write({insert(id(noteEntity, keys->at(3)), {{"uuid", QStringLiteral("D")}}),
                                           update(noteA, {{"name", QStringLiteral("lost")}}, 3, 1),
                                           update(noteB, {{"name", QStringLiteral("lost too")}}, 3, 2)},
                                          std::nullopt);
    // The first note is at version 2 by now, but the update expects 1. The second note does match
    // its expected 2, so only the first is listed as a conflict.
    QVERIFY(!conflicting);
    QCOMPARE(conflicting.error().code(), int(ObjectStoreError::ManagedObjectMerge));
    const QVariantList conflicts = conflicting.error().userInfoValue(ObjectStoreError::ConflictListKey).toList();
    QCOMPARE(conflicts.size(), 1);
    QCOMPARE(conflicts.first().value<ManagedObjectID>(), noteA);

    // Read with plain SQL, not through the store.
    auto db = SqliteConnection::open(path("shapes.sqlite"), SqliteConnection::Mode::ReadOnly);
    QVERIFY(db);
    QStringList rows;
    auto read =
        (*db)->query(QStringLiteral("SELECT Z_PK, Z_ENT, Z_OPT, ZUUID, ZNAME, ZKIND, ZTEXT, ZURLSTRING, ZLABEL, "
                                    "ZLABEL_ENT FROM ZITEM ORDER BY Z_PK"),
                     {}, [&](const QVariantList& row) {
                         QStringList fields;
                         // Written as a word, so a null cannot be mistaken for an empty string in
                         // the joined row.
                         for (const QVariant& value : row)
                             fields << (value.isNull() ? QStringLiteral("nil") : value.toString());
                         rows << fields.join(u'|');
                     });
    QVERIFY(read);
    // Entity codes are given out by the store's schema, so they are looked up rather than written
    // into the expected text.
    const QString noteCode = QString::number(static_cast<SQLiteStore*>(stack.store)->schema().code(noteEntity));
    const QString bookmarkCode = QString::number(static_cast<SQLiteStore*>(stack.store)->schema().code(bookmarkEntity));
    const QString labelCode = QString::number(static_cast<SQLiteStore*>(stack.store)->schema().code(labelEntity));
    const QString labelKey = QString::number(label.key());
    // Three rows only, so the insert of "D" was undone with the conflict. The first row has
    // version 2, the new name, its old text and both label columns cleared. A to-one reference
    // takes two columns, the key and the entity code, which have to be set and cleared together.
    QCOMPARE(
        rows,
        QStringList(
            {QStringLiteral("%1|%2|2|A|Alpha 2|nil|a|nil|nil|nil").arg(keys->at(0)).arg(noteCode),
             QStringLiteral("%1|%2|5|B|nil|7|nil|https://example.org|nil|nil").arg(keys->at(1)).arg(bookmarkCode),
             QStringLiteral("%1|%2|2|C|nil|3|nil|nil|%3|%4").arg(keys->at(2)).arg(noteCode, labelKey, labelCode)}));
}

// The tests defined below are still found: Qt Test goes by the slots in the class declaration, not
// by where their bodies stand.
VARNOTH_TEST_GUILESS_MAIN(tst_ObjectStoreStore)

// Rows keep their values by property position in bit words of 64: an entity
// of more properties spans words. Absent and nil stay apart, and values set
// out of order or replaced by nil and back land on their own properties,
// in memory and through a save and a fetch.
void tst_ObjectStoreStore::rowValuesOfWideEntities()
{
    QVariantList properties;
    // 140 properties need three words: 0 to 63, 64 to 127, and 128 to 139 in a last one that is
    // partly filled.
    for (int i = 0; i < 140; ++i)
        properties.append(QVariantMap{{"name", QStringLiteral("p%1").arg(i)}, {"type", 700}});
    auto model = ManagedObjectModel::fromDescription(
        {{"entities", QVariantList{QVariantMap{{"name", "Wide"}, {"properties", properties}}}}});
    QVERIFY(model);
    const EntityDescription* wide = (*model)->entity(u"Wide");
    auto text = [](int i) { return QStringLiteral("value %1").arg(i); };

    RowValues row(wide);
    // Nine positions in mixed order, with the last and first of neighbouring words among them: 63
    // and 64, 127 and 128. An error in the shift or in the count of earlier bits would show there.
    for (int i : {139, 3, 64, 63, 0, 128, 65, 127, 70})
        row.insert(QStringLiteral("p%1").arg(i), text(i));
    row.insert(u"p5", Value());
    row.insert(u"p64", Value()); // a value replaced by nil
    row.insert(u"p63", Value());
    row.insert(u"p63", text(630)); // and back
    // The entity has no property of this name, so the value is dropped without an error.
    row.insert(u"nothing", text(1));
    // Nine values and the nil of p5 make ten. Replacing p63 and p64 adds nothing, and the unknown
    // name does not count.
    QCOMPARE(row.size(), 10);
    QVERIFY(row.contains(u"p5") && row.contains(u"p64") && !row.contains(u"p6") && !row.contains(u"nothing"));
    // find() tells the two cases apart: a pointer to an invalid value for a stored nil, and null
    // for a property that was never set.
    QVERIFY(row.find(u"p64") && !row.find(u"p64")->isValid());
    QVERIFY(!row.find(u"p66"));
    const QStringList expectedKeys{QStringLiteral("p0"),  QStringLiteral("p3"),   QStringLiteral("p5"),
                                   QStringLiteral("p63"), QStringLiteral("p64"),  QStringLiteral("p65"),
                                   QStringLiteral("p70"), QStringLiteral("p127"), QStringLiteral("p128"),
                                   QStringLiteral("p139")};
    // The keys come in the order of the entity's properties, not in the order in which they were
    // inserted.
    QCOMPARE(row.keys(), expectedKeys);
    for (int i : {139, 3, 65, 0, 128, 127, 70})
        QCOMPARE(row.value(QStringLiteral("p%1").arg(i)).toString(), text(i));
    QCOMPARE(row.value(u"p63").toString(), text(630));
    // Taken before the next write to row, which must give row its own data and leave this copy as
    // it is.
    const RowValues copy = row;
    row.insert(u"p0", text(1000));
    QCOMPARE(copy.value(u"p0").toString(), text(0)); // copies do not share writes

    auto stack = ObjectStoreFixture::open(path("wide.sqlite"), {}, *model);
    QVERIFY2(stack, qPrintable(stack.error.localizedDescription()));
    ManagedObjectID id;
    // Lives outside the block, because the context that sends the notification is gone by the time
    // its content is checked.
    SaveNotificationRef saved;
    {
        ManagedObjectContext context(stack.coordinator);
        QObject::connect(&context, &ManagedObjectContext::didSave,
                         [&saved](const SaveNotificationRef& note) { saved = note; });
        ObjectRef object = context.insertNewObject(QStringLiteral("Wide"));
        for (int i : {139, 3, 64, 63, 0, 128, 65})
            object->setValue(QStringLiteral("p%1").arg(i), text(i));
        // Set a few lines above and now cleared before the save, so the row must store nil for it.
        object->setValue(QStringLiteral("p64"), Value());
        QVERIFY_OK(context.save());
        id = object->objectID();
    }
    QVERIFY(saved);
    const RowValues committed = saved->committed.value(id);
    // An inserted object is committed with all its properties, so the set that were never given a
    // value are present as nil.
    QCOMPARE(committed.size(), 140);
    QVERIFY(!committed.value(u"p64").isValid());
    QCOMPARE(committed.value(u"p139").toString(), text(139));
    // A context that has not seen the object, so it has to be given the values as they were saved.
    ManagedObjectContext reader(stack.coordinator);
    auto fetched = reader.fetchObjects(FetchRequest(wide));
    QVERIFY_OK(fetched);
    QCOMPARE(fetched->size(), 1);
    for (int i = 0; i < 140; ++i) {
        // The six positions that kept a value. The expected nil elsewhere includes p64, and
        // catches a value that landed on a neighbour.
        const bool set = QList<int>{139, 3, 63, 0, 128, 65}.contains(i);
        QCOMPARE(fetched->first()->value(QStringLiteral("p%1").arg(i)), set ? Value(text(i)) : Value());
    }
}

// A new table keeps its large values (lazily loaded data) after the others,
// so that reading a row's small values never walks the pages the large ones
// spill onto. A table laid out the other way, as older files have it, is
// read and written the same: every statement names its columns.
void tst_ObjectStoreStore::largeValuesAreStoredLast()
{
    const auto columnsOf = [](SqliteConnection& db) {
        QStringList names;
        // cid is the position of a column in the table, so sorting by it gives the order of the
        // layout. A failed query gives an empty list, which the checks below reject.
        const auto read = db.query(QStringLiteral("SELECT name FROM pragma_table_info('ZBLOB') ORDER BY cid"), {},
                                   [&](const QVariantList& row) { names << row.at(0).toString(); });
        return read ? names : QStringList();
    };
    for (const bool dataFirst : {false, true}) {
        const QString file = path(dataFirst ? QStringLiteral("first.sqlite") : QStringLiteral("last.sqlite"));
        // The temporary stack creates the file and is closed at the end of this statement, before
        // the table is changed from outside.
        QVERIFY(ObjectStoreFixture::open(file));
        {
            auto db = SqliteConnection::open(file, SqliteConnection::Mode::ReadWrite);
            QVERIFY_OK(db);
            const QStringList columns = columnsOf(**db);
            QCOMPARE(columns.mid(0, 3), (QStringList{"Z_PK", "Z_ENT", "Z_OPT"}));
            // The order that a new table must have: key, entity and version first, the large data
            // at the very end.
            QCOMPARE(columns.last(), QStringLiteral("ZBYTES"));
            QVERIFY(columns.indexOf(QStringLiteral("ZOWNER")) > 2);
            if (dataFirst) {
                QStringList reordered = columns;
                // Moves the data to position 3, straight after the three fixed columns, for the
                // pass that imitates the other layout.
                reordered.move(reordered.indexOf(QStringLiteral("ZBYTES")), 3);
                const QString list = reordered.join(u',');
                // SQLite cannot reorder columns, so a new table is made, filled, and given the old
                // name. The copy names its columns on both sides, because going by position would
                // mix them up. mid(4) skips the four columns that are already spelled out.
                for (const QString& statement :
                     {QStringLiteral("CREATE TABLE ZBLOB_MOVED (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER NOT NULL, "
                                     "Z_OPT INTEGER NOT NULL DEFAULT 1, ZBYTES BLOB, %1)")
                          .arg(reordered.mid(4).join(QStringLiteral(" INTEGER,")) + QStringLiteral(" INTEGER")),
                      QStringLiteral("INSERT INTO ZBLOB_MOVED (%1) SELECT %1 FROM ZBLOB").arg(list),
                      QStringLiteral("DROP TABLE ZBLOB"), QStringLiteral("ALTER TABLE ZBLOB_MOVED RENAME TO ZBLOB")})
                    QVERIFY_OK((*db)->exec(statement));
                QCOMPARE(columnsOf(**db).at(3), QStringLiteral("ZBYTES"));
            }
        }
        // More than 65536 bytes, the largest page SQLite allows, so it overflows whatever page
        // size the store uses.
        const QByteArray large(70000, 'x'); // spills onto overflow pages
        ManagedObjectID noteID;
        {
            auto stack = ObjectStoreFixture::open(file);
            QVERIFY(stack);
            ObjectRef item = note(*stack.context, QStringLiteral("N-1"));
            ObjectRef blob = stack.context->insertNewObject(QStringLiteral("Blob"));
            blob->setValue(u"bytes", large);
            item->setValue(u"blob", QVariant::fromValue(blob));
            // This blob has an owner but no data, so both layouts are also tested with a null in
            // the large column.
            ObjectRef empty = stack.context->insertNewObject(QStringLiteral("Blob"));
            empty->setValue(u"owner", QVariant::fromValue(note(*stack.context, QStringLiteral("N-2"))));
            QVERIFY_OK(stack.context->save());
            noteID = item->objectID();
        }
        auto stack = ObjectStoreFixture::open(file);
        QVERIFY(stack);
        ObjectRef item = stack.context->objectWithID(noteID);
        ObjectRef blob = item->value(u"blob").value<ObjectRef>();
        QVERIFY(blob);
        QCOMPARE(blob->value(u"owner").value<ObjectRef>(), item);
        // Has to be checked before the next line, since asking for the bytes is what loads them.
        QVERIFY(!blob->committedValues().contains(QStringLiteral("bytes"))); // a row load leaves the data
        QCOMPARE(blob->value(u"bytes").toByteArray(), large);
        const auto owned = stack.context->fetchObjects(FetchRequest(
            stack.coordinator->model()->entity(u"Blob"), Predicate::fromFormat(QStringLiteral("owner != nil"))));
        QVERIFY_OK(owned);
        // Filtering on owner finds both blobs, the one with data and the one without.
        QCOMPARE(owned->size(), 2);
    }
}

// A library that grew by many rows, or one that was never analysed, is left
// with SQLite's planner statistics, read by the sqlite3 tool; with them the
// date-sorted fetch of the items not in the trash walks the date index,
// without them it sorts every row.
void tst_ObjectStoreStore::plannerStatisticsAreKept()
{
    if (!toolInstalled(QStringLiteral("sqlite3")))
        QSKIP_MISSING_TOOL("sqlite3 is not installed");
    QFile modelFile(path("Entries.json"));
    QVERIFY(modelFile.open(QIODevice::WriteOnly));
    // Both attributes are indexed, which gives the planner a choice: find the rows by inTrash and
    // sort them, or walk the dates in order and skip what is in the trash.
    modelFile.write(R"({ "entities": [ { "name": "Entry", "properties": [
        { "name": "inTrash", "type": 800, "default": false, "optional": false, "indexed": true },
        { "name": "dateModified", "type": 900, "indexed": true } ] } ] })");
    modelFile.close();
    auto model = ManagedObjectModel::load(modelFile.fileName());
    QVERIFY_OK(model);
    const QString file = path("stats.sqlite");
    // Every call is a new process with its own connection, so it plans with the statistics in the
    // file and not with any loaded earlier. On failure it returns the report, which then shows up
    // in the failed check.
    auto sqlite = [&](const QString& sql) {
        const ProcessResult result = runProcess(QStringLiteral("sqlite3"), {file, sql});
        return result.ok() ? result.out.trimmed() : result.report();
    };
    // The shape of the store's own fetch of the Library.
    const QString plan = QStringLiteral(
        "EXPLAIN QUERY PLAN SELECT t0.Z_PK FROM ZENTRY t0 WHERE (t0.ZINTRASH IS 0 AND typeof(t0.ZINTRASH) IN "
        "('integer','real')) ORDER BY t0.ZDATEMODIFIED DESC, t0.Z_PK LIMIT 200");
    // Both signs are needed: the plan names the date index, and it has no temporary tree for
    // sorting.
    auto walksTheDateIndex = [&] {
        const QByteArray used = sqlite(plan);
        return used.contains("ZENTRY_ZDATEMODIFIED") && !used.contains("TEMP B-TREE FOR ORDER BY");
    };

    // Three times the number of rows from which statistics are gathered, so that this happens
    // while the saves are still going on.
    const int rows = int(SQLiteStore::StatisticsMinimumRows) * 3;
    {
        auto stack = ObjectStoreFixture::open(file, {}, *model);
        QVERIFY(stack);
        const QDateTime start = ObjectStoreFixture::date(2020, 1, 1);
        for (int i = 0; i < rows; ++i) {
            ObjectRef entry = stack.context->insertNewObject(QStringLiteral("Entry"));
            // One entry in fifty is in the trash, so the filter leaves out very little and going
            // through the inTrash index saves hardly any work.
            entry->setValue(u"inTrash", i % 50 == 0);
            // The step scatters the dates over 365 days instead of letting them rise with the key.
            // Entry 3983 would be at 31541377 seconds, which wraps round to 5377. The 64-bit cast
            // keeps the product from overflowing.
            entry->setValue(u"dateModified", start.addSecs(qint64(i) * 7919 % (365 * 86400)));
            // Saves after every 500 entries. The number of rows has to be a multiple of 500, as
            // nothing saves a shorter last batch and the count below expects them all.
            if (i % 500 == 499)
                QVERIFY_OK(stack.context->save());
        }
    }
    // Gathered while the saves went on: of some of the rows, whole (a sample would make inTrash look selective).
    const QList<QByteArray> gathered =
        sqlite(QStringLiteral("SELECT stat FROM sqlite_stat1 WHERE idx = 'ZENTRY_ZINTRASH'")).split(' ');
    QCOMPARE(gathered.size(), 2);
    QVERIFY(gathered[0].toInt() >= SQLiteStore::StatisticsMinimumRows);
    // inTrash has two values, so the average is half the rows, rounded up: 1500 rows would read
    // "1500 750".
    QCOMPARE(gathered[1].toInt(), (gathered[0].toInt() + 1) / 2);
    QVERIFY2(walksTheDateIndex(), sqlite(plan).constData());

    // As a library of an older version has it: no statistics, the slow plan.
    QCOMPARE(sqlite(QStringLiteral("DROP TABLE sqlite_stat1")), QByteArray());
    QVERIFY2(!walksTheDateIndex(), sqlite(plan).constData());
    {
        auto stack = ObjectStoreFixture::open(file, {}, *model);
        QVERIFY(stack);
        // Counting makes the store work on the table without adding a row, so the statistics found
        // afterwards cannot be due to growth.
        QCOMPARE(stack.context->count(FetchRequest(stack.coordinator->model()->entity(u"Entry"))).value(), rows);
    }
    // Now gathered over the complete table, so the numbers are exact: all rows, and half of them
    // for each of the two values.
    QCOMPARE(sqlite(QStringLiteral("SELECT stat FROM sqlite_stat1 WHERE idx = 'ZENTRY_ZINTRASH'")),
             QByteArray::number(rows) + ' ' + QByteArray::number(rows / 2));
    QVERIFY2(walksTheDateIndex(), sqlite(plan).constData());
}

#include "tst_ObjectStoreStore.moc"
