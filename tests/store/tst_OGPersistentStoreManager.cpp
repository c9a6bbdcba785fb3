/*
 * Checks how the store manager finds the data folder, builds the persistence stack, judges the
 * database version, removes duplicate items and keeps other processes out. Tests lay out store
 * files, ask the shared manager, and compare its answers with the files on disk. Closing the
 * library through the services ends one session, so the next request for the shared manager acts
 * as a new start in the same process. Where a real second process or a killed one is needed, a
 * separate holder program is run and judged by its output and exit code.
 */
#include "foundation/SystemInformation.h"
#include "model/OGLabelManager.h"
#include "model/OGModelStoreServices.h"
#include "model/OGNote.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/SQLiteStore.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

using namespace objectstore;

namespace {

// A path that cannot be opened as a file, such as a folder, gives an empty array. Two such digests
// compare as equal, so a caller who needs a real file must check for it separately.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// The metadata as Python's sqlite3 and plistlib read it from the closed file.
QString pythonMetadata(const QString& path)
{
    // Opened with mode=ro so that looking at the file cannot change it. The result has the form "7
    // <uuid>"; a failed run returns its report as text instead, so the caller's comparison fails
    // and shows the reason.
    const ProcessResult python =
        runPython(QStringLiteral("import sqlite3,plistlib,sys\n"
                                 "c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro', uri=True)\n"
                                 "p=plistlib.loads(c.execute('select Z_PLIST from Z_METADATA').fetchone()[0])\n"
                                 "print(p['OGDatabaseVersion'], p['OGDatabaseUUID'])"),
                  {path});
    if (!python.ok())
        return QStringLiteral("python failed: ") + QString::fromUtf8(python.report());
    return QString::fromUtf8(python.out).trimmed();
}

// A store file with the given metadata, written through the object store and closed.
void writeStore(const QString& path, const QVariantMap& metadata, std::shared_ptr<const ManagedObjectModel> model)
{
    // Works on a new path as well as on a store that exists already, where it replaces version and
    // UUID in place. The store must not be incompatible with the model passed in.
    QDir().mkpath(QFileInfo(path).path());
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    auto store = coordinator->addSQLiteStore(path);
    if (!store)
        QFAIL(qPrintable(store.error().debugDescription()));
    // What the object store put into the metadata itself is kept. Version and UUID are taken out
    // first, so an empty map gives a store with neither key, and a map with just the UUID gives
    // one without a version, even when an earlier call had written both.
    QVariantMap all = coordinator->metadata(*store);
    all.remove(OGDatabaseVersionKey);
    all.remove(OGDatabaseUUIDKey);
    all.insert(metadata);
    coordinator->setMetadata(all, *store);
    // The context holds no objects; this save is what carries the metadata to the file. The store
    // closes when context and coordinator go out of scope, so callers find a finished file.
    ManagedObjectContext context(coordinator);
    QVERIFY_OK(context.save());
}

std::shared_ptr<const ManagedObjectModel> libraryModel()
{
    return *ManagedObjectModel::load(
        OGPersistentStoreManager::resourcePath(QStringLiteral("VarnothData"), QStringLiteral("json")));
}

// A model without tags: the shape of the oldest libraries.
std::shared_ptr<const ManagedObjectModel> tagFreeModel()
{
    // One entity with one attribute is enough to carry store metadata. With a UUID but no version,
    // a store of this shape is expected to read as version 1, while the full library model gives
    // 3.
    const QVariantMap entity{
        {QStringLiteral("name"), QStringLiteral("Item")},
        {QStringLiteral("attributes"),
         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("uuid")}, {QStringLiteral("type"), 700}}}}};
    auto model = ManagedObjectModel::fromDescription({{QStringLiteral("entities"), QVariantList{entity}}});
    return model ? *model : nullptr;
}

// A start that quits at once, with one of the holder's test switches set.
void startLibraryHolderWith(QProcess& process, const QString& variable, const QString& value)
{
    // Starting from the system environment passes on the HOME and XDG_DATA_HOME that init() has
    // set; without them the holder would open a library elsewhere. The switch is set for the child
    // alone, so later processes are not affected. The caller has to wait for the process to
    // finish.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LIBRARYHOLDER_PATH), {QStringLiteral("--quit")});
}

} // namespace

class tst_OGPersistentStoreManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // Home and data home are separate folders under one root, so a test can create and remove
    // either candidate for the data folder independently.
    QString m_home;
    QString m_dataHome;
    // Filled in init() once the environment is set, and emptied in cleanup() while the temporary
    // folders still exist.
    std::optional<LibraryServices> m_library;
    TestServices m_services;

    QString homeFolder() const { return QDir(m_home).filePath(QStringLiteral("Varnoth")); }
    QString package() const { return QDir(homeFolder()).filePath(OGDatabaseDirectoryName); }
    // Where the manager puts a new store: inside the package folder. versionStatuses() also tries
    // the older place, a file directly in the data folder.
    QString storeFile() const { return QDir(package()).filePath(QStringLiteral("Contents/Database/Database.sqlite")); }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_home = m_root->filePath(QStringLiteral("home"));
        m_dataHome = m_root->filePath(QStringLiteral("data"));
        // Both parents exist but neither holds a "Varnoth" folder, so a test that does nothing
        // more gets its library in the home folder.
        QDir().mkpath(m_home);
        QDir().mkpath(m_dataHome);
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
        m_library.emplace();
    }

    void cleanup()
    {
        // Ended before the library: an importer that a test installed refers to that test's local
        // variables, which are gone by now.
        m_services.end();
        m_library.reset();
    }

    // Goes through the cases in turn: data home alone, both places, neither, and a file in the
    // way. One manager answers them all, so the folder must be looked up on disk at each call and
    // not remembered from the first.
    void dataFolderRule()
    {
        auto& manager = OGPersistentStoreManager::sharedManager();
        const QString support = QDir(m_dataHome).filePath(QStringLiteral("Varnoth"));

        QVERIFY(QDir().mkpath(support));
        QCOMPARE(manager.applicationDataFolder(), support);
        // Asking for the folder must not create the home one as a side effect, since that one
        // would then win at the next call.
        QVERIFY(!QFileInfo::exists(homeFolder()));

        QVERIFY(QDir().mkpath(homeFolder()));
        QCOMPARE(manager.applicationDataFolder(), homeFolder()); // both: the home one

        QVERIFY(QDir(homeFolder()).removeRecursively());
        QVERIFY(QDir(support).removeRecursively());
        QCOMPARE(manager.applicationDataFolder(), homeFolder()); // neither: made in the home folder
        QVERIFY(QFileInfo(homeFolder()).isDir());
        QCOMPARE(manager.dataFolderLockFilePath(), QDir(homeFolder()).filePath(QStringLiteral(".Varnoth.lock")));

        // A file in the way: no folder, no store.
        QVERIFY(QDir(homeFolder()).removeRecursively());
        QFile blocker(homeFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent is intact, so the empty path that follows comes from the file that has taken
        // the folder's name.
        QVERIFY(QDir(m_home).exists());
        QCOMPARE(manager.primaryStorePath(), QString());
        QVERIFY(!manager.persistentStoreCoordinator());
    }

    void newLibraryThenSecondStart()
    {
        int posted = 0;
        const auto observation = NotificationCenter::defaultCenter().addObserver(
            OGPersistentStoreManagerDidConfigurePersistenceStackNotification, nullptr,
            [&](const Notification&) { ++posted; });
        int importedDefaults = 0;
        m_services.install(&OGPersistentStoreManager::setDefaultDataImporter,
                           [&](const QString& path) -> std::expected<void, Error> {
                               // Counts the calls, so the second start can show that an existing
                               // library does not get the default items again.
                               ++importedDefaults;
                               // On failure QVERIFY expands to a plain return, which does not fit
                               // a lambda that returns std::expected. The inner lambda returns
                               // void and takes it; the failure is recorded and the importer
                               // carries on.
                               [&] { QVERIFY(path.endsWith(QStringLiteral("OGDefaultData.plist"))); }();
                               // Metadata set while the stack is being built reaches the disk with its flush.
                               OGPersistentStoreManager::sharedManager().setPrimaryStoreMetadataAttribute(
                                   true, OGLabelManagerHasPopulatedDefaultLabelsKey);
                               return {};
                           });

        auto& manager = OGPersistentStoreManager::sharedManager();
        // Getting the manager builds nothing. The first request for the coordinator does, and it
        // has the whole stack ready when it returns.
        QVERIFY(!manager.isPersistenceStackConfigured());
        QVERIFY(manager.persistentStoreCoordinator());
        QVERIFY(manager.isPersistenceStackConfigured());
        // One store is the SQLite file, the other lives in memory.
        QCOMPARE(manager.persistentStoreCoordinator()->stores().size(), 2);
        QCOMPARE(manager.inMemoryStore()->type(), PersistentStore::InMemoryType);
        QCOMPARE(manager.primaryStore()->path(), storeFile());
        QCOMPARE(importedDefaults, 1);
        QCOMPARE(posted, 0); // not while the caller that built the stack runs
        // QTRY_COMPARE runs the event loop, which is what delivers the notification. The extra
        // processEvents() afterwards gives a wrongly repeated one the chance to arrive before the
        // count is checked again.
        QTRY_COMPARE(posted, 1);
        QCoreApplication::processEvents();
        QCOMPARE(posted, 1);

        QVERIFY(QFileInfo(storeFile()).isFile());
        QFile readMe(QDir(package()).filePath(QStringLiteral("Read Me.txt")));
        QVERIFY(readMe.open(QIODevice::ReadOnly));
        QVERIFY(readMe.readAll().contains("Varnoth library"));
        const QString uuid = manager.primaryStoreMetadataAttributeForKey(OGDatabaseUUIDKey).toString();
        // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
        QCOMPARE(uuid.size(), 36);
        QCOMPARE(manager.primaryStoreMetadataAttributeForKey(OGDatabaseVersionKey).toULongLong(), 7u);
        QCOMPARE(manager.existingStorePath(), storeFile());

        // Closed first, so that Python and the digest below read a file that no open connection is
        // still about to change.
        m_library->closeLibrary();
        QCOMPARE(pythonMetadata(storeFile()), QStringLiteral("7 ") + uuid);
        QCOMPARE(SQLiteStore::readMetadata(storeFile())->value().value(OGLabelManagerHasPopulatedDefaultLabelsKey),
                 QVariant(true));
        const QByteArray digest = fileDigest(storeFile());
        // Taken away on purpose: if the second start ran the new-library steps, the file would be
        // back at the end of the test.
        QVERIFY(readMe.remove());

        // Second start: the same library, unchanged, and no new-library steps.
        auto& again = OGPersistentStoreManager::sharedManager();
        QVERIFY(again.isDatabaseVersionValid());
        QVERIFY(again.persistentStoreCoordinator());
        QCOMPARE(again.primaryStoreMetadataAttributeForKey(OGDatabaseUUIDKey).toString(), uuid);
        QCOMPARE(importedDefaults, 1);
        // The observer from the first start is still registered, and building the stack again
        // posts once more.
        QTRY_COMPARE(posted, 2);
        m_library->closeLibrary();
        // Opening and closing a library without changing anything must leave the store identical
        // byte for byte.
        QCOMPARE(fileDigest(storeFile()), digest);
        QVERIFY(!QFileInfo::exists(readMe.fileName()));
    }

    void stackBuiltOnceFromManyThreads()
    {
        int posted = 0;
        const auto observation = NotificationCenter::defaultCenter().addObserver(
            OGPersistentStoreManagerDidConfigurePersistenceStackNotification, nullptr,
            [&](const Notification&) { ++posted; });
        std::vector<std::unique_ptr<QThread>> threads;
        // Given its full size up front and not copied, so that no thread makes the list reallocate
        // and each writes just its own element. The main thread reads the elements after the
        // threads have been waited for.
        QList<PersistentStoreCoordinator*> seen(6, nullptr);
        for (int i = 0; i < 6; ++i) {
            threads.emplace_back(QThread::create([&seen, i] {
                seen[i] = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator().get();
            }));
        }
        for (auto& thread : threads)
            thread->start();
        // The limit of 30 seconds turns a deadlock in the build into a failed test.
        for (auto& thread : threads)
            QVERIFY(thread->wait(30000));
        QVERIFY(seen.first());
        for (PersistentStoreCoordinator* coordinator : seen)
            QCOMPARE(coordinator, seen.first());
        // Six requests must lead to one build and so to one notification, which arrives through
        // the main thread's event loop.
        QTRY_COMPARE(posted, 1);
        QCoreApplication::processEvents();
        QCOMPARE(posted, 1);
    }

    void metadataChangesReachTheDiskAtOnce()
    {
        auto& manager = OGPersistentStoreManager::sharedManager();
        QVERIFY(manager.persistentStoreCoordinator());
        manager.setPrimaryStoreMetadataAttribute(QStringLiteral("someone@example.com"), OGSyncAccountUserNameKey);
        // Read by path from the file while the stack is still open. Nothing was saved explicitly
        // in between, so the setter itself has to write the change out.
        QCOMPARE(SQLiteStore::readMetadata(storeFile())->value().value(OGSyncAccountUserNameKey).toString(),
                 QStringLiteral("someone@example.com"));
        manager.removePrimaryStoreMetadataAttributeForKey(OGSyncAccountUserNameKey);
        QVERIFY(!SQLiteStore::readMetadata(storeFile())->value().contains(OGSyncAccountUserNameKey));
        QVERIFY(!manager.primaryStoreMetadata().contains(OGSyncAccountUserNameKey));
        // Removing one key must leave the others alone.
        QCOMPARE(manager.primaryStoreMetadata().value(OGDatabaseVersionKey).toULongLong(), 7u);
    }

    // The item model's managers reach this library through the services the
    // manager installs, and the library's objects are the model's classes.
    void itemModelUsesThisLibrary()
    {
        auto& manager = OGPersistentStoreManager::sharedManager();
        QVERIFY(manager.persistentStoreCoordinator());
        QCOMPARE(OGModelStoreServices::sharedCoordinator(), manager.persistentStoreCoordinator());
        // Goes through the model's service, not the manager, yet has to end up in the same file.
        OGModelStoreServices::current().setMetadataValueForKey(true, QStringLiteral("OGTestMetadataKey"));
        QVERIFY(SQLiteStore::readMetadata(storeFile())->value().value(QStringLiteral("OGTestMetadataKey")).toBool());
        ManagedObjectContext context(manager.persistentStoreCoordinator());
        ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
        // The object is created by entity name alone, so the cast shows that the entity is tied to
        // its C++ class. The context is not saved, and the note does not reach the store.
        QVERIFY(std::dynamic_pointer_cast<OGNote>(note));
        QVERIFY(PropertyList::readFile(OGLabelManager::defaultLabelsPath())->toList().size() > 0);
    }

    void oneShotObserver()
    {
        int before = 0;
        int after = 0;
        QObject owner;
        auto gone = std::make_unique<QObject>();
        int ownerGone = 0;
        // The second argument limits the life of the request: once that object is destroyed, the
        // callback must not run. The owner destroyed below has its request still pending when the
        // stack is built, and its count stays 0.
        OGPersistentStoreManager::performWhenPersistenceStackConfigured([&] { ++before; }, &owner);
        OGPersistentStoreManager::performWhenPersistenceStackConfigured([&] { ++ownerGone; }, gone.get());
        gone.reset();
        QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
        // The coordinator is there, but the waiting callback has not run yet; it comes with the
        // notification from the event loop.
        QCOMPARE(before, 0);
        QTRY_COMPARE(before, 1);
        OGPersistentStoreManager::performWhenPersistenceStackConfigured([&] { ++after; });
        QCOMPARE(after, 1); // configured: at once
        // Once only, even when the notification comes again.
        NotificationCenter::defaultCenter().post(OGPersistentStoreManagerDidConfigurePersistenceStackNotification);
        QCOMPARE(before, 1);
        QCOMPARE(ownerGone, 0);
    }

    // "version" is the number expected to be read, with 0 for none; for the kind "store" it is
    // also the number written. "reason" is 0 for a valid store, otherwise the error's numeric
    // value: 1 for older, 2 for newer, 3 where no version can be made out.
    void versionStatuses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("migrating");

        QTest::newRow("current") << "store"
                                 << "package" << 7 << 0 << false;
        QTest::newRow("newer") << "store"
                               << "package" << 9 << 2 << false;
        QTest::newRow("older") << "store"
                               << "package" << 5 << 1 << false;
        QTest::newRow("legacy place, older") << "store"
                                             << "legacy" << 6 << 1 << false;
        // Without a version key the number is inferred from the store's shape: 3 with tags, 1
        // without. Both are below the current 7, so the verdict is "older" and not "unreadable".
        QTest::newRow("uuid only, with tags") << "uuid-tags"
                                              << "package" << 3 << 1 << false;
        QTest::newRow("uuid only, without tags") << "uuid-notags"
                                                 << "package" << 1 << 1 << false;
        QTest::newRow("no keys") << "nokeys"
                                 << "package" << 0 << 3 << false;
        // The same store as in the row before. During a migration missing keys do not count
        // against it, although the version itself still cannot be read.
        QTest::newRow("no keys while migrating") << "nokeys"
                                                 << "package" << 0 << 0 << true;
        QTest::newRow("damaged store file") << "damaged"
                                            << "package" << 0 << 3 << false;
        QTest::newRow("text file in the store's place") << "text"
                                                        << "package" << 0 << 3 << false;
        // A sound SQLite file, but without the metadata table of the object store.
        QTest::newRow("another program's SQLite file") << "foreign"
                                                       << "legacy" << 0 << 3 << false;
        QTest::newRow("a folder in the store's place") << "folder"
                                                       << "package" << 0 << 3 << false;
    }

    void versionStatuses()
    {
        QFETCH(QString, kind);
        QFETCH(QString, where);
        QFETCH(int, version);
        QFETCH(int, reason);
        QFETCH(bool, migrating);

        const QString path =
            where == QStringLiteral("legacy") ? QDir(homeFolder()).filePath(OGDatabaseFilename) : storeFile();
        // The kinds written as plain files or by Python need the parent folder to exist.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const QString uuid = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
        if (kind == QStringLiteral("store"))
            writeStore(path, {{OGDatabaseVersionKey, version}, {OGDatabaseUUIDKey, uuid}}, libraryModel());
        else if (kind == QStringLiteral("uuid-tags"))
            writeStore(path, {{OGDatabaseUUIDKey, uuid}}, libraryModel());
        else if (kind == QStringLiteral("uuid-notags"))
            writeStore(path, {{OGDatabaseUUIDKey, uuid}}, tagFreeModel());
        else if (kind == QStringLiteral("nokeys"))
            writeStore(path, {}, libraryModel());
        else if (kind == QStringLiteral("damaged")) {
            writeStore(path, {{OGDatabaseVersionKey, 7}, {OGDatabaseUUIDKey, uuid}}, libraryModel());
            QFile file(path);
            // ReadWrite keeps the pages after the overwritten part; WriteOnly would cut the file
            // down to the 100 bytes. The file object closes at the end of this block, before the
            // digest is taken.
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(0);
            file.write(QByteArray(100, '\xA5')); // the header and the first page's start
        } else if (kind == QStringLiteral("text")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("This is not a database.\n");
        } else if (kind == QStringLiteral("foreign")) {
            const ProcessResult python =
                runPython(QStringLiteral("import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n"
                                         "c.execute('create table notes(t text)')\nc.commit()"),
                          {path});
            QVERIFY2(python.ok(), python.report().constData());
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(path));
        }
        // A folder has an empty digest both before and after, so its presence is checked on its
        // own.
        if (kind == QStringLiteral("folder"))
            QVERIFY(QFileInfo(path).isDir());
        const QByteArray digest = fileDigest(path);
        // The time is compared as well as the digest, so that a rewrite with the same bytes is
        // noticed too.
        const QDateTime modified = QFileInfo(path).lastModified();

        auto& manager = OGPersistentStoreManager::sharedManager();
        manager.setMigratingPersistentStore(migrating);
        // Whatever sits in the store's place is found, be it a text file or a folder; whether it
        // is usable is for the version check to say.
        QCOMPARE(manager.existingStorePath(), path);
        QCOMPARE(manager.primaryStorePath(), storeFile()); // the package place, whatever exists
        const auto read = manager.databaseVersionAtPath(path);
        QCOMPARE(read.value_or(0), quint64(version));
        // Compares two truths, so it works both ways: a store without keys must give error 2000,
        // and every other kind must not, including those whose version cannot be read for another
        // reason.
        QCOMPARE(!read && read.error().is(OGErrorDomain, 2000), kind == QStringLiteral("nokeys"));
        const auto valid = manager.isDatabaseVersionValid();
        QCOMPARE(valid.has_value(), reason == 0);
        QCOMPARE(valid ? 0 : qint32(valid.error()), reason);
        if (reason != 0) {
            // The request for a coordinator has to make the same check and refuse, leaving the
            // stack unbuilt and, as the comparisons below show, the file untouched.
            QVERIFY(!manager.persistentStoreCoordinator());
            QVERIFY(!manager.isPersistenceStackConfigured());
        }
        m_library->closeLibrary();
        QCOMPARE(fileDigest(path), digest);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        // Reading a WAL-mode file may leave SQLite's empty companions, never a log to replay.
        QCOMPARE(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
        // A missing file has size 0 in QFileInfo, so the line above accepts both no log and an
        // empty one. A rollback journal must not exist at all.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    // The check before the stack is built reads the version once while the
    // file stays as it was; any write to the store is seen at the next check.
    void versionReadAgainOnceTheStoreChanges()
    {
        auto& manager = OGPersistentStoreManager::sharedManager();
        const QString uuid = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000002");
        // With 7 as the current version the store goes through 7, 8, 7 and 6, and the expected
        // reasons are 0, 2, 0 and 1. The return from 8 to 7 shows that a refusal is not remembered
        // past a change either.
        const std::pair<quint64, int> steps[] = {
            {OGPersistentStoreManager::CurrentDatabaseVersion, 0},
            {OGPersistentStoreManager::CurrentDatabaseVersion + 1, OGPersistentStoreManager::DatabaseVersionNewer},
            {OGPersistentStoreManager::CurrentDatabaseVersion, 0},
            {OGPersistentStoreManager::CurrentDatabaseVersion - 1, OGPersistentStoreManager::DatabaseVersionOlder},
        };
        for (const auto& [version, reason] : steps) {
            writeStore(storeFile(), {{OGDatabaseVersionKey, version}, {OGDatabaseUUIDKey, uuid}}, libraryModel());
            // The second round has no write before it, so an answer taken from memory must agree
            // with the one just read.
            for (int check = 0; check < 2; ++check) {
                const auto valid = manager.isDatabaseVersionValid();
                QCOMPARE(valid ? 0 : qint32(valid.error()), reason);
            }
        }
    }

    // What the start reads ahead on its warm-up thread stands only for the
    // store it read: a store replaced since is read again.
    void versionReadAheadStandsOnlyForTheStoreItRead()
    {
        const QString uuid = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000003");
        const quint64 current = OGPersistentStoreManager::CurrentDatabaseVersion;
        struct Case
        {
            quint64 readAhead;
            // Empty when the store stays as it was read ahead; otherwise the version written over
            // it before the manager is asked.
            std::optional<quint64> thenWritten;
            int reason;
        };
        // With 7 as the current version: 7 and 8 left alone give valid and newer; 7 replaced by 6
        // must give older, and 6 replaced by 7 valid. In the last two an answer taken from the
        // read-ahead would be the wrong one.
        const Case cases[] = {
            {current, std::nullopt, 0},
            {current + 1, std::nullopt, OGPersistentStoreManager::DatabaseVersionNewer},
            {current, current - 1, OGPersistentStoreManager::DatabaseVersionOlder},
            {current - 1, current, 0},
        };
        for (const Case& c : cases) {
            // Ends the previous case's session, so that its manager and verdict do not carry over
            // into this one.
            m_library->closeLibrary();
            writeStore(storeFile(), {{OGDatabaseVersionKey, c.readAhead}, {OGDatabaseUUIDKey, uuid}}, libraryModel());
            OGPersistentStoreManager::readAheadForLaunch();
            if (c.thenWritten)
                writeStore(storeFile(), {{OGDatabaseVersionKey, *c.thenWritten}, {OGDatabaseUUIDKey, uuid}},
                           libraryModel());
            const auto valid = OGPersistentStoreManager::sharedManager().isDatabaseVersionValid();
            QCOMPARE(valid ? 0 : qint32(valid.error()), c.reason);
            // The data model read ahead is the one the library opens with.
            const auto model = OGPersistentStoreManager::sharedManager().managedObjectModel();
            QVERIFY(model && model->entity(QStringLiteral("Item")));
        }
        // Nothing read ahead makes a folder where there is no library.
        QVERIFY(QDir(m_home).removeRecursively());
        m_library->closeLibrary();
        OGPersistentStoreManager::readAheadForLaunch();
        // Asking the manager for the data folder makes one in the home folder when there is none,
        // as dataFolderRule() shows. The read-ahead must look without doing so.
        QVERIFY(!QFileInfo::exists(m_home));
        QVERIFY(!QFileInfo::exists(QDir(m_dataHome).filePath(QStringLiteral("Varnoth"))));
    }

    void refusedBuildSucceedsOnceValid()
    {
        // Version 6 is one below the current 7, so the first request is refused. The same manager
        // is asked again later and has to check the store anew instead of keeping its refusal.
        writeStore(storeFile(), {{OGDatabaseVersionKey, 6}, {OGDatabaseUUIDKey, QStringLiteral("X")}}, libraryModel());
        auto& manager = OGPersistentStoreManager::sharedManager();
        QVERIFY(!manager.persistentStoreCoordinator());
        // What a migration step does when it is done.
        writeStore(storeFile(), {{OGDatabaseVersionKey, 7}, {OGDatabaseUUIDKey, QStringLiteral("X")}}, libraryModel());
        QVERIFY(manager.persistentStoreCoordinator());
        QCOMPARE(manager.primaryStoreMetadataAttributeForKey(OGDatabaseUUIDKey).toString(), QStringLiteral("X"));
        QVERIFY(!QFileInfo::exists(QDir(package()).filePath(QStringLiteral("Read Me.txt")))); // not a new library
    }

    void duplicateRemoval()
    {
        auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
        QVERIFY(coordinator);
        ManagedObjectContext context(coordinator);
        const QDateTime ten(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
        // Makes a note with a blob of its own, so that the blobs left at the end can be counted
        // against the notes. An invalid date leaves dateModified unset.
        auto note = [&](const QString& uuid, const QVariant& date, const QString& name) {
            ObjectRef item = context.insertNewObject(QStringLiteral("Note"));
            item->setValue(QStringLiteral("uuid"), uuid);
            item->setValue(QStringLiteral("name"), name);
            if (date.isValid())
                item->setValue(QStringLiteral("dateModified"), date);
            ObjectRef blob = context.insertNewObject(QStringLiteral("NoteBlob"));
            blob->setValue(QStringLiteral("uuid"), QStringLiteral("blob-") + uuid);
            blob->setValue(QStringLiteral("owner"), QVariant::fromValue(item));
            return item;
        };
        // Per UUID the latest dateModified wins. For A that is eleven o'clock, against ten and
        // undated; the two B notes tie, and either may stay; C has no duplicate. Six notes become
        // three.
        note(QStringLiteral("A"), ten, QStringLiteral("A at ten"));
        note(QStringLiteral("A"), ten.addSecs(3600), QStringLiteral("A at eleven"));
        note(QStringLiteral("A"), QVariant(), QStringLiteral("A undated"));
        note(QStringLiteral("B"), ten, QStringLiteral("B first"));
        note(QStringLiteral("B"), ten, QStringLiteral("B second"));
        note(QStringLiteral("C"), ten, QStringLiteral("C alone"));
        QVERIFY_OK(context.save());

        // Separate contexts keep the steps apart: the cleaner starts from the saved store, and the
        // reader sees what the removal has saved. The test does not save the cleaner, so the call
        // has to do it.
        ManagedObjectContext cleaner(coordinator);
        auto removed = OGPersistentStoreManager::removeDuplicateItemsInContext(cleaner);
        if (!removed)
            QFAIL(qPrintable(removed.error().debugDescription()));

        ManagedObjectContext reader(coordinator);
        // Fetching Item also brings in the notes. Sorted by UUID, the survivors of A, B and C
        // stand at positions 0, 1 and 2.
        FetchRequest items(coordinator->model()->entity(u"Item"));
        items.sortDescriptors = {SortDescriptor(QStringLiteral("uuid"))};
        QStringList names;
        auto fetched = reader.fetchObjects(items);
        QVERIFY_OK(fetched);
        for (const ObjectRef& item : *fetched) {
            QVERIFY(item);
            names << item->value(u"name").toString();
        }
        QCOMPARE(names.size(), 3);
        QCOMPARE(names.at(0), QStringLiteral("A at eleven"));
        QVERIFY(names.at(1).startsWith(QStringLiteral("B ")));
        QCOMPARE(names.at(2), QStringLiteral("C alone"));
        // Each survivor keeps a blob; the deleted copies' blobs went with them.
        QCOMPARE(*reader.count(FetchRequest(coordinator->model()->entity(u"Blob"))), 3);
    }

    void dataFolderLockInThisProcess()
    {
        QProcess holder;
        holder.start(QStringLiteral(LIBRARYHOLDER_PATH), {});
        QVERIFY(holder.waitForStarted());
        QVERIFY(holder.waitForReadyRead(30000));
        // The holder prints this line once it has the library open, and therefore the lock. Going
        // on earlier could let this process get there first.
        QVERIFY(holder.readLine().startsWith("opened "));

        QVariantMap asked;
        // The callback gets the description of the present holder and decides whether to break its
        // lock; false means leave it. The refusal must then carry the same description in its
        // error.
        auto refused = OGApplicationDataLock::acquire([&](const QVariantMap& description) {
            asked = description;
            return false;
        });
        QVERIFY(!refused);
        QVERIFY(refused.error().is(Error::CocoaDomain, 255));
        const QVariantMap dissenter = refused.error().userInfoValue(OGApplicationDataLock::DissenterKey).toMap();
        QCOMPARE(dissenter.value(OGLockInfoProcessIdentifierKey).toLongLong(), holder.processId());
        QCOMPARE(asked, dissenter);
        QVERIFY(!OGApplicationDataLock::isHeld());

        // The user chose to break a live holder's lock.
        QVERIFY_OK(OGApplicationDataLock::acquire([](const QVariantMap&) { return true; }));
        QVERIFY(OGApplicationDataLock::isHeld());
        QVERIFY_OK(OGApplicationDataLock::release());
        QVERIFY(!OGApplicationDataLock::isHeld());
        // Releasing also removes the lock file, even though the lock was taken over from another
        // process.
        QVERIFY(!QFileInfo::exists(QDir(homeFolder()).filePath(QStringLiteral(".Varnoth.lock"))));
        QVERIFY_OK(OGApplicationDataLock::release()); // nothing held: nothing to do
        // Killed this late on purpose: the holder had to be alive while its lock was being broken.
        holder.kill();
        QVERIFY(holder.waitForFinished(30000));
    }

    // A first start killed once its store exists, where the default items
    // would be imported: the store already holds its version and identity,
    // and the next start opens that library instead of refusing it.
    void firstStartKilledHalfWay()
    {
        // What a start killed even earlier, while building the store, left.
        QDir().mkpath(QFileInfo(storeFile()).path());
        // Lies next to the store under the store's name plus ".creating". The next start must not
        // stumble over it, and it must be gone afterwards.
        QFile leftover(storeFile() + QStringLiteral(".creating"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("half a store");
        leftover.close();

        QProcess first;
        startLibraryHolderWith(first, QStringLiteral("VARNOTH_TEST_DIE_IN_FIRST_START"), QStringLiteral("1"));
        QVERIFY(first.waitForFinished(30000));
        // CrashExit means the process ended by a signal, and the word it printed shows that it had
        // reached the creation of the library.
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QCOMPARE(first.readAllStandardOutput().trimmed(), QByteArray("creating"));
        QVERIFY(!QFileInfo::exists(leftover.fileName()));

        const QString metadata = pythonMetadata(storeFile());
        QVERIFY2(metadata.startsWith(QStringLiteral("7 ")), qPrintable(metadata));
        // The text is "7 <uuid>", so the field after the space is the UUID. The second start has
        // to print the same one, which shows that it opened this library and did not make a new
        // one.
        const QString uuid = metadata.section(QLatin1Char(' '), 1);
        QVERIFY(!uuid.isEmpty());

        QProcess second;
        second.start(QStringLiteral(LIBRARYHOLDER_PATH), {QStringLiteral("--quit")});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("opened ") + uuid.toUtf8());
        QCOMPARE(second.exitCode(), 0);
    }

    // A data folder that takes no new file is reported as what it is, with
    // the system's reason, not as a library in use by another copy.
    void dataFolderThatCannotBeWritten()
    {
        QProcess starter;
        // With a file size limit of zero a file can still be created, but writing its first byte
        // fails with EFBIG. That is the system reason expected in the message.
        startLibraryHolderWith(starter, QStringLiteral("VARNOTH_TEST_FILE_SIZE_LIMIT"), QStringLiteral("0"));
        QVERIFY(starter.waitForFinished(30000));
        // The number goes in first. Folder and reason are then filled in by one arg() call, so a
        // percent sign in the path is not taken for a placeholder.
        QCOMPARE(QString::fromUtf8(starter.readAllStandardOutput().trimmed()),
                 QStringLiteral("failed OGErrorDomain %1 The library folder “%2” cannot be written: %3.")
                     .arg(OGApplicationDataLock::DataFolderNotWritableErrorCode)
                     .arg(homeFolder(), QString::fromLocal8Bit(std::strerror(EFBIG))));
        QCOMPARE(starter.exitCode(), 4);
        // The folder itself stays, but the failed attempt must not leave an empty lock file in it,
        // hidden or not.
        QCOMPARE(QDir(homeFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void twoProcessesShareNoLibrary()
    {
        QProcess first;
        // Started without "--quit", so it keeps the library open and the lock held until it is
        // killed.
        first.start(QStringLiteral(LIBRARYHOLDER_PATH), {});
        QVERIFY(first.waitForStarted());
        QVERIFY(first.waitForReadyRead(30000));
        // Kept to the end: the third start must print the same line, UUID included.
        const QByteArray opened = first.readLine().trimmed();
        QVERIFY2(opened.startsWith("opened "), opened.constData());
        QVERIFY(QFileInfo::exists(QDir(homeFolder()).filePath(QStringLiteral(".Varnoth.lock"))));

        QProcess second;
        second.start(QStringLiteral(LIBRARYHOLDER_PATH), {QStringLiteral("--quit")});
        QVERIFY(second.waitForFinished(30000));
        const QByteArray refused = second.readAllStandardOutput().trimmed();
        // The exit code tells the outcomes apart: 0 for opened, 1 for refused because of another
        // holder, and 4 for the folder that cannot be written.
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(refused,
                 QByteArray("refused ") + OGComputerName().toUtf8() + '|' + QByteArray::number(first.processId()));

        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(30000));
        // SIGKILL gives the first process no chance to remove its lock file. The third start has
        // to see that the holder is gone, take the library over, and remove the lock file when it
        // quits.
        QProcess third;
        third.start(QStringLiteral(LIBRARYHOLDER_PATH), {QStringLiteral("--quit")});
        QVERIFY(third.waitForFinished(30000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(third.readAllStandardOutput().trimmed(), opened); // the same library
        QVERIFY(!QFileInfo::exists(QDir(homeFolder()).filePath(QStringLiteral(".Varnoth.lock"))));
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_OGPersistentStoreManager)
#include "tst_OGPersistentStoreManager.moc"
