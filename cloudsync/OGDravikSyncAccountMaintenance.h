#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QString>
#include <functional>

class VIDAzavUzirerivuv;

// Resetting the account's server data and deleting the account, without a
// window: the maintenance sheet shows currentOperation and runs these after
// its confirmations. Main thread only.
class OGDravikSyncAccountMaintenance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentOperation READ currentOperation NOTIFY currentOperationChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY currentOperationChanged)

public:
    // Each operation's errors, as they happen; the sheet shows them on its window.
    using ErrorSink = std::function<void(const Error&)>;

    static inline const QString ResettingOperation = QStringLiteral("Resetting…");
    static inline const QString DeletingOperation = QStringLiteral("Deleting…");

    explicit OGDravikSyncAccountMaintenance(QObject* parent = nullptr);

    // "Resetting…" or "Deleting…" from the confirmation until the operation's
    // last answer; empty when idle.
    QString currentOperation() const { return m_currentOperation; }
    bool busy() const { return !m_currentOperation.isEmpty(); }
    bool didPerformSyncReset() const { return m_didPerformSyncReset; }
    bool didPerformAccountDelete() const { return m_didPerformAccountDelete; }
    bool completedAccountDeletion() const { return m_completedAccountDeletion; }

    // Deletes every transaction of the account on the server (a running
    // sync is cancelled and the pending changes dropped first), logs out,
    // and with syncing switched on logs in again and restarts, so that the
    // server fills again from this library.
    void finishResetSyncData(ErrorSink failed);
    // Deletes the account on the server. On success syncing stops (a
    // refused sign-out of the deleted account is not an error), the switch
    // goes off, the stored account name is cleared and the account's
    // keychain password removed. A refusal changes nothing.
    void finishDeleteAccount(ErrorSink failed);

signals:
    void currentOperationChanged(const QString& operation);
    // The last answer of an operation has arrived.
    void operationFinished();

private:
    using AfterLogin = void (OGDravikSyncAccountMaintenance::*)(VIDAzavUzirerivuv*, ErrorSink);
    void beginOperation(const QString& operation, const QString& loginFailureLog, ErrorSink failed, AfterLogin after);
    void setCurrentOperation(const QString& operation);
    void doResetSyncDataAfterLogin(VIDAzavUzirerivuv* controller, ErrorSink failed);
    void doDeleteAccountAfterLogin(VIDAzavUzirerivuv* controller, ErrorSink failed);

    QString m_currentOperation;
    bool m_didPerformSyncReset = false;
    bool m_didPerformAccountDelete = false;
    bool m_completedAccountDeletion = false;
};
