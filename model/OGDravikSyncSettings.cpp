/*
 * Reads and writes the sync settings in the user defaults and rewords sync errors for the user.
 * The enabled flag and the account name go through debugTransformedKey, which gives them separate
 * keys while the debug database is in use; interval, timeout and server address keep their plain
 * keys. The answer about the debug database is kept process-wide behind a mutex until it is reset.
 * Errors are rebuilt with new texts under their old domain and code before they are presented.
 */
#include "model/OGDravikSyncSettings.h"

#include "model/OGInterfaceServices.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Strings.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <QUrl>
#include <optional>

namespace {

// Guards debugDatabaseAnswer; hold it for reading as well as for writing.
QMutex debugAnswerLock;
std::optional<bool> debugDatabaseAnswer;

// The environment's value when it has the variable, else the user default's;
// both read as a leading whole number.
qint64 environmentOrDefault(const QString& key)
{
    // A variable that is present wins even when it is empty, which reads as 0; the user default is
    // asked only when the variable is absent.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.contains(key))
        return environment.value(key).trimmed().toLongLong();
    return UserDefaults::standardUserDefaults().integerForKey(key);
}

// A table's text for `key`, empty when the table has none.
QString tableText(const QString& key, const QString& table)
{
    if (key.isEmpty())
        return {};
    const QString text = ui::localizedString(key, table);
    // Getting the key itself back is taken as having no entry, so that callers can test for empty
    // and fall back.
    return text == key ? QString() : text;
}

} // namespace

QVariantMap OGDravikSyncSettings::moduleDefaults()
{
    return {{SyncEnabledKey, false}};
}

void OGDravikSyncSettings::registerModuleDefaults()
{
    UserDefaults::standardUserDefaults().registerDefaults(moduleDefaults());
}

QString OGDravikSyncSettings::debugTransformedKey(const QString& key)
{
    bool debug = false;
    {
        // Check and fill happen under one lock, so the runtime is asked once until the next reset.
        // The answer is copied out, and the key is built after the lock is released.
        QMutexLocker locker(&debugAnswerLock);
        if (!debugDatabaseAnswer)
            debugDatabaseAnswer = OGDebugRuntime::sharedRuntime().useDebugDatabase();
        debug = *debugDatabaseAnswer;
    }
    // A key "Name" becomes "Name_Debug" with the debug database, so a debug run leaves the normal
    // account and switch alone.
    return debug ? QStringLiteral("%1_Debug").arg(key) : key;
}

void OGDravikSyncSettings::resetCachedDebugDatabaseAnswer()
{
    // A change of database mode is not noticed by the keys until this is called; the next key
    // lookup then asks the runtime again.
    QMutexLocker locker(&debugAnswerLock);
    debugDatabaseAnswer.reset();
}

bool OGDravikSyncSettings::syncIsEnabled()
{
    return UserDefaults::standardUserDefaults().boolForKey(debugTransformedKey(SyncEnabledKey));
}

void OGDravikSyncSettings::setSyncEnabled(bool enabled)
{
    UserDefaults::standardUserDefaults().setBool(debugTransformedKey(SyncEnabledKey), enabled);
}

QString OGDravikSyncSettings::syncUserID()
{
    return UserDefaults::standardUserDefaults().stringForKey(debugTransformedKey(SyncAccountUserNameKey));
}

void OGDravikSyncSettings::setSyncUserID(const QString& userID)
{
    UserDefaults::standardUserDefaults().setString(debugTransformedKey(SyncAccountUserNameKey), userID);
}

void OGDravikSyncSettings::clearSyncUserID()
{
    UserDefaults::standardUserDefaults().removeObject(debugTransformedKey(SyncAccountUserNameKey));
}

qint64 OGDravikSyncSettings::syncInterval()
{
    // The same name serves as environment variable and as user default, with no debug suffix.
    return environmentOrDefault(SyncIntervalKey);
}

qint64 OGDravikSyncSettings::requestTimeout()
{
    return environmentOrDefault(SyncRequestTimeoutKey);
}

QString OGDravikSyncSettings::syncEnabledUserDefaultsKeyPath()
{
    // Uses the same transformed key as syncIsEnabled(), so a binding and the getter meet at one
    // value. A path kept across a reset still holds the earlier key.
    return QStringLiteral("userDefaultsController.values.%1").arg(debugTransformedKey(SyncEnabledKey));
}

QString OGDravikSyncSettings::syncUserIDUserDefaultsKeyPath()
{
    return QStringLiteral("userDefaultsController.values.%1").arg(debugTransformedKey(SyncAccountUserNameKey));
}

QString OGDravikSyncSettings::syncServerURL()
{
    const OGDebugRuntime& runtime = OGDebugRuntime::sharedRuntime();
    // The debug address goes through the same check and slash removal as the user's own setting.
    QString url = runtime.useDebugSyncServer() ? runtime.debugSyncServerURL()
                                               : UserDefaults::standardUserDefaults().stringForKey(SyncServerURLKey);
    // Whatever else the setting holds (written by hand, or by a version that
    // did not look) is never used as a server.
    if (!url.isEmpty() && !serverURLProblem(url).isEmpty())
        return {};
    // Request URLs are the base, a slash and the path.
    while (url.endsWith(u'/'))
        url.chop(1);
    // Callers get an empty text both for an unset address and for a refused one. A base ending in
    // "/sync//" comes out ending in "/sync".
    return url;
}

QString OGDravikSyncSettings::serverURLProblem(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    // Exactly 2048 characters still pass, 2049 do not. QUrl gives the scheme in lower case, so
    // "HTTPS" is accepted too. An empty text is a problem here, which is why syncServerURL() tests
    // for it first.
    if (url.size() > 2048 || !parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty())
        return ServerURLProblemText;
    return {};
}

Error OGDravikSyncSettings::syncErrorForPresentation(const Error& error)
{
    const QString code = error.userInfoValue(QStringLiteral("error")).toString();
    // The message comes from the first source that has one: the table's text for the code, the
    // bare code, then the error's own description.
    QString message = tableText(code, QStringLiteral("SyncErrors"));
    if (message.isEmpty())
        message = code;
    // Still empty only when the error carried no code at all, so the full error is logged before
    // the general description stands in.
    if (message.isEmpty()) {
        OGSyncLog(OGSyncLogLevelAlways,
                  QStringLiteral("An error was returned from the syncing internals, but did not contain API-specific "
                                 "information: \n%1"),
                  error.debugDescription());
        message = error.localizedDescription();
    }
    QString details = tableText(code, QStringLiteral("SyncErrorDescriptions"));
    if (details.isEmpty())
        details = QStringLiteral("No further information is available.");
    // An error numbered 401 reads "(server error 401)", unless the transport case below replaces
    // it.
    QString number = QStringLiteral("(server error %1)").arg(error.code());
    // Refused, unreachable, timed out: the server never answered, so
    // neither the words nor the number are its.
    if (code.isEmpty() && error.domain() == TransportErrorDomain) {
        details = QStringLiteral("Varnoth could not reach the sync server. Check the server address in the Sync "
                                 "preferences and this computer's network connection.");
        number = QStringLiteral("(network error %1 on this computer)").arg(error.code());
    }
    // Starting from a copy keeps the other entries of the original error; only the presented texts
    // change.
    QVariantMap userInfo = error.userInfo();
    userInfo.insert(Error::LocalizedDescriptionKey, message);
    // Both places are filled in a single pass, so a "%2" inside the details stays plain text.
    userInfo.insert(Error::LocalizedRecoverySuggestionKey, QStringLiteral("%1\r\r%2").arg(details, number));
    // The old reason would otherwise travel along with texts it does not belong to.
    userInfo.remove(Error::LocalizedFailureReasonKey);
    // Domain and code stay as they were, so code that tests them works on the presented error too.
    return Error(error.domain(), error.code(), userInfo);
}

void OGDravikSyncSettings::reportSyncError(const Error& error)
{
    OGInterfaceServices::presentError(syncErrorForPresentation(error));
}
