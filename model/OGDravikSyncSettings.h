#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QVariantMap>

// The one home of the sync settings: the on/off switch and the account name
// (user defaults whose keys gain "_Debug" while the debug database is in
// use, so that a debug library never syncs into the real account), the
// interval and the request time-out (environment first, then user
// defaults), the server, and the alert for an error of the sync service.
// The store reads them when it drives the sync engine; the account pane
// reads and writes them through the same functions.
class OGDravikSyncSettings
{
public:
    static inline const QString SyncEnabledKey = QStringLiteral("SyncEnabled");
    static inline const QString SyncAccountUserNameKey = QStringLiteral("SyncAccountUserName");
    static inline const QString SyncIntervalKey = QStringLiteral("SyncInterval");
    static inline const QString SyncRequestTimeoutKey = QStringLiteral("SyncRequestTimeout");
    static inline const QString DisableSyncUserIDValidationKey = QStringLiteral("DisableSyncUserIDValidation");
    // The base URL of the sync service. There is no public service: without
    // this setting (or the debug server) syncing has nowhere to go.
    static inline const QString SyncServerURLKey = QStringLiteral("SyncServerURL");

    // {"SyncEnabled": NO}, registered under the plain key.
    static QVariantMap moduleDefaults();
    static void registerModuleDefaults();

    // `key`, or "<key>_Debug" while the debug database is in use (decided
    // once per process).
    static QString debugTransformedKey(const QString& key);

    static bool syncIsEnabled();
    static void setSyncEnabled(bool enabled);
    // The account's e-mail address; empty when no account is configured.
    static QString syncUserID();
    static void setSyncUserID(const QString& userID);
    static void clearSyncUserID();
    // Minutes and seconds; 0 when neither the environment nor the user
    // defaults say (the engine then keeps its own).
    static qint64 syncInterval();
    static qint64 requestTimeout();
    // The store metadata key of the account the library's guids carry.
    static QString syncUserIDMetadataKey() { return SyncAccountUserNameKey; }
    // "userDefaultsController.values.<key>" of the two transformed keys.
    static QString syncEnabledUserDefaultsKeyPath();
    static QString syncUserIDUserDefaultsKeyPath();
    // The server: the debug server's address when that switch is on, else
    // the "SyncServerURL" setting; empty when neither names one, or when
    // the one named is not a usable address (serverURLProblem).
    static QString syncServerURL();
    // Why `url` cannot be a sync server: anything but an http or https
    // address with a host. Empty when it can.
    static QString serverURLProblem(const QString& url);
    // The domain of failures below HTTP (refused, unreachable, timed out),
    // as the sync engine's web commands report them.
    static inline const QString TransportErrorDomain = QStringLiteral("NSURLErrorDomain");
    static inline const QString ServerURLProblemText = QStringLiteral(
        "The server must be an http or https address with a host name, such as https://sync.example.org. "
        "It was not stored.");

    // Shows an error of the sync service: the server's short code looked up
    // in the "SyncErrors" and "SyncErrorDescriptions" tables, with the
    // numeric code, through the application's error presentation. A failure
    // on this computer's side (the server not reached) says so instead of
    // passing for the server's answer.
    static void reportSyncError(const Error& error);
    // The error reportSyncError presents (for tests and for the pane's sheets).
    static Error syncErrorForPresentation(const Error& error);

    // For tests: forgets the cached debug-database answer.
    static void resetCachedDebugDatabaseAnswer();
};
