/*
 * Keeps one process-wide factory for the reconcile panel behind a mutex and builds panels through
 * it.
 */
#include "model/OGReconcilePasswordController.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex factoryLock;
OGReconcilePasswordController::Factory& factory()
{
    static OGReconcilePasswordController::Factory instance;
    return instance;
}
} // namespace

std::unique_ptr<OGReconcilePasswordController>
OGReconcilePasswordController::changePasswordControllerWithEncryptionKey(const std::shared_ptr<OGEncryptionKey>& key)
{
    // Copied under the lock but run after it, so a factory that calls setFactory() does not
    // deadlock on the non-recursive mutex.
    Factory make;
    {
        QMutexLocker locker(&factoryLock);
        make = factory();
    }
    return make ? make(key) : nullptr;
}

void OGReconcilePasswordController::setFactory(Factory newFactory)
{
    QMutexLocker locker(&factoryLock);
    factory() = std::move(newFactory);
}
