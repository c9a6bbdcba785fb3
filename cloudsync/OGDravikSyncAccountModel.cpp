/*
 * Keeps the state behind a sync account pane: account name, password, server address and the
 * on/off switch, with the texts and permissions worked out from them. A setter changes its value,
 * emits its signal and calls derivedStateMayHaveChanged, which announces those worked-out values
 * that really moved. Log-ins, stops and start-ups go through the shared binding; client lists and
 * password mails go to the engine it hands out. Their answers can come after the model is gone, so
 * callbacks hold it through a QPointer and still write the settings that must outlive it. Changes
 * made elsewhere reach the model through the UserDefaults signal, takeStoredAccount and
 * maintenanceDidEnd.
 */
#include "cloudsync/OGDravikSyncAccountModel.h"

#include "store/OGDravikSyncBinding.h"
#include "store/OGKeychainManager.h"

#include "model/OGDravikSyncSettings.h"

#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "foundation/OGDebugRuntime.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

// The model constructed last, not owned. The constructor sets it and the destructor clears it, so
// it does not dangle once that model is gone.
OGDravikSyncAccountModel* activeAccountModel = nullptr;

// The server answers the client list; more rows than this are not shown.
constexpr qsizetype MaximumClientRows = 1000;
// Longer text in a client's fields is cut there.
constexpr qsizetype MaximumClientFieldLength = 256;

OGDravikSyncBinding& syncBinding()
{
    return OGDravikSyncBinding::sharedBinding();
}

// The engine when one has been made, without making it: looking at the
// pane must not start the engine on a server typed a moment ago.
VIDAzavUzirerivuv* existingEngine()
{
    // An OGException from the lookup counts as "no engine yet", which gives callers a null to
    // test.
    try {
        return &VIDAzavUzirerivuv::globalInstance();
    } catch (const OGException&) {
        return nullptr;
    }
}

// A key the server left out gives an invalid QVariant and so an empty string, not an error.
QString clientField(const QVariantMap& client, const QString& key)
{
    return client.value(key).toString().left(MaximumClientFieldLength);
}

// "yyyy-MM-ddTHH:mm:ss" with an optional fraction and an offset ("Z",
// "+hhmm" or "+hh:mm"); no offset reads as UTC.
std::optional<QDateTime> parseServerDate(const QString& text)
{
    // Groups 1 to 3 are the date, 4 to 6 the time and 7 the zone. The fraction is matched but not
    // captured, so it is dropped and the result has whole seconds.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:\.\d{1,9})?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern only counts digits, so a month 13 or an hour 25 gets this far and is refused
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Both "Z" and a missing zone leave the offset at 0, which is UTC.
    if (const QString zone = match.captured(7); !zone.isEmpty() && zone != u'Z') {
        // Without its sign and colon, "+05:30" becomes "0530": 5 hours and 30 minutes, (5 * 60 +
        // 30) * 60 = 19800 seconds. "-08" has no minutes and gives -28800.
        const QString digits = zone.mid(1).remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(u'-') ? -1 : 1);
    }
    const QDateTime dateTime(date, time, QTimeZone(offsetSeconds));
    // QTimeZone has a narrower range than the check above: "+2300" passes there, but makes an
    // invalid zone and is refused here.
    if (!dateTime.isValid())
        return std::nullopt;
    return dateTime;
}

} // namespace

// Null before the first model is constructed, and again once the latest one is destroyed, even if
// an older one is still alive.
OGDravikSyncAccountModel* OGDravikSyncAccountModel::activeModel()
{
    return activeAccountModel;
}

OGDravikSyncAccountModel::OGDravikSyncAccountModel(QObject* parent) : QObject(parent)
{
    // The defaults must be registered before the reads below, which would otherwise miss them.
    OGDravikSyncSettings::registerModuleDefaults();
    m_syncEnabled = OGDravikSyncSettings::syncIsEnabled();
    m_syncConfiguredAndActive = m_syncEnabled && syncBinding().syncConfigured();
    m_userName = OGDravikSyncSettings::syncUserID();
    if (!m_userName.isEmpty()) {
        if (const auto password = OGKeychainManager::sharedManager().getCloudSyncPassword(m_userName, true))
            m_password = *password;
    }
    // Takes the starting point for derivedStateMayHaveChanged. It has to come after the members
    // above are loaded, or the first later call would announce changes that did not happen.
    m_lastSyncIsConfigured = syncIsConfigured();
    m_lastCanManageAccount = canManageAccount();
    m_lastAccountEditable = accountEditable();
    m_lastCanToggleSync = canToggleSync();
    m_lastExplanatoryText = explanatoryText();
    m_lastServerNote = serverNote();

    // The server setting and the account may change elsewhere (another pane,
    // the binding switching syncing off when the service refuses the account).
    connect(&UserDefaults::standardUserDefaults(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        // Switched off elsewhere (the binding does when the service refuses
        // the account at launch): the pane follows, so that the account can
        // be corrected.
        if (key == OGDravikSyncSettings::debugTransformedKey(OGDravikSyncSettings::SyncEnabledKey) && !m_startingSync
            && m_syncEnabled && !OGDravikSyncSettings::syncIsEnabled()) {
            // The stored setting is off already, so only the model's copies follow; nothing is
            // written back and no stop is requested from the binding.
            setSyncEnabled(false);
            setSyncConfiguredAndActive(false);
        }
        if (key == OGDravikSyncSettings::SyncServerURLKey)
            emit serverURLChanged(serverURL());
        // Both keys can alter derived values; the server note, for one, compares the set address
        // with the engine's. A changed account name does not replace m_userName here:
        // takeStoredAccount does that.
        if (key == OGDravikSyncSettings::SyncServerURLKey
            || key == OGDravikSyncSettings::debugTransformedKey(OGDravikSyncSettings::SyncAccountUserNameKey))
            derivedStateMayHaveChanged();
    });
    activeAccountModel = this;
}

OGDravikSyncAccountModel::~OGDravikSyncAccountModel()
{
    // A newer model may have taken the place since; its entry must stay.
    if (activeAccountModel == this)
        activeAccountModel = nullptr;
}

// Changes the model's copy only. Storing the switch in the settings and starting or stopping the
// engine is left to the callers, such as toggleSyncEnabled.
void OGDravikSyncAccountModel::setSyncEnabled(bool enabled)
{
    if (m_syncEnabled == enabled)
        return;
    m_syncEnabled = enabled;
    emit syncEnabledChanged(enabled);
    derivedStateMayHaveChanged();
}

void OGDravikSyncAccountModel::setSyncConfiguredAndActive(bool active)
{
    if (m_syncConfiguredAndActive == active)
        return;
    m_syncConfiguredAndActive = active;
    emit syncConfiguredAndActiveChanged(active);
    derivedStateMayHaveChanged();
}

// While this is true toggleSyncEnabled returns at once, so a second click cannot start another
// log-in beside the first.
void OGDravikSyncAccountModel::setStartingSync(bool starting)
{
    if (m_startingSync == starting)
        return;
    m_startingSync = starting;
    emit startingSyncChanged(starting);
    derivedStateMayHaveChanged();
}

void OGDravikSyncAccountModel::setUserName(const QString& userName)
{
    if (userName == m_userName)
        return;
    if (!accountEditable()) {
        // The running engine keeps its account: a field bound to this shows
        // the name again.
        emit userNameChanged(m_userName);
        return;
    }
    m_userName = userName;
    emit userNameChanged(m_userName);
    if (!m_userName.isEmpty()) {
        // A name this computer knows the password of becomes the account at once.
        const auto password = OGKeychainManager::sharedManager().getCloudSyncPassword(m_userName, true);
        // An empty stored password counts as none. In that case the typed name stays in the model
        // only, and is stored after a log-in has succeeded.
        if (password && !password->isEmpty()) {
            // The password goes in before the name is stored, so that code reacting to the stored
            // name finds a matching pair in the model.
            setPassword(*password);
            OGDravikSyncSettings::setSyncUserID(m_userName);
        }
    }
    derivedStateMayHaveChanged();
}

// Changes the copy in memory. The keychain gets it from saveCurrentSettingsToUserDefaults, once a
// log-in has succeeded.
void OGDravikSyncAccountModel::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged(m_password);
    derivedStateMayHaveChanged();
}

// Read from the defaults at each call; the model keeps no copy that could fall behind.
QString OGDravikSyncAccountModel::serverURL() const
{
    return UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey);
}

void OGDravikSyncAccountModel::setServerURL(const QString& url)
{
    const QString trimmed = url.trimmed();
    // The same address is no reason to return while a problem is showing: after a refused text,
    // typing the stored address again must still clear the problem.
    if (trimmed == serverURL() && m_serverURLProblem.isEmpty())
        return;
    if (!accountEditable()) {
        emit serverURLChanged(serverURL());
        return;
    }
    // What is not a web address is refused before anything uses it; the
    // field keeps the text so that it can be mended.
    m_serverURLProblem = trimmed.isEmpty() ? QString() : OGDravikSyncSettings::serverURLProblem(trimmed);
    // Runs before the return below, because a refused text is not stored and so no defaults signal
    // would bring its note up to date.
    derivedStateMayHaveChanged();
    if (!m_serverURLProblem.isEmpty() || trimmed == serverURL())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // An empty address removes the key instead of storing an empty string.
    if (trimmed.isEmpty())
        defaults.removeObject(OGDravikSyncSettings::SyncServerURLKey);
    else
        defaults.setString(OGDravikSyncSettings::SyncServerURLKey, trimmed);
    // The defaults' own signal announces the change (and the note).
}

bool OGDravikSyncAccountModel::canManageAccount() const
{
    return syncIsConfigured() || syncBinding().syncConfigured();
}

// The order decides: a missing configuration hides the connecting text, and a log-in under way
// hides the on or off text.
QString OGDravikSyncAccountModel::explanatoryText() const
{
    if (!syncIsConfigured())
        return PromptText;
    if (m_startingSync)
        return ConnectingText;
    return m_syncEnabled ? EnabledText : DisabledText;
}

// A refused address comes first. Otherwise there is a note only while an engine exists and still
// uses another address than the one now set. It asks existingEngine, so that reading the note does
// not create an engine.
QString OGDravikSyncAccountModel::serverNote() const
{
    if (!m_serverURLProblem.isEmpty())
        return m_serverURLProblem;
    const VIDAzavUzirerivuv* engine = existingEngine();
    if (!engine || engine->serverUrl() == OGDravikSyncSettings::syncServerURL())
        return {};
    return ServerChangeNote;
}

// Compares each derived value with the one last announced, so extra calls cost no signals, while a
// change to an input without this call leaves the pane out of date. Each new value is stored
// before its signal goes out: a slot that leads back here finds it known and does not cause a
// second one.
void OGDravikSyncAccountModel::derivedStateMayHaveChanged()
{
    if (const bool configured = syncIsConfigured(); configured != m_lastSyncIsConfigured) {
        m_lastSyncIsConfigured = configured;
        emit syncIsConfiguredChanged(configured);
    }
    if (const bool canManage = canManageAccount(); canManage != m_lastCanManageAccount) {
        m_lastCanManageAccount = canManage;
        emit canManageAccountChanged(canManage);
    }
    if (const bool editable = accountEditable(); editable != m_lastAccountEditable) {
        m_lastAccountEditable = editable;
        emit accountEditableChanged(editable);
    }
    if (const bool canToggle = canToggleSync(); canToggle != m_lastCanToggleSync) {
        m_lastCanToggleSync = canToggle;
        emit canToggleSyncChanged(canToggle);
    }
    if (const QString text = explanatoryText(); text != m_lastExplanatoryText) {
        m_lastExplanatoryText = text;
        emit explanatoryTextChanged();
    }
    if (const QString note = serverNote(); note != m_lastServerNote) {
        m_lastServerNote = note;
        emit serverNoteChanged();
    }
}

// Switches syncing the other way. `failed` may be empty; it hears of a refused log-in or start-up,
// but not of a stop that went wrong.
void OGDravikSyncAccountModel::toggleSyncEnabled(std::function<void(const Error&)> failed)
{
    if (m_startingSync)
        return;
    QPointer<OGDravikSyncAccountModel> self(this);

    if (m_syncEnabled) {
        // Off: the engine goes on recording changes, so that what is edited
        // meanwhile goes out once syncing is on again. Whatever the stop
        // answers, the switch ends off.
        syncBinding().stopSyncing(
            [self](bool, const std::optional<Error>&) {
                // Written even when the model is gone, since the switch must stay off for the next
                // launch. The valueChanged handler may already have turned the model off by the
                // time the setters below run; they then do nothing.
                OGDravikSyncSettings::setSyncEnabled(false);
                if (!self)
                    return;
                self->setSyncEnabled(false);
                self->setSyncConfiguredAndActive(false);
            },
            {.disableObservingToo = false});
        return;
    }

    // On. The completion runs once, also at once when the log-in cannot even
    // start (no name, no password, no server), so that the pane never waits
    // for an answer that does not come.
    const QString userName = m_userName;
    // Name and password are copied so that the completion can store the account that logged in
    // even if the model no longer exists.
    const QString password = m_password;
    // Must come before the log-in call: the completion can run inside it and clears this flag, so
    // setting it afterwards would leave the pane connecting for good.
    setStartingSync(true);
    syncBinding().loginWithSyncUsername(
        userName, password, [self, userName, password, failed](bool success, const std::optional<Error>& error) {
            // Cleared before the outcome is looked at, so that a refused log-in makes the switch
            // usable again too.
            if (self)
                self->setStartingSync(false);
            if (!success) {
                const Error failure = error.value_or(OGDravikSyncBinding::noServerError());
                OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during sync login: %1"),
                          failure.debugDescription());
                if (failed)
                    failed(failure);
                return;
            }
            if (self) {
                self->saveCurrentSettingsToUserDefaults();
            } else {
                // The model is gone, so the copies taken before the log-in are stored instead of
                // its fields.
                OGDravikSyncSettings::setSyncUserID(userName);
                if (auto saved = OGKeychainManager::sharedManager().setCloudSyncPassword(password, userName); !saved)
                    OGSyncLog(OGSyncLogLevelError,
                              QStringLiteral("An error occurred while trying to save the sync password for %1: %2"),
                              userName, saved.error().debugDescription());
            }
            // The account is stored by now, so whoever reacts to the switch finds it. The setting
            // goes on before the model's copy, because a model that is on with the setting off is
            // what the valueChanged handler takes for a switch-off elsewhere.
            OGDravikSyncSettings::setSyncEnabled(true);
            if (self)
                self->setSyncEnabled(true);
            // A failed start-up is reported but leaves the switch on and the account stored,
            // unlike a refused log-in, which changes neither.
            syncBinding().startSyncingWithCompletion(
                [failed](bool started, const std::optional<Error>& startError) {
                    if (started) {
                        OGSyncLog(OGSyncLogLevelProgress, QStringLiteral("sync successfully started up"));
                        return;
                    }
                    const Error failure = startError.value_or(OGDravikSyncBinding::noServerError());
                    OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during sync startup: %1"),
                              failure.debugDescription());
                    if (failed)
                        failed(failure);
                },
                OGDravikSyncBinding::LaunchForcedSyncDelaySeconds);
            // Set whatever the start-up answers; only the log-in decides it.
            if (self)
                self->setSyncConfiguredAndActive(true);
        });
}

// Stores the model's name and password. An empty name clears the stored account, while an empty
// password leaves the keychain as it is.
void OGDravikSyncAccountModel::saveCurrentSettingsToUserDefaults()
{
    if (!m_userName.isEmpty())
        OGDravikSyncSettings::setSyncUserID(m_userName);
    else
        OGDravikSyncSettings::clearSyncUserID();
    if (!m_userName.isEmpty() && !m_password.isEmpty()) {
        // A keychain failure is only logged: the name stays stored and the caller carries on.
        if (auto saved = OGKeychainManager::sharedManager().setCloudSyncPassword(m_password, m_userName); !saved)
            OGSyncLog(OGSyncLogLevelError,
                      QStringLiteral("An error occurred while trying to save the sync password for %1: %2"), m_userName,
                      saved.error().debugDescription());
    }
    derivedStateMayHaveChanged();
}

// Lists the account's registered clients, logging in first with the pane's name and password if
// there is no session. Each path ends in one call of `completion`, with rows or with an error; an
// empty completion is allowed.
void OGDravikSyncAccountModel::fetchClients(ClientsCompletion completion)
{
    VIDAzavUzirerivuv* engine = syncBinding().dravikSyncController();
    if (!engine) {
        if (completion)
            completion({}, OGDravikSyncBinding::noServerError());
        return;
    }
    const auto listClients = [completion](VIDAzavUzirerivuv* controller) {
        // The engine may be gone when the list arrives. The instance id is then empty, and the
        // rows are still delivered with none marked as this computer.
        QPointer<VIDAzavUzirerivuv> guarded(controller);
        controller->getRegisteredClients([guarded, completion](const std::expected<QVariantList, Error>& clients) {
            if (!completion)
                return;
            if (!clients) {
                completion({}, clients.error());
                return;
            }
            completion(clientRowsFromRegisteredClients(*clients, guarded ? guarded->instanceId() : QString()),
                       std::nullopt);
        });
    };
    if (engine->loggedIn()) {
        listClients(engine);
        return;
    }
    // The account is stored only once the service took it: a refused
    // log-in keeps the typed text and stores nothing.
    QPointer<OGDravikSyncAccountModel> self(this);
    syncBinding().loginWithSyncUsername(
        m_userName, m_password, [self, listClients, completion](bool success, const std::optional<Error>& error) {
            if (!success) {
                const Error failure = error.value_or(OGDravikSyncBinding::noServerError());
                OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during login for client listing: %1"),
                          failure.debugDescription());
                if (completion)
                    completion({}, failure);
                return;
            }
            if (self)
                self->saveCurrentSettingsToUserDefaults();
            // The engine is fetched again, as the one from before the log-in may have gone while
            // the answer was awaited.
            if (VIDAzavUzirerivuv* controller = syncBinding().dravikSyncController())
                listClients(controller);
            else if (completion)
                completion({}, OGDravikSyncBinding::noServerError());
        });
}

// Works without a log-in, as someone who has lost the password could not manage one. The mail is
// requested for the name now in the pane, stored or not.
void OGDravikSyncAccountModel::sendPasswordReset(Completion completion)
{
    VIDAzavUzirerivuv* engine = syncBinding().dravikSyncController();
    if (!engine) {
        if (completion)
            completion(false, OGDravikSyncBinding::noServerError());
        return;
    }
    engine->sendPasswordResetForEmail(m_userName, [completion](const std::expected<void, Error>& outcome) {
        // Logged before the completion is checked, so a failure leaves a trace even when nobody
        // listens.
        if (!outcome)
            OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error sending the password reset mail: %1"),
                      outcome.error().debugDescription());
        if (!completion)
            return;
        if (outcome)
            completion(true, std::nullopt);
        else
            completion(false, outcome.error());
    });
}

// Brings the pane in line with the account in the settings, for use after it was changed outside
// this model.
void OGDravikSyncAccountModel::takeStoredAccount()
{
    const QString stored = OGDravikSyncSettings::syncUserID();
    if (stored != m_userName) {
        // Set directly, because setUserName refuses a new name while the account is not editable.
        m_userName = stored;
        emit userNameChanged(m_userName);
    }
    if (!m_userName.isEmpty()) {
        if (const auto password = OGKeychainManager::sharedManager().getCloudSyncPassword(m_userName, true))
            setPassword(*password);
    }
    derivedStateMayHaveChanged();
}

// Only a completed deletion changes anything here. OGDravikSyncAccountMaintenance has by then
// cleared the stored name, the switch and the keychain password, so just the copies in memory are
// emptied. After a reset or a refused deletion the account still stands and the pane keeps it.
void OGDravikSyncAccountModel::maintenanceDidEnd(bool completedAccountDeletion)
{
    if (!completedAccountDeletion)
        return;
    if (!m_userName.isEmpty()) {
        // Bypasses setUserName for the same reason as takeStoredAccount: the switch may still be
        // on at this point.
        m_userName.clear();
        emit userNameChanged(m_userName);
    }
    setPassword(QString());
    setSyncEnabled(false);
    setSyncConfiguredAndActive(false);
    derivedStateMayHaveChanged();
}

// Turns the server's client list into rows with date, host, version and a mark for this computer.
// The input comes from outside, so types are checked, texts cut and the number of rows limited.
QVariantList OGDravikSyncAccountModel::clientRowsFromRegisteredClients(const QVariantList& clients,
                                                                       const QString& instanceId)
{
    QVariantList rows;
    for (const QVariant& entry : clients) {
        // Counts the rows made, not the entries read, so entries skipped below do not use up the
        // limit.
        if (rows.size() >= MaximumClientRows)
            break;
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap client = entry.toMap();
        const QString clientInstance = clientField(client, QStringLiteral("instance_id"));
        QVariant date = client.value(QStringLiteral("LockDate"));
        // Only text is cut; a date of another type passes unchanged, and lastSeenText accepts
        // both.
        if (date.typeId() == QMetaType::QString)
            date = date.toString().left(MaximumClientFieldLength);
        // "5.1" and "1234" become "5.1 (1234)". With an empty instanceId no row is marked as this
        // computer; otherwise clients that sent no id would all match it.
        rows << QVariantMap{
            {QStringLiteral("date"), date},
            {QStringLiteral("host"), clientField(client, QStringLiteral("HostName"))},
            // One pass: a version holding "%2" stays as it is.
            {QStringLiteral("version"),
             QStringLiteral("%1 (%2)").arg(clientField(client, QStringLiteral("MarketingVersion")),
                                           clientField(client, QStringLiteral("BuildNumber")))},
            {QStringLiteral("me"), !instanceId.isEmpty() && clientInstance == instanceId},
        };
    }
    return rows;
}

// Accepts a QDateTime or the server's text form. What cannot be read as a date is shown as it
// came, cut to the field length, so a missing date gives an empty text.
QString OGDravikSyncAccountModel::lastSeenText(const QVariant& lockDate)
{
    std::optional<QDateTime> date;
    if (lockDate.typeId() == QMetaType::QDateTime)
        date = lockDate.toDateTime();
    else
        date = parseServerDate(lockDate.toString());
    if (!date || !date->isValid())
        return lockDate.toString().left(MaximumClientFieldLength);
    // The parsed time keeps the server's offset, so it is converted first: 10:00 at +02:00 shows
    // as 08:00 on a computer set to UTC.
    return QLocale().toString(date->toLocalTime(), QLocale::ShortFormat);
}
