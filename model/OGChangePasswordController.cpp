/*
 * Hands out password panels through one process-wide factory slot that setFactory() fills, guarded
 * by a mutex.
 */
#include "model/OGChangePasswordController.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex factoryLock;
OGChangePasswordController::Factory& factory()
{
    static OGChangePasswordController::Factory instance;
    return instance;
}
} // namespace

std::unique_ptr<OGChangePasswordController> OGChangePasswordController::changePasswordControllerWithEncryptionKeys(
    const QList<std::shared_ptr<OGEncryptionKey>>& keys)
{
    Factory make;
    {
        // The lock covers only the copy, so a factory that calls setFactory() itself does not
        // block on this mutex.
        QMutexLocker locker(&factoryLock);
        make = factory();
    }
    return make ? make(keys) : nullptr;
}

void OGChangePasswordController::setFactory(Factory newFactory)
{
    QMutexLocker locker(&factoryLock);
    factory() = std::move(newFactory);
}
