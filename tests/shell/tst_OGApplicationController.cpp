// The application's start-up, open-files and quit, driven in-process: the
// controller runs its first turn, the alerts are answered by a script, and
// "terminate" is observed instead of ending the test program.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationMenus.h"

#include "editors/EditWindowTestEditor.h"
#include "editors/OGInspectorWindowController.h"
#include "store/MigrationFixtures.h"
#include "store/ScriptedProgressPanel.h"
#include "support/ui/DialogScript.h"

#include "appkit/OGInstallInterfaceServices.h"
#include "editors/OGEditWindowController.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGInterchangeServices.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGLockFile.h"
#include "store/OGLockFileFacts.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"
#include "store/metadata/OGMetadataCoordinator.h"
#include "store/search/OGManagedSearchIndex.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

using namespace objectstore;

namespace {

QString controllerString(const QString& key)
{
    return ui::localizedString(key, OGApplicationController::StringsTable);
}

QString migratorString(const QString& key)
{
    return ui::localizedString(key, OGApplicationController::MigratorStringsTable);
}

QString dataFolder()
{
    return OGPersistentStoreManager::sharedManager().applicationDataFolder();
}

QString lockPath()
{
    return QDir(dataFolder()).filePath(OGApplicationController::LockFileName);
}

// The lock another computer holds on the same (shared) folder.
void writeForeignLock(const QString& hostName)
{
    const QVariantMap info{
        {OGLockInfoVersionKey, QVariant::fromValue(OGLockFile::CurrentVersion)},
        {OGLockInfoLockIDKey, QStringLiteral("8C0B7C1E-0000-4000-8000-000000000001")},
        {OGLockInfoHostIdentifierKey, QStringLiteral("another-machine-0123456789abcdef")},
        {OGLockInfoHostNameKey, hostName},
        {OGLockInfoProcessIdentifierKey, qint64(4242)},
        {OGLockInfoUserNameKey, QStringLiteral("someone")},
        {OGLockInfoLockDateKey, QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC)},
    };
    QVERIFY(PropertyList::writeFile(lockPath(), info, PropertyList::Format::XML).has_value());
}

QString lockHostName()
{
    const auto info = PropertyList::readFile(lockPath());
    return info ? info->toMap().value(OGLockInfoHostNameKey).toString() : QString();
}

class DropboxFacts final : public OGLockFileFacts
{
public:
    explicit DropboxFacts(QString folder) : m_folder(std::move(folder)) {}
    std::optional<QString> dropboxPath() const override { return m_folder; }

private:
    QString m_folder;
};

// Rows of a table straight from the store file.
qint64 countRows(const QString& table)
{
    sqlite3* db = nullptr;
    const QString path = OGPersistentStoreManager::sharedManager().existingStorePath();
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    qint64 count = -1;
    const QByteArray sql = "SELECT COUNT(*) FROM " + table.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// Makes every later insert of an item fail inside SQLite, as a full disk would.
bool failItemInserts()
{
    sqlite3* db = nullptr;
    const QString path = OGPersistentStoreManager::sharedManager().existingStorePath();
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
              && sqlite3_exec(db,
                              "CREATE TRIGGER refuse_items BEFORE INSERT ON ZITEM "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;",
                              nullptr, nullptr, nullptr)
                     == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QString writeFile(const QString& name, const QByteArray& contents)
{
    const QString path = QDir(QDir::homePath()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return path;
}

const QStringList LoadUISteps{QStringLiteral("listener"),    QStringLiteral("index"),    QStringLiteral("metadata"),
                              QStringLiteral("window"),      QStringLiteral("firstRun"), QStringLiteral("perLaunch"),
                              QStringLiteral("participants")};

} // namespace

class tst_OGApplicationController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lockHeldByAnotherComputer_data();
    void lockHeldByAnotherComputer();
    void lockThatCannotBeRemoved();
    void databaseStatus_data();
    void databaseStatus();
    void repairFlagAlertsOnce();
    void defectiveStoreIsReplacedWithItsJournal();
    void loadUIRunsInOrderAndQuitUndoesIt();
    void exceptionInLoadUIReachesTheNotification();
    void openFilesHandlesEveryFile();
    void openFilesWhileInactiveSucceeds();
    void forwardedRequestsWaitForStartUp();
    void forwardedRequestsAnswerAtOnce();
    void windowsAndAboutCarryTheApplicationIcon();
    void failedSaveOffersQuitAnywayOrCancel();
    void quitWithoutAskingSavesPendingChanges();
    void menusAreValidatedByTheController();
    void itemsOpenInTheirOwnWindows();
    void quitReviewsTheEditWindows_data();
    void quitReviewsTheEditWindows();

private:
    // Makes the controller and runs its first turn; true when it goes on.
    bool start();
    void startAndWait();
    void resetServices();

    std::unique_ptr<OGApplicationController> m_controller;
    int m_terminations = 0;
    ScriptedProgressPanel::Script m_panelScript;
};

void tst_OGApplicationController::initTestCase()
{
    OGInstallInterfaceServices();
    OGInterchangeServices::install();
    OGApplicationController::setTerminateHandler([this] { ++m_terminations; });
    ScriptedProgressPanel::install(&m_panelScript);
    migrationfixtures::installFakeBackup();
}

void tst_OGApplicationController::init()
{
    m_terminations = 0;
    resetServices();
    QDir(dataFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(dataFolder()));
}

void tst_OGApplicationController::cleanup()
{
    if (m_controller) {
        m_controller->applicationWillTerminate();
        m_controller.reset();
    }
    OGApplicationController::setLoadUIStepObserver({});
    OGApplicationController::removeAllParticipants();
    OGLockFileFacts::setCurrent(nullptr);
    resetServices();
}

void tst_OGApplicationController::resetServices()
{
    NotificationQueue::defaultQueue().flush();
    OGMainWindowController::destroySharedMainWindowController();
    OGMetadataCoordinator::resetSharedCoordinator();
    OGStateManager::resetSharedStateManager();
    OGManagedSearchIndex::setSearchIndex(nullptr, OGBlobStringRepSearchIndexIdentifier);
    OGBuiltInSmartCollectionManager::resetSharedManager();
    OGFileImporter::resetSharedFileImporter();
    OGPersistentStoreManager::resetSharedManager();
    (void)OGApplicationDataLock::release();
    auto& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key :
         {OGApplicationController::FirstRunCompleteKey, OGApplicationController::RepairDatabaseAtLaunchKey,
          OGApplicationController::IncludeDebugMenuKey})
        defaults.removeObject(key);
}

bool tst_OGApplicationController::start()
{
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    return m_controller->applicationWillHandleFirstAppleEvent();
}

void tst_OGApplicationController::startAndWait()
{
    QVERIFY(start());
    QTRY_VERIFY(m_controller->isInitialized());
    QCOMPARE(m_terminations, 0);
}

void tst_OGApplicationController::lockHeldByAnotherComputer_data()
{
    QTest::addColumn<bool>("onDropbox");
    QTest::addColumn<QString>("answer");
    QTest::newRow("quit leaves the lock") << false << "Quit";
    QTest::newRow("continue takes it") << false << "Continue";
    QTest::newRow("in Dropbox, quit") << true << "Quit";
    QTest::newRow("in Dropbox, continue") << true << "Continue";
}

void tst_OGApplicationController::lockHeldByAnotherComputer()
{
    QFETCH(bool, onDropbox);
    QFETCH(QString, answer);
    if (onDropbox)
        OGLockFileFacts::setCurrent(std::make_shared<DropboxFacts>(QFileInfo(dataFolder()).path()));
    writeForeignLock(QStringLiteral("faraway"));

    DialogScript dialogs;
    dialogs.answer(answer);
    const bool goesOn = start();

    QCOMPARE(dialogs.records().size(), 1);
    const auto& alert = dialogs.records().first();
    const QString prefix =
        onDropbox ? QStringLiteral("DATA_FOLDER_IN_USE_DROPBOX_") : QStringLiteral("DATA_FOLDER_IN_USE_");
    QCOMPARE(alert.message, ui::formatString(controllerString(prefix + "TITLE_FORMAT"), {QStringLiteral("faraway")}));
    QCOMPARE(alert.informativeText, controllerString(prefix + "MESSAGE"));
    QVERIFY(alert.message.contains(QStringLiteral("faraway")));
    QCOMPARE(alert.buttons, (QStringList{controllerString("CONTINUE_BUTTON"), QStringLiteral("Quit")}));

    if (answer == QLatin1String("Quit")) {
        QVERIFY(!goesOn);
        QCOMPARE(m_terminations, 1);
        QCOMPARE(lockHostName(), QStringLiteral("faraway"));
        QVERIFY(!m_controller->managedObjectContext());
    } else {
        QVERIFY(goesOn);
        QTRY_VERIFY(m_controller->isInitialized());
        QCOMPARE(m_terminations, 0);
        QVERIFY(OGApplicationDataLock::isHeld());
        QVERIFY(lockHostName() != QLatin1String("faraway"));
    }
}

void tst_OGApplicationController::lockThatCannotBeRemoved()
{
    // Root removes any file, but no one removes a folder that holds something.
    QVERIFY(QDir().mkpath(lockPath() + QStringLiteral("/inside")));

    DialogScript dialogs;
    dialogs.answer("Continue").answer("Quit");
    QVERIFY(!start());

    QCOMPARE(dialogs.records().size(), 2);
    const auto& alert = dialogs.records().at(1);
    QCOMPARE(alert.message, controllerString("CANNOT_REMOVE_LOCKFILE_TITLE"));
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("Quit")});
    // The reason is the removal's own, not a generic refusal.
    const QString format = controllerString("CANNOT_REMOVE_LOCKFILE_MESSAGE_FORMAT");
    QVERIFY2(alert.informativeText.startsWith(format.left(format.indexOf(QStringLiteral("%@")))),
             qPrintable(alert.informativeText));
    QVERIFY2(!alert.informativeText.contains(QStringLiteral("in use by another copy")),
             qPrintable(alert.informativeText));
    QCOMPARE(m_terminations, 1);
    QVERIFY(QFileInfo(lockPath()).isDir());
    QVERIFY(!OGApplicationDataLock::isHeld());
}

void tst_OGApplicationController::databaseStatus_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informativeText");
    QTest::addColumn<bool>("starts");

    // It names where the library is, not a folder of another system.
    const QString cannotUse =
        QStringLiteral("Varnoth cannot use the version of the database present within its data folder, %1.")
            .arg(dataFolder());
    QTest::newRow("2: newer") << "newer"
                              << "Quit" << cannotUse
                              << "This database was created by a newer version of Varnoth. Please quit and use the "
                                 "latest version of Varnoth."
                              << false;
    QTest::newRow("3: unreadable") << "garbage"
                                   << "Quit" << cannotUse << "The database version could not be determined." << false;
    QTest::newRow("1: upgrade") << "older" << migratorString("UpgradeAlertActionButtonTitle")
                                << migratorString("UpgradeAlertTitle") << migratorString("UpgradeAlertMessage") << true;
    QTest::newRow("1: quit") << "older"
                             << "Quit" << migratorString("UpgradeAlertTitle") << migratorString("UpgradeAlertMessage")
                             << false;
}

void tst_OGApplicationController::databaseStatus()
{
    QFETCH(QString, store);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(QString, informativeText);
    QFETCH(bool, starts);

    auto& stores = OGPersistentStoreManager::sharedManager();
    const QString path = stores.primaryStorePath();
    if (store == QLatin1String("newer"))
        migrationfixtures::writeLibrary(7, path, 1, {{OGDatabaseVersionKey, QVariant::fromValue(quint64(8))}});
    else if (store == QLatin1String("older"))
        migrationfixtures::writeLibrary(6, path);
    else {
        QFile garbage(path);
        QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write(QByteArray(4096, 'x')) == 4096);
    }

    DialogScript dialogs;
    dialogs.answer(answer);
    const bool goesOn = start();
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().first().message, message);
    QCOMPARE(dialogs.records().first().informativeText, informativeText);
    QCOMPARE(goesOn, starts);
    if (!starts) {
        QCOMPARE(m_terminations, 1);
        QVERIFY(!m_controller->managedObjectContext());
        // Refused: the store is left as it was.
        if (store == QLatin1String("older"))
            QCOMPARE(stores.databaseVersionAtPath(path).value_or(0), quint64(6));
        return;
    }
    QTRY_VERIFY(m_controller->isInitialized());
    QCOMPARE(m_terminations, 0);
    QCOMPARE(stores.databaseVersionAtPath(stores.existingStorePath()).value_or(0),
             OGPersistentStoreManager::CurrentDatabaseVersion);
}

void tst_OGApplicationController::repairFlagAlertsOnce()
{
    migrationfixtures::writeLibrary(7, OGPersistentStoreManager::sharedManager().primaryStorePath());
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(OGApplicationController::RepairDatabaseAtLaunchKey, true);
    {
        DialogScript dialogs;
        dialogs.answer("Quit");
        QVERIFY(!start());
        QCOMPARE(dialogs.records().size(), 1);
        QCOMPARE(dialogs.records().first().message, migratorString("RepairAlertTitle"));
        QCOMPARE(dialogs.records().first().buttons,
                 (QStringList{migratorString("RepairAlertActionButtonTitle"), QStringLiteral("Quit")}));
        QCOMPARE(m_terminations, 1);
    }
    QVERIFY(!defaults.persistentContains(OGApplicationController::RepairDatabaseAtLaunchKey));

    // The next start asks nothing.
    m_controller.reset();
    resetServices();
    m_terminations = 0;
    DialogScript none;
    startAndWait();
    QVERIFY(none.records().isEmpty());
}

void tst_OGApplicationController::defectiveStoreIsReplacedWithItsJournal()
{
    // A store of some other program: metadata, but neither version nor identity.
    auto& stores = OGPersistentStoreManager::sharedManager();
    const QString path = stores.primaryStorePath();
    migrationfixtures::writeLibrary(7, path);
    {
        auto stack = OGMigrationManager::persistenceStackForStore(path, stores.managedObjectModel(), false);
        QVERIFY(stack.has_value());
        PersistentStore* store = stack->coordinator->stores().first();
        QVariantMap metadata = stack->coordinator->metadata(store);
        metadata.remove(OGDatabaseVersionKey);
        metadata.remove(OGDatabaseUUIDKey);
        stack->coordinator->setMetadata(metadata, store);
        QVERIFY(stack->context->save().has_value());
    }
    // What SQLite left beside it: a journal of changes not yet in the store,
    // which SQLite replays into whatever store is made at the same path
    // unless it goes with the store.
    {
        sqlite3* db = nullptr;
        QVERIFY(sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                              "UPDATE ZITEM SET ZNAME = 'Journal';",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        for (const char* suffix : {"-wal", "-shm"}) {
            QFile::remove(path + QStringLiteral(".kept") + QLatin1String(suffix));
            QVERIFY(QFile::copy(path + QLatin1String(suffix), path + QStringLiteral(".kept") + QLatin1String(suffix)));
        }
        sqlite3_close(db);
        for (const char* suffix : {"-wal", "-shm"}) {
            QFile::remove(path + QLatin1String(suffix));
            QVERIFY(
                QFile::rename(path + QStringLiteral(".kept") + QLatin1String(suffix), path + QLatin1String(suffix)));
        }
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
    }

    DialogScript dialogs;
    dialogs.answer("OK");
    startAndWait();

    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().first().message, controllerString("DEFECTIVE_DATABASE_REPLACED_TITLE"));
    QVERIFY2(dialogs.records().first().informativeText.contains(QStringLiteral("Varnoth Backups")),
             qPrintable(dialogs.records().first().informativeText));
    QVERIFY(QFileInfo(QDir::home().filePath(QStringLiteral("Varnoth Backups"))).isDir());
    // The new library has its own identity and none of the old items (those
    // renamed in the journal would come back with it).
    QVERIFY(stores.primaryStoreMetadataAttributeForKey(OGDatabaseUUIDKey).isValid());
    QCOMPARE(stores.databaseVersionAtPath(path).value_or(0), OGPersistentStoreManager::CurrentDatabaseVersion);
    FetchRequest old(m_controller->managedObjectContext()->coordinator()->model()->entity(u"Item"),
                     Predicate::fromFormat(QStringLiteral("name == %@"), {QStringLiteral("Journal")}));
    QCOMPARE(m_controller->managedObjectContext()->count(old).value_or(-1), 0);
}

void tst_OGApplicationController::loadUIRunsInOrderAndQuitUndoesIt()
{
    QStringList steps;
    OGApplicationController::setLoadUIStepObserver([&steps](const QString& step) { steps.append(step); });
    QStringList participantLog;
    OGApplicationController::addParticipant(
        {QStringLiteral("probe"),
         [&participantLog] {
             auto* window = OGMainWindowController::sharedMainWindowController();
             participantLog.append(window && window->window()->isVisible() ? QStringLiteral("start after window")
                                                                           : QStringLiteral("start before window"));
         },
         [&participantLog] {
             // Stopped first: everything else still runs.
             auto index = OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier);
             participantLog.append(OGApplicationDataLock::isHeld() && index && index->isOpen()
                                           && OGMetadataCoordinator::sharedCoordinator()->isRunning()
                                       ? QStringLiteral("stop first")
                                       : QStringLiteral("stop late"));
         }});
    startAndWait();

    QCOMPARE(steps, LoadUISteps);
    QCOMPARE(participantLog, QStringList{QStringLiteral("start after window")});
    auto* listener = m_controller->managedObjectContextListener();
    QVERIFY(listener);
    QCOMPARE(listener->autosaveBehavior(), qint32(OGManagedObjectContextListener::AutosaveWhenIdle));
    QVERIFY(m_controller->managedObjectContext()->undoManager());
    auto index = OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier);
    QVERIFY(index && index->isOpen());
    QCOMPARE(index->filePath(), QDir(dataFolder()).filePath(QStringLiteral("ContentIndex.skindex")));
    QVERIFY(OGMetadataCoordinator::sharedCoordinator()->isRunning());
    auto* window = OGMainWindowController::sharedMainWindowController();
    QVERIFY(window && window->window()->isVisible());
    QCOMPARE(window->window()->menuBar(), m_controller->menuBar());
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(OGApplicationController::FirstRunCompleteKey));
    QVERIFY(OGApplicationDataLock::isHeld());

    m_controller->applicationWillTerminate();
    QCOMPARE(participantLog.value(1), QStringLiteral("stop first"));
    QVERIFY(!index->isOpen());
    QVERIFY(!OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier));
    QVERIFY(!OGMetadataCoordinator::sharedCoordinator()->isRunning());
    QVERIFY(!OGApplicationDataLock::isHeld());
    QVERIFY(!QFileInfo::exists(lockPath()));
}

void tst_OGApplicationController::exceptionInLoadUIReachesTheNotification()
{
    OGApplicationController::setLoadUIStepObserver([](const QString& step) {
        if (step == QLatin1String("metadata"))
            throw std::runtime_error("metadata refused to start");
    });
    QList<Notification> posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        OGApplicationController::DidFinishInitializingNotification, nullptr,
        [&posted](const Notification& notification) { posted.append(notification); });

    m_controller = std::make_unique<OGApplicationController>();
    qsizetype postedWhenFinished = -1;
    connect(m_controller.get(), &OGApplicationController::initializationFinished, this,
            [&] { postedWhenFinished = posted.size(); });
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    // Queued, not posted from inside the start.
    QCOMPARE(postedWhenFinished, 0);
    QTRY_COMPARE(posted.size(), 1);
    NotificationCenter::defaultCenter().removeObserver(token);
    QCOMPARE(posted.first().sender, static_cast<const void*>(m_controller.get()));
    QCOMPARE(posted.first().userInfo.value(OGApplicationController::ExceptionKey).toString(),
             QStringLiteral("metadata refused to start"));
    // The application keeps running, and its files still open.
    QCOMPARE(m_terminations, 0);
    bool replied = false;
    m_controller->openFiles({writeFile(QStringLiteral("after.txt"), "still opens")},
                            [&replied](bool ok) { replied = ok; });
    QVERIFY(replied);
}

void tst_OGApplicationController::openFilesHandlesEveryFile()
{
    startAndWait();
    const qint64 before = countRows(QStringLiteral("ZITEM"));
    const QString broken = writeFile(QStringLiteral("broken.varnothsampledata"), "not a property list");
    const QString missingStub = writeFile(QStringLiteral("00000000-0000-4000-8000-00000000dead.varnothnote"), "stub");
    const QString text = writeFile(QStringLiteral("kept.txt"), "imported although the others failed");

    DialogScript dialogs(DialogScript::Unscripted::IsRecorded);
    std::optional<bool> reply;
    m_controller->openFiles({broken, missingStub, text}, [&reply](bool ok) { reply = ok; });
    QVERIFY(reply.has_value());
    QCOMPARE(*reply, false);
    QTRY_COMPARE(countRows(QStringLiteral("ZITEM")), before + 1);
}

void tst_OGApplicationController::openFilesWhileInactiveSucceeds()
{
    startAndWait();
    OGMainWindowController::sharedMainWindowController()->window()->hide();
    QTRY_VERIFY(!QApplication::activeWindow());
    const qint64 before = countRows(QStringLiteral("ZITEM"));
    std::optional<bool> reply;
    m_controller->openFiles({writeFile(QStringLiteral("quiet.txt"), "imported in the background")},
                            [&reply](bool ok) { reply = ok; });
    QCOMPARE(reply, std::optional<bool>(true));
    QTRY_COMPARE(countRows(QStringLiteral("ZITEM")), before + 1);
}

void tst_OGApplicationController::forwardedRequestsWaitForStartUp()
{
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    const QString text = writeFile(QStringLiteral("early.txt"), "arrived before the library opened");
    QList<std::pair<int, QString>> replies;
    auto record = [&replies](int code, const QString& message) { replies.append({code, message}); };
    m_controller->handleForwardedRequest({text}, {}, record);
    m_controller->handleForwardedRequest({QStringLiteral("relative/file.txt")}, {}, record);
    // The bad one answers at once; the file waits.
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().first, 1);
    QVERIFY(replies.first().second.contains(QStringLiteral("relative/file.txt")));

    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QTRY_COMPARE(replies.size(), 2);
    QCOMPARE(replies.at(1), std::make_pair(0, QString()));
    FetchRequest notes(m_controller->managedObjectContext()->coordinator()->model()->entity(u"Item"),
                       Predicate::fromFormat(QStringLiteral("name == %@"), {QStringLiteral("early")}));
    QTRY_COMPARE(m_controller->managedObjectContext()->count(notes).value_or(-1), 1);

    // A later start without arguments brings the window back.
    auto* window = OGMainWindowController::sharedMainWindowController()->window();
    window->hide();
    m_controller->handleForwardedRequest({}, {}, record);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(2).first, 0);
    QVERIFY(window->isVisible());
}

// What a later start names after "--" is a file whatever its name; a file
// that is not there, or an unknown option, is answered at once, with no
// alert in the running window to wait for.
void tst_OGApplicationController::forwardedRequestsAnswerAtOnce()
{
    startAndWait();
    DialogScript dialogs;
    QList<std::pair<int, QString>> replies;
    auto record = [&replies](int code, const QString& message) { replies.append({code, message}); };
    const qint64 before = countRows(QStringLiteral("ZITEM"));
    const QString dashed = writeFile(QStringLiteral("--dashed.txt"), "a name like an option");
    m_controller->handleForwardedRequest({QStringLiteral("--"), dashed}, {}, record);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0), std::make_pair(0, QString()));
    QTRY_COMPARE(countRows(QStringLiteral("ZITEM")), before + 1);

    const QString missing = QDir(dataFolder()).filePath(QStringLiteral("not-there.txt"));
    m_controller->handleForwardedRequest({missing}, {}, record);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(1).first, 1);
    QCOMPARE(replies.at(1).second, QStringLiteral("The file “%1” does not exist.").arg(missing));

    m_controller->handleForwardedRequest({QStringLiteral("--bogus")}, {}, record);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(2).first, 1);
    QVERIFY2(replies.at(2).second.contains(QStringLiteral("--bogus")), qPrintable(replies.at(2).second));
    QVERIFY(dialogs.records().isEmpty());
    QCOMPARE(countRows(QStringLiteral("ZITEM")), before + 1);
}

void tst_OGApplicationController::windowsAndAboutCarryTheApplicationIcon()
{
    QApplication::setWindowIcon(QIcon());
    startAndWait();
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(!OGMainWindowController::sharedMainWindowController()->window()->windowIcon().isNull());
    DialogScript dialogs;
    bool iconShown = false;
    dialogs.answer([&iconShown](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        iconShown = box && !box->iconPixmap().isNull();
        dialog->reject();
    });
    QVERIFY(m_controller->performAction(QStringLiteral("orderFrontStandardAboutPanel:"), nullptr));
    QCOMPARE(dialogs.records().size(), 1);
    QVERIFY(iconShown);
}

void tst_OGApplicationController::failedSaveOffersQuitAnywayOrCancel()
{
    startAndWait();
    QVERIFY(failItemInserts());
    auto* context = m_controller->managedObjectContext();
    context->insertNewObject(QStringLiteral("Note"))->setValue(u"name", QStringLiteral("unsaveable"));

    DialogScript dialogs;
    dialogs.answer("Cancel").answer("Quit Anyway");
    QCOMPARE(m_controller->applicationShouldTerminate(), OGApplicationController::TerminateReply::TerminateCancel);
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().first().buttons, (QStringList{QStringLiteral("Quit Anyway"), QStringLiteral("Cancel")}));
    QVERIFY(!dialogs.records().first().message.isEmpty());

    m_controller->requestQuit();
    QCOMPARE(dialogs.records().size(), 2);
    QCOMPARE(m_terminations, 1);
}

void tst_OGApplicationController::quitWithoutAskingSavesPendingChanges()
{
    startAndWait();
    auto* context = m_controller->managedObjectContext();
    const qint64 before = countRows(QStringLiteral("ZITEM"));
    context->insertNewObject(QStringLiteral("Note"))->setValue(u"name", QStringLiteral("kept at SIGTERM"));
    QVERIFY(context->hasChanges());

    DialogScript none;
    m_controller->quitWithoutAsking();
    QCOMPARE(m_terminations, 1);
    QVERIFY(!context->hasChanges());
    QCOMPARE(countRows(QStringLiteral("ZITEM")), before + 1);
    QVERIFY(none.records().isEmpty());
}

void tst_OGApplicationController::menusAreValidatedByTheController()
{
    UserDefaults::standardUserDefaults().setBool(OGApplicationController::IncludeDebugMenuKey, true);
    startAndWait();
    QMenuBar* bar = m_controller->menuBar();
    QVERIFY(bar);
    QStringList titles;
    QHash<QString, QAction*> byName;
    for (QAction* menu : bar->actions()) {
        titles.append(menu->text().remove(QLatin1Char('&')));
        if (!menu->menu())
            continue;
        for (QAction* item : menu->menu()->actions()) {
            if (!ui::actionName(item).isEmpty())
                byName.insert(ui::actionName(item), item);
        }
    }
    QCOMPARE(titles, (QStringList{"File", "Edit", "View", "Items", "Window", "Help", "Debug"}));
    QCOMPARE(byName.value("terminate:")->shortcut(), QKeySequence(QKeySequence::Quit));

    auto* window = OGMainWindowController::sharedMainWindowController()->window();
    window->activateWindow();
    QTRY_COMPARE(ui::mainWindow(), static_cast<QWidget*>(window));
    QAction* library = byName.value("orderFrontMainViewer:");
    QVERIFY(ui::validateAction(library));
    QVERIFY(library->isChecked());
    QAction* external = byName.value("openInExternalViewer");
    QVERIFY(!ui::validateAction(external));
    QCOMPARE(external->text(), QStringLiteral("View with External Viewer"));
    // The window answers the link command after the list that has the focus.
    QAction* link = byName.value("copyURIRepresentation");
    ui::validateAction(link);
    QVERIFY2(link->text() == QStringLiteral("Copy Item Link") || link->text() == QStringLiteral("Copy Collection Link"),
             qPrintable(link->text()));
    QVERIFY(ui::validateAction(byName.value("exportAllItems:")));
    QVERIFY(ui::validateAction(byName.value("orderFrontDownloadsWindow:")));

    // The inspector's item says what it will do, and asking does not make the panel.
    QAction* inspector = byName.value("toggleInspectorPanelShown:");
    QVERIFY(ui::validateAction(inspector));
    QCOMPARE(inspector->text(), QStringLiteral("Show Inspector"));
    QVERIFY(!OGInspectorWindowController::sharedInspectorControllerExists());
    QVERIFY(ui::sendAction(QStringLiteral("toggleInspectorPanelShown:"), inspector));
    QTRY_VERIFY(OGInspectorWindowController::sharedInspectorController()->isWindowVisible());
    ui::validateAction(inspector);
    QCOMPARE(inspector->text(), QStringLiteral("Hide Inspector"));
    QVERIFY(ui::sendAction(QStringLiteral("toggleInspectorPanelShown:"), inspector));
    QTRY_VERIFY(!OGInspectorWindowController::sharedInspectorController()->isWindowVisible());
    ui::validateAction(inspector);
    QCOMPARE(inspector->text(), QStringLiteral("Show Inspector"));

    // Quit from the menu runs the checks and ends the application.
    QVERIFY(ui::sendAction(QStringLiteral("terminate:"), byName.value("terminate:")));
    QCOMPARE(m_terminations, 1);
}

void tst_OGApplicationController::itemsOpenInTheirOwnWindows()
{
    QVERIFY2(EditWindowTestEditor::install(), "the editor registry builds no controllers");
    startAndWait();
    auto* context = m_controller->managedObjectContext();
    auto note = context->insertNewObject(QStringLiteral("Note"));
    note->setValue(u"name", QStringLiteral("Opened by uuid"));
    const QString uuid = note->value(u"uuid").toString();

    // By uuid: the unsaved note is saved first, then shown in its window.
    QVERIFY(m_controller->openItemWithUUID(uuid));
    QVERIFY(!context->hasChanges());
    auto* controller = OGEditWindowController::openControllerForObjectID(note->objectID());
    QVERIFY(controller && controller->window()->isVisible());
    QCOMPARE(controller->window()->windowTitle(), QStringLiteral("Opened by uuid[*]"));
    // The window has the application's menus.
    QVERIFY(controller->window()->menuBar()->findChild<QMenu*>(OGApplicationMenus::LabelMenuName));
    QVERIFY(m_controller->openItemWithObjectID(note->objectID()));
    QCOMPARE(OGEditWindowController::openControllers().size(), 1);
    QVERIFY(!m_controller->openItemWithUUID(QStringLiteral("00000000-0000-4000-8000-00000000beef")));

    // A stub file names the item by its "uuid"; the main window hands its
    // selected items over the same way.
    controller->closeWithoutAsking();
    const QString stub = writeFile(QStringLiteral("stub.varnothnote"),
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>uuid</key><string>"
                                       + uuid.toUtf8() + "</string></dict></plist>\n");
    std::optional<bool> reply;
    m_controller->openFiles({stub}, [&reply](bool ok) { reply = ok; });
    QCOMPARE(reply, std::optional<bool>(true));
    controller = OGEditWindowController::openControllerForObjectID(note->objectID());
    QVERIFY(controller);
    controller->closeWithoutAsking();

    OGMainWindowController::sharedMainWindowController()->openSelectedItems({note});
    controller = OGEditWindowController::openControllerForObjectID(note->objectID());
    QVERIFY(controller && controller->window()->isVisible());
}

void tst_OGApplicationController::quitReviewsTheEditWindows_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("terminations");
    QTest::addColumn<QString>("stored");
    QTest::newRow("Save") << "Save" << 1 << "Edited in its window";
    QTest::newRow("Don't Save") << "Don't Save" << 1 << "Quitting";
    QTest::newRow("Cancel") << "Cancel" << 0 << "Quitting";
}

void tst_OGApplicationController::quitReviewsTheEditWindows()
{
    QFETCH(QString, answer);
    QFETCH(int, terminations);
    QFETCH(QString, stored);
    QVERIFY2(EditWindowTestEditor::install(), "the editor registry builds no controllers");
    UserDefaults::standardUserDefaults().setBool(OGEditWindowController::AutosaveSeparateEditorsKey, false);
    startAndWait();
    auto* context = m_controller->managedObjectContext();
    auto note = context->insertNewObject(QStringLiteral("Note"));
    note->setValue(u"name", QStringLiteral("Quitting"));
    QVERIFY(context->save());
    QVERIFY(m_controller->openItemWithObjectID(note->objectID()));
    auto* controller = OGEditWindowController::openControllerForObjectID(note->objectID());
    controller->item()->setValue(u"name", QStringLiteral("Edited in its window"));

    DialogScript dialogs;
    dialogs.answer(answer);
    m_controller->requestQuit();
    // The quit waits for the sheet; a second Quit meanwhile asks nothing more.
    m_controller->requestQuit();
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(!OGEditWindowController::isReviewingChanges());
    QCOMPARE(m_terminations, terminations);
    QCOMPARE(dialogs.records().size(), 1);
    OGManagedObjectContext reader(context->coordinator());
    QCOMPARE((*reader.existingObjectWithID(note->objectID()))->value(u"name").toString(), stored);
    if (terminations == 0) {
        // Quitting again asks again.
        dialogs.answer("Don't Save");
        m_controller->requestQuit();
        QVERIFY(dialogs.waitForDialogs(2));
        QTRY_COMPARE(m_terminations, 1);
    }
    UserDefaults::standardUserDefaults().removeObject(OGEditWindowController::AutosaveSeparateEditorsKey);
}

QTEST_MAIN(tst_OGApplicationController)
#include "tst_OGApplicationController.moc"
