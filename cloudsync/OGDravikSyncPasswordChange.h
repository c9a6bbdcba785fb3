#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class VIDAzavUzirerivuv;

// Changing the sync account's password, without a window. The sheet
// closes only after the server accepted: a refusal reaches the completion,
// the sheet stays open and the keychain keeps the old password. After an
// accepted change the engine takes the new password before syncing stops
// and restarts, so the sign-out and every later request carry it. Main
// thread only.
class OGDravikSyncPasswordChange : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userName READ userName CONSTANT)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString changedPassword READ changedPassword WRITE setChangedPassword NOTIFY changedPasswordChanged)
    Q_PROPERTY(bool changedPasswordIsValid READ changedPasswordIsValid NOTIFY changedPasswordIsValidChanged)
    Q_PROPERTY(bool changeInProgress READ changeInProgress NOTIFY changeInProgressChanged)
    Q_PROPERTY(bool canChange READ canChange NOTIFY canChangeChanged)

public:
    using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

    // The stored account name and its keychain password.
    explicit OGDravikSyncPasswordChange(QObject* parent = nullptr);

    QString userName() const { return m_userName; }
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString changedPassword() const { return m_changedPassword; }
    void setChangedPassword(const QString& password);
    // Both six characters or more, and the new one differs from the current.
    bool changedPasswordIsValid() const;
    bool changeInProgress() const { return m_changeInProgress; }
    bool canChange() const { return changedPasswordIsValid() && !m_changeInProgress; }

    // Logs in when the engine is not logged in, then changes the password.
    // The completion hears the server's answer (or the log-in's refusal).
    void completeChange(Completion completion);

signals:
    void passwordChanged(const QString& password);
    void changedPasswordChanged(const QString& password);
    void changedPasswordIsValidChanged(bool valid);
    void changeInProgressChanged(bool inProgress);
    void canChangeChanged(bool canChange);

private:
    void doPasswordChange(VIDAzavUzirerivuv* controller, Completion completion);
    void setChangeInProgress(bool inProgress);
    void validityMayHaveChanged();

    QString m_userName;
    QString m_password;
    QString m_changedPassword;
    bool m_changeInProgress = false;
    bool m_lastChangedPasswordIsValid = false;
    bool m_lastCanChange = false;
};
