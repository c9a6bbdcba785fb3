/*
 * Holds one process-wide set of replaceable service functions and calls through to them, falling
 * back to a default where a function is not set. Installing replaces the whole set, so a function
 * left empty in the new one is no longer available from the old.
 */
#include "model/OGModelStoreServices.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex& servicesLock()
{
    static QMutex lock;
    return lock;
}
OGModelStoreServices& servicesInstance()
{
    static OGModelStoreServices services;
    return services;
}
} // namespace

const OGModelStoreServices& OGModelStoreServices::current()
{
    QMutexLocker locker(&servicesLock());
    return servicesInstance();
}

void OGModelStoreServices::install(OGModelStoreServices services)
{
    QMutexLocker locker(&servicesLock());
    servicesInstance() = std::move(services);
}

std::shared_ptr<objectstore::PersistentStoreCoordinator> OGModelStoreServices::sharedCoordinator()
{
    const auto& services = current();
    return services.coordinator ? services.coordinator() : nullptr;
}

// Without a function of its own to ask, the stack counts as configured once a coordinator exists.
bool OGModelStoreServices::stackConfigured()
{
    const auto& services = current();
    return services.isPersistenceStackConfigured ? services.isPersistenceStackConfigured()
                                                 : sharedCoordinator() != nullptr;
}

bool OGModelStoreServices::migrating()
{
    const auto& services = current();
    return services.migratingPersistentStore && services.migratingPersistentStore();
}

// Work runs at once, on the calling thread, if the stack is configured or nothing can defer it;
// owner matters only when deferred.
void OGModelStoreServices::whenConfigured(std::function<void()> work, QObject* owner)
{
    const auto& services = current();
    if (stackConfigured() || !services.performWhenPersistenceStackConfigured)
        work();
    else
        services.performWhenPersistenceStackConfigured(std::move(work), owner);
}
