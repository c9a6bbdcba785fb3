#pragma once

#include "platform/core/Clock.h"
#include "platform/core/Error.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class OGSleepInhibitor;
class VIDAzavUzirerivuv;

// Ties the library to the DravikSync service through the process's one sync
// engine: creates and configures the engine for the library's store, starts
// it at launch when syncing is switched on and the account has a stored
// password, wraps the account operations (sign-up, login, start, stop) for
// the account pane, rewrites the sync identifiers (guids) of the stored
// objects when the account changes, keeps the machine from idling to sleep
// while a sync runs, and tells the service about this client. The store
// manager starts it; the settings are OGDravikSyncSettings'. Main thread only.
class OGDravikSyncBinding : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool syncIsConfiguredAndEnabled READ syncIsConfiguredAndEnabled NOTIFY syncIsConfiguredAndEnabledChanged)

public:
    // (success, error); the error is set exactly when success is false.
    using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

    static inline const QString ApplicationIdentifier = QStringLiteral("com.orlenwick.varnoth4");
    static inline const QString APIKey = QStringLiteral("5d19c0b7-2e84-a3f6-91c2-0b7ed4a6f385");
    static inline const QString ResetSyncStateAtNextLaunchKey = QStringLiteral("ResetSyncStateAtNextLaunch");
    static inline const QString SleepAssertionName = QStringLiteral("Varnoth database sync in progress");
    // The client information goes to the service at most this often.
    static constexpr qint64 ClientInfoPushIntervalSeconds = 900;
    // A successful login at launch asks for one sync this much later.
    static constexpr double LaunchForcedSyncDelaySeconds = 2.0;
    // Objects rewritten between two saves of the guid rewrite.
    static constexpr int GuidRewriteBatchSize = 50;
    // The domain of this binding's own errors (no server, empty credentials).
    static inline const QString ErrorDomain = QStringLiteral("OGDravikSyncErrorDomain");
    enum ErrorCode : qint64 {
        NoSyncServerError = 1,
        MissingCredentialsError = 2,
    };

    static OGDravikSyncBinding& sharedBinding();
    // For tests: releases what the binding holds and destroys the sync engine.
    static void resetSharedBinding();

    // The engine, created and configured on the first call; null while no
    // server is set or no store is open.
    VIDAzavUzirerivuv* dravikSyncController();
    // The state file of an account (empty: the current one), in the library's
    // SyncState folder; empty when that folder cannot be made or no account is named.
    QString syncStateLocationForAccountID(const QString& accountID = {});
    bool syncConfigured();
    bool syncIsConfiguredAndEnabled();

    void beginSyncIfConfigured();
    void signupSyncAccountWithUsername(const QString& username, const QString& password, Completion completion);
    void loginWithSyncUsername(const QString& username, const QString& password, Completion completion);
    // A negative delay asks for no forced sync.
    void startSyncingWithCompletion(Completion completion, double forceSyncAfterDelay);
    // How a stop ends the session.
    struct StopOptions
    {
        // Also stop recording changes and drop those waiting to go out.
        // Otherwise they are kept (in memory and in the account's queue file)
        // and changes go on being recorded, for the account's next log-in.
        bool disableObservingToo = false;
        // Show a refused sign-out in an alert; the completion hears it either way.
        bool presentLogoutFailure = true;
    };
    void stopSyncingWithCompletion(Completion completion, bool disableObservingToo);
    // No new cycle starts, neither from the engine's timer nor from a forced
    // sync still to come (one asked for by a log-in moments ago), while the
    // session and the changes being recorded stay. A cycle already under way
    // runs to its end. The next start undoes it.
    void pauseSyncing();
    void stopSyncing(Completion completion, StopOptions options);
    // "No sync server is set.": every operation answers with it while no
    // server is set (the account pane's flows too).
    static Error noServerError();
    void updateDravikGUIDsWithUserEmail(const QString& email);
    void doSyncStart();
    QVariantMap syncClientInfo() const;

    // The clock of the forced-sync delay, of the client-information spacing
    // and of the engine's poll timer. Set before the engine is made.
    void setClock(std::shared_ptr<Clock> clock);
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    // Milliseconds on the clock of the last successful push; 0: never.
    qint64 lastClientInfoPush() const { return m_lastClientInfoPush; }
    bool sleepAssertionHeld() const;

signals:
    void syncIsConfiguredAndEnabledChanged(bool configuredAndEnabled);

private:
    OGDravikSyncBinding();
    ~OGDravikSyncBinding() override;
    friend struct std::default_delete<OGDravikSyncBinding>;

    void createController();
    // At launch with syncing off: the engine on the stored account's state,
    // recording changes, neither logged in nor started.
    void recordChangesWhileOff();
    // Points the engine at the account's state file and loads it. Coming
    // from another account's state, that account's pending changes are saved
    // to its own queue and dropped from memory first.
    void useStateOfAccount(VIDAzavUzirerivuv& controller, const QString& account);
    void resetSyncStateIfAsked(const QString& stateFile);
    void syncStatusDidChange();
    void userDefaultChanged(const QString& key);
    static Error missingCredentialsError();
    // The engine for a sign-up or login; without one (or without a name and
    // password) the completion is told why and the answer is null.
    VIDAzavUzirerivuv* controllerForAccountRequest(const QString& username, const QString& password,
                                                   const Completion& completion);

    // The engine is the sync library's own and may go first at exit.
    QPointer<VIDAzavUzirerivuv> m_controller;
    QMetaObject::Connection m_appTerminationObserver;
    qint64 m_lastClientInfoPush = 0;
    // Bumped by every start: a push answered after it belongs to the session
    // before and must not stand for the new one's.
    quint64 m_clientInfoGeneration = 0;
    std::unique_ptr<OGSleepInhibitor> m_sleepAssertion;
    std::shared_ptr<Clock> m_clock = Clock::system();
    std::unique_ptr<Timer> m_forcedSyncTimer;
    std::optional<bool> m_lastConfiguredAndEnabled;
};
