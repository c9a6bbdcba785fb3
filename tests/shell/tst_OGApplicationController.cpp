// The application's start-up, open-files and quit, driven in-process: the
// controller runs its first turn, the alerts are answered by a script, and
// "terminate" is observed instead of ending the test program.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationMenus.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGStartupWarmUp.h"

#include "editors/EditWindowTestEditor.h"
#include "editors/inspector/OGInspectorWindowController.h"
#include "store/MigrationFixtures.h"
#include "store/ScriptedProgressPanel.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"
#include "support/ProcessResources.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include "ApplicationRelaunch.h"
#include "editors/OGEditWindowController.h"
#include "editors/OGPasswordClipboard.h"
#include "editors/OGPasswordEditViewController.h"
#include "editors/panels/OGPasswordPanel.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGInterchangeServices.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGScriptedPasswordPanels.h"
#include "model/OGTrash.h"
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGLockFile.h"
#include "store/OGLockFileFacts.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"
#include "store/metadata/OGMetadataCoordinator.h"
#include "store/search/OGManagedSearchIndex.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The files below `folder` whose bytes hold `text`, links not followed.
QStringList filesHolding(const QString& folder, const QByteArray& text)
{
    QStringList holding;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        QFile file(entries.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            holding.append(QDir(folder).relativeFilePath(file.fileName()));
    }
    return holding;
}

// The entries below `folder` (itself included) that another account could
// open, with their modes.
QStringList entriesOpenToOthers(const QString& folder)
{
    QStringList open;
    QStringList paths{folder};
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths.append(entries.next());
    for (const QString& path : paths) {
        struct stat status
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        if (status.st_mode & (S_IRWXG | S_IRWXO))
            open.append(QStringLiteral("%1 %2").arg(path).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    return open;
}

QString lockPath()
{
    return OGPersistentStoreManager::dataFolderLockFilePathIn(dataFolder());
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

// The actions of the menu bar by name, submenus included.
QHash<QString, QAction*> menuItemsByName(QMenuBar* bar)
{
    QHash<QString, QAction*> byName;
    QList<QMenu*> menus;
    for (QAction* title : bar->actions())
        if (title->menu())
            menus.append(title->menu());
    while (!menus.isEmpty()) {
        QMenu* menu = menus.takeFirst();
        for (QAction* item : menu->actions()) {
            if (item->menu())
                menus.append(item->menu());
            else if (!ui::actionName(item).isEmpty())
                byName.insert(ui::actionName(item), item);
        }
    }
    return byName;
}

// The names of the rows of the library window's collections list.
QStringList collectionsListNames()
{
    QStringList names;
    OGCollectionsArrayController* list =
        OGMainWindowController::sharedMainWindowController()->collectionsArrayController();
    for (qsizetype row = 0; row < list->arrangedCount(); ++row)
        if (OGCollection* collection = list->collectionAtArrangedObjectIndex(row))
            names.append(collection->name());
    return names;
}

// The entry of a smart collections menu titled `title`, the menu filled as
// it is before it shows.
QAction* smartCollectionsEntry(QMenu* menu, const QString& title)
{
    emit menu->aboutToShow();
    for (QAction* entry : menu->actions())
        if (entry->text() == title)
            return entry;
    return nullptr;
}

// Types the master password into the password panel that is showing and
// presses OK; with `verify`, into the field that repeats it as well.
DialogScript::Driver enterMasterPassword(const QString& password, bool verify)
{
    return [password, verify](QDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey);
        QVERIFY(field);
        QTest::keyClicks(field, password);
        if (verify) {
            auto* again = dialog->findChild<QLineEdit*>(OGPasswordPanel::VerifiedPasswordKey);
            QVERIFY(again);
            QTest::keyClicks(again, password);
        }
        QTest::keyClick(field, Qt::Key_Return);
    };
}

// What another program reads from the X clipboard as `target`, through
// xclip; null when nothing is there. The event loop runs meanwhile, so that
// this program can answer when it owns the clipboard.
std::optional<QByteArray> readXClipboard(const QString& target)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"), target});
    // Neither counts as an empty clipboard: whatever the test expects, this is not it.
    const QByteArray broken("xclip did not run to its end");
    if (!xclip.waitForStarted(10000))
        return broken;
    // A bound against a hang, not a measure: xclip answers at once.
    if (!waitFor([&xclip] { return xclip.state() == QProcess::NotRunning; }, 20000)) {
        xclip.kill();
        xclip.waitForFinished(5000);
        return broken;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}

bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

const QStringList LoadUISteps{
    QStringLiteral("listener"),  QStringLiteral("scriptContainer"), QStringLiteral("index"),
    QStringLiteral("metadata"),  QStringLiteral("window"),          QStringLiteral("firstRun"),
    QStringLiteral("perLaunch"), QStringLiteral("participants"),    QStringLiteral("hotkeys")};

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
    void startAtLoginOpensMinimised();
    void fillThreadsComeBackOnceTheWindowHasPainted_data();
    void fillThreadsComeBackOnceTheWindowHasPainted();
    void forwardedRequestsAnswerAtOnce();
    void linksRunInOrderAndAlertOnlyWithoutATerminal();
    void windowsAndAboutCarryTheApplicationIcon();
    void failedSaveOffersQuitAnywayOrCancel();
    void quitWithoutAskingSavesPendingChanges();
    void menusAreValidatedByTheController();
    void itemsOpenInTheirOwnWindows();
    void copyPasswordFromTheItemsMenu();
    void smartCollectionsShownFromTheItemsMenu();
    void applicationFallbacksAnswerTheMenusNames_data();
    void applicationFallbacksAnswerTheMenusNames();
    void trashDescriptionNamesTheMenuOfEmptyTrash();
    void collectionsListViewOptionsFromTheViewMenu();
    void quitReviewsTheEditWindows_data();
    void quitReviewsTheEditWindows();
    void forwardedQuitAnswersWhetherItQuits_data();
    void forwardedQuitAnswersWhetherItQuits();
    void libraryIsPrivateToItsUser();
    void locksWrittenAheadAreTakenOrLetGo();
    void encryptedTextLeavesNoTraceOnDisk();

private:
    // Makes the controller and runs its first turn; true when it goes on.
    bool start();
    void startAndWait();
    void resetServices();

    std::unique_ptr<OGApplicationController> m_controller;
    int m_terminations = 0;
    ScriptedProgressPanel::Script m_panelScript;
    std::optional<OGApplicationServices> m_services;
    TestServices m_hooks;
    TestServices m_perTest;
    ApplicationRelaunch m_launch;
};

void tst_OGApplicationController::initTestCase()
{
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::PasswordPanels
                       | OGApplicationServices::Application);
    OGApplicationController::setTerminateHandler([this] { ++m_terminations; });
    ScriptedProgressPanel::install(m_hooks, &m_panelScript);
    migrationfixtures::installFakeBackup(m_hooks);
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
    m_perTest.end();
    OGApplicationController::removeAllParticipants();
    resetServices();
}

void tst_OGApplicationController::resetServices()
{
    m_launch.relaunch();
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
        m_perTest.install(&OGLockFileFacts::setCurrent, std::make_shared<DropboxFacts>(QFileInfo(dataFolder()).path()));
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
    m_perTest.install(&OGApplicationController::setLoadUIStepObserver,
                      [&steps](const QString& step) { steps.append(step); });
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
    m_perTest.install(&OGApplicationController::setLoadUIStepObserver, [](const QString& step) {
        if (step == QLatin1String("metadata"))
            throw std::runtime_error("metadata refused to start");
    });
    QList<Notification> posted;
    auto token = NotificationCenter::defaultCenter().addObserver(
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
    token.reset();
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

    // A later start without arguments brings the window back, with the
    // activation token it came with handed on before the window shows.
    auto* window = OGMainWindowController::sharedMainWindowController()->window();
    window->hide();
    QList<std::pair<QString, bool>> tokens;
    TestServices services;
    services.install(&desktop::setActivationTokenUser, [&](const QString& token) {
        tokens.append({token, window->isVisible()});
    });
    m_controller->handleForwardedRequest({}, QStringLiteral("tok-second-start"), record);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(2).first, 0);
    QVERIFY(window->isVisible());
    QCOMPARE(tokens, (QList<std::pair<QString, bool>>{{QStringLiteral("tok-second-start"), false}}));
}

// A start at login ("--hidden") opens the library window minimised; the
// option asks nothing of a running copy.
void tst_OGApplicationController::startAtLoginOpensMinimised()
{
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->setStartsHidden(true);
    m_controller->applicationWillFinishLaunching();
    QList<std::pair<int, QString>> replies;
    m_controller->handleForwardedRequest({QStringLiteral("--hidden")}, {},
                                         [&replies](int code, const QString& message) {
                                             replies.append({code, message});
                                         });
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.first(), std::make_pair(0, QString()));
    QWidget* window = OGMainWindowController::sharedMainWindowController()->window();
    QVERIFY(window->isVisible());
    QVERIFY(window->isMinimized());
}

// Qt's fills take one thread of the global pool while the library window
// builds and first paints, and the pool has its own size again once the
// window has painted; a start that shows no window at once (minimised at
// login) gives it back with its first turn, and one that fails after the
// window was made, as it finishes.
void tst_OGApplicationController::fillThreadsComeBackOnceTheWindowHasPainted_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("failingStep");
    QTest::newRow("shown") << false << QString();
    QTest::newRow("minimised") << true << QString();
    QTest::newRow("failed after the window") << false << QStringLiteral("firstRun");
}

void tst_OGApplicationController::fillThreadsComeBackOnceTheWindowHasPainted()
{
    QFETCH(bool, hidden);
    QFETCH(QString, failingStep);
    QThreadPool* pool = QThreadPool::globalInstance();
    const int poolSize = pool->maxThreadCount();
    QVERIFY(poolSize > 1);
    int whileBuilding = 0;
    m_perTest.install(&OGApplicationController::setLoadUIStepObserver, [&](const QString& step) {
        if (step == QLatin1String("firstRun"))
            whileBuilding = pool->maxThreadCount();
        if (step == failingStep)
            throw std::runtime_error("refused");
    });
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->setStartsHidden(hidden);
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QCOMPARE(whileBuilding, 1);
    QTRY_COMPARE(pool->maxThreadCount(), poolSize);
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

// Links reach the handler as the start wrote them, one at a time in the
// order they arrived, also when one of them waits in an event loop of its
// own. A failure goes back to the start; only a start without a terminal
// (the desktop's or a browser's) also gets the alert, since nobody reads
// its standard error.
void tst_OGApplicationController::linksRunInOrderAndAlertOnlyWithoutATerminal()
{
    startAndWait();
    const QString failing = QStringLiteral("x-varnoth://Nowhere");
    const QString failure = QStringLiteral("Varnoth does not understand URLs of the form: \"%1\"").arg(failing);
    QStringList handled;
    bool inHandler = false;
    bool overlapped = false;
    std::function<void()> whileFirstRuns;
    m_perTest.install(&OGApplicationController::setURLHandler, [&](const QString& url) -> std::optional<QString> {
        overlapped = overlapped || inHandler;
        inHandler = true;
        handled.append(url);
        if (whileFirstRuns) {
            // A link that waits (a password panel, say): the next one arrives meanwhile.
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                std::exchange(whileFirstRuns, {})();
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
            });
            loop.exec();
        }
        inHandler = false;
        if (url == failing)
            return failure;
        return std::nullopt;
    });

    QList<std::pair<int, QString>> replies;
    auto record = [&replies](int code, const QString& message) { replies.append({code, message}); };
    // QUrl would lower-case the host and re-escape the text: the handler gets it as given.
    // A web page may also send what a strict URL may not hold, such as a space.
    const QString create = QStringLiteral("X-VARNOTH://CreateItem?kind=Bookmark&location=a%2Fb%20c&tags=x+y&name=a b");
    whileFirstRuns = [&] { m_controller->handleForwardedRequest({QStringLiteral("x-varnoth-item://b")}, {}, record); };
    {
        DialogScript none;
        m_controller->handleForwardedRequest({create, QStringLiteral("x-varnoth-item://a")}, {}, record, true);
        QTRY_COMPARE(replies.size(), 2);
        QVERIFY(none.records().isEmpty());
    }
    QCOMPARE(handled,
             (QStringList{create, QStringLiteral("x-varnoth-item://a"), QStringLiteral("x-varnoth-item://b")}));
    QVERIFY(!overlapped);
    // The later start was answered after the first one's links were done.
    QCOMPARE(replies, (QList<std::pair<int, QString>>{{0, QString()}, {0, QString()}}));

    // With a terminal: told, not shown.
    replies.clear();
    {
        DialogScript none;
        m_controller->handleForwardedRequest({failing}, {}, record, true);
        QTRY_COMPARE(replies.size(), 1);
        QCOMPARE(replies.first(), std::make_pair(1, failure));
        QVERIFY(none.records().isEmpty());
    }

    // Without one: told and shown, a critical "Error" with the text and "OK".
    replies.clear();
    DialogScript dialogs;
    dialogs.answer("OK");
    m_controller->handleForwardedRequest({failing, QStringLiteral("x-varnoth-item://c")}, {}, record, false);
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.first(), std::make_pair(1, failure));
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().first().message, QStringLiteral("Error"));
    QCOMPARE(dialogs.records().first().informativeText, failure);
    QCOMPARE(dialogs.records().first().buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(handled.last(), QStringLiteral("x-varnoth-item://c"));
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
    QCOMPARE(titles, (QStringList{"File", "Edit", "Format", "View", "Items", "Window", "Help", "Debug"}));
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

// Items > Copy Password on a password chosen in the library window: the
// master password is asked for in the real panel, the secret reaches the
// clipboard with the mark clipboard managers heed, and the clipboard is
// emptied after the delay of the security preferences, unless something else
// was copied meanwhile. On an X server (ctest's xvfb_copyPassword runs this
// test there) another program, xclip, reads the clipboard.
void tst_OGApplicationController::copyPasswordFromTheItemsMenu()
{
    const QString master = QStringLiteral("correct horse");
    const QString secret = QStringLiteral("s3cret-\u00e9t\u00e9");
    TestServices services;
    // The editors the application ships, whatever an earlier test put in their place.
    services.install(&OGEditViewController::setRegistryForTesting, QVariantList());
    auto clock = std::make_shared<ManualClock>();
    services.install(&OGPasswordClipboard::setClock, clock);
    // No key stays unwrapped after the test.
    StartsAfresh<&OGEncryptionKey::resetClassState> keyState;
    const auto restore = qScopeGuard([] { QApplication::clipboard()->clear(); });
    startAndWait();
    auto* main = OGMainWindowController::sharedMainWindowController();
    main->window()->activateWindow();
    QTRY_COMPARE(ui::mainWindow(), static_cast<QWidget*>(main->window()));

    DialogScript dialogs;
    dialogs.answer(enterMasterPassword(master, true));
    QVERIFY(OGEncryptionKey::createDefaultEncryptionKey());
    auto* context = m_controller->managedObjectContext();
    auto password = std::dynamic_pointer_cast<OGPassword>(context->insertNewObject(OGPassword::EntityName));
    QVERIFY(password);
    password->setName(QStringLiteral("Bank"));
    QVERIFY(password->setPassword(secret));
    QVERIFY(context->save());
    // As after a relaunch: the master password is asked for again.
    OGEncryptionKeyCache::shared().resetTimeout();
    context->refresh(password, false);
    QVERIFY(main->revealItemsWithObjectIDs({password->objectID()}));
    QTRY_VERIFY(qobject_cast<OGPasswordEditViewController*>(main->currentEditor()));

    const auto byName = menuItemsByName(m_controller->menuBar());
    QAction* copy = byName.value(QStringLiteral("copyPassword"));
    QVERIFY(copy);
    QCOMPARE(copy->text(), QStringLiteral("Copy Password"));
    QVERIFY(ui::validateAction(copy));
    QAction* change = byName.value(QStringLiteral("changePassword"));
    QVERIFY(change && ui::validateAction(change));
    // The Items menu open over the library window, as it looks with a password chosen.
    QMenuBar* bar = m_controller->menuBar();
    QAction* itemsTitle = nullptr;
    for (QAction* title : bar->actions())
        if (title->text().remove(QLatin1Char('&')) == QLatin1String("Items"))
            itemsTitle = title;
    QVERIFY(itemsTitle && itemsTitle->menu());
    itemsTitle->menu()->popup(bar->mapToGlobal(bar->actionGeometry(itemsTitle).bottomLeft()));
    QVERIFY(QTest::qWaitForWindowExposed(itemsTitle->menu()));
    QVERIFY(copy->isEnabled());
    Screenshot::writeWindow(main->window(), QStringLiteral("items-menu-over-library-window"));
    itemsTitle->menu()->hide();
    dialogs.answer(enterMasterPassword(master, false));
    copy->trigger();
    QCOMPARE(dialogs.records().size(), 2);
    QVERIFY(dialogs.failures().isEmpty());

    QClipboard* clipboard = QApplication::clipboard();
    QCOMPARE(clipboard->text(), secret);
    QCOMPARE(clipboard->mimeData()->data(OGPasswordClipboard::PasswordManagerHintType), QByteArray("secret"));
    if (onXServer()) {
        QCOMPARE(readXClipboard(OGPasswordClipboard::PasswordManagerHintType), std::optional(QByteArray("secret")));
        QCOMPARE(readXClipboard(QStringLiteral("UTF8_STRING")), std::optional(secret.toUtf8()));
    }

    // Taken off the clipboard once the delay (90 seconds unless set) is over.
    QCOMPARE(OGPasswordClipboard::clearDelaySeconds(), 90);
    clock->advance(89000);
    QCOMPARE(clipboard->text(), secret);
    clock->advance(1000);
    QVERIFY(clipboard->text().isEmpty());
    QVERIFY(!clipboard->mimeData() || clipboard->mimeData()->formats().isEmpty());
    if (onXServer()) {
        QCOMPARE(readXClipboard(QStringLiteral("UTF8_STRING")), std::nullopt);
        QCOMPARE(readXClipboard(OGPasswordClipboard::PasswordManagerHintType), std::nullopt);
    }

    // Something copied meanwhile stays: here, and from another program.
    copy->trigger();
    QCOMPARE(clipboard->text(), secret);
    clipboard->setText(QStringLiteral("copied meanwhile"));
    clock->advance(90000);
    QCOMPARE(clipboard->text(), QStringLiteral("copied meanwhile"));
    if (onXServer()) {
        copy->trigger();
        QProcess other;
        other.setStandardOutputFile(QProcess::nullDevice());
        other.setStandardErrorFile(QProcess::nullDevice());
        // xclip serves the clipboard from the background until another
        // program takes it, which this one does at the end.
        other.start(QStringLiteral("xclip"),
                    {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY(other.waitForStarted(10000));
        other.write("from another program");
        other.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->text() == QStringLiteral("from another program"), 20000);
        clock->advance(90000);
        QCOMPARE(readXClipboard(QStringLiteral("UTF8_STRING")), std::optional(QByteArray("from another program")));
        clipboard->setText(QStringLiteral("taken back"));
        QVERIFY(waitFor([&other] { return other.state() == QProcess::NotRunning; }, 20000));
    }
    // Copying again asked for nothing more.
    QCOMPARE(dialogs.records().size(), 2);
    Screenshot::writeWindow(main->window(), QStringLiteral("library-window-password"));
}

// Items > Smart Collections shows and hides the built-in collections that
// may be hidden; the list follows, and the choice holds at the next start.
// The collections list's context menu offers the same entries.
void tst_OGApplicationController::smartCollectionsShownFromTheItemsMenu()
{
    const QString unsorted = QStringLiteral("Unsorted Items");
    const auto restore = qScopeGuard([] {
        UserDefaults::standardUserDefaults().removeObject(
            OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey);
    });
    startAndWait();
    auto showLibrary = [] {
        QWidget* window = OGMainWindowController::sharedMainWindowController()->window();
        window->activateWindow();
        QTRY_COMPARE(ui::mainWindow(), window);
    };
    showLibrary();
    auto* smartMenu = m_controller->menuBar()->findChild<QMenu*>(OGApplicationMenus::SmartCollectionsMenuName);
    QVERIFY(smartMenu && smartMenu->menuAction()->isEnabled());
    QAction* entry = smartCollectionsEntry(smartMenu, unsorted);
    QVERIFY(entry);
    QVERIFY(entry->isCheckable() && entry->isEnabled());
    QVERIFY(!entry->isChecked());
    QVERIFY(!collectionsListNames().contains(unsorted));
    // The four hidden at first, and the others, all there.
    QCOMPARE(smartMenu->actions().size(), 10);

    entry->trigger();
    QTRY_VERIFY(collectionsListNames().contains(unsorted));
    QVERIFY(smartCollectionsEntry(smartMenu, unsorted)->isChecked());
    Screenshot::writeWindow(OGMainWindowController::sharedMainWindowController()->window(),
                            QStringLiteral("library-window-unsorted-items-shown"));

    // The context menu of the list, the same entries: hiding from there.
    QMenu* contextMenu =
        OGMainWindowController::sharedMainWindowController()->collectionsArrayController()->tableView()->menu();
    QVERIFY(contextMenu);
    auto* contextSmartMenu = contextMenu->findChild<QMenu*>(OGApplicationMenus::SmartCollectionsMenuName);
    QVERIFY(contextSmartMenu);
    QAction* contextEntry = smartCollectionsEntry(contextSmartMenu, unsorted);
    QVERIFY(contextEntry && contextEntry->isChecked());
    contextEntry->trigger();
    QTRY_VERIFY(!collectionsListNames().contains(unsorted));

    // Shown again, then a new start on the same library and preferences.
    smartCollectionsEntry(smartMenu, unsorted)->trigger();
    QTRY_VERIFY(collectionsListNames().contains(unsorted));
    m_controller->applicationWillTerminate();
    m_controller.reset();
    resetServices();
    startAndWait();
    showLibrary();
    QTRY_VERIFY(collectionsListNames().contains(unsorted));
    smartMenu = m_controller->menuBar()->findChild<QMenu*>(OGApplicationMenus::SmartCollectionsMenuName);
    entry = smartCollectionsEntry(smartMenu, unsorted);
    QVERIFY(entry && entry->isChecked());

    // And hidden once more, which holds as well.
    entry->trigger();
    QTRY_VERIFY(!collectionsListNames().contains(unsorted));
    m_controller->applicationWillTerminate();
    m_controller.reset();
    resetServices();
    startAndWait();
    QTRY_VERIFY(!collectionsListNames().isEmpty());
    QVERIFY(!collectionsListNames().contains(unsorted));
}

// View > Use Small Icons and View > Show Counts, with the keyboard in the
// items list: the collections list follows, and the entries' check marks
// say how it stands.
void tst_OGApplicationController::collectionsListViewOptionsFromTheViewMenu()
{
    const auto restore = qScopeGuard([] {
        for (const QString& key :
             {OGCollectionsArrayController::UseSmallIconsKey, OGCollectionsArrayController::DisplayCountsKey})
            UserDefaults::standardUserDefaults().removeObject(key);
    });
    startAndWait();
    auto* main = OGMainWindowController::sharedMainWindowController();
    main->window()->activateWindow();
    QTRY_COMPARE(ui::mainWindow(), static_cast<QWidget*>(main->window()));
    main->itemsTableView()->setFocus();
    QTRY_VERIFY(main->itemsTableView()->hasFocus());
    OGCollectionsArrayController* list = main->collectionsArrayController();
    const auto byName = menuItemsByName(m_controller->menuBar());
    for (const QString& action : {QStringLiteral("toggleUseSmallIcons"), QStringLiteral("toggleShowCounts")}) {
        QAction* entry = byName.value(action);
        QVERIFY2(entry, qPrintable(action));
        const auto state = [&] {
            return action.endsWith(QLatin1String("Icons")) ? list->useSmallIcons() : list->showsCounts();
        };
        const bool before = state();
        QVERIFY(ui::validateAction(entry));
        QCOMPARE(entry->isChecked(), before);
        entry->trigger();
        QTRY_COMPARE(state(), !before);
        QVERIFY(ui::validateAction(entry));
        QCOMPARE(entry->isChecked(), !before);
    }
}

// When no window takes the link and viewer commands, the application itself
// answers the names the menus send: the entries are disabled and keep their
// plain titles, whatever a window named them before.
void tst_OGApplicationController::applicationFallbacksAnswerTheMenusNames_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::newRow("viewer") << "openInExternalViewer"
                            << "View with External Viewer";
    QTest::newRow("link") << "copyURIRepresentation"
                          << "Copy Item Link";
}

void tst_OGApplicationController::applicationFallbacksAnswerTheMenusNames()
{
    QFETCH(QString, action);
    QFETCH(QString, title);
    std::unique_ptr<QMenuBar> bar(OGApplicationMenus::createMenuBar(false));
    QAction* sent = menuItemsByName(bar.get()).value(action);
    QVERIFY2(sent, qPrintable(action));
    OGApplicationController controller;
    sent->setText(QStringLiteral("View with Somebody Else"));
    ui::ValidatedItem item = ui::validatedItemFor(action, sent);
    QVERIFY(controller.validateItem(item));
    QVERIFY(!item.enabled);
    QCOMPARE(item.text, title);
}

// The Trash says where its Empty Trash command is; that menu has it.
void tst_OGApplicationController::trashDescriptionNamesTheMenuOfEmptyTrash()
{
    startAndWait();
    const auto trash =
        OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_controller->managedObjectContext());
    QVERIFY(trash);
    const QString description = trash->comments();
    const auto named =
        QRegularExpression(QStringLiteral("\"Empty Trash\" command from the (\\w+) menu")).match(description);
    QVERIFY2(named.hasMatch(), qPrintable(description));
    QMenu* menu = nullptr;
    for (QAction* title : m_controller->menuBar()->actions())
        if (title->text().remove(QLatin1Char('&')) == named.captured(1))
            menu = title->menu();
    QVERIFY2(menu, qPrintable(named.captured(1)));
    const QList<QAction*> entries = menu->actions();
    QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [](QAction* entry) {
        return ui::actionName(entry) == QLatin1String("emptyTrash") && entry->text() == QLatin1String("Empty Trash");
    }));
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

void tst_OGApplicationController::forwardedQuitAnswersWhetherItQuits_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("terminations");
    QTest::newRow("Don't Save") << "Don't Save" << 0 << 1;
    QTest::newRow("Cancel") << "Cancel" << 1 << 0;
}

// "--quit" from another program (an update that replaces this copy) is the
// Quit command with its checks: the answer comes once the edit windows have
// been reviewed, 0 when the application ends, 1 when the user kept it.
void tst_OGApplicationController::forwardedQuitAnswersWhetherItQuits()
{
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(int, terminations);
    QVERIFY2(EditWindowTestEditor::install(), "the editor registry builds no controllers");
    UserDefaults::standardUserDefaults().setBool(OGEditWindowController::AutosaveSeparateEditorsKey, false);
    startAndWait();
    auto* context = m_controller->managedObjectContext();
    auto note = context->insertNewObject(QStringLiteral("Note"));
    note->setValue(u"name", QStringLiteral("Unsaved"));
    QVERIFY(context->save());
    QVERIFY(m_controller->openItemWithObjectID(note->objectID()));
    OGEditWindowController::openControllerForObjectID(note->objectID())
        ->item()
        ->setValue(u"name", QStringLiteral("Changed in its window"));

    DialogScript dialogs;
    dialogs.answer(answer);
    QList<int> answers;
    m_controller->handleForwardedRequest({QStringLiteral("--quit")}, {},
                                         [&answers](int code, const QString&) { answers.append(code); });
    // A second request while the first waits hears the same outcome, asking nothing more.
    m_controller->handleForwardedRequest({QStringLiteral("--quit")}, {},
                                         [&answers](int code, const QString&) { answers.append(code); });
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers, QList<int>({exitCode, exitCode}));
    QCOMPARE(m_terminations, terminations);
    QCOMPARE(dialogs.records().size(), 1);
    if (terminations == 1) {
        // Asked once it is ending, it answers at once that it quits.
        answers.clear();
        m_controller->handleForwardedRequest({QStringLiteral("--quit")}, {},
                                             [&answers](int code, const QString&) { answers.append(code); });
        QCOMPARE(answers, QList<int>{0});
    }
    UserDefaults::standardUserDefaults().removeObject(OGEditWindowController::AutosaveSeparateEditorsKey);
}

VARNOTH_TEST_MAIN(tst_OGApplicationController)

// A library made under the common umask 022 (by an earlier version, say)
// becomes its user's alone at start-up, and what the start makes is too.
// The start writes the library's lock and the content index's ahead, on a
// thread; the library's opening takes them, and a copy that does not open
// the library (it hands its arguments on) leaves nothing of them.
void tst_OGApplicationController::locksWrittenAheadAreTakenOrLetGo()
{
    const auto written = [] {
        return QDir(dataFolder()).entryList({QStringLiteral("*.new-*")}, QDir::Files | QDir::Hidden);
    };
    // A copy that hands its arguments on leaves neither the descriptions nor
    // their files open.
    const int descriptors = ProcessResources::openDescriptorCount();
    {
        OGStartupWarmUp handingOn;
    }
    QCOMPARE(written(), QStringList());
    QCOMPARE(ProcessResources::openDescriptorCount(), descriptors);
    QVERIFY(!QFile::exists(lockPath()));

    auto warmUp = std::make_unique<OGStartupWarmUp>();
    warmUp->readLibraryAhead();
    startAndWait();
    QCOMPARE(written(), QStringList());
    QCOMPARE(PropertyList::readFile(lockPath())->toMap().value(OGLockInfoProcessIdentifierKey).toLongLong(),
             qint64(::getpid()));
    QVERIFY(QFile::exists(QDir(dataFolder()).filePath(QStringLiteral(".ContentIndex.lock"))));
    warmUp.reset();
    QVERIFY(OGApplicationDataLock::isHeld());
}

void tst_OGApplicationController::libraryIsPrivateToItsUser()
{
    const mode_t previousUmask = ::umask(022);
    const QDir folder(dataFolder());
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    QVERIFY(folder.mkpath(QStringLiteral("Earlier/Deeper")));
    QFile state(folder.filePath(QStringLiteral("Earlier/Deeper/state.plist")));
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write("<plist/>");
    state.close();
    // A link in the folder must not carry the change outside it.
    QTemporaryDir outside;
    const QString target = QDir(outside.path()).filePath(QStringLiteral("shared.txt"));
    QFile shared(target);
    QVERIFY(shared.open(QIODevice::WriteOnly));
    shared.close();
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
    QVERIFY(QFile::link(target, folder.filePath(QStringLiteral("link"))));
    QVERIFY(!entriesOpenToOthers(folder.path()).isEmpty());

    startAndWait();
    auto* context = m_controller->managedObjectContext();
    context->insertNewObject(QStringLiteral("Note"))->setValue(u"name", QStringLiteral("private"));
    QVERIFY_OK(context->save());
    ::umask(previousUmask);

    QVERIFY(QFileInfo::exists(OGPersistentStoreManager::sharedManager().primaryStorePath() + QStringLiteral("-wal")));
    const QStringList open = entriesOpenToOthers(folder.path());
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
    struct stat status
    {
    };
    QVERIFY(::stat(QFile::encodeName(target).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0644));
}

// The clear text of a note encrypted later stays neither in the library's
// write-ahead log nor in the content index, and not after quitting either.
void tst_OGApplicationController::encryptedTextLeavesNoTraceOnDisk()
{
    StartsAfresh<&OGEncryptionKey::resetClassState> keyState; // no key stays unwrapped after the test
    startAndWait();
    OGScriptedPasswordPanels panels;
    auto* context = m_controller->managedObjectContext();
    const QByteArray secret = "quokkazanzibar";
    auto note = std::dynamic_pointer_cast<OGNote>(context->insertNewObject(QStringLiteral("Note")));
    QVERIFY(note);
    note->setName(QStringLiteral("Plans"));
    QVERIFY_OK(note->setAttributedStringValue(
        AttributedString(QStringLiteral("we meet at the %1 gate").arg(QString::fromLatin1(secret)))));
    QVERIFY_OK(context->save());
    // The words are in the library and in the content index before they are encrypted.
    QTRY_VERIFY_WITH_TIMEOUT(filesHolding(dataFolder(), secret).size() >= 2, 30000);

    panels.setPassword(QStringLiteral("master password"));
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(context->save());
    QTRY_COMPARE_WITH_TIMEOUT(filesHolding(dataFolder(), secret), QStringList(), 30000);

    m_controller->applicationWillTerminate();
    m_controller.reset();
    QCOMPARE(filesHolding(dataFolder(), secret), QStringList());
}

#include "tst_OGApplicationController.moc"
