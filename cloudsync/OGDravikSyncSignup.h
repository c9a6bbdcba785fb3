#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Creating a sync account, without a window: the sign-up sheet binds its
// fields and its button to this. Main thread only.
class OGDravikSyncSignup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool signupInProgress READ signupInProgress NOTIFY signupInProgressChanged)
    Q_PROPERTY(bool userIDLooksValid READ userIDLooksValid NOTIFY userIDLooksValidChanged)
    Q_PROPERTY(bool passwordIsValid READ passwordIsValid NOTIFY passwordIsValidChanged)
    Q_PROPERTY(bool canSignUp READ canSignUp NOTIFY canSignUpChanged)

public:
    using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

    explicit OGDravikSyncSignup(const QString& userName, QObject* parent = nullptr);

    QString userName() const { return m_userName; }
    void setUserName(const QString& userName);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    bool signupInProgress() const { return m_signupInProgress; }
    // An e-mail address, unless "DisableSyncUserIDValidation" is on.
    bool userIDLooksValid() const;
    // Six characters or more.
    bool passwordIsValid() const { return passwordIsValid(m_password); }
    static bool passwordIsValid(const QString& password) { return password.size() > 5; }
    // Both valid and no sign-up running.
    bool canSignUp() const { return userIDLooksValid() && passwordIsValid() && !m_signupInProgress; }

    // Creates the account on the server; on success stores the name as the
    // account name and the password in the keychain. A failure leaves
    // signupInProgress false and stores nothing.
    void completeSignup(Completion completion);

signals:
    void userNameChanged(const QString& userName);
    void passwordChanged(const QString& password);
    void signupInProgressChanged(bool inProgress);
    void userIDLooksValidChanged(bool valid);
    void passwordIsValidChanged(bool valid);
    void canSignUpChanged(bool canSignUp);

private:
    void setSignupInProgress(bool inProgress);
    void validityMayHaveChanged();

    QString m_userName;
    QString m_password;
    bool m_signupInProgress = false;
    bool m_lastUserIDLooksValid = false;
    bool m_lastPasswordIsValid = false;
    bool m_lastCanSignUp = false;
};
