/*
 * Hands the coordinator and the parent to the base class, which does the work.
 */
#include "model/OGManagedObjectContext.h"

OGManagedObjectContext::OGManagedObjectContext(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                                               QObject* parent)
    : objectstore::ManagedObjectContext(std::move(coordinator), parent)
{
}
