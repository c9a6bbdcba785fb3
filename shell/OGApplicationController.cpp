/*
 * Runs the application from launch to quit. A start takes the data folder's lock, migrates the
 * library if needed, makes the main context and then loads the interface; finishInitializing()
 * ends it even when loading threw. Files, links and requests arriving earlier wait in
 * m_waitingForInitialization and run then. Quitting goes through requestQuit(), which commits
 * edits, saves and asks the edit windows before terminate(); applicationWillTerminate() then stops
 * services, closes the indexes and releases the lock last. Menu and hot-key actions arrive by name
 * in performAction(), with validateItem() setting their state.
 */
#include "shell/OGApplicationController.h"

#include "mainwindow/OGMetadataWindowCommands.h"

#include "shell/OGApplicationMenus.h"
#include "shell/OGConfigurableHotkeyController.h"
#include "shell/OGDockWindowController.h"
#include "shell/OGPreferencesWindowController.h"
#include "shell/OGQuickInputLink.h"
#include "shell/OGQuickStartMovie.h"
#include "shell/OGStartRequests.h"
#include "shell/ShellLogging.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGScriptingService.h"

#include "appkit/text/OGTextFinder.h"
#include "appkit/windows/OGPreferenceModule.h"
#include "devicesync/OGDeviceSyncManager.h"
#include "editors/OGEditWindowController.h"
#include "editors/inspector/OGInspectorWindowController.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "interchange/OGFileExporter.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGImportPDFCommand.h"
#include "interchange/ui/OGDownloadsWindowController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/ipc/InstanceRequest.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SQLiteStore.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/textindex/TextIndex.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Images.h"
#include "platform/ui/ModifierFlags.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGLockFile.h"
#include "store/OGMigrationManager.h"
#include "store/OGPersistentStoreBackupTask.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSampleDataExporter.h"
#include "store/OGSampleDataImporter.h"
#include "store/OGStateManager.h"
#include "store/metadata/OGMetadataCoordinator.h"
#include "store/search/OGBlobStringRepIndexingPolicy.h"
#include "store/search/OGManagedSearchIndex.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMenuBar>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cerrno>

using namespace objectstore;

namespace {

// These belong to the process, not to one controller: handlers set here stay in force when a
// controller is destroyed and another is made.
OGApplicationController* sharedInstance = nullptr;
OGApplicationController::TerminateHandler terminateHandler;
OGApplicationController::LoadUIStepObserver loadUIStepObserver;
OGApplicationController::URLHandler urlHandler;

// The list lives outside the controller, so participants can be added before one exists.
// runLoadUI() starts them in the order added, and applicationWillTerminate() stops them in that
// same order.
QList<OGApplicationController::Participant>& participants()
{
    static QList<OGApplicationController::Participant> list;
    return list;
}

QString tableString(const QString& key)
{
    return ui::localizedString(key, OGApplicationController::StringsTable);
}

QString migratorString(const QString& key)
{
    return ui::localizedString(key, OGApplicationController::MigratorStringsTable);
}

QString mainString(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// "Quit" with Ctrl+Q, as the alerts of the start offer it.
void addQuitButton(ui::Alert& alert)
{
    const int index = alert.addButton(mainString("Quit"));
    alert.setKeyEquivalent(index, QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Written in lower case, because isMetadataStubFile() lowers a file's suffix before looking it up
// here.
const QStringList& metadataStubExtensions()
{
    static const QStringList extensions{
        QStringLiteral("varnothitem"),         QStringLiteral("varnothnote"),     QStringLiteral("varnothpdfarchive"),
        QStringLiteral("varnothwebarchive"),   QStringLiteral("varnothimage"),    QStringLiteral("varnothpassword"),
        QStringLiteral("varnothserialnumber"), QStringLiteral("varnothbookmark"),
    };
    return extensions;
}

// A link of ours, whatever it holds (a web page may send spaces), or a
// well-formed URL of any other scheme.
bool isURL(const QString& argument)
{
    if (ipc::hasOwnScheme(argument))
        return true;
    // A bare word such as "notes" also parses as a valid relative URL, so the scheme must be
    // checked as well: "notes" gives false, "mailto:someone" gives true.
    const QUrl url(argument, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

// The code means something only within its domain, so both are compared. openFilesNow() uses this
// to keep quiet about an import the user called off.
bool isUserCancel(const Error& error)
{
    return error.domain() == Error::CocoaDomain && error.code() == 3072;
}

// Shows an item's window, with the terms of a search highlighted; false
// when the item had none to show.
bool showEditWindow(OGEditWindowController* controller, const QString& searchString = {})
{
    if (!controller)
        return false;
    controller->showWindow();
    if (!searchString.isEmpty())
        controller->highlightSearchTermsFromSearchString(searchString);
    return true;
}

// Marks a stage of the start twice: in the startup log with a prefix, and to the observer without
// it. step("window") logs "launch-window" and tells the observer "window". An observer that throws
// ends runLoadUI() at that stage, as loadUI() catches the exception.
void step(const char* name)
{
    OGDebugRuntime::logStartupMilestone(("launch-" + QByteArray(name)).constData());
    if (loadUIStepObserver)
        loadUIStepObserver(QString::fromLatin1(name));
}

// The actions the application answers itself, after every window.
const QStringList& applicationActions()
{
    static const QStringList actions{
        QStringLiteral("terminate:"),
        QStringLiteral("orderFrontMainViewer:"),
        QStringLiteral("orderFrontDownloadsWindow:"),
        QStringLiteral("showInspectorPanel:"),
        QStringLiteral("toggleInspectorPanelShown:"),
        QStringLiteral("toggleDockPanelShown:"),
        OGApplicationController::ToggleQuickInputPanelAction,
        QStringLiteral("findInLibraryHotkeyAction:"),
        QStringLiteral("activateVarnothHotkeyAction:"),
        QStringLiteral("openInExternalViewer"),
        QStringLiteral("copyURIRepresentation"),
        QStringLiteral("performClose:"),
        QStringLiteral("performMiniaturize:"),
        QStringLiteral("orderFrontStandardAboutPanel:"),
        QStringLiteral("orderFrontQuickStartMovieWindow:"),
        QStringLiteral("orderFrontPreferencesPanel:"),
        QStringLiteral("exportAllItems:"),
        QStringLiteral("exportDefaultData:"),
        QStringLiteral("exportSampleData:"),
        QStringLiteral("performDeviceReset:"),
    };
    // validateItem() answers only for the names in this list, while performAction() has its own
    // chain of comparisons. A new action needs an entry in both places.
    return actions;
}

// The action a hot key's command-line option performs; empty for another argument.
QString hotkeyActionForOption(const QString& argument)
{
    if (argument == QLatin1String("--quick-input"))
        return OGConfigurableHotkeyController::ToggleQuickInputPanelAction;
    if (argument == QLatin1String("--drop-dock"))
        return OGConfigurableHotkeyController::ToggleDockPanelAction;
    if (argument == QLatin1String("--find-in-library"))
        return OGConfigurableHotkeyController::FindInLibraryAction;
    if (argument == QLatin1String("--activate"))
        return OGConfigurableHotkeyController::ActivateAction;
    return {};
}

} // namespace

// Null before a controller is made and after the current one is destroyed, so callers that may run
// that early or late must check it.
OGApplicationController* OGApplicationController::sharedController()
{
    return sharedInstance;
}

OGApplicationController::OGApplicationController(QObject* parent)
    : QObject(parent), m_startRequests(std::make_unique<OGStartRequests>())
{
    // A controller made later takes over as the shared one. The destructor therefore compares with
    // `this` before it clears or tears down anything shared.
    sharedInstance = this;
    ui::setApplicationResponder(this);
    declareActions(applicationActions());
    // The metadata window's commands answer right after the application's own.
    OGMetadataWindowCommands::install(this);
}

void OGApplicationController::editWindowsAnsweredQuit(bool shouldTerminate)
{
    // An answer counts only while a review is awaited, so a late or repeated one is ignored. The
    // flag is cleared before the replies run, because a reply may ask to quit again.
    if (!m_awaitingReview)
        return;
    m_awaitingReview = false;
    answerQuit(shouldTerminate);
    if (shouldTerminate)
        terminate();
}

void OGApplicationController::answerQuit(bool quitting)
{
    // The list is emptied before any reply runs. A reply that calls requestQuit() adds to a fresh
    // list instead of changing the one being walked, and each reply is called once.
    const std::vector<QuitReply> replies = std::exchange(m_quitReplies, {});
    for (const QuitReply& reply : replies)
        reply(quitting);
}

QMenuBar* OGApplicationController::createMenuBar()
{
    return OGApplicationMenus::createMenuBar(UserDefaults::standardUserDefaults().boolForKey(IncludeDebugMenuKey));
}

void OGApplicationController::openItems(const QList<ObjectRef>& items, const QString& searchString)
{
    // An item for which no controller is found is passed over, and the remaining ones still open.
    for (const ObjectRef& item : items)
        showEditWindow(OGEditWindowController::editWindowControllerWithObject(item, true), searchString);
}

OGApplicationController::~OGApplicationController()
{
    // The observers go first: their callbacks use this object, and none may arrive while its
    // members are being taken apart.
    m_configurationObservation.reset();
    m_scriptingStartObservation.reset();
    // The bus first, then what it works on, before the main context goes.
    m_scriptingService.reset();
    // The service was built with a reference to this object, so it had to be reset before it.
    m_scripting.reset();
    if (sharedInstance == this) {
        // The inspector lets go of the objects it shows before their contexts go.
        OGInspectorWindowController::destroySharedInspectorController();
        OGEditWindowController::closeAllWindowsWithoutAsking();
        // The Drop Dock lists collections of the main context.
        OGDockWindowController::resetSharedDockWindowController();
    }
    if (ui::applicationResponder() == this)
        ui::setApplicationResponder(nullptr);
    // Only a main window that shows this controller's context is destroyed; one that belongs to
    // another controller's library stays.
    if (auto* window = OGMainWindowController::sharedMainWindowController();
        window && window->managedObjectContext() == m_context.get())
        OGMainWindowController::destroySharedMainWindowController();
    // The listener was given the context, and the context points at the undo manager, so they go
    // in this order: each user before what it uses.
    m_listener.reset();
    m_context.reset();
    m_undoManager.reset();
    if (sharedInstance == this)
        sharedInstance = nullptr;
}

void OGApplicationController::setTerminateHandler(TerminateHandler handler)
{
    terminateHandler = std::move(handler);
}

void OGApplicationController::setLoadUIStepObserver(LoadUIStepObserver observer)
{
    loadUIStepObserver = std::move(observer);
}

void OGApplicationController::addParticipant(Participant participant)
{
    participants().append(std::move(participant));
}

void OGApplicationController::removeAllParticipants()
{
    participants().clear();
}

void OGApplicationController::applicationWillFinishLaunching()
{
    // Every pane's defaults before anything reads a preference.
    OGPreferencesWindowController::registerPreferenceModuleClasses();
    // Needs the pane classes registered by the line above, since it goes through the registered
    // modules to collect their defaults.
    OGPreferenceModule::registerDefaultsForAllModules();
    UserDefaults::standardUserDefaults().registerDefaults({
        {FirstRunCompleteKey, false},
        {IncludeDebugMenuKey, false},
        {RepairDatabaseAtLaunchKey, false},
    });
}

void OGApplicationController::launch(const QStringList& files)
{
    // The work is put off until the event loop runs, so launch() returns at once and alerts of the
    // start appear with the loop already running. Files are handed over only when the start got as
    // far as a main context; openFiles() then holds them until loading has finished.
    OGDebugRuntime::logStartupMilestone("launch");
    QTimer::singleShot(0, this, [this, files] {
        if (!applicationWillHandleFirstAppleEvent())
            return;
        if (!files.isEmpty())
            openFiles(files);
    });
}

bool OGApplicationController::applicationWillHandleFirstAppleEvent()
{
    // Runs once. The flag stays set when a step below fails, so a failed start is not tried again;
    // after a good one m_context blocks a second run. False means that no library is open and, for
    // a failed step, that terminate() has already been called.
    if (m_handlingFirstAppleEvent || m_context)
        return false;
    m_handlingFirstAppleEvent = true;
    // The lock comes before anything touches the folder, because the steps below change
    // permissions and may rewrite or replace the database.
    if (!acquireApplicationDataFolderLock())
        return false;
    auto& stores = OGPersistentStoreManager::sharedManager();
    // A library made under a lax umask (or by an earlier version) is made
    // private to its user before anything of it is read.
    if (const QString folder = stores.applicationDataFolder();
        !folder.isEmpty() && PrivateFiles::restrictToOwner(folder) < 0)
        OGLog(lcShell(), QStringLiteral("The data folder could not be made private:\n %1"),
              Error::posix(errno, folder).debugDescription());
    // The observer is in place before createMainContext() asks for the coordinator, so the stack's
    // announcement cannot be missed.
    m_configurationObservation = NotificationCenter::defaultCenter().addObserver(
        OGPersistentStoreManagerDidConfigurePersistenceStackNotification, nullptr,
        [this](const Notification&) { loadUI(); });
    // Must come before createMainContext(): an older library has to be migrated before its stores
    // are added to a coordinator.
    if (!migrateDatabaseIfNecessary())
        return false;
    // A stack someone built earlier has announced itself already.
    const bool configuredBefore = stores.isPersistenceStackConfigured();
    if (!createMainContext())
        return false;
    // No announcement will come in this case, so loadUI() is queued by hand. It runs from the
    // event loop, after this method has returned.
    if (configuredBefore)
        QTimer::singleShot(0, this, [this] { loadUI(); });
    return true;
}

// The lock

bool OGApplicationController::acquireApplicationDataFolderLock()
{
    // Tells the two ways of failing apart. When the user chose Quit in the alert, no second alert
    // follows; when the lock could not be taken for another reason, the error is shown first. Both
    // end in terminate().
    bool userQuit = false;
    auto acquired = OGApplicationDataLock::acquire([&userQuit](const QVariantMap& holder) {
        const bool dropbox = holder.value(OGLockInfoLockFileOnDropboxKey).toBool();
        ui::Alert alert(ui::formatString(tableString(dropbox ? QStringLiteral("DATA_FOLDER_IN_USE_DROPBOX_TITLE_FORMAT")
                                                             : QStringLiteral("DATA_FOLDER_IN_USE_TITLE_FORMAT")),
                                         {OGHostNameFromLockInfo(holder)}),
                        tableString(dropbox ? QStringLiteral("DATA_FOLDER_IN_USE_DROPBOX_MESSAGE")
                                            : QStringLiteral("DATA_FOLDER_IN_USE_MESSAGE")));
        // Return must not break another computer's lock.
        const int continueIndex = alert.addButton(tableString(QStringLiteral("CONTINUE_BUTTON")));
        alert.setKeyEquivalent(continueIndex, QKeySequence());
        addQuitButton(alert);
        // True lets the acquire go on in spite of the other holder; false gives up and makes it
        // fail.
        if (ui::runModalAlert(alert).code == ui::Alert::FirstButtonReturn)
            return true;
        userQuit = true;
        return false;
    });
    if (acquired)
        return true;
    if (!userQuit) {
        ui::Alert alert(tableString(QStringLiteral("CANNOT_REMOVE_LOCKFILE_TITLE")),
                        ui::formatString(tableString(QStringLiteral("CANNOT_REMOVE_LOCKFILE_MESSAGE_FORMAT")),
                                         {acquired.error().localizedDescription()}));
        addQuitButton(alert);
        ui::runModalAlert(alert);
    }
    terminate();
    return false;
}

void OGApplicationController::releaseApplicationDataFolderLock()
{
    // A failure is only logged, since the program is already on its way out and has nothing left
    // to undo.
    if (auto released = OGApplicationDataLock::release(); !released)
        OGLog(lcShell(), QStringLiteral("The lock of the data folder could not be removed: %1"),
              released.error().localizedDescription());
}

// The database

bool OGApplicationController::migrateDatabaseIfNecessary()
{
    auto& stores = OGPersistentStoreManager::sharedManager();
    auto& defaults = UserDefaults::standardUserDefaults();
    // The check gives either success or an error that is itself a version status, and both are
    // folded into one number. True lets the start go on; false means the user has been told or has
    // chosen Quit, and terminate() has been called.
    const auto valid = stores.isDatabaseVersionValid();
    int status = valid ? OGPersistentStoreManager::DatabaseVersionValid : int(valid.error());
    bool repair = false;
    // The usual start ends here: a valid version and no repair asked for.
    if (status == OGPersistentStoreManager::DatabaseVersionValid && !defaults.boolForKey(RepairDatabaseAtLaunchKey))
        return true;
    // A library that does not open as it is: the connections the start opened
    // to it ahead go before anything rewrites or replaces the file.
    objectstore::SQLiteStore::closeConnectionsOpenedAhead();
    if (status == OGPersistentStoreManager::DatabaseVersionValid) {
        // A repair runs a valid library through the migration by treating it as older. With the
        // key set, the status goes from valid to older and `repair` picks the repair texts below.
        // The key is removed and written to disk first, so a repair that fails or is declined is
        // not asked for again at the next start.
        defaults.removeObject(RepairDatabaseAtLaunchKey);
        defaults.synchronize();
        status = OGPersistentStoreManager::DatabaseVersionOlder;
        repair = true;
    }
    if (status == OGPersistentStoreManager::DatabaseVersionUnknown) {
        // A store with metadata but neither version nor identity was written
        // by some other program: put it aside and start a new library.
        auto metadata = PersistentStoreCoordinator::metadataForStore(stores.existingStorePath());
        // All conditions must hold: the metadata could be read, both keys are missing, and the
        // store was put aside. If one fails, the status is still unknown and the alert below ends
        // the start.
        if (metadata && *metadata && !(*metadata)->contains(OGDatabaseUUIDKey)
            && !(*metadata)->contains(OGDatabaseVersionKey) && recoverFromDefectiveStore())
            return true;
    }
    // From here on only an older library can be helped. A newer one gets its own explanation; any
    // other status is reported as one that could not be determined.
    if (status != OGPersistentStoreManager::DatabaseVersionOlder) {
        alertAndTerminate(
            ui::localizedFormat(
                QStringLiteral("Varnoth cannot use the version of the database present within its data folder, %@."),
                stores.applicationDataFolder()),
            status == OGPersistentStoreManager::DatabaseVersionNewer
                ? mainString("This database was created by a newer version of Varnoth. Please quit and use the latest "
                             "version of Varnoth.")
                : mainString("The database version could not be determined."));
        return false;
    }
    ui::Alert alert(
        migratorString(repair ? QStringLiteral("RepairAlertTitle") : QStringLiteral("UpgradeAlertTitle")),
        migratorString(repair ? QStringLiteral("RepairAlertMessage") : QStringLiteral("UpgradeAlertMessage")));
    alert.addButton(migratorString(repair ? QStringLiteral("RepairAlertActionButtonTitle")
                                          : QStringLiteral("UpgradeAlertActionButtonTitle")));
    addQuitButton(alert);
    // Declining ends the program, because the library cannot be opened at its present version;
    // there is no way on without the migration.
    if (ui::runModalAlert(alert).code != ui::Alert::FirstButtonReturn) {
        terminate();
        return false;
    }
    auto migrated = OGMigrationManager::sharedManager().migrateData();
    if (migrated)
        return true;
    const Error& error = migrated.error();
    OGLog(lcShell(), QStringLiteral("Data migration failed with error: %1"), error.debugDescription());
    // This error carries a list of further ones under NSDetailedErrors. Each gets its own log line
    // naming the object it concerns; the user sees only the outer error.
    if (error.domain() == Error::CocoaDomain && error.code() == 1560) {
        for (const QVariant& detail : error.userInfoValue(QStringLiteral("NSDetailedErrors")).toList()) {
            const Error each = detail.value<Error>();
            OGLog(lcShell(), QStringLiteral("   %1 failed validation with error: %2"),
                  each.userInfoValue(QStringLiteral("NSValidationErrorObject")).toString(),
                  each.localizedDescription());
        }
    }
    ui::presentError(error);
    terminate();
    return false;
}

bool OGApplicationController::recoverFromDefectiveStore()
{
    // Copies the store, removes the original and tells the user where the copy is. Each failure
    // returns false before the store itself has been removed, and migrateDatabaseIfNecessary()
    // then reports the library as unusable.
    auto task = OGPersistentStoreBackupTask::backupTask();
    if (!task) {
        OGLog(lcShell(), QStringLiteral("Couldn't create backup task while attempting to recover from defective "
                                        "Quicksilver generated database."));
        return false;
    }
    task->execute();
    // The task is polled every 100 ms from a local event loop, so the program keeps handling
    // events while the method waits. Nothing may be removed before the task has ended with status
    // 0.
    while (task->isRunning()) {
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
    if (task->taskStatus() != 0) {
        OGLog(lcShell(), QStringLiteral("Backup task failed while attempting to recover from defective Quicksilver "
                                        "generated database."));
        return false;
    }
    // The journal and its index go first, and with the store: SQLite would
    // replay a journal left beside it into the new library made at that path.
    const QString path = OGPersistentStoreManager::sharedManager().existingStorePath();
    for (const QString& file : {path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), path}) {
        // A missing journal is no failure; only a file that exists and cannot be removed is. As
        // the store is last in the list, a journal that stays behind leaves the store in place
        // too.
        if (QFileInfo::exists(file) && !QFile::remove(file)) {
            OGLog(lcShell(), QStringLiteral("Couldn't remove defective Quicksilver generated database."));
            return false;
        }
    }
    ui::Alert alert(tableString(QStringLiteral("DEFECTIVE_DATABASE_REPLACED_TITLE")),
                    ui::formatString(tableString(QStringLiteral("DEFECTIVE_DATABASE_REPLACED_MESSAGE_FORMAT")),
                                     {QDir::toNativeSeparators(task->backupDestinationPath())}));
    alert.setStyle(ui::Alert::Style::Informational);
    alert.addButton(mainString("OK"));
    ui::runModalAlert(alert);
    return true;
}

bool OGApplicationController::createMainContext()
{
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator) {
        // The store manager has shown why when a store could not be added;
        // without a library there is nothing to show a window for.
        alertAndTerminate(tableString(QStringLiteral("DATABASE_CANNOT_OPEN_TITLE")),
                          tableString(QStringLiteral("DATABASE_CANNOT_OPEN_MESSAGE")));
        return false;
    }
    // loadUI() does nothing without this context, and m_context being set is also what marks the
    // library as open for the rest of the class.
    m_context = std::make_unique<OGManagedObjectContext>(coordinator);
    m_context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    m_undoManager = std::make_unique<UndoManager>();
    // The context gets a bare pointer; this object owns the undo manager and must keep it until
    // the context is gone, as the destructor's order does.
    m_context->setUndoManager(m_undoManager.get());
    return true;
}

// Blocks until the alert is answered, then asks to terminate. It still returns, so a caller must
// leave its own work right after the call.
void OGApplicationController::alertAndTerminate(const QString& message, const QString& informativeText)
{
    ui::Alert alert(message, informativeText);
    alert.setStyle(ui::Alert::Style::Critical);
    addQuitButton(alert);
    ui::runModalAlert(alert);
    terminate();
}

// Loading the interface

void OGApplicationController::loadUI()
{
    // Called from that very observation: ending it here does not wait for ourselves.
    m_configurationObservation.reset();
    // A second announcement, or one that comes without a context, loads nothing.
    if (m_initialized || !m_context)
        return;
    QString exception;
    // An exception from any stage is caught here, so that the start still finishes: waiting
    // requests run, and the notification carries the text. What the stages before it set up
    // remains in place.
    try {
        runLoadUI();
    } catch (const std::exception& raised) {
        exception = QString::fromUtf8(raised.what());
    } catch (...) {
        exception = QStringLiteral("unknown exception");
    }
    if (!exception.isEmpty())
        OGLog(lcShell(), QStringLiteral("Exception raised while starting up: %1"), exception);
    finishInitializing(exception);
}

void OGApplicationController::runLoadUI()
{
    // The order matters: the listener watches the context before anything can change it, the
    // search index and metadata coordinator are up before the window shows, and participants start
    // once the window and per-launch objects exist.
    step("listener");
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), this);
    m_listener->setAutosaveBehavior(OGManagedObjectContextListener::AutosaveWhenIdle);
    step("scriptContainer");
    initializeScriptContainerProxy();
    step("index");
    setupSearchIndexes();
    step("metadata");
    m_metadataCoordinator = OGMetadataCoordinator::sharedCoordinator();
    if (m_metadataCoordinator)
        m_metadataCoordinator->startup();
    step("window");
    // Must come before the window is shown, since the limit is meant for its first paint.
    // firstWindowPainted() lifts it again.
    fillOnOneThreadUntilFirstPaint();
    showMainWindow();
    // The library's first reads are done: a connection the start opened ahead
    // that nothing took (it came late) goes now rather than stay open on the
    // file for the whole run, and so does a lock description written ahead
    // that nothing took.
    objectstore::SQLiteStore::closeConnectionsOpenedAhead();
    TextIndex::closeOpenedAhead();
    OGLockFile::discardPreparedAhead();
    step("firstRun");
    if (!UserDefaults::standardUserDefaults().boolForKey(FirstRunCompleteKey))
        performFirstRunActions();
    step("perLaunch");
    performPerLaunchActions();
    step("participants");
    // Set before the loop, so that when one start throws, applicationWillTerminate() still calls
    // the stops. A participant's stop may therefore run although its own start never did.
    m_participantsStarted = true;
    for (const Participant& participant : participants()) {
        if (participant.start)
            participant.start();
    }
    step("hotkeys");
    // Comes last, so a hot key cannot call for the window or the dock before they have been set
    // up.
    OGConfigurableHotkeyController::sharedHotkeyController().loadDefaultHotkeys();
}

void OGApplicationController::initializeScriptContainerProxy()
{
    // The service keeps working on this object, so it is made second and destroyed first.
    m_scripting = std::make_unique<OGApplicationScripting>(m_context.get());
    m_scriptingService = std::make_unique<OGScriptingService>(
        *m_scripting, OGPersistentStoreManager::sharedManager().applicationDataFolder());
    // Scripts reach the library once start-up has finished, whether or not it went well.
    m_scriptingStartObservation = NotificationCenter::defaultCenter().addObserver(
        DidFinishInitializingNotification, this, [this](const Notification&) {
            // One announcement is enough, so the observer goes at once. The notice is queued, and
            // the program may have begun to terminate before it is delivered; the service is not
            // started then.
            m_scriptingStartObservation.reset();
            if (m_scriptingService && !m_terminated)
                m_scriptingService->start();
        });
}

void OGApplicationController::setupSearchIndexes()
{
    auto& stores = OGPersistentStoreManager::sharedManager();
    auto coordinator = stores.persistentStoreCoordinator();
    // Without a coordinator or without this entity in its model there is nothing to index, and the
    // start goes on with no content index.
    const EntityDescription* entity = coordinator ? coordinator->model()->entity(u"BlobStringRep") : nullptr;
    if (!entity)
        return;
    auto index = std::make_shared<OGManagedSearchIndex>();
    index->setPersistentStoreCoordinator(coordinator);
    index->setFileURL(QUrl::fromLocalFile(QDir(stores.applicationDataFolder()).filePath(ContentIndexFileName)));
    index->setIndexingPolicy(std::make_shared<OGBlobStringRepIndexingPolicy>(entity));
    QVariantMap options = OGManagedSearchIndex::standardOpenOptions();
    // The data folder's own lock is already held by this point of the start, so the index is
    // opened even if a lock file of its own is found.
    options.insert(OGManagedSearchIndex::OverrideSearchIndexLockfileOption, true);
    // The index is registered for searches only when it opened. A failure does not stop the start;
    // it is only logged.
    if (auto opened = index->openWithOptions(options); opened)
        OGManagedSearchIndex::setSearchIndex(index, OGBlobStringRepSearchIndexIdentifier);
    else
        OGDebugLog(lcShell(), QStringLiteral("Error opening content search index: %1"),
                   opened.error().debugDescription());
    // Kept even when the opening failed; finalizeSearchIndexes() asks isOpen() before it closes.
    m_searchIndex = index;
}

void OGApplicationController::finalizeSearchIndexes()
{
    if (!m_searchIndex)
        return;
    if (m_searchIndex->isOpen()) {
        if (auto closed = m_searchIndex->close(); !closed)
            OGLog(lcShell(), QStringLiteral("Error closing search index: %1"), closed.error().debugDescription());
    }
    // The registration is cleared only if it still names this index, so one that another owner has
    // put in its place is left alone.
    if (OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier) == m_searchIndex)
        OGManagedSearchIndex::setSearchIndex(nullptr, OGBlobStringRepSearchIndexIdentifier);
    m_searchIndex.reset();
}

void OGApplicationController::setApplicationIcon()
{
    // showMainWindow() can run many times, but the icon is looked up only the first time.
    if (std::exchange(m_applicationIconSet, true))
        return;
    // Every window and the About box carry it: the installed icon, else the
    // copy built into the program (as it runs from the build folder). Set as
    // the first window shows rather than at the start: the icon theme is
    // read meanwhile (ui::Images::ThemeReading).
    QIcon icon = ui::Images::themed(DesktopFileName);
    if (icon.isNull())
        icon = ui::Images::named(QStringLiteral("ApplicationIcon"));
    QApplication::setWindowIcon(icon);
}

void OGApplicationController::showMainWindow()
{
    auto* controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    // The menu bar is made with the first window and kept. When showMainWindow() runs again for a
    // reopen, the window is shown without a second menu bar or a second connection.
    if (!m_menuBar) {
        m_menuBar =
            OGApplicationMenus::createMenuBar(UserDefaults::standardUserDefaults().boolForKey(IncludeDebugMenuKey));
        controller->setMenuBar(m_menuBar);
        // A request to close the library window asks to quit the whole program, with the same
        // checks as the Quit command.
        connect(controller, &OGMainWindowController::windowCloseRequested, this,
                qOverload<>(&OGApplicationController::requestQuit), Qt::UniqueConnection);
    }
    // Before the window shows, after it is built: the theme is read on a
    // thread meanwhile, and the icon is the first thing to ask it.
    setApplicationIcon();
    controller->showWindow();
    // The flag is used up by the first show, so a hidden start is minimised once and a later
    // reopen shows the window normally.
    if (std::exchange(m_startsHidden, false) && controller->window())
        controller->window()->showMinimized();
}

void OGApplicationController::findInLibraryHotkeyAction()
{
    auto* controller = OGMainWindowController::sharedMainWindowController();
    if (!controller)
        return;
    // The window is shown before the program is brought forward, and the search field is asked for
    // last, when the window can take the keyboard.
    controller->showWindow();
    activateApplication();
    controller->findInLibrary();
}

void OGApplicationController::activateVarnothHotkeyAction()
{
    // Activated first, so the window that was in front is the one brought forward; the library
    // window is shown after that.
    activateApplication();
    if (auto* controller = OGMainWindowController::sharedMainWindowController())
        controller->showWindow();
}

void OGApplicationController::activateApplication()
{
    // Whichever window was in front comes forward again, ahead of other programs.
    QWidget* front = QApplication::activeWindow();
    // Tries the active window, then the main window, then the library window. The last two matter
    // when another program is in front, as Qt then has no active window. With none of them there
    // is nothing to raise.
    if (!front)
        front = ui::mainWindow();
    if (!front) {
        if (auto* controller = OGMainWindowController::sharedMainWindowController())
            front = controller->window();
    }
    if (!front)
        return;
    // Raising a minimised window does not restore it, so it is shown normally first.
    if (front->isMinimized())
        front->showNormal();
    front->raise();
    front->activateWindow();
}

void OGApplicationController::performFirstRunActions()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    // Written to disk at once, so the first-run stage is not repeated even if this run ends
    // without an orderly quit.
    defaults.setBool(FirstRunCompleteKey, true);
    defaults.synchronize();
}

void OGApplicationController::performPerLaunchActions()
{
    OGDockWindowController::sharedDockWindowController();
    OGStateManager::sharedStateManager();
    // finishInitializing() and applicationWillTerminate() read this flag: the first to know that a
    // paint or a timer will restore the thread count, the second to know that the state manager
    // has something to finish.
    m_perLaunchDone = true;
    // Holding Shift during the start discards the remembered selection.
    if (ui::currentModifierFlags() & ui::ShiftKeyMask)
        OGStateManager::resetSelectedItemsState();
    // The helper is a program of its own, as large to start as this one: it
    // starts once the library window is on screen rather than share the
    // processors with its first paint. A start without a shown window (a
    // hidden one) starts it when the event loop first runs.
    auto* window = OGMainWindowController::sharedMainWindowController();
    if (window && window->window() && window->window()->isVisible() && !window->window()->isMinimized())
        connect(window, &OGMainWindowController::listFirstPainted, this, &OGApplicationController::firstWindowPainted,
                Qt::SingleShotConnection);
    else
        QTimer::singleShot(0, this, &OGApplicationController::firstWindowPainted);
}

// Qt's raster engine hands every fill of more than a hundred-odd spans (a
// line down a list or a splitter, a scroll bar's groove) to the global thread
// pool in slices and waits for them all. The library window's first paint
// hands it some two hundred slices: spread over the pool's threads, each fill
// wakes several of them, on processors the warm-up threads keep busy, and the
// wake-ups cost the UI thread more than the slices save. One thread takes
// them sooner. The pool gets its size back once the window has painted:
// large images are scaled and converted on it too.
void OGApplicationController::fillOnOneThreadUntilFirstPaint()
{
    // A second call would record the lowered count as the original. With 8 threads the first call
    // keeps 8 and sets 1; without this check the next would keep 1, and the pool would stay at one
    // thread.
    if (m_fillThreadsBeforeFirstPaint)
        return;
    QThreadPool* pool = QThreadPool::globalInstance();
    m_fillThreadsBeforeFirstPaint = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
}

void OGApplicationController::restoreFillThreads()
{
    // Taking the value out makes later calls do nothing. That is needed because the first paint, a
    // failed start and the termination may each call this.
    if (const std::optional<int> threads = std::exchange(m_fillThreadsBeforeFirstPaint, std::nullopt))
        QThreadPool::globalInstance()->setMaxThreadCount(*threads);
}

void OGApplicationController::firstWindowPainted()
{
    // The pool gets its threads back before the helper is started, so they return even if starting
    // the helper takes time or fails.
    restoreFillThreads();
    launchQuickInputHelper();
}

// The Quick Input helper

void OGApplicationController::setQuickInputHelper(const QString& linkSocketPath, const QString& helperProgram)
{
    // Only records the two paths. With an empty socket path launchQuickInputHelper() starts
    // nothing, so the path must be set before the first window has painted.
    m_quickInputLinkPath = linkSocketPath;
    m_quickInputHelperProgram = helperProgram;
}

void OGApplicationController::launchQuickInputHelper()
{
    if (m_quickInputLinkPath.isEmpty() || m_quickInputHelperLaunched)
        return;
    // Set before the start is tried, so a helper that failed to start is not tried again on this
    // path. Both the first paint and setQuickInputPanelVisible() call this method, and only the
    // first call does the work.
    m_quickInputHelperLaunched = true;
    if (!m_quickInputLink) {
        m_quickInputLink = std::make_unique<OGQuickInputLink>();
        connect(m_quickInputLink.get(), &OGQuickInputLink::panelStateChanged, this,
                &OGApplicationController::quickInputPanelStateChanged);
        // Said from the event loop: a modal alert must not run inside the
        // helper process's signal.
        connect(m_quickInputLink.get(), &OGQuickInputLink::toggleUndelivered, this,
                &OGApplicationController::alertQuickInputHelperUnreachable, Qt::QueuedConnection);
    }
    // The program runs on without the helper; a later wish to show the panel then leads to the
    // alert.
    if (auto started = m_quickInputLink->start(m_quickInputLinkPath, m_quickInputHelperProgram); !started)
        OGLog(lcShell(), QStringLiteral("was unable to start the Quick Input Panel helper: %1"),
              started.error().localizedDescription());
}

bool OGApplicationController::isQuickInputPanelVisible() const
{
    return m_quickInputLink && m_quickInputLink->isPanelVisible();
}

bool OGApplicationController::canShowQuickInputPanel() const
{
    // Three conditions: the link was made, a helper is connected to it, and that helper can show
    // its panel. Before the first paint the link does not exist, so the answer is false.
    return m_quickInputLink && m_quickInputLink->hasHelper() && m_quickInputLink->canShowPanel();
}

void OGApplicationController::setQuickInputPanelVisible(bool visible, const QString& activationToken, quint32 x11Time)
{
    // The helper is only ever told to toggle, so this comparison decides the direction: asking to
    // show a visible panel must end here, or the toggle would hide it.
    if (visible == isQuickInputPanelVisible())
        return;
    // Asked for before the window's first paint started the helper.
    launchQuickInputHelper();
    // A helper that is there but cannot show its panel is no communication error, so nothing
    // happens and no alert is shown.
    if (m_quickInputLink && m_quickInputLink->hasHelper() && !m_quickInputLink->canShowPanel())
        return;
    // The helper reads the preferences from disk when its panel opens.
    UserDefaults::standardUserDefaults().synchronize();
    // The alert below is reached when there is no link at all or when the toggle found no helper.
    // One that was sent but not delivered is reported later through toggleUndelivered.
    if (m_quickInputLink && m_quickInputLink->toggle(activationToken, x11Time) != OGQuickInputLink::Toggle::NoHelper)
        return;
    alertQuickInputHelperUnreachable();
}

void OGApplicationController::alertQuickInputHelperUnreachable()
{
    ui::Alert alert;
    alert.setMessageText(mainString("Error"));
    alert.setInformativeText(mainString("Varnoth could not communicate with the Quick Input Helper."));
    alert.addButton(mainString("OK"));
    ui::runModalAlert(alert);
}

void OGApplicationController::toggleQuickInputPanelShown(const QString& activationToken, quint32 x11Time)
{
    setQuickInputPanelVisible(!isQuickInputPanelVisible(), activationToken, x11Time);
}

void OGApplicationController::validateQuickInputPanelItem(ui::ValidatedItem& item) const
{
    // The title follows the panel's present state. The item is disabled whenever the helper could
    // not show the panel, even if the title offers to hide it.
    item.text = mainString(isQuickInputPanelVisible() ? "Hide Quick Input Panel" : "Show Quick Input Panel");
    item.enabled = canShowQuickInputPanel();
}

void OGApplicationController::finishInitializing(const QString& exception)
{
    // Set first, so that work run below which opens more files does so at once instead of joining
    // the waiting list. It is set after a failed start too, since nothing else would release the
    // waiting requests.
    m_initialized = true;
    // A start that failed before its per-launch actions waits for no paint.
    if (!m_perLaunchDone)
        restoreFillThreads();
    QVariantMap userInfo;
    if (!exception.isEmpty())
        userInfo.insert(ExceptionKey, exception);
    // The notification is only queued here, while the signal below is sent at once. Its listeners,
    // the scripting start among them, hear of it after this method has returned. The user info
    // holds the exception's text only when there was one.
    NotificationQueue::defaultQueue().enqueueAsap(DidFinishInitializingNotification, this, userInfo);
    m_handlingFirstAppleEvent = false;
    emit initializationFinished();
    // The list is moved out before it is walked, so each piece of work runs once, in the order it
    // was added.
    const auto waiting = std::exchange(m_waitingForInitialization, {});
    for (const auto& work : waiting)
        work();
}

// Opening files

bool OGApplicationController::isMetadataStubFile(const QString& path)
{
    // Only the part after the last dot counts, in any case: "Trip.2.VarnothNote" has the suffix
    // "varnothnote" and is a stub file.
    return metadataStubExtensions().contains(QFileInfo(path).suffix().toLower());
}

void OGApplicationController::openFiles(const QStringList& paths, OpenFilesReply reply)
{
    // Turns the yes-or-no reply into the form openFilesNow() uses: no failure becomes true, any
    // failure false. Without a reply the wrapper stays empty and nothing is called.
    OpenFilesFailureReply heard;
    if (reply)
        heard = [reply = std::move(reply)](const std::optional<Error>& failure) { reply(!failure); };
    // After the start the files open within this call, and the reply comes before it returns.
    if (m_initialized) {
        openFilesNow(paths, true, std::move(heard));
        return;
    }
    // Files handed over while the library opens wait for it.
    m_waitingForInitialization.append([this, paths, heard = std::move(heard)] { openFilesNow(paths, true, heard); });
}

void OGApplicationController::openFilesReportingFailure(const QStringList& paths, OpenFilesFailureReply reply)
{
    // Works as openFiles() does, waiting included, but shows no alert for a failure; the reply
    // gets the error itself and must deal with it.
    if (m_initialized) {
        openFilesNow(paths, false, std::move(reply));
        return;
    }
    m_waitingForInitialization.append([this, paths, reply = std::move(reply)] { openFilesNow(paths, false, reply); });
}

void OGApplicationController::openFilesNow(const QStringList& paths, bool presentErrors, OpenFilesFailureReply reply)
{
    // Every file gets its turn: one that fails is reported, the others are
    // still opened or imported.
    std::optional<Error> failure;
    // A cancelled import shows no alert but still counts as a failure. When several files fail,
    // the reply gets the last error, while each one that may be shown has had its own alert.
    const auto failed = [&failure, presentErrors](const Error& error) {
        if (presentErrors && !error.isNull() && !isUserCancel(error))
            ui::presentError(error);
        failure = error;
    };
    QList<QUrl> imports;
    for (const QString& path : paths) {
        if (isMetadataStubFile(path)) {
            // A stub stands for an item already in the library, so its window is opened and
            // nothing is imported. A failure goes to the reply alone, without an alert.
            if (!openMetadataStubFile(path))
                failure = Error::withDescription(
                    Error::CocoaDomain, 4,
                    QStringLiteral("The item of \"%1\" could not be opened.").arg(QFileInfo(path).fileName()));
        } else if (OGSampleDataImporter::sharedImporter().canImportFile(path)) {
            if (auto imported = OGSampleDataImporter::sharedImporter().importSampleDataFile(path); !imported)
                failed(imported.error());
        } else {
            // Ordinary files are collected and imported in one call after the loop, so their new
            // items can be revealed together.
            imports.append(QUrl::fromLocalFile(path));
        }
    }
    if (!imports.isEmpty()) {
        QList<ManagedObjectID> importedIDs;
        Error error;
        if (OGFileImporter::sharedFileImporter().importFiles(imports, &importedIDs, &error)) {
            // The new items are revealed only while one of this program's windows is active.
            if (QApplication::activeWindow())
                if (auto* window = OGMainWindowController::sharedMainWindowController())
                    window->revealItemsWithObjectIDs(importedIDs);
        } else {
            failed(error);
        }
    }
    // Called once, after every file has had its turn, with no value when all went well.
    if (reply)
        reply(failure);
}

bool OGApplicationController::openMetadataStubFile(const QString& path, const QString& searchString)
{
    // Without a main context no item can be looked up, so the answer is false at once.
    return m_context
           && showEditWindow(OGEditWindowController::editWindowControllerForMetadataStubFile(path), searchString);
}

bool OGApplicationController::openItemWithUUID(const QString& uuid)
{
    return m_context && showEditWindow(OGEditWindowController::editWindowControllerForItemWithUUID(uuid));
}

bool OGApplicationController::openItemWithObjectID(const ManagedObjectID& objectID)
{
    return m_context && showEditWindow(OGEditWindowController::editWindowControllerForItemWithObjectID(objectID));
}

bool OGApplicationController::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    // False tells the caller that the reopen was dealt with here. During the start it returns true
    // and shows nothing, as loading will show the window anyway.
    if (!hasVisibleWindows && m_initialized) {
        showMainWindow();
        return false;
    }
    return true;
}

void OGApplicationController::setURLHandler(URLHandler handler)
{
    urlHandler = std::move(handler);
}

void OGApplicationController::handleForwardedRequest(const QStringList& arguments, const QString& activationToken,
                                                     ForwardedReply reply, bool terminal)
{
    // A window brought forward for this start uses its activation token.
    desktop::useActivationToken(activationToken);
    // Gathers the results of everything one request sets off. It is shared by the callbacks, so it
    // lives until the last of them is done, which may be long after this method has returned. The
    // reply gets 0, or 1 with the failures one per line.
    struct Outcome
    {
        ForwardedReply reply;
        // Starts at 1 for the scan itself, which gives that up at the end of the method. With two
        // files and one link the count goes 1, 2 for the files together, 3 for the link, and the
        // reply comes when it is back to 0. Starting at 0 would let a task that finishes at once
        // send the reply too early.
        int pending = 1;
        QStringList failures;
        void done()
        {
            if (--pending == 0 && reply)
                reply(failures.isEmpty() ? 0 : 1, failures.join(QLatin1Char('\n')));
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->reply = std::move(reply);

    QStringList files;
    // Links and services, in the order given: they run once start-up has finished.
    QList<OGStartRequests::Job> jobs;
    // A file that is not there is told to the start that named it, at once:
    // the alert of a failed import would be seen only at the running window.
    const auto addFile = [&files, &outcome](const QString& path) {
        const QFileInfo file(path);
        if (!file.exists())
            outcome->failures.append(QStringLiteral("The file “%1” does not exist.").arg(path));
        else if (!file.isReadable())
            outcome->failures.append(QStringLiteral("The file “%1” cannot be read.").arg(path));
        else
            files.append(path);
    };
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // After "--" each argument is taken as a path, even one that starts with a dash. A
        // relative path is refused, here and below, because the start that named it may have
        // another working directory.
        if (optionsEnded) {
            if (QDir::isAbsolutePath(argument))
                addFile(argument);
            else
                outcome->failures.append(QStringLiteral("“%1” is not an absolute path.").arg(argument));
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--import-pdf")) {
            bool showOptions = true;
            // Steps over the optional word first and then takes the file. In "--import-pdf
            // --no-options /a.pdf" the index goes from 0 to 1 and then to 2. When no file follows,
            // the failure is recorded and the count of pending tasks is left alone.
            if (i + 1 < arguments.size() && arguments.at(i + 1) == QLatin1String("--no-options")) {
                showOptions = false;
                ++i;
            }
            if (i + 1 >= arguments.size()) {
                outcome->failures.append(QStringLiteral("--import-pdf needs the file to import."));
                continue;
            }
            const QString file = arguments.at(++i);
            // Counted before the command starts, since its result may come back before the call
            // returns.
            ++outcome->pending;
            auto* command =
                new OGImportPDFCommand(file, {{OGImportPDFCommand::ShowOptionsArgument, showOptions}}, this);
            command->performDefaultImplementation([command, outcome](const OGImportPDFCommand::Result& result) {
                if (!result)
                    outcome->failures.append(result.error().text());
                // The command is still on the stack when it reports, so it is deleted later from
                // the event loop rather than here.
                command->deleteLater();
                outcome->done();
            });
        } else if (ipc::ValueOptions.contains(argument)) {
            if (i + 1 >= arguments.size()) {
                outcome->failures.append(QStringLiteral("%1 needs a value.").arg(argument));
                continue;
            }
            // The next argument is the value whatever it looks like, even if it starts with a
            // dash, and the loop does not look at it again.
            jobs.append(OGStartRequests::serviceJob(argument, arguments.at(++i)));
        } else if (argument == QLatin1String("--quit")) {
            // Asked from outside (an update that replaces this copy): the
            // Quit command with its checks, answered once they are done.
            ++outcome->pending;
            // The reply may come much later, when edit windows ask about their changes; the
            // pending count keeps the whole request open until then.
            requestQuit([outcome](bool quitting) {
                if (!quitting)
                    outcome->failures.append(QStringLiteral("Varnoth did not quit: the quit was cancelled."));
                outcome->done();
            });
        } else if (argument == QLatin1String("--hidden")) {
            // Only a start of its own opens minimised; a running copy stays as it is.
        } else if (const QString action = hotkeyActionForOption(argument); !action.isEmpty()) {
            // The global hot keys' actions, for desktops where the user binds
            // keys to commands (Wayland without the shortcuts portal).
            jobs.append([action, argument](OGStartRequests::Done done) {
                // The action is sent when the job runs, not while the arguments are read, so it
                // finds the windows of a finished start.
                if (ui::sendAction(action, nullptr))
                    done(std::nullopt);
                else
                    done(QStringLiteral("%1 cannot be done now.").arg(argument));
            });
        } else if (argument == QLatin1String("--add-clipboard")) {
            jobs.append(OGStartRequests::clipboardJob(Clock::system()));
        } else if (QDir::isAbsolutePath(argument)) {
            addFile(argument);
        } else if (argument.startsWith(QLatin1Char('-'))) {
            outcome->failures.append(
                QStringLiteral("Unknown option “%1” (Varnoth --help lists the options).").arg(argument));
        } else if (isURL(argument)) {
            // The handler reads the text as given: a QUrl would lower-case
            // and re-escape what the link's own grammar reads.
            jobs.append([this, argument](OGStartRequests::Done done) {
                // Without a handler the link still brings the library window forward, and the
                // request counts as done.
                if (!urlHandler) {
                    showLibraryWindow();
                    done(std::nullopt);
                    return;
                }
                done(urlHandler(argument));
            });
        } else {
            outcome->failures.append(QStringLiteral("“%1” is neither an absolute path nor a URL.").arg(argument));
        }
    }
    if (!files.isEmpty()) {
        ++outcome->pending;
        // The files go in one call and count as one task, so the asking start hears a single line
        // for them; the alerts with the details appear in this program.
        openFiles(files, [outcome](bool success) {
            if (!success)
                outcome->failures.append(QStringLiteral("Some files could not be opened."));
            outcome->done();
        });
    }
    // A plain second start names nothing to do and only brings the library forward, after loading
    // if that is still going on.
    if (arguments.isEmpty()) {
        auto reopen = [this] { showLibraryWindow(); };
        if (m_initialized)
            reopen();
        else
            m_waitingForInitialization.append(reopen);
    }
    if (!jobs.isEmpty()) {
        // Counted here and not in `run`, which may wait for the start to finish. Otherwise the
        // last line of this method would send the reply before a job had begun.
        outcome->pending += int(jobs.size());
        auto run = [this, jobs, terminal, outcome] {
            for (const OGStartRequests::Job& job : jobs) {
                m_startRequests->enqueue(job, terminal, [outcome](std::optional<QString> failure) {
                    if (failure)
                        outcome->failures.append(*failure);
                    outcome->done();
                });
            }
        };
        if (m_initialized)
            run();
        else
            m_waitingForInitialization.append(run);
    }
    // Gives up the scan's own share. If nothing else is pending, as with an unknown option alone,
    // the reply is sent here.
    outcome->done();
}

void OGApplicationController::showLibraryWindow()
{
    auto* window = OGMainWindowController::sharedMainWindowController();
    // A minimised window counts as not visible, so it is shown again just like a closed one.
    applicationShouldHandleReopen(window && window->window()->isVisible() && !window->window()->isMinimized());
    if (window)
        window->showWindow();
}

// Quitting

void OGApplicationController::terminate()
{
    // From now on requestQuit() answers yes at once instead of going through the checks again.
    m_terminationRequested = true;
    // Nothing waits for a start-up that will not finish.
    m_waitingForInitialization.clear();
    // A handler replaces the exit of the event loop and is then itself responsible for ending the
    // program.
    if (terminateHandler) {
        terminateHandler();
        return;
    }
    QCoreApplication::exit(0);
}

OGApplicationController::TerminateReply OGApplicationController::applicationShouldTerminate()
{
    // Before loading has finished there are no edits or windows to ask about.
    if (!m_initialized || !m_context)
        return TerminateReply::TerminateNow;
    // Text still being edited must reach the context before the save below, or it would be missing
    // from it. If it cannot be committed, the quit is called off with a beep and the user stays in
    // the field.
    if (!ui::commitEditingAndRestoreFirstResponder(*m_context)) {
        ui::beep();
        return TerminateReply::TerminateCancel;
    }
    Error error;
    if (m_context->hasChanges()) {
        if (auto saved = m_context->save(); !saved)
            error = saved.error();
    }
    // The edit windows are asked only after a good save; a failed one goes straight to the choice
    // below.
    if (error.isNull()) {
        Error windowError;
        switch (OGEditWindowController::applicationShouldTerminate(&windowError)) {
        case OGEditWindowController::TerminateReply::TerminateNow:
            return TerminateReply::TerminateNow;
        case OGEditWindowController::TerminateReply::TerminateLater:
            return TerminateReply::TerminateLater;
        case OGEditWindowController::TerminateReply::TerminateCancel:
            // Without an error the windows simply called the quit off, and no alert is needed.
            // With one, the user gets the same choice as after a failed save.
            if (windowError.isNull())
                return TerminateReply::TerminateCancel;
            error = windowError;
            break;
        }
    }
    // The order of the options matters: attemptRecoveryFromError() takes index 0, "Quit Anyway",
    // as leave to go on, and any other answer keeps the program running.
    const Error wrapped(
        ErrorDomain, TerminationError,
        {{Error::UnderlyingErrorKey, QVariant::fromValue(error)},
         {Error::LocalizedDescriptionKey, error.localizedDescription()},
         {ui::LocalizedRecoveryOptionsErrorKey, QStringList{mainString("Quit Anyway"), mainString("Cancel")}}});
    OGDebugLog(lcShell(), QStringLiteral("Error while terminating: %1"), wrapped.debugDescription());
    const auto option = ui::presentErrorWithRecoveryOptions(wrapped);
    if (option && attemptRecoveryFromError(wrapped, *option))
        return TerminateReply::TerminateNow;
    return TerminateReply::TerminateCancel;
}

// Accepts only the error applicationShouldTerminate() wraps, so index 0 in the options of some
// other error cannot end the program.
bool OGApplicationController::attemptRecoveryFromError(const Error& error, int optionIndex) const
{
    return error.domain() == ErrorDomain && error.code() == TerminationError && optionIndex == 0;
}

void OGApplicationController::requestQuit()
{
    requestQuit(QuitReply{});
}

void OGApplicationController::requestQuit(QuitReply reply)
{
    // A reply given once termination is under way is answered immediately, because the list of
    // replies may already have been used up.
    if (m_terminationRequested) {
        if (reply)
            reply(true);
        return;
    }
    // Joins the list before the check below, so each caller that asks during a review hears that
    // review's result.
    if (reply)
        m_quitReplies.push_back(std::move(reply));
    // A second Quit while the windows are reviewed waits for that review.
    if (m_quitting || m_awaitingReview)
        return;
    m_quitting = true;
    // Set before the question is put, so that an answer the edit windows give while still inside
    // the call is accepted by editWindowsAnsweredQuit().
    m_awaitingReview = true;
    const TerminateReply answer = applicationShouldTerminate();
    m_quitting = false;
    // The windows are still asking. The flag and the replies stay until editWindowsAnsweredQuit()
    // brings the result.
    if (answer == TerminateReply::TerminateLater)
        return;
    m_awaitingReview = false;
    // The replies go out before terminate(), so a start waiting elsewhere gets its answer while
    // the program can still send it.
    answerQuit(answer == TerminateReply::TerminateNow);
    if (answer == TerminateReply::TerminateNow)
        terminate();
}

void OGApplicationController::quitWithoutAsking()
{
    if (m_initialized && m_context) {
        // Commits and saves as far as that works, but asks nothing: a failed commit is passed
        // over, a failed save is logged, and the program ends in either case.
        m_context->commitEditing();
        if (m_context->hasChanges()) {
            if (auto saved = m_context->save(); !saved)
                OGLog(lcShell(), QStringLiteral("The library could not be saved before quitting: %1"),
                      saved.error().debugDescription());
        }
    }
    terminate();
}

void OGApplicationController::applicationWillTerminate()
{
    if (m_terminated)
        return;
    // Set before the steps below, so a second call does nothing and a scripting start still on its
    // way is dropped. What can change the library is stopped first, then the indexes and the log
    // are closed, and the lock goes last.
    m_terminated = true;
    // A start that ended before its first paint.
    restoreFillThreads();
    // The helper quits with the application.
    if (m_quickInputLink)
        m_quickInputLink->stop();
    // No script may reach the library while it closes.
    m_scriptingStartObservation.reset();
    if (m_scriptingService)
        m_scriptingService->stop();
    if (m_participantsStarted) {
        for (const Participant& participant : participants()) {
            if (participant.stop)
                participant.stop();
        }
    }
    // A start that failed before the per-launch actions did not set up the state manager here, so
    // it is not told.
    if (m_perLaunchDone)
        OGStateManager::sharedStateManager().applicationWillTerminate();
    if (m_metadataCoordinator)
        m_metadataCoordinator->stop();
    // Comes after the participants and the metadata coordinator have stopped, as they may still
    // use the index until then.
    finalizeSearchIndexes();
    // What was encrypted or deleted this session must not stay readable in
    // the write-ahead log left beside the library.
    if (auto& stores = OGPersistentStoreManager::sharedManager(); stores.isPersistenceStackConfigured()) {
        // Runs only on a stack that is already configured, so that quitting does not open a
        // library the start never reached.
        if (const auto coordinator = stores.persistentStoreCoordinator()) {
            if (auto folded = coordinator->checkpointStores(); !folded)
                OGLog(lcShell(), QStringLiteral("The library's write-ahead log could not be folded: %1"),
                      folded.error().debugDescription());
        }
    }
    // Last of all: once the lock is gone another program may open the library, so nothing of this
    // one may still be writing to it.
    releaseApplicationDataFolderLock();
}

// Actions

objectstore::UndoManager* OGApplicationController::undoManager() const
{
    return m_undoManager.get();
}

bool OGApplicationController::isMainWindowMain() const
{
    auto* controller = OGMainWindowController::sharedMainWindowController();
    return controller && controller->isMainWindow();
}

void OGApplicationController::showDownloadsWindow()
{
    OGDownloadsWindowController::sharedDownloadsWindowController().showWindow();
}

void OGApplicationController::exportAllItems()
{
    OGFileExporter::sharedFileExporter().exportAllItems();
}

void OGApplicationController::exportDataDocument(bool sampleData)
{
    // Lets the user choose a file and writes either the sample data or the default data to it,
    // depending on the flag. Nothing is offered while no library is open.
    if (!m_context)
        return;
    auto* panel = ui::FilePanel::savePanel(QApplication::activeWindow());
    panel->setNameFieldStringValue(sampleData ? OGSampleDataExporter::SuggestedSampleDataFilename
                                              : OGSampleDataExporter::SuggestedDefaultDataFilename);
    panel->beginSheet(QApplication::activeWindow(), [this, sampleData](ui::FilePanel* panel, int code) {
        // The sheet answers after this method has returned, so the context is checked again; any
        // code other than 1 writes nothing.
        if (code != 1 || !m_context)
            return;
        const QString path = panel->selectedFiles().value(0);
        auto& exporter = OGSampleDataExporter::sharedExporter();
        auto written = sampleData ? exporter.exportSampleDataFromManagedObjectContext(*m_context, path)
                                  : exporter.exportDefaultDataFromManagedObjectContext(*m_context, path);
        if (!written)
            ui::presentError(written.error());
    });
}

void OGApplicationController::showAbout()
{
    ui::Alert alert(mainString("Varnoth"),
                    QStringLiteral("%1 %2").arg(mainString("Version"), QCoreApplication::applicationVersion()));
    alert.setStyle(ui::Alert::Style::Informational);
    alert.setIcon(QApplication::windowIcon());
    alert.addButton(mainString("OK"));
    ui::runModalAlert(alert);
}

bool OGApplicationController::performAction(const QString& action, QObject* sender)
{
    // The Find menu searches whatever the main window offers: the one finder
    // answers it after every window.
    if (action == OGTextFinder::PerformFindPanelAction) {
        // This action is not among applicationActions(), so both this method and validateItem()
        // test for it ahead of their own names.
        OGTextFinder::sharedTextFinder()->performFindPanelAction(sender);
    } else if (action == QLatin1String("terminate:")) {
        requestQuit();
    } else if (action == QLatin1String("orderFrontMainViewer:")) {
        if (auto* controller = OGMainWindowController::sharedMainWindowController())
            controller->showWindow();
    } else if (action == QLatin1String("orderFrontDownloadsWindow:")) {
        showDownloadsWindow();
    } else if (action == QLatin1String("showInspectorPanel:")) {
        OGInspectorWindowController::sharedInspectorController()->showWindow();
    } else if (action == QLatin1String("toggleDockPanelShown:")) {
        if (OGDockWindowController::canToggleSharedDock())
            OGDockWindowController::sharedDockWindowController()->toggleDock();
    } else if (action == QLatin1String("findInLibraryHotkeyAction:")) {
        findInLibraryHotkeyAction();
    } else if (action == QLatin1String("activateVarnothHotkeyAction:")) {
        activateVarnothHotkeyAction();
    } else if (action == QLatin1String("toggleInspectorPanelShown:")) {
        auto* inspector = OGInspectorWindowController::sharedInspectorController();
        if (inspector->isWindowVisible())
            inspector->close();
        else
            inspector->showWindow();
    } else if (action == QLatin1String("openInExternalViewer")) {
        // validateItem() keeps this item and the next one disabled. Should they be sent all the
        // same, this one beeps and the other does nothing, and both count as answered.
        ui::beep();
    } else if (action == QLatin1String("copyURIRepresentation")) {
    } else if (action == QLatin1String("performClose:")) {
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    } else if (action == QLatin1String("performMiniaturize:")) {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    } else if (action == QLatin1String("orderFrontStandardAboutPanel:")) {
        showAbout();
    } else if (action == QLatin1String("orderFrontQuickStartMovieWindow:")) {
        OGQuickStartMovie::orderFrontQuickStartMovieWindow();
    } else if (action == QLatin1String("orderFrontPreferencesPanel:")) {
        OGPreferencesWindowController::showPreferencesWindow();
    } else if (action == QLatin1String("exportAllItems:")) {
        exportAllItems();
    } else if (action == QLatin1String("exportDefaultData:")) {
        exportDataDocument(false);
    } else if (action == QLatin1String("exportSampleData:")) {
        exportDataDocument(true);
    } else if (action == ToggleQuickInputPanelAction) {
        toggleQuickInputPanelShown();
    } else if (action == QLatin1String("performDeviceReset:")) {
        // From the menu the full resend is only queued; the device's next request sends it.
        if (OGDeviceSyncManager::isEnabled())
            OGDeviceSyncManager::sharedManager()->performDeviceReset(sender);
    } else {
        // An unknown name is left to the caller, which can tell from false that nothing was done.
        return false;
    }
    return true;
}

bool OGApplicationController::validateItem(ui::ValidatedItem& item)
{
    if (item.action == OGTextFinder::PerformFindPanelAction) {
        OGTextFinder::sharedTextFinder()->validateMenuItem(item);
        return true;
    }
    // False leaves the item as it was, for someone else to judge; true means that its state has
    // been set here.
    if (!applicationActions().contains(item.action))
        return false;
    // Enabled unless a case below says otherwise, so "terminate:" and "showInspectorPanel:", which
    // have no case, stay available.
    item.enabled = true;
    if (item.action == QLatin1String("orderFrontMainViewer:")) {
        item.enabled = OGMainWindowController::sharedMainWindowController() != nullptr;
        item.state = isMainWindowMain() ? Qt::Checked : Qt::Unchecked;
    } else if (item.action == QLatin1String("orderFrontDownloadsWindow:")) {
        // Only a window already made can be the main one; asking would make it.
        const QWidget* main = ui::mainWindow();
        item.state =
            main && main->objectName() == OGDownloadsWindowController::FrameAutosaveName ? Qt::Checked : Qt::Unchecked;
    } else if (item.action == QLatin1String("toggleDockPanelShown:")) {
        item.text = mainString(OGDockWindowController::sharedDockMenuTitle());
        item.enabled = OGDockWindowController::canToggleSharedDock();
    } else if (item.action == QLatin1String("toggleInspectorPanelShown:")) {
        // Asking must not make the panel.
        const bool shown = OGInspectorWindowController::sharedInspectorControllerExists()
                           && OGInspectorWindowController::sharedInspectorController()->isWindowVisible();
        item.text = mainString(shown ? "Hide Inspector" : "Show Inspector");
    } else if (item.action == QLatin1String("openInExternalViewer")) {
        item.text = mainString("View with External Viewer");
        item.enabled = false;
    } else if (item.action == QLatin1String("copyURIRepresentation")) {
        item.text = mainString("Copy Item Link");
        item.enabled = false;
    } else if (item.action == QLatin1String("performClose:") || item.action == QLatin1String("performMiniaturize:")) {
        item.enabled = QApplication::activeWindow() != nullptr;
    } else if (item.action.startsWith(QLatin1String("export"))) {
        // The prefix covers the three export actions, which all read from the main context.
        item.enabled = m_context != nullptr;
    } else if (item.action == QLatin1String("orderFrontPreferencesPanel:")) {
        // The security pane reads the library's policies.
        item.enabled = m_context != nullptr;
    } else if (item.action == QLatin1String("performDeviceReset:")) {
        item.enabled = m_context != nullptr && OGDeviceSyncManager::isEnabled();
    } else if (item.action == ToggleQuickInputPanelAction) {
        validateQuickInputPanelItem(item);
    }
    return true;
}
