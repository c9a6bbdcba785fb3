/*
 * Keeps one process-wide panel factory behind a mutex and runs it on request, giving null when
 * none is set.
 */
#include "model/OGSetPasswordController.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex factoryLock;
OGSetPasswordController::Factory& factory()
{
    static OGSetPasswordController::Factory instance;
    return instance;
}
} // namespace

std::unique_ptr<OGSetPasswordController> OGSetPasswordController::setPasswordController()
{
    Factory make;
    {
        QMutexLocker locker(&factoryLock);
        // Copied so that make() runs unlocked and may itself call setFactory().
        make = factory();
    }
    return make ? make() : nullptr;
}

void OGSetPasswordController::setFactory(Factory newFactory)
{
    QMutexLocker locker(&factoryLock);
    factory() = std::move(newFactory);
}
