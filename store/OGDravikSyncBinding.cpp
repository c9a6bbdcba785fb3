/*
 * Connects the application's settings, keychain and store with a sync engine that is set up at
 * first need. At startup the enabled switch and the stored credentials decide between logging in
 * and starting, or merely recording changes for the account. A login first points the engine at
 * that account's state file, then rewrites the objects' guids to carry the account's prefix, and
 * then sends the request. m_controller stays null until both a server address and a store
 * coordinator exist, so users of dravikSyncController() check its result. The binding lives on the
 * application's thread, and beginSyncIfConfigured and userDefaultChanged queue themselves onto it
 * when called elsewhere.
 */
#include "store/OGDravikSyncBinding.h"

#include "platform/core/SharedInstance.h"
#include "store/OGKeychainManager.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSleepInhibitor.h"

#include "model/EntityDescriptionExtensions.h"
#include "model/OGDravikSyncSettings.h"
#include "model/OGInterfaceServices.h"
#include "model/OGManagedObject.h"
#include "model/OGManagedObjectContext.h"

#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/SystemInformation.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/Predicate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

using namespace objectstore;

namespace {

// Its timers and the sync engine it starts end with the other shared services.
constinit SharedInstance<OGDravikSyncBinding> sharedInstance;

// The state keys that hold the account's sync position.
const QStringList syncPositionKeys{QStringLiteral("LAST_SYNC"), QStringLiteral("HIGHEST_XACTION"),
                                   QStringLiteral("WS_LAST_SCHEMA_SENT"), QStringLiteral("TRANSACTION_QUEUE")};

QString loginShortName()
{
    // The entry belongs to the C library and may be overwritten by a later call, so the name is
    // copied into a QString at once. Without an entry the USER environment variable answers.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// A completion called at most once: the engine may report a login again
// when a later cycle verifies the same credentials.
OGDravikSyncBinding::Completion once(OGDravikSyncBinding::Completion completion)
{
    // The flag is shared, so copies of the returned function count as one: whichever runs first
    // silences the others. It is set before the call, which also stops a completion that leads
    // back here.
    auto called = std::make_shared<bool>(false);
    return [called, completion = std::move(completion)](bool success, const std::optional<Error>& error) {
        if (*called)
            return;
        *called = true;
        if (completion)
            completion(success, error);
    };
}

// Turns the engine's outcome into the two-argument form of a Completion: success carries no error,
// failure carries the engine's. An empty completion is allowed.
void complete(const OGDravikSyncBinding::Completion& completion, const std::expected<void, Error>& outcome)
{
    if (!completion)
        return;
    if (outcome)
        completion(true, std::nullopt);
    else
        completion(false, outcome.error());
}

} // namespace

OGDravikSyncBinding& OGDravikSyncBinding::sharedBinding()
{
    // The move has to happen on the thread that created the object, because Qt lets an object be
    // pushed away from its own thread but not pulled from another. Without an application object
    // the binding stays where it was made.
    return *sharedInstance.get([] {
        std::unique_ptr<OGDravikSyncBinding> binding(new OGDravikSyncBinding);
        // It lives on the main thread, whichever thread built the stack.
        if (const QCoreApplication* application = QCoreApplication::instance())
            binding->moveToThread(application->thread());
        return binding;
    });
}

void OGDravikSyncBinding::resetSharedBinding()
{
    const OGDravikSyncBinding* binding = sharedInstance.existing();
    // Must be read before reset(), after which the binding may no longer be touched. The engine's
    // global instance is reset last, once the binding has cut its connections to it, and just when
    // this binding had used one.
    const bool hadController = binding && binding->m_controller;
    sharedInstance.reset();
    if (hadController)
        VIDAzavUzirerivuv::resetGlobalInstanceForTesting();
}

OGDravikSyncBinding::OGDravikSyncBinding()
{
    // The defaults are registered before the listener is connected, so this registration is not
    // itself reported to userDefaultChanged.
    OGDravikSyncSettings::registerModuleDefaults();
    connect(&UserDefaults::standardUserDefaults(), &UserDefaults::valueChanged, this,
            &OGDravikSyncBinding::userDefaultChanged);
}

OGDravikSyncBinding::~OGDravikSyncBinding()
{
    disconnect(m_appTerminationObserver);
    // Cuts just the engine's connections to this object. The engine is not deleted here, since the
    // binding holds no ownership of it.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    // The timer's callback uses this object, so the timer must not outlive it.
    m_forcedSyncTimer.reset();
    // A held assertion is released by the inhibitor's destructor.
}

void OGDravikSyncBinding::setClock(std::shared_ptr<Clock> clock)
{
    // Null stands for the system clock, so m_clock can be used without a check after this call.
    m_clock = clock ? std::move(clock) : Clock::system();
    // The timer came from the old clock. Dropping it cancels a forced sync that was still waiting,
    // and nothing here arms it again.
    m_forcedSyncTimer.reset();
    // With no engine yet nothing is lost: createController passes m_clock on when it sets one up.
    if (m_controller)
        m_controller->setClock(m_clock);
}

bool OGDravikSyncBinding::sleepAssertionHeld() const
{
    return m_sleepAssertion && m_sleepAssertion->isHeld();
}

Error OGDravikSyncBinding::noServerError()
{
    return Error::withDescription(ErrorDomain, NoSyncServerError, QStringLiteral("No sync server is set."));
}

Error OGDravikSyncBinding::missingCredentialsError()
{
    return Error::withDescription(ErrorDomain, MissingCredentialsError,
                                  QStringLiteral("The sync account's user name and password are both needed."));
}

// Gives the path of the account's state file, creating its folder on the way. An empty result
// means there is no account, no data folder or no way to create the folder, and callers test for
// it.
QString OGDravikSyncBinding::syncStateLocationForAccountID(const QString& accountID)
{
    // An empty argument stands for the account in the settings.
    const QString account = accountID.isEmpty() ? OGDravikSyncSettings::syncUserID() : accountID;
    if (account.isEmpty())
        return {};
    const QString dataFolder = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    if (dataFolder.isEmpty())
        return {};
    const QString folder = QDir(dataFolder).filePath(OGDatabaseDirectoryName + QStringLiteral("/Contents/SyncState"));
    if (!QDir().mkpath(folder))
        return {};
    return QDir(folder).filePath(QStringLiteral("DravikSyncState-%1.plist").arg(account));
}

bool OGDravikSyncBinding::syncConfigured()
{
    const QString account = OGDravikSyncSettings::syncUserID();
    if (account.isEmpty())
        return false;
    const auto password = OGKeychainManager::sharedManager().getCloudSyncPassword(account, false);
    // No password at all is logged; a stored but empty one quietly counts as not configured.
    if (!password) {
        OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("No password found"));
        return false;
    }
    return !password->isEmpty();
}

bool OGDravikSyncBinding::syncIsConfiguredAndEnabled()
{
    // The switch is tested first, so the keychain is not asked while syncing is off.
    return OGDravikSyncSettings::syncIsEnabled() && syncConfigured();
}

void OGDravikSyncBinding::userDefaultChanged(const QString& key)
{
    // The two settings that can change the answer are compared under their transformed names, the
    // form in which the key is expected to arrive.
    if (key != OGDravikSyncSettings::debugTransformedKey(OGDravikSyncSettings::SyncEnabledKey)
        && key != OGDravikSyncSettings::debugTransformedKey(OGDravikSyncSettings::SyncAccountUserNameKey))
        return;
    // Heard on the thread that changed the default; the answer is the main thread's.
    if (thread() != QThread::currentThread()) {
        // The key is captured by value because the reference may be gone when the queued call
        // runs. With this object as context, the call is dropped if the binding is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this, key] { userDefaultChanged(key); }, Qt::QueuedConnection);
        return;
    }
    // The answer is worked out afresh, not taken from the key. Changing the account name while the
    // switch is off gives false again, and no signal goes out.
    const bool now = syncIsConfiguredAndEnabled();
    if (m_lastConfiguredAndEnabled == now)
        return;
    // Stored before the signal, so that a slot which changes a default again is compared with the
    // new state.
    m_lastConfiguredAndEnabled = now;
    emit syncIsConfiguredAndEnabledChanged(now);
}

// Creates the engine at first use. If that fails the result is null, and because m_controller
// stays null the next call tries again, for example after a server has been set.
VIDAzavUzirerivuv* OGDravikSyncBinding::dravikSyncController()
{
    if (!m_controller)
        createController();
    return m_controller;
}

void OGDravikSyncBinding::createController()
{
    const qint64 minutes = OGDravikSyncSettings::syncInterval();
    const qint64 timeout = OGDravikSyncSettings::requestTimeout();
    const qint64 logLevel = OGDebugRuntime::sharedRuntime().syncLogLevel();
    const QString serverURL = OGDravikSyncSettings::syncServerURL();
    if (serverURL.isEmpty()) {
        OGSyncLog(OGSyncLogLevelAlways,
                  QStringLiteral("No usable sync server is set (the setting \"%1\" names no http or "
                                 "https address); syncing is not available."),
                  OGDravikSyncSettings::SyncServerURLKey);
        return;
    }
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator)
        return;
    // Plain contexts: what the engine saves reaches the library as coming
    // from sync, not as the user's own changes.
    std::weak_ptr<PersistentStoreCoordinator> weakCoordinator = coordinator;
    // The factory holds the coordinator weakly, so the engine does not keep the store open by
    // itself.
    VIDAzavUzirerivuv& controller = VIDAzavUzirerivuv::globalInstanceWithServerURL(
        serverURL, [weakCoordinator] { return std::make_unique<ManagedObjectContext>(weakCoordinator.lock()); });
    controller.setClock(m_clock);

    // The order matters: a requested reset edits the file first, then the path is set, and load()
    // further down reads the cleaned state. Without an account no path is set here;
    // useStateOfAccount does it at log-in.
    if (const QString account = OGDravikSyncSettings::syncUserID(); !account.isEmpty()) {
        const QString stateFile = syncStateLocationForAccountID(account);
        resetSyncStateIfAsked(stateFile);
        controller.setStateSavePath(stateFile);
    }
    // A negative level leaves the engine's own level in force.
    if (logLevel >= 0)
        controller.setLogLevel(int(logLevel));
    // The setting is in minutes and the engine takes seconds: 5 becomes 300.0. Zero or less keeps
    // the engine's own interval.
    if (minutes > 0)
        controller.setRefreshInterval(double(minutes) * 60.0);
    // Passed on without conversion, unlike the interval above; zero or less keeps the engine's own
    // timeout.
    if (timeout > 0)
        controller.setRequestTimeout(double(timeout));

    m_controller = &controller;
    controller.setAppId(ApplicationIdentifier);
    controller.setApiKey(APIKey);
    controller.setEnableChunking(true);
    controller.load();
    // Setting the engine up does not begin recording. That starts with enableObserving(), in
    // startSyncingWithCompletion or recordChangesWhileOff.
    controller.disableObserving();

    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Writes the engine's state when the application quits. The connection is kept so that the
        // destructor can cut it.
        m_appTerminationObserver = connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_controller)
                m_controller->save();
        });
    }
    // Connected after load(), so whatever loading reports does not reach these handlers. The first
    // connection drives the sleep assertion and the client information.
    connect(&controller, &VIDAzavUzirerivuv::syncInProgressChanged, this, &OGDravikSyncBinding::syncStatusDidChange);
    connect(&controller, &VIDAzavUzirerivuv::currentOperationChanged, this, [](const QString& operation) {
        OGSyncLog(OGSyncLogLevelDetail, QStringLiteral("Current sync operation: %1"), operation);
    });
}

void OGDravikSyncBinding::resetSyncStateIfAsked(const QString& stateFile)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // A request for one launch: without the flag the state file is not touched.
    if (!defaults.boolForKey(ResetSyncStateAtNextLaunchKey))
        return;
    if (!stateFile.isEmpty()) {
        const auto state = PropertyList::readFile(stateFile);
        // A file that cannot be read, or whose root is not a dictionary, is left as it is.
        if (state && state->typeId() == QMetaType::QVariantMap) {
            QVariantMap kept = state->toMap();
            // Removes the position keys and keeps the remaining entries of the state.
            for (const QString& key : syncPositionKeys)
                kept.remove(key);
            // The queue file goes only after the new state was written, so a failed write leaves
            // the old position together with its old queue.
            if (PropertyList::writeFile(stateFile, kept, PropertyList::Format::XML)) {
                // The engine keeps the pending queue in a file beside the
                // state; a reset position with the old queue would send
                // changes the server has already seen as new ones.
                QFile::remove(stateFile + QStringLiteral(".queue"));
                OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("Your local sync state has been reset."));
            }
        }
    }
    // Cleared whatever happened above, so one request leads to one attempt.
    defaults.removeObject(ResetSyncStateAtNextLaunchKey);
}

void OGDravikSyncBinding::beginSyncIfConfigured()
{
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            this, [this] { beginSyncIfConfigured(); }, Qt::QueuedConnection);
        return;
    }
    // With the switch off there is no log-in, but changes are still recorded for the account.
    if (!OGDravikSyncSettings::syncIsEnabled()) {
        recordChangesWhileOff();
        return;
    }
    const QString account = OGDravikSyncSettings::syncUserID();
    QString password;
    // A keychain failure is turned into an empty password and so handled like a missing one just
    // below.
    if (!account.isEmpty())
        password = OGKeychainManager::sharedManager().getCloudSyncPassword(account, true).value_or(QString());
    if (account.isEmpty() || password.isEmpty()) {
        OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("Sync was enabled, but the sync account name or password was "
                                                       "missing. Syncing is now disabled."));
        // The switch is turned off so that the settings show what is really happening. Recording
        // still starts, and does something if the account name is there and just the password was
        // missing.
        OGDravikSyncSettings::setSyncEnabled(false);
        recordChangesWhileOff();
        return;
    }
    const QCoreApplication* application = QCoreApplication::instance();
    OGSyncLog(OGSyncLogLevelAlways,
              QStringLiteral("Sync startup: Application version %1 (%2) on %3, sync log level %4"),
              QCoreApplication::applicationVersion(),
              application ? application->property("CFBundleVersion").toString() : QString(), OGComputerName(),
              OGDebugRuntime::sharedRuntime().syncLogLevel());
    OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("Sync startup: syncing with the account %1"), account);

    // The engine is started whether or not the log-in worked. After a success a forced sync
    // follows a short delay; after a failure the delay is -1.0, which startSyncingWithCompletion
    // takes as no forced sync.
    loginWithSyncUsername(account, password, [this](bool success, const std::optional<Error>& error) {
        startSyncingWithCompletion({}, success ? LaunchForcedSyncDelaySeconds : -1.0);
        // If the user switched syncing off while the log-in was under way, its failure is no
        // longer reported.
        if (success || !OGDravikSyncSettings::syncIsEnabled())
            return;
        const Error failure = error.value_or(Error());
        OGSyncLog(OGSyncLogLevelError, QStringLiteral("An error occurred while logging in to sync at startup: %1"),
                  failure.debugDescription());
        // The domain prefix separates a refusal by the service from other failures. The others are
        // just logged and leave the switch and the started engine as they are.
        if (failure.domain().startsWith(QStringLiteral("com.tarnquist.volmek"))) {
            OGDravikSyncSettings::setSyncEnabled(false);
            // The service refused the account: the timer that start armed
            // would go on polling behind a switch that says off. Observing
            // stays on, so that changes made meanwhile go out once the
            // account works again.
            if (m_controller)
                m_controller->cancel();
            OGDravikSyncSettings::reportSyncError(failure);
        }
    });
}

void OGDravikSyncBinding::recordChangesWhileOff()
{
    // Syncing is off, but the account it was on keeps hearing of what
    // changes here: the engine, on that account's state (its pending queue
    // loaded), records every change for the account's next log-in, without
    // logging in or starting. A library that never had an account records
    // nothing: its guids belong to no account yet.
    const QString account = OGDravikSyncSettings::syncUserID();
    if (account.isEmpty())
        return;
    VIDAzavUzirerivuv* controller = dravikSyncController();
    if (!controller)
        return;
    // Must come before observing starts, or changes could be recorded while the engine is still on
    // another account's state.
    useStateOfAccount(*controller, account);
    controller->enableObserving();
}

// Points the engine at the account's state file and loads it, first putting away whatever belongs
// to another account. With no usable path the engine stays as it was.
void OGDravikSyncBinding::useStateOfAccount(VIDAzavUzirerivuv& controller, const QString& account)
{
    const QString stateFile = syncStateLocationForAccountID(account);
    if (stateFile.isEmpty())
        return;
    const QString current = controller.stateSavePath();
    // At first use the current path is empty, and for the same account it is equal; in both cases
    // the changes in memory are kept.
    if (!current.isEmpty() && current != stateFile) {
        // The pending changes carry the other account's guids: they stay in
        // its own queue for its next log-in, and must never reach this one.
        OGSyncLog(OGSyncLogLevelDetail, QStringLiteral("Keeping the pending changes of %1 in its own queue"), current);
        // Saving comes before dropping and before the path changes. With three changes pending for
        // account A and a switch to B, the three are written to A's queue, memory is emptied, and
        // then B's state is loaded.
        controller.save();
        controller.dropPendingTransactions();
    }
    controller.setStateSavePath(stateFile);
    // Loading keeps what is pending in memory (recorded since the state
    // was last read) over the stored queue.
    controller.load();
}

// Returns the engine, or null after the completion has been answered with an error. Callers just
// return on null and must not answer again. Missing credentials are reported before a missing
// server.
VIDAzavUzirerivuv* OGDravikSyncBinding::controllerForAccountRequest(const QString& username, const QString& password,
                                                                    const Completion& completion)
{
    // A request that cannot be made still answers, so that a pane waiting
    // for it does not wait for ever.
    if (username.isEmpty() || password.isEmpty()) {
        if (completion)
            completion(false, missingCredentialsError());
        return nullptr;
    }
    VIDAzavUzirerivuv* controller = dravikSyncController();
    if (!controller && completion)
        completion(false, noServerError());
    return controller;
}

void OGDravikSyncBinding::signupSyncAccountWithUsername(const QString& username, const QString& password,
                                                        Completion completion)
{
    VIDAzavUzirerivuv* controller = controllerForAccountRequest(username, password, completion);
    if (!controller)
        return;
    controller->signupWithEmailAddress(
        username, password, [this, username, completion](const std::expected<void, Error>& outcome) {
            // At a sign-up the guids are rewritten after the service has accepted the account, so
            // a refused sign-up leaves them as they were. loginWithSyncUsername rewrites them
            // before its request.
            if (outcome)
                updateDravikGUIDsWithUserEmail(username);
            else
                OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("Dravik signup error: %1"),
                          outcome.error().debugDescription());
            complete(completion, outcome);
        });
}

void OGDravikSyncBinding::loginWithSyncUsername(const QString& username, const QString& password, Completion completion)
{
    VIDAzavUzirerivuv* controller = controllerForAccountRequest(username, password, completion);
    if (!controller)
        return;
    // The account's state comes first, so that another account's pending changes are put away
    // under their old guids before the rewrite below gives the objects new ones.
    useStateOfAccount(*controller, username);
    updateDravikGUIDsWithUserEmail(username);
    Completion callback = once(std::move(completion));
    controller->loginWithEmailAddress(username, password, [callback](const std::expected<void, Error>& outcome) {
        if (outcome)
            OGSyncLog(OGSyncLogLevelDetail, QStringLiteral("loginWithSyncUsername: successful login"));
        else
            OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error in Dravik login %1"),
                      outcome.error().debugDescription());
        complete(callback, outcome);
    });
}

// Starts the engine and its recording, and may arm one forced sync. The completion reports that
// the engine was started, not that a sync has finished.
void OGDravikSyncBinding::startSyncingWithCompletion(Completion completion, double forceSyncAfterDelay)
{
    VIDAzavUzirerivuv* controller = dravikSyncController();
    if (!controller) {
        if (completion)
            completion(false, noServerError());
        return;
    }
    // Zero means not yet sent, so the next sync cycle sends the client information at once.
    m_lastClientInfoPush = 0;
    // Makes answers to earlier pushes stale, so that a late one cannot overwrite the value just
    // reset.
    ++m_clientInfoGeneration;
    controller->start();
    controller->enableObserving();
    // A negative delay means no forced sync; zero asks for one as soon as the event loop gets to
    // it.
    if (forceSyncAfterDelay >= 0) {
        m_forcedSyncTimer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { doSyncStart(); });
        // Seconds become whole milliseconds: 2.5 becomes 2500.
        m_forcedSyncTimer->start(qint64(forceSyncAfterDelay * 1000.0));
    }
    if (completion)
        completion(true, std::nullopt);
}

// Stops the waiting forced sync and the engine's activity, but neither logs out nor ends
// recording, which sets it apart from stopSyncing.
void OGDravikSyncBinding::pauseSyncing()
{
    if (m_forcedSyncTimer)
        m_forcedSyncTimer->stop();
    if (VIDAzavUzirerivuv* controller = dravikSyncController())
        controller->cancel();
}

void OGDravikSyncBinding::stopSyncingWithCompletion(Completion completion, bool disableObservingToo)
{
    stopSyncing(std::move(completion), StopOptions{.disableObservingToo = disableObservingToo});
}

// Runs in a fixed order: stop the timer, cancel, drop pending changes if tracking ends too, save,
// then log out. The completion waits for the log-out's answer, except without an engine, where it
// is told so at once.
void OGDravikSyncBinding::stopSyncing(Completion completion, StopOptions options)
{
    const bool disableObservingToo = options.disableObservingToo;
    VIDAzavUzirerivuv* controller = dravikSyncController();
    if (!controller) {
        if (completion)
            completion(false, noServerError());
        return;
    }
    // Stopped first, so that a forced sync cannot start the engine's work again after the cancel.
    if (m_forcedSyncTimer)
        m_forcedSyncTimer->stop();
    controller->cancel();
    // Switched off, the engine keeps what is still to go out, in memory and
    // in the account's queue file, and goes on recording: the account's next
    // log-in sends it all. Only a stop that ends tracking too (the account
    // going away) drops it.
    if (disableObservingToo && controller->dataToBeSent())
        controller->dropPendingTransactions();
    // Saved after the possible drop, so the stored state matches what is left in memory.
    controller->save();
    // The answer may come after the engine is gone, and the guarded pointer then reads null. The
    // callback does not use the binding either, so it can finish without it.
    QPointer<VIDAzavUzirerivuv> engine(controller);
    controller->logoutWithCallback(
        [engine, disableObservingToo, options, completion](const std::expected<void, Error>& outcome) {
            // Recording ends with the answer, whether the log-out succeeded or failed.
            if (disableObservingToo && engine)
                engine->disableObserving();
            if (outcome) {
                OGSyncLog(OGSyncLogLevelProgress, QStringLiteral("Sync shutdown complete."));
            } else {
                OGSyncLog(OGSyncLogLevelError,
                          QStringLiteral("*** An error occurred while logging out of the sync service: %1"),
                          outcome.error().debugDescription());
                // A failure is logged in any case, but shown to the user just when the options ask
                // for it.
                if (options.presentLogoutFailure)
                    OGInterfaceServices::presentError(outcome.error());
            }
            complete(completion, outcome);
        },
        disableObservingToo ? VIDAzavUzirerivuv::DropPendingChanges : VIDAzavUzirerivuv::KeepPendingChanges);
}

void OGDravikSyncBinding::doSyncStart()
{
    if (VIDAzavUzirerivuv* controller = dravikSyncController())
        controller->forceSyncWithContinuation(
            [] { OGSyncLog(OGSyncLogLevelDetail, QStringLiteral("Forced sync finished")); });
}

// Brings the guids of the syncable objects into line with an account: "email:uuid", or the plain
// uuid when the email is empty. The store's metadata remembers which account the guids belong to.
void OGDravikSyncBinding::updateDravikGUIDsWithUserEmail(const QString& email)
{
    OGPersistentStoreManager& manager = OGPersistentStoreManager::sharedManager();
    const QString metadataKey = OGDravikSyncSettings::syncUserIDMetadataKey();
    const QVariant recorded = manager.primaryStoreMetadataAttributeForKey(metadataKey);
    // The guids already belong to this account, so a repeated log-in costs no pass over the
    // library.
    if (recorded.isValid() && recorded.toString() == email)
        return;
    auto coordinator = manager.persistentStoreCoordinator();
    if (!coordinator)
        return;
    // The rewrite is no change of the user's: recorded, it would put an
    // update of every object, under the new account's guids, into whichever
    // queue the engine holds (the old account's, at a sign-up). The new
    // account hears of the objects from the known-objects comparison.
    VIDAzavUzirerivuv* engine = m_controller;
    const bool wasObserving = engine && engine->observing();
    if (wasObserving)
        engine->disableObserving();
    // Restores observing on whichever way the function is left, and does nothing if it was off
    // before.
    const auto restoreObserving = qScopeGuard([engine, wasObserving] {
        if (wasObserving)
            engine->enableObserving();
    });
    OGManagedObjectContext context(coordinator);
    context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // The prefix ends in the colon: an account whose address begins with
    // another's (a@b.co after a@b.com) must not count that one's guids as its own.
    const QString prefix = email + u':';
    qint64 count = 0;
    // Resetting the context lets go of the objects loaded so far, which keeps memory bounded in a
    // large library. The loop can go on afterwards because it holds object IDs, not objects.
    const auto saveAndReset = [&context] {
        if (auto saved = context.save(); !saved)
            OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("Error saving in %1: %2"),
                      QStringLiteral("updateDravikGUIDsWithUserEmail"), saved.error().debugDescription());
        context.reset();
    };
    for (const EntityDescription* entity : coordinator->model()->entities()) {
        if (entity->isAbstract() || !EntityDescriptionExtensions::isSyncable(entity))
            continue;
        FetchRequest request(entity);
        // The loop visits sub-entities on their own turn; including them here would fetch their
        // objects again under the parent.
        request.includesSubentities = false;
        // Fetches the objects that still lack the prefix. With an empty email there is no prefix
        // to test, so the objects are all fetched and compared one by one below.
        if (!email.isEmpty())
            request.predicate = Predicate::fromFormat(QStringLiteral("NOT (guid BEGINSWITH %@)"), {prefix});
        const auto ids = context.fetchObjectIDs(request);
        if (!ids) {
            OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("Error fetching %1 in %2"), entity->name(),
                      QStringLiteral("updateDravikGUIDsWithUserEmail"));
            continue;
        }
        for (const ManagedObjectID& id : *ids) {
            const auto object = context.existingObjectWithID(id);
            if (!object) {
                OGSyncLog(OGSyncLogLevelAlways, QStringLiteral("Error looking up object with ID %1: %2"),
                          id.uri().toString(), object.error().debugDescription());
                continue;
            }
            const QString uuid = (*object)->value(u"uuid").toString();
            const QString guid = email.isEmpty() ? uuid : prefix + uuid;
            // An equal guid is not set again, which avoids marking the object as changed for
            // nothing.
            if ((*object)->value(u"guid").toString() != guid)
                (*object)->setValue(u"guid", guid);
            // The count runs on across entities and includes objects that needed no change, so it
            // limits how many are loaded between two resets.
            if (++count % GuidRewriteBatchSize == 0)
                saveAndReset();
        }
    }
    // Saves the last, partly filled batch.
    saveAndReset();
    // Written last: if the process ends during the rewrite, the old account is still on record and
    // the next call takes up the remaining objects.
    manager.setPrimaryStoreMetadataAttribute(email, metadataKey);
}

// Runs when the engine starts or ends a cycle. It keeps the machine awake during a cycle and sends
// the client information at most once per interval.
void OGDravikSyncBinding::syncStatusDidChange()
{
    if (!m_controller)
        return;
    if (!m_controller->syncInProgress()) {
        // The assertion is released but the inhibitor object is kept for the next cycle.
        if (m_sleepAssertion)
            m_sleepAssertion->release();
        return;
    }
    if (!m_sleepAssertion)
        m_sleepAssertion = std::make_unique<OGSleepInhibitor>();
    // A repeated signal during one cycle must not take the assertion twice.
    if (!m_sleepAssertion->isHeld())
        m_sleepAssertion->take(SleepAssertionName);
    const qint64 now = m_clock->currentMSecsSinceEpoch();
    // The clock counts milliseconds and the interval is in seconds, hence the factor 1000. With an
    // interval of 60, a cycle 59,999 ms after the last push sends nothing, and one at 60,000 ms
    // does.
    if (m_lastClientInfoPush != 0 && now - m_lastClientInfoPush < ClientInfoPushIntervalSeconds * 1000)
        return;
    // Counted from the push's start, and held there while it runs, so that a
    // cycle ending and starting again meanwhile does not push twice.
    m_lastClientInfoPush = now;
    QPointer<OGDravikSyncBinding> self(this);
    // Copied now and compared when the answer comes: if syncing was started again in between, the
    // answer belongs to an earlier run and is ignored.
    const quint64 generation = m_clientInfoGeneration;
    m_controller->sendClientInfo(syncClientInfo(), [self, now, generation](const std::expected<void, Error>& outcome) {
        if (!self || self->m_clientInfoGeneration != generation)
            return;
        if (outcome) {
            self->m_lastClientInfoPush = now;
            return;
        }
        OGSyncLog(OGSyncLogLevelError, QStringLiteral("Could not update client information: %1"),
                  outcome.error().debugDescription());
        // Back to zero, so the next cycle tries again without waiting for the interval.
        self->m_lastClientInfoPush = 0;
    });
}

QVariantMap OGDravikSyncBinding::syncClientInfo() const
{
    QVariantMap info;
    // A machine without an identifier simply has no such entry; the key is left out, not sent
    // empty.
    if (const auto machine = OGUniqueMachineIdentifier())
        info.insert(OGLockInfoHostIdentifierKey, *machine);
    info.insert(OGLockInfoHostNameKey, OGComputerName());
    info.insert(OGLockInfoBundleIdentifierKey, ApplicationIdentifier);
    const QCoreApplication* application = QCoreApplication::instance();
    info.insert(OGLockInfoBuildVersionKey,
                application ? application->property("CFBundleVersion").toString() : QString());
    info.insert(OGLockInfoMarketingVersionKey, QCoreApplication::applicationVersion());
    info.insert(OGLockInfoUserNameKey, loginShortName());
    // The date is text in the user's short local format, so its form varies between machines. It
    // comes from m_clock and therefore follows a clock set with setClock.
    info.insert(OGLockInfoLockDateKey, QLocale().toString(m_clock->currentDateTime(), QLocale::ShortFormat));
    return info;
}
