/*
 * Drives whole migrations against library stores written to a temporary home and checks the result
 * on disk, both when they finish and when they fail, are cancelled or are killed. A test writes a
 * store of a chosen version, may damage it with the sqlite3 tool, runs the migration manager, then
 * reads the outcome through openLibrary, through plain SQL or as a file digest. The scripted
 * progress panel ties this together: it records the texts shown and counts its runs, and that
 * count gives the points at which a later migration is interrupted. Setup order matters, since the
 * environment has to point at the temporary home before the library services are created.
 */
#include "MigrationFixtures.h"
#include "ScriptedProgressPanel.h"
#include "support/LibraryServices.h"
#include "support/TestServices.h"

#include "model/OGProgressPanelController.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/OGDataMigrator.h"
#include "store/OGMigrationManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ForkServer.h"
#include "support/TestPrograms.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace objectstore;
using namespace migrationfixtures;

namespace {

// An unreadable file gives an empty array rather than an error, so comparing it with a digest
// taken while the store was there fails the test.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Failures come back as text instead of being raised, so a comparison with the expected value
// fails and prints the tool's report. Statements without a result, such as UPDATE, give an empty
// string; that is why callers compare those with QString(). Only the ends are trimmed, so a result
// of several rows keeps its line breaks and cannot equal a one-row value.
QString sqlite(const QString& path, const QString& sql)
{
    const ProcessResult result = runProcess(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, sql});
    if (!result.ok())
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(result.report());
    return QString::fromUtf8(result.out).trimmed();
}

// Uses the migrator's own lookup, so the tests compare which text was shown and do not depend on
// its wording.
QString text(const char* key)
{
    return OGDataMigrator::localizedString(key);
}

} // namespace

// Members are destroyed in reverse order of declaration, so the services and the library go before
// the temporary directory that holds their files.
class tst_OGMigrationManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_home;
    ScriptedProgressPanel::Script m_script;
    // Optional so that init can build it anew for each test function and data row, after the
    // environment has been set.
    std::optional<LibraryServices> m_library;
    TestServices m_services;

    QString dataFolder() const { return QDir(m_home).filePath(QStringLiteral("Varnoth")); }
    // The store's place inside the database directory. A migration ends here wherever it started
    // from.
    QString storeFile() const
    {
        return QDir(dataFolder())
            .filePath(OGDatabaseDirectoryName + QStringLiteral("/Contents/Database/Database.sqlite"));
    }
    // The older place, directly in the data folder. Only the version 1 row of upgradeChain starts
    // from it.
    QString legacyStoreFile() const { return QDir(dataFolder()).filePath(QStringLiteral("Database.sqlite")); }

    // What a finished or failed migration must never leave behind.
    void verifyNoLeftovers()
    {
        // A failed check returns from this helper only: the test is marked as failed, but the
        // caller carries on with its next line.
        QVERIFY2(!QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral(".Migration"))),
                 "temporary stores left");
        // This name belongs to the store's own folder, beside Database.sqlite, while the one above
        // belongs to the data folder.
        QVERIFY(!QFileInfo::exists(
            QDir(QFileInfo(storeFile()).path()).filePath(QStringLiteral(".Database-migrated.sqlite"))));
    }

    // The library as the program opens it: the current model, version checks on.
    struct Opened
    {
        // Minus one means that the library did not open or the count failed, which keeps both
        // apart from an empty library with a count of 0.
        qint64 items = -1;
        qint64 blobs = -1;
        qint64 texts = -1;
        QVariantMap metadata;
    };
    // Closes the library before and after, so the counts come from a fresh opening and callers can
    // afterwards run sqlite3 or another migration on the file. When no coordinator can be had, the
    // counts stay at -1 and the metadata stays empty.
    Opened openLibrary()
    {
        m_library->closeLibrary();
        auto& stores = OGPersistentStoreManager::sharedManager();
        Opened opened;
        auto coordinator = stores.persistentStoreCoordinator();
        if (!coordinator)
            return opened;
        ManagedObjectContext context(coordinator);
        auto count = [&](const char* entity) {
            FetchRequest request(coordinator->model()->entity(QString::fromLatin1(entity)));
            return context.count(request).value_or(-1);
        };
        opened.items = count("Item");
        opened.blobs = count("Blob");
        opened.texts = count("BlobStringRep");
        opened.metadata = stores.primaryStoreMetadata();
        // The context is destroyed only when the method returns, after the library has been
        // closed, so it is reset here first.
        context.reset();
        m_library->closeLibrary();
        return opened;
    }

private slots:
    // Qt Test calls this before each test function and each data row, so no row sees the store or
    // the script of another.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_home = m_root->filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        // Both variables must be set before the library services are created below, or they could
        // be built for the real home of the user running the tests.
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root->filePath(QStringLiteral("data"))));
        m_library.emplace();
        QDir().mkpath(dataFolder());
        m_script = {};
        // The panel gets the address of m_script, not a copy. A test can therefore assign a new
        // script in the middle, as cancelAnywhere does, without installing the panel again.
        ScriptedProgressPanel::install(m_services, &m_script);
        installFakeBackup(m_services);
    }

    void cleanup()
    {
        // The replaced services end first, while the library they were installed beside still
        // exists.
        m_services.end();
        m_library.reset();
    }

    void registry()
    {
        auto& manager = OGMigrationManager::sharedManager();
        struct Row
        {
            quint64 input, output, stepsToCurrent;
        };
        // Each output is the next input, so the last column can be followed by hand: 1 to 3, 4, 5,
        // 6 and 7 makes five steps. Versions 1 and 2 both lead to 3. Version 7 leads to itself,
        // which is a repair and counts as 0 steps to the current format.
        const Row rows[] = {{1, 3, 5}, {2, 3, 5}, {3, 4, 4}, {4, 5, 3}, {5, 6, 2}, {6, 7, 1}, {7, 7, 0}};
        for (const Row& row : rows) {
            const auto* info = manager.migratorInfo(row.input);
            QVERIFY(info);
            QCOMPARE(info->outputVersion, row.output);
            QCOMPARE(manager.countMigrationStepsFromVersion(row.input), row.stepsToCurrent);
            QVERIFY2(manager.modelForVersion(row.input, 0), "every version has its model");
        }
        // A version above the newest has neither migrator nor model. Its step count is 0, the same
        // as for version 7, so the count alone does not tell an unknown version from the current
        // one.
        QVERIFY(!manager.migratorInfo(8));
        QCOMPARE(manager.countMigrationStepsFromVersion(8), 0u);
        QVERIFY(!manager.modelForVersion(8, 0));
        // The reconstructed models differ where the formats did.
        QVERIFY(!manager.modelForVersion(1, 0)->entity(u"Tag"));
        // In version 3 the text is an attribute of the blob itself; the separate text record does
        // not exist yet.
        QVERIFY(manager.modelForVersion(3, 0)->entity(u"Blob")->attribute(u"string"));
        QVERIFY(!manager.modelForVersion(3, 0)->entity(u"BlobStringRep"));
        QVERIFY(manager.modelForVersion(5, 0)->entity(u"SmartGroup"));
        QVERIFY(!manager.modelForVersion(5, 0)->entity(u"Item")->attribute(u"hasTags"));
        // The version 6 model has the tag flag but no guid, so the step from 6 to 7 is the one
        // that has to fill ZGUID, which upgradeChain checks.
        QVERIFY(manager.modelForVersion(6, 0)->entity(u"Item")->attribute(u"hasTags"));
        QVERIFY(!manager.modelForVersion(6, 0)->entity(u"Item")->attribute(u"guid"));
    }

    // Reconstructed libraries of older versions reach the current format
    // through every step, orphan detection running in the first only.
    void upgradeChain_data()
    {
        // The steps column repeats the counts that registry expects, here as the number of
        // validations seen by the panel.
        QTest::addColumn<quint64>("version");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("legacyPlace");
        QTest::newRow("version 1, at the old place") << quint64(1) << 5 << true;
        QTest::newRow("version 3") << quint64(3) << 4 << false;
        QTest::newRow("version 5") << quint64(5) << 2 << false;
        QTest::newRow("version 6") << quint64(6) << 1 << false;
    }
    void upgradeChain()
    {
        QFETCH(quint64, version);
        QFETCH(int, steps);
        QFETCH(bool, legacyPlace);
        const QString path = legacyPlace ? legacyStoreFile() : storeFile();
        const Library library = writeLibrary(version, path, 3);
        // 99 is not the version of any row, so a version that cannot be read shows up as a
        // mismatch.
        QCOMPARE(OGPersistentStoreManager::sharedManager().databaseVersionAtPath(path).value_or(99), version);

        QVERIFY_OK(OGMigrationManager::sharedManager().migrateData());
        // The title is set once for the whole chain, not once per step.
        QCOMPARE(m_script.messages, QStringList{text("UpgradeProgressTitle")});
        // Each step validates its result once, so the number of validation texts equals the number
        // of steps: five for version 1, one for version 6.
        QCOMPARE(m_script.informativeTexts.count(text("UpgradeProgressValidatingDatabase")), steps);
        QCOMPARE(m_script.informativeTexts.count(text("UpgradeProgressAnalyzingDatabase")), 1);
        // The analysis has to follow directly after the estimate, which places it in the first
        // step; the count above shows that it does not come again.
        QCOMPARE(m_script.informativeTexts.indexOf(text("UpgradeProgressAnalyzingDatabase")),
                 m_script.informativeTexts.indexOf(text("UpgradeProgressEstimatingTimeRemaining")) + 1);
        // The backup comes before everything else. This also backs up the index check above: a
        // missing estimate text would give -1 + 1 = 0, but place 0 is taken by the backup text.
        QVERIFY(m_script.informativeTexts.startsWith(text("UpgradeProgressCreatingBackup")));
        verifyNoLeftovers();
        if (legacyPlace)
            QVERIFY(!QFileInfo::exists(legacyStoreFile()));

        const Opened opened = openLibrary();
        QCOMPARE(opened.items, qint64(library.notes + library.bookmarks + library.archives));
        QCOMPARE(opened.metadata.value(OGDatabaseVersionKey).toULongLong(), 7u);
        // The metadata is checked both ways: an unrelated key keeps its value through all steps,
        // while the sync account's user name must not be there.
        QCOMPARE(opened.metadata.value(QStringLiteral("OGKeptKey")).toString(), QStringLiteral("kept"));
        QVERIFY(!opened.metadata.contains(OGSyncAccountUserNameKey));
        // Only unencrypted notes have a text record.
        QCOMPARE(opened.texts, qint64(library.notes - library.encrypted));

        // The details, read back with a tool of its own.
        const QString store = storeFile();
        // The null test is needed on its own: in SQL a comparison with NULL is not true, so a
        // missing guid would not be counted by the inequality.
        QCOMPARE(sqlite(store, QStringLiteral("select count(*) from ZITEM where ZGUID is null or ZGUID != ZUUID")),
                 QStringLiteral("0"));
        QCOMPARE(sqlite(store, QStringLiteral("select count(*) from ZBLOB where ZGUID != ZUUID")), QStringLiteral("0"));
        // The whole output is compared, so this also shows that exactly one item has a URL; a
        // second row would add a line.
        QCOMPARE(sqlite(store, QStringLiteral("select ZURLSTRING from ZITEM where ZURLSTRING is not null")),
                 QStringLiteral("https://example.org/"));
        QCOMPARE(sqlite(store, QStringLiteral("select ZSOURCEURLSTRING from ZITEM where ZSOURCEURLSTRING is not null")),
                 QStringLiteral("https://example.org/page"));
        QCOMPARE(sqlite(store, QStringLiteral("select ZFETCHLIMIT from ZCOLLECTION where ZNAME = 'Smart'")),
                 QStringLiteral("5"));
        QCOMPARE(sqlite(store, QStringLiteral("select hex(substr(ZCUSTOMICONDATA,1,8)) from ZCOLLECTION "
                                              "where ZNAME = 'Folder'")),
                 QStringLiteral("89504E470D0A1A0A"));
        // Only %1 is filled in by arg(); the bare % in 'Note %' is the SQL wildcard and stays as
        // it is.
        const QString tagged = QStringLiteral("select count(*) from ZITEM where ZNAME like 'Note %' and ZHASTAGS = %1 "
                                              "and ZHASFOLDERCOLLECTIONS = 1");
        // Version 1 has no Tag entity, so its notes must arrive with the flag at 0; from version 2
        // on it must be 1. The three matches are the plain notes of the three rounds, as the
        // encrypted ones are named 'Secret'.
        QCOMPARE(sqlite(store, tagged.arg(version >= 2 ? 1 : 0)), QStringLiteral("3"));
        // The inner query sorts the names before they are joined, which puts '<empty>' ahead of
        // 'a' and keeps the expected string stable.
        if (version >= 2)
            QCOMPARE(sqlite(store, QStringLiteral("select group_concat(ZNAME, '|') from (select ZNAME from ZTAG "
                                                  "order by ZNAME)")),
                     QStringLiteral("<empty>|a"));

        // The label colour as the program reads it.
        m_library->closeLibrary();
        auto model = OGMigrationManager::sharedManager().modelForVersion(7, ManagedObjectModel::PlainObjects);
        auto stack = OGMigrationManager::persistenceStackForStore(store, model, true);
        QVERIFY_OK(stack);
        auto labels = stack->context->fetchObjects(FetchRequest(model->entity(u"Label")));
        QVERIFY_OK(labels);
        QCOMPARE(labels->size(), 1);
        // The colour is stored as a keyed archive. If it cannot be decoded, the invalid QVariant
        // used instead differs from the expected string and the check fails.
        QCOMPARE(KeyedArchive::unarchive(labels->first()->value(u"colorData").toByteArray()).value_or(QVariant()),
                 QVariant(QStringLiteral("rgba(1.000000,0.000000,0.000000,1.000000)")));
    }

    // A repair of the current format runs one step under its own title and
    // gives the library a new store identity (the content index rebuilds).
    void repairOfCurrentVersion()
    {
        const Library library = writeLibrary(7, storeFile(), 2);
        // Read before the migration, because the repair replaces the store and its identity with
        // it.
        const QString identity = sqlite(storeFile(), QStringLiteral("select Z_UUID from Z_METADATA"));
        QVERIFY_OK(OGMigrationManager::sharedManager().migrateData());
        QCOMPARE(m_script.messages, QStringList{text("RepairProgressTitle")});
        // One validation although countMigrationStepsFromVersion gives 0 for version 7: the repair
        // still runs the step from 7 to 7.
        QCOMPARE(m_script.informativeTexts.count(text("UpgradeProgressValidatingDatabase")), 1);
        // The bar has to end full, not merely move.
        QCOMPARE(m_script.lastValue, m_script.maxValue);
        const Opened opened = openLibrary();
        QCOMPARE(opened.items, qint64(library.notes + 2));
        QVERIFY(!opened.metadata.contains(OGSyncAccountUserNameKey));
        QVERIFY(sqlite(storeFile(), QStringLiteral("select Z_UUID from Z_METADATA")) != identity);
        verifyNoLeftovers();
    }

    // Damage made with the sqlite3 tool, foreign keys off: only objects that
    // cannot stand without their broken link go; the rest keep their content.
    void repairOfDamage()
    {
        // About 2,000 items: two notes (one encrypted) per round.
        writeLibrary(7, storeFile(), 1000);
        const QString store = storeFile();
        auto one = [&](const QString& sql) { return sqlite(store, sql); };
        // Victims, chosen before the damage.
        const QString labelled = one(QStringLiteral("select Z_PK from ZITEM where ZLABEL is not null limit 1"));
        const QString orphanBlob = one(QStringLiteral("select ZBLOB from ZITEM where ZNAME = 'Secret 0'"));
        const QString textless = one(QStringLiteral("select Z_PK from ZBLOBSTRINGREP limit 1"));
        const QString textBlob = one(QStringLiteral("select ZBLOB from ZBLOBSTRINGREP where Z_PK = %1").arg(textless));
        const QString claimed = one(QStringLiteral("select ZBLOB from ZITEM where ZNAME = 'Note 1'"));
        QVERIFY(!labelled.isEmpty() && !orphanBlob.isEmpty() && !textless.isEmpty() && !claimed.isEmpty());
        // The statements go to sqlite3 in one call because the foreign key setting belongs to the
        // connection; in a later call it would be back at its default. %1 is the blob under the
        // chosen text record, %2 the blob of 'Note 1', which 'Note 0' then claims as well. The
        // date 0 makes 'Page' the older of the two items sharing a uuid, so it is clear which one
        // has to go.
        const QString damage =
            QStringLiteral(
                "PRAGMA foreign_keys=OFF;"
                // an item whose label row is gone
                "DELETE FROM ZLABEL;"
                // a blob whose item row is gone
                "DELETE FROM ZITEM WHERE ZNAME = 'Secret 0';"
                // a text record whose blob row is gone
                "DELETE FROM ZBLOB WHERE Z_PK = %1;"
                // two items with one uuid and different dates
                "UPDATE ZITEM SET ZUUID = (SELECT ZUUID FROM ZITEM WHERE ZNAME = 'Note 0'), ZDATEMODIFIED = 0 "
                "WHERE ZNAME = 'Page';"
                // an empty and a malformed uuid
                "UPDATE ZITEM SET ZUUID = '' WHERE ZNAME = 'Example';"
                "UPDATE ZITEM SET ZUUID = 'ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZZZ' WHERE ZNAME = 'Secret 1';"
                // a blob claimed by two items
                "UPDATE ZITEM SET ZBLOB = %2 WHERE ZNAME = 'Note 0';")
                .arg(textBlob, claimed);
        // The statements print nothing when they succeed, so any output here is a failure report.
        QCOMPARE(one(damage), QString());
        // Counted after the damage, so the deleted 'Secret 0' is already missing and the duplicate
        // alone accounts for the difference of one expected below.
        const qint64 itemsBefore = one(QStringLiteral("select count(*) from ZITEM")).toLongLong();

        QVERIFY_OK(OGMigrationManager::sharedManager().migrateData());
        verifyNoLeftovers();
        const Opened opened = openLibrary();
        // Catches the -1 of a library that did not open before the counts are compared.
        QVERIFY(opened.items >= 0);
        // Gone: the older duplicate ("Page" with date 0). Kept: every other item,
        // the label-less one without its label, "Note 0" without the blob it stole.
        QCOMPARE(opened.items, itemsBefore - 1);
        QCOMPARE(one(QStringLiteral("select count(*) from ZITEM where ZNAME = 'Page'")), QStringLiteral("0"));
        // The damage removed all label rows, so the 1000 plain notes must all be there and none
        // may have a label.
        QCOMPARE(one(QStringLiteral("select count(*) from ZITEM where ZNAME like 'Note %' and ZLABEL is null")),
                 QStringLiteral("1000"));
        QCOMPARE(one(QStringLiteral("select ZBLOB is null from ZITEM where ZNAME = 'Note 0'")), QStringLiteral("1"));
        // The join checks the link from both ends: the item names the blob and the blob names that
        // item as its owner.
        QCOMPARE(one(QStringLiteral("select count(*) from ZITEM i join ZBLOB b on b.Z_PK = i.ZBLOB "
                                    "where i.ZNAME = 'Note 1' and b.ZOWNER = i.Z_PK")),
                 QStringLiteral("1"));
        // The blob without its item and the text record without its blob are gone.
        QCOMPARE(one(QStringLiteral("select count(*) from ZBLOB where ZOWNER is null")), QStringLiteral("0"));
        QCOMPARE(one(QStringLiteral("select count(*) from ZBLOBSTRINGREP where ZBLOB is null")), QStringLiteral("0"));
        // Damaged identities are replaced, everything else kept.
        QCOMPARE(one(QStringLiteral("select count(*) from ZITEM where ZUUID = '' or ZUUID like 'ZZZ%'")),
                 QStringLiteral("0"));
        // Both items with an unusable uuid are still there, so the uuids were replaced and the
        // items not dropped.
        QCOMPARE(one(QStringLiteral("select count(*) from ZITEM where ZNAME in ('Example', 'Secret 1')")),
                 QStringLiteral("2"));
        QCOMPARE(opened.metadata.value(OGDatabaseVersionKey).toULongLong(), 7u);
        QVERIFY(!opened.metadata.contains(OGSyncAccountUserNameKey));
        qInfo("%lld items before the repair, %lld after", itemsBefore, opened.items);
        qInfo("| damage | outcome |");
        qInfo("| item whose label row is gone | item kept, no label |");
        qInfo("| blob whose item row is gone | blob dropped (with its text record) |");
        qInfo("| text record whose blob row is gone | text record dropped |");
        qInfo("| two items with one uuid, different dates | the newer kept |");
        qInfo("| empty uuid, malformed uuid | items kept with new uuids |");
        qInfo("| blob claimed by two items | its owner keeps it, the other item stays without a blob |");
    }

    // Failures keep the old store as it was and the temporary stores gone.
    void failuresKeepTheOldStore_data()
    {
        // The failure column selects the preparation in the test body. The key names the expected
        // message; where it is empty, only the error code is compared.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<qint64>("domainCode");
        QTest::addColumn<QString>("key");
        QTest::newRow("version without a step")
            << "version8" << qint64(5000) << "DataMigrationCouldNotFindMigratorForDatabaseVersionError";
        QTest::newRow("backup fails") << "backup" << qint64(5000) << "DataMigrationBackupFailedError";
        QTest::newRow("no backup can be made") << "nobackup" << qint64(5000) << "DataMigrationBackupFailedError";
        QTest::newRow("unreadable version") << "noversion" << qint64(2000) << "";
        QTest::newRow("validation fails") << "invalid" << qint64(5001) << "";
    }
    void failuresKeepTheOldStore()
    {
        QFETCH(QString, failure);
        QFETCH(qint64, domainCode);
        QFETCH(QString, key);
        QVariantMap metadata;
        // Version 8 has no migrator, as registry shows, so the migration has no step to begin
        // with.
        if (failure == u"version8")
            metadata.insert(OGDatabaseVersionKey, 8);
        // The invalid case starts from version 6 because the same kind of damage in a version 7
        // store is repaired, as repairOfDamage shows: there a malformed uuid is replaced, here it
        // has to make the validation fail.
        writeLibrary(failure == u"invalid" ? 6 : 7, storeFile(), 1, metadata);
        // Takes the place of the backup that init installed.
        if (failure == u"backup")
            installFakeBackup(m_services, 1);
        if (failure == u"nobackup")
            m_services.install(&OGMigrationManager::setBackupTaskFactory, [] { return nullptr; });
        // Overwrites the stored metadata, so the version can no longer be read from it.
        if (failure == u"noversion")
            QCOMPARE(sqlite(storeFile(), QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = x'00'")), QString());
        if (failure == u"invalid")
            QCOMPARE(sqlite(storeFile(), QStringLiteral("UPDATE ZITEM SET ZUUID = 'not a uuid' WHERE ZNAME = 'Page'")),
                     QString());
        // Taken after the damage: a failed migration must leave the file exactly as it found it,
        // damage included.
        const QByteArray before = fileDigest(storeFile());

        const auto migrated = OGMigrationManager::sharedManager().migrateData();
        QVERIFY(!migrated);
        QCOMPARE(migrated.error().code(), domainCode);
        if (!key.isEmpty())
            QCOMPARE(migrated.error().localizedDescription(), OGDataMigrator::localizedString(qPrintable(key)));
        QCOMPARE(fileDigest(storeFile()), before);
        verifyNoLeftovers();
    }

    // Cancel at any run of the panel: the backup wait, the estimate, each
    // phase of each step. The old store stays, nothing is left.
    void cancelAnywhere()
    {
        writeLibrary(5, storeFile(), 2);
        const QByteArray before = fileDigest(storeFile());
        QVERIFY_OK(OGMigrationManager::sharedManager().migrateData());
        // The uninterrupted migration above serves as a measurement; its number of panel runs sets
        // the range for the cancel points.
        const int runs = m_script.runs;
        QVERIFY(runs > 100);
        // Spreads about twenty cancel points over the migration. With 210 runs the stride is 10,
        // giving 1, 11 and so on up to 201, which is 21 migrations.
        for (int at = 1; at <= runs; at += std::max(1, runs / 20)) {
            // The store is written anew each round, as the measuring migration has already brought
            // the first one to version 7.
            QFile::remove(storeFile());
            writeLibrary(5, storeFile(), 2);
            // Taken from this round's own file, so the check does not rely on two written stores
            // being equal byte for byte.
            const QByteArray original = fileDigest(storeFile());
            // Clears the run count and texts of the round before; otherwise atRun would not refer
            // to this migration alone.
            m_script = {};
            m_script.action = ScriptedProgressPanel::Action::Cancel;
            m_script.atRun = at;
            const auto migrated = OGMigrationManager::sharedManager().migrateData();
            QVERIFY2(!migrated, qPrintable(QStringLiteral("run %1").arg(at)));
            QVERIFY(migrated.error().is(Error::CocoaDomain, OGProgressPanelController::UserCancelledErrorCode));
            QCOMPARE(fileDigest(storeFile()), original);
            verifyNoLeftovers();
        }
        Q_UNUSED(before);
    }

    // The swap cannot happen (the store's folder takes no new names once the
    // steps are done): the old store is still there, whole.
    void failedSwapKeepsTheOldStore()
    {
        writeLibrary(6, storeFile(), 1);
        const QByteArray before = fileDigest(storeFile());
        const QString folder = QFileInfo(storeFile()).path();
        // Root ignores permissions but not the immutable flag.
        const bool root = ::geteuid() == 0;
        if (root && !toolInstalled(QStringLiteral("chattr")))
            QSKIP_MISSING_TOOL("chattr is missing");
        bool locked = false;
        // Kept apart from m_services so that the observer can be ended straight after the
        // migration, while the locals it captures by reference still exist.
        TestServices swapObserver;
        // Locks the folder only when the swap starts. Locked earlier, it would make an earlier
        // part of the migration fail and the swap would never be tried.
        swapObserver.install(&OGMigrationManager::setSwapStageObserver, [&](OGMigrationManager::SwapStage stage) {
            if (stage != OGMigrationManager::SwapStage::Starting)
                return;
            locked = root ? runProcess(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}).ok()
                          : QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        });
        const auto migrated = OGMigrationManager::sharedManager().migrateData();
        swapObserver.end();
        // Unlocked before any check, since a failing check returns at once and would leave a
        // folder that the temporary directory cannot remove.
        if (root)
            runProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
        else
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Without a lock the swap is free to succeed, so the checks below would have nothing to
        // show.
        if (!locked)
            QSKIP("the folder cannot be made read-only here");
        QVERIFY(!migrated);
        QCOMPARE(migrated.error().localizedDescription(),
                 OGDataMigrator::localizedString("DataMigrationDeletingOldDatabaseFailedError"));
        QCOMPARE(fileDigest(storeFile()), before);
        verifyNoLeftovers();
    }

    // A process that migrates is killed at the n-th run of its panel (the
    // backup, the estimate, every phase, the last run before the swap) and at
    // every stage of the swap. Each time the library is the old one or the new
    // one, whole: it opens (after a second migration when it was the old
    // format) with all its items, and nothing temporary is left.
    void killAnywhere_data()
    {
        QTest::addColumn<quint64>("version");
        QTest::newRow("repair") << quint64(7);
        QTest::newRow("upgrade from 6") << quint64(6);
    }
    void killAnywhere()
    {
        QFETCH(quint64, version);
        const Library library = writeLibrary(version, storeFile(), 2);
        const qint64 items = library.notes + 2;
        // Lies outside the data folder, because restore deletes that folder completely.
        const QString pristine = m_root->filePath(QStringLiteral("pristine.sqlite"));
        QVERIFY(QFile::copy(storeFile(), pristine));
        // Removes the whole data folder, not just the store, so leftovers of one killed run cannot
        // reach the next. Each round then starts from the same bytes.
        auto restore = [&] {
            QVERIFY(QDir(dataFolder()).removeRecursively());
            QVERIFY(QDir().mkpath(QFileInfo(storeFile()).path()));
            QVERIFY(QFile::copy(pristine, storeFile()));
        };
        // Every run is a fork of one holder: a start of the program costs
        // more than its migration.
        ForkServer holders(QStringLiteral(MIGRATIONHOLDER_PATH));
        auto holder = [&holders](const QStringList& arguments) { return holders.run(arguments); };
        // Without arguments the holder migrates to the end. This run supplies the number of panel
        // runs from which the kill points are chosen.
        const ProcessResult full = holder({});
        QVERIFY2(full.ok(), full.report().constData());
        // The count is the second word of the output. If it is missing, value(1) is empty and
        // toInt gives 0, which the next check rejects.
        const int runs = QByteArray(full.out).trimmed().split(' ').value(1).toInt();
        QVERIFY(runs > 20);

        QList<QStringList> kills;
        // Stops short of the last run, which is added separately below so that it is tested
        // exactly once whatever the stride. With 100 runs the stride is 8: 1, 9 and so on up to
        // 97, then 100.
        for (int at = 1; at < runs; at += std::max(1, runs / 12))
            kills.append({QStringLiteral("kill-at-run"), QString::number(at)});
        kills.append({QStringLiteral("kill-at-run"), QString::number(runs)});
        for (int stage = 0; stage < 4; ++stage)
            kills.append({QStringLiteral("kill-at-swap"), QString::number(stage)});
        for (const QStringList& kill : std::as_const(kills)) {
            const QString where = kill.join(QLatin1Char(' '));
            restore();
            const ProcessResult killed = holder(kill);
            // A killed process is expected to show as finished with exit code -1. A normal end
            // would mean that the kill point was never reached.
            QVERIFY2(killed.finished && killed.exitCode == -1, qPrintable(where + QLatin1Char(' ') + killed.report()));
            m_library->closeLibrary();
            // A missing or unreadable store becomes 0, which is neither the old version nor 7, so
            // the check below fails.
            const quint64 found =
                OGPersistentStoreManager::sharedManager().databaseVersionAtPath(storeFile()).value_or(0);
            QVERIFY2(found == version || found == 7, qPrintable(where));
            // Only a store of the current format is opened at this point, since openLibrary works
            // with version checks on. One still at version 6 has to be migrated first.
            if (found == 7)
                QCOMPARE(openLibrary().items, items);
            // The second migration runs without a kill and has to cope with whatever the first one
            // left. Leftovers are checked only after it, because a killed process has no chance to
            // tidy up.
            const ProcessResult again = holder({});
            QVERIFY2(again.ok(), qPrintable(where + QLatin1Char(' ') + again.report()));
            QCOMPARE(openLibrary().items, items);
            verifyNoLeftovers();
        }
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// moc code has to be included after it.
VARNOTH_TEST_GUILESS_MAIN(tst_OGMigrationManager)
#include "tst_OGMigrationManager.moc"
