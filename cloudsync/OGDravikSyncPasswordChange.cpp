/*
 * Takes the current and the new password of a sync account, has the engine change it on the
 * server, then brings the keychain, the open account pane and the engine in line. completeChange
 * is the way in: it logs in first if needed and hands over to doPasswordChange, whose callback
 * stores the new password and restarts syncing. The callbacks can outlive the object, so they
 * reach it through a QPointer. The setters and the progress flag run validityMayHaveChanged, which
 * announces the derived properties.
 */
#include "cloudsync/OGDravikSyncPasswordChange.h"

#include "cloudsync/OGDravikSyncAccountModel.h"
#include "cloudsync/OGDravikSyncSignup.h"

#include "store/OGDravikSyncBinding.h"
#include "store/OGKeychainManager.h"

#include "model/OGDravikSyncSettings.h"

#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "foundation/OGDebugRuntime.h"

#include <QPointer>

OGDravikSyncPasswordChange::OGDravikSyncPasswordChange(QObject* parent) : QObject(parent)
{
    m_userName = OGDravikSyncSettings::syncUserID();
    if (!m_userName.isEmpty()) {
        // Without a readable keychain entry the password stays empty, so changedPasswordIsValid is
        // false until the current password is typed in.
        if (const auto password = OGKeychainManager::sharedManager().getCloudSyncPassword(m_userName, true))
            m_password = *password;
        else
            OGSyncLog(OGSyncLogLevelError,
                      QStringLiteral("Error fetching current password from keychain for change: %1"),
                      password.error().debugDescription());
    }
    // Both remembered values start from the real state, so the first signal marks a change from
    // what a freshly bound sheet has read.
    m_lastChangedPasswordIsValid = changedPasswordIsValid();
    m_lastCanChange = canChange();
}

void OGDravikSyncPasswordChange::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged(m_password);
    validityMayHaveChanged();
}

void OGDravikSyncPasswordChange::setChangedPassword(const QString& password)
{
    if (password == m_changedPassword)
        return;
    m_changedPassword = password;
    emit changedPasswordChanged(m_changedPassword);
    validityMayHaveChanged();
}

// With "secret1" as the current password, "abcde" fails (five characters), "secret1" fails as
// equal, and "abcdef" passes.
bool OGDravikSyncPasswordChange::changedPasswordIsValid() const
{
    return OGDravikSyncSignup::passwordIsValid(m_password) && OGDravikSyncSignup::passwordIsValid(m_changedPassword)
           && m_changedPassword != m_password;
}

void OGDravikSyncPasswordChange::setChangeInProgress(bool inProgress)
{
    if (m_changeInProgress == inProgress)
        return;
    m_changeInProgress = inProgress;
    emit changeInProgressChanged(inProgress);
    validityMayHaveChanged();
}

// Compares each derived value with the one last announced and emits only on a difference. The
// remembered value is updated before the emit, so a slot that sets a field and re-enters here does
// not announce the same value twice.
void OGDravikSyncPasswordChange::validityMayHaveChanged()
{
    if (const bool valid = changedPasswordIsValid(); valid != m_lastChangedPasswordIsValid) {
        m_lastChangedPasswordIsValid = valid;
        emit changedPasswordIsValidChanged(valid);
    }
    if (const bool can = canChange(); can != m_lastCanChange) {
        m_lastCanChange = can;
        emit canChangeChanged(can);
    }
}

void OGDravikSyncPasswordChange::completeChange(Completion completion)
{
    // One change at a time: a second call returns without calling its completion.
    if (m_changeInProgress)
        return;
    OGDravikSyncBinding& binding = OGDravikSyncBinding::sharedBinding();
    VIDAzavUzirerivuv* engine = binding.dravikSyncController();
    // Checked before the progress flag is raised, so this exit has nothing to reset.
    if (!engine) {
        if (completion)
            completion(false, OGDravikSyncBinding::noServerError());
        return;
    }
    setChangeInProgress(true);
    if (engine->loggedIn()) {
        doPasswordChange(engine, std::move(completion));
        return;
    }
    QPointer<OGDravikSyncPasswordChange> self(this);
    binding.loginWithSyncUsername(
        m_userName, m_password, [self, completion](bool success, const std::optional<Error>& error) {
            if (!success) {
                const Error failure = error.value_or(OGDravikSyncBinding::noServerError());
                OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during login for password change: %1"),
                          failure.debugDescription());
                if (self)
                    self->setChangeInProgress(false);
                if (completion)
                    completion(false, failure);
                return;
            }
            // The engine is asked for again, because the pointer taken before the log-in may no
            // longer be the current one.
            VIDAzavUzirerivuv* controller = OGDravikSyncBinding::sharedBinding().dravikSyncController();
            if (!self || !controller) {
                if (self)
                    self->setChangeInProgress(false);
                if (completion)
                    completion(false, OGDravikSyncBinding::noServerError());
                return;
            }
            self->doPasswordChange(controller, completion);
        });
}

void OGDravikSyncPasswordChange::doPasswordChange(VIDAzavUzirerivuv* controller, Completion completion)
{
    // Name and new password are copied, so edits to the fields during the request cannot alter
    // what is stored afterwards, and the callback needs no live object for them.
    const QString userName = m_userName;
    const QString changed = m_changedPassword;
    QPointer<OGDravikSyncPasswordChange> self(this);
    QPointer<VIDAzavUzirerivuv> engine(controller);
    controller->changePasswordFrom(
        m_password, changed, [self, engine, userName, changed, completion](const std::expected<void, Error>& outcome) {
            // The flag drops before the completion runs on either path, so a listener already sees
            // the change as finished.
            if (self)
                self->setChangeInProgress(false);
            if (!outcome) {
                // The keychain keeps the password the server still has.
                OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during password change: %1"),
                          outcome.error().debugDescription());
                if (completion)
                    completion(false, outcome.error());
                return;
            }
            // From here on the server has the new password, so the remaining steps run even if the
            // object is gone. A failed keychain save is logged and does not turn the outcome into
            // an error.
            if (auto saved = OGKeychainManager::sharedManager().setCloudSyncPassword(changed, userName); saved) {
                if (OGDravikSyncAccountModel* model = OGDravikSyncAccountModel::activeModel())
                    model->setPassword(changed);
            } else {
                OGSyncLog(OGSyncLogLevelError,
                          QStringLiteral("An error occurred while trying to save the changed sync password for %1: %2"),
                          userName, saved.error().debugDescription());
            }
            // Makes the current password equal to the new one, so changedPasswordIsValid turns
            // false and the same change cannot be offered again.
            if (self)
                self->setPassword(changed);
            // The engine signs out and goes on with the new password: the old
            // one would be refused from now on.
            if (engine)
                engine->setCredentials(userName, changed);
            // The restart waits in the callback for the stop to succeed; after a failed stop the
            // error is logged and syncing is not begun here.
            OGDravikSyncBinding::sharedBinding().stopSyncing(
                [](bool stopped, const std::optional<Error>& error) {
                    if (stopped) {
                        OGDravikSyncBinding::sharedBinding().beginSyncIfConfigured();
                        return;
                    }
                    OGSyncLog(OGSyncLogLevelError,
                              QStringLiteral("An error occurred while trying to stop syncing after a password "
                                             "change: %1"),
                              error.value_or(OGDravikSyncBinding::noServerError()).debugDescription());
                },
                {.disableObservingToo = false});
            // Reports the server's acceptance and does not wait for the restart of syncing.
            if (completion)
                completion(true, std::nullopt);
        });
}
