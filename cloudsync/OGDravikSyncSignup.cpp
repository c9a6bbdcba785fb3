/*
 * Holds the name and password typed for a new sync account, tells its listeners when they become
 * valid, and creates the account through the sync binding. Edits and the progress flag run
 * validityMayHaveChanged, which emits only for derived values that moved. completeSignup raises
 * the flag, sends the request and, on success, stores name and password before the completion
 * hears of it.
 */
#include "cloudsync/OGDravikSyncSignup.h"

#include "store/OGDravikSyncBinding.h"
#include "store/OGKeychainManager.h"

#include "model/OGDravikSyncSettings.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/StringExtensions.h"
#include "platform/core/UserDefaults.h"

#include <QPointer>

OGDravikSyncSignup::OGDravikSyncSignup(const QString& userName, QObject* parent) : QObject(parent), m_userName(userName)
{
    // Seeded from the starting name, so a prefilled valid address is not announced as a change
    // later.
    m_lastUserIDLooksValid = userIDLooksValid();
    m_lastPasswordIsValid = passwordIsValid();
    m_lastCanSignUp = canSignUp();
}

void OGDravikSyncSignup::setUserName(const QString& userName)
{
    if (userName == m_userName)
        return;
    m_userName = userName;
    emit userNameChanged(m_userName);
    validityMayHaveChanged();
}

void OGDravikSyncSignup::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged(m_password);
    validityMayHaveChanged();
}

bool OGDravikSyncSignup::userIDLooksValid() const
{
    // The setting is read on each call, so switching it takes effect here at once, but listeners
    // hear of it only at the next validityMayHaveChanged.
    if (UserDefaults::standardUserDefaults().boolForKey(OGDravikSyncSettings::DisableSyncUserIDValidationKey))
        return true;
    return looksLikeEmailAddress(m_userName);
}

void OGDravikSyncSignup::setSignupInProgress(bool inProgress)
{
    if (m_signupInProgress == inProgress)
        return;
    m_signupInProgress = inProgress;
    emit signupInProgressChanged(inProgress);
    validityMayHaveChanged();
}

void OGDravikSyncSignup::validityMayHaveChanged()
{
    if (const bool valid = userIDLooksValid(); valid != m_lastUserIDLooksValid) {
        m_lastUserIDLooksValid = valid;
        emit userIDLooksValidChanged(valid);
    }
    if (const bool valid = passwordIsValid(); valid != m_lastPasswordIsValid) {
        m_lastPasswordIsValid = valid;
        emit passwordIsValidChanged(valid);
    }
    if (const bool can = canSignUp(); can != m_lastCanSignUp) {
        m_lastCanSignUp = can;
        emit canSignUpChanged(can);
    }
}

void OGDravikSyncSignup::completeSignup(Completion completion)
{
    // A repeated call during a running sign-up is dropped, and its completion is not called.
    if (m_signupInProgress)
        return;
    setSignupInProgress(true);
    // Copies keep the stored account equal to the one sent, even if the fields are edited
    // meanwhile or the object is destroyed.
    const QString userName = m_userName;
    const QString password = m_password;
    QPointer<OGDravikSyncSignup> self(this);
    OGDravikSyncBinding::sharedBinding().signupSyncAccountWithUsername(
        userName, password, [self, userName, password, completion](bool success, const std::optional<Error>& error) {
            if (self)
                self->setSignupInProgress(false);
            if (!success) {
                // The completion gets an error on every failure: one that arrives without its own
                // error falls back to noServerError.
                const Error failure = error.value_or(OGDravikSyncBinding::noServerError());
                OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during account signup: %1"),
                          failure.debugDescription());
                if (completion)
                    completion(false, failure);
                return;
            }
            // The account exists on the server now, whether or not the sheet
            // is still there to hear it.
            OGDravikSyncSettings::setSyncUserID(userName);
            // A failed keychain save is only logged: the account was created, so the completion
            // still reports success.
            if (auto saved = OGKeychainManager::sharedManager().setCloudSyncPassword(password, userName); !saved)
                OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error saving sync password: %1"),
                          saved.error().debugDescription());
            if (completion)
                completion(true, std::nullopt);
        });
}
