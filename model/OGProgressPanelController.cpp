/*
 * Hands out progress panels from an installed maker, or a windowless one when there is no maker or
 * it returns null.
 */
#include "model/OGProgressPanelController.h"

#include "platform/core/Error.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex factoryLock;

OGProgressPanelController::Factory& factory()
{
    static OGProgressPanelController::Factory instance;
    return instance;
}

} // namespace

std::unique_ptr<OGProgressPanelController> OGProgressPanelController::progressPanelController()
{
    Factory make;
    {
        QMutexLocker locker(&factoryLock);
        // Copied under the lock but called after its release: QMutex is not recursive, so a maker
        // that called setFactory() would otherwise deadlock.
        make = factory();
    }
    if (make) {
        if (auto panel = make())
            return panel;
    }
    return std::make_unique<OGWindowlessProgressPanelController>();
}

void OGProgressPanelController::setFactory(Factory newFactory)
{
    QMutexLocker locker(&factoryLock);
    factory() = std::move(newFactory);
}

Error OGProgressPanelController::userCancelledError()
{
    return Error(Error::CocoaDomain, UserCancelledErrorCode);
}
