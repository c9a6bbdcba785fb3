#include "cloudsync/OGDravikSyncAccountMaintenance.h"

#include "store/OGDravikSyncBinding.h"
#include "store/OGKeychainManager.h"

#include "model/OGDravikSyncSettings.h"

#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "foundation/OGDebugRuntime.h"

#include <QPointer>
#include <limits>

namespace {

OGDravikSyncBinding& maintenanceBinding()
{
    return OGDravikSyncBinding::sharedBinding();
}

// The stored account's keychain password; empty when there is none.
QString storedAccountPassword(const QString& account)
{
    if (account.isEmpty())
        return {};
    return OGKeychainManager::sharedManager().getCloudSyncPassword(account, true).value_or(QString());
}

// Runs `then` once the engine's running sync, if any, has ended. Stopping the
// engine's timer does not stop a sync already under way: one that went on
// across the sign-out that follows would send its requests without the
// credentials, and could answer the next log-in with its own failure.
void whenSyncEnded(VIDAzavUzirerivuv* controller, QObject* context, std::function<void(VIDAzavUzirerivuv*)> then)
{
    if (!controller->syncInProgress()) {
        then(controller);
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<VIDAzavUzirerivuv> engine(controller);
    *connection = QObject::connect(controller, &VIDAzavUzirerivuv::syncInProgressChanged, context,
                                   [connection, engine, then](bool inProgress) {
                                       if (inProgress || !engine)
                                           return;
                                       QObject::disconnect(*connection);
                                       then(engine);
                                   });
}

} // namespace

OGDravikSyncAccountMaintenance::OGDravikSyncAccountMaintenance(QObject* parent) : QObject(parent) {}

void OGDravikSyncAccountMaintenance::setCurrentOperation(const QString& operation)
{
    if (m_currentOperation == operation)
        return;
    m_currentOperation = operation;
    emit currentOperationChanged(operation);
}

// Both operations: the running sync stopped (logged in) or a log-in with the
// stored account first, then `after` with the engine.
void OGDravikSyncAccountMaintenance::beginOperation(const QString& operation, const QString& loginFailureLog,
                                                    ErrorSink failed, AfterLogin after)
{
    if (busy())
        return;
    VIDAzavUzirerivuv* controller = maintenanceBinding().dravikSyncController();
    if (!controller) {
        if (failed)
            failed(OGDravikSyncBinding::noServerError());
        emit operationFinished();
        return;
    }
    setCurrentOperation(operation);
    if (operation == ResettingOperation)
        m_didPerformSyncReset = true;
    else
        m_didPerformAccountDelete = true;
    // Nothing starts a cycle beside the operation: not the engine's timer,
    // and not the forced sync a log-in asked for a moment before, which would
    // otherwise lock and send while the data is deleted or the session ends.
    maintenanceBinding().pauseSyncing();
    if (controller->loggedIn()) {
        // The sync stops before its changes are dropped.
        whenSyncEnded(controller, this,
                      [this, failed, after](VIDAzavUzirerivuv* engine) { (this->*after)(engine, failed); });
        return;
    }
    const QString account = OGDravikSyncSettings::syncUserID();
    QPointer<OGDravikSyncAccountMaintenance> self(this);
    maintenanceBinding().loginWithSyncUsername(
        account, storedAccountPassword(account),
        [self, failed, after, loginFailureLog](bool success, const std::optional<Error>& error) {
            VIDAzavUzirerivuv* engine = maintenanceBinding().dravikSyncController();
            if (!success || !engine) {
                const Error failure = error.value_or(OGDravikSyncBinding::noServerError());
                OGSyncLog(OGSyncLogLevelError, loginFailureLog, failure.debugDescription());
                if (failed)
                    failed(failure);
                if (self) {
                    self->setCurrentOperation({});
                    emit self->operationFinished();
                }
                return;
            }
            if (self)
                ((*self).*after)(engine, failed);
        });
}

void OGDravikSyncAccountMaintenance::finishResetSyncData(ErrorSink failed)
{
    beginOperation(ResettingOperation, QStringLiteral("Error during login before sync reset: %1"), std::move(failed),
                   &OGDravikSyncAccountMaintenance::doResetSyncDataAfterLogin);
}

void OGDravikSyncAccountMaintenance::doResetSyncDataAfterLogin(VIDAzavUzirerivuv* controller, ErrorSink failed)
{
    if (controller->dataToBeSent())
        controller->dropPendingTransactions();
    QPointer<OGDravikSyncAccountMaintenance> self(this);
    QPointer<VIDAzavUzirerivuv> engine(controller);
    const auto finish = [self] {
        if (!self)
            return;
        self->setCurrentOperation({});
        emit self->operationFinished();
    };
    controller->deleteAllDataFromServerWithCallback(
        [engine, failed, finish](const std::expected<void, Error>& deleted) {
            if (!deleted) {
                OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during account reset: %1"),
                          deleted.error().debugDescription());
                if (failed)
                    failed(deleted.error());
            }
            // After a refusal too: the session ends, and with syncing on starts
            // again, so that the engine's state is the server's.
            if (!engine) {
                finish();
                return;
            }
            engine->save();
            engine->logoutWithCallback([failed, finish](const std::expected<void, Error>& loggedOut) {
                if (!loggedOut || !OGDravikSyncSettings::syncIsEnabled()) {
                    if (!loggedOut) {
                        OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error logging out after sync reset: %1"),
                                  loggedOut.error().debugDescription());
                        if (failed)
                            failed(loggedOut.error());
                    }
                    finish();
                    return;
                }
                const QString account = OGDravikSyncSettings::syncUserID();
                maintenanceBinding().loginWithSyncUsername(
                    account, storedAccountPassword(account),
                    [failed, finish](bool success, const std::optional<Error>& error) {
                        if (success) {
                            OGSyncLog(OGSyncLogLevelProgress, QStringLiteral("Login complete after sync reset"));
                            // On the next pass of the event loop.
                            maintenanceBinding().startSyncingWithCompletion({}, std::numeric_limits<double>::min());
                        } else {
                            const Error failure = error.value_or(OGDravikSyncBinding::noServerError());
                            OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error logging in after sync reset: %1"),
                                      failure.debugDescription());
                            if (failed)
                                failed(failure);
                        }
                        finish();
                    });
            });
        });
}

void OGDravikSyncAccountMaintenance::finishDeleteAccount(ErrorSink failed)
{
    beginOperation(DeletingOperation, QStringLiteral("Error during login before account deletion: %1"),
                   std::move(failed), &OGDravikSyncAccountMaintenance::doDeleteAccountAfterLogin);
}

void OGDravikSyncAccountMaintenance::doDeleteAccountAfterLogin(VIDAzavUzirerivuv* controller, ErrorSink failed)
{
    if (controller->dataToBeSent())
        controller->dropPendingTransactions();
    // The account the engine signed in with is the one that goes, and its
    // password with it.
    const QString deleted =
        controller->emailAddress().isEmpty() ? OGDravikSyncSettings::syncUserID() : controller->emailAddress();
    QPointer<OGDravikSyncAccountMaintenance> self(this);
    controller->deleteUserWithCallback([self, failed, deleted](const std::expected<void, Error>& outcome) {
        if (!outcome) {
            // A refusal changes nothing: account, settings and keychain stay.
            OGSyncLog(OGSyncLogLevelError, QStringLiteral("Error during account delete: %1"),
                      outcome.error().debugDescription());
            if (failed)
                failed(outcome.error());
            if (self) {
                self->setCurrentOperation({});
                emit self->operationFinished();
            }
            return;
        }
        if (self)
            self->m_completedAccountDeletion = true;
        // The server no longer knows the account, so its sign-out is refused:
        // that is no error of the deletion.
        maintenanceBinding().stopSyncing(
            [self, deleted](bool, const std::optional<Error>&) {
                OGDravikSyncSettings::setSyncEnabled(false);
                OGDravikSyncSettings::clearSyncUserID();
                if (!deleted.isEmpty()
                    && OGKeychainManager::sharedManager().isCloudSyncPasswordStoredInKeychainForUsername(deleted)) {
                    if (auto removed = OGKeychainManager::sharedManager().removeCloudSyncPasswordForUsername(deleted);
                        !removed)
                        OGSyncLog(OGSyncLogLevelError,
                                  QStringLiteral("Error removing the deleted sync account's password: %1"),
                                  removed.error().debugDescription());
                }
                if (self) {
                    self->setCurrentOperation({});
                    emit self->operationFinished();
                }
            },
            {.disableObservingToo = true, .presentLogoutFailure = false});
    });
}
