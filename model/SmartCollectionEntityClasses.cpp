/*
 * Binds four collection classes to entity names in the shared registry; each name is a separate
 * string spelled like its class, so renaming a class in C++ does not change the name it is
 * registered under.
 */
#include "model/ModelEntityClasses.h"

#include "model/OGBuiltInSmartCollection.h"
#include "model/OGLibrary.h"
#include "model/OGSmartCollection.h"
#include "model/OGTrash.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of smart collections.
void registerSmartCollectionEntityClasses()
{
    auto& registry = objectstore::EntityClassRegistry::instance();
    registry.registerClass<OGSmartCollection>(QStringLiteral("OGSmartCollection"));
    registry.registerClass<OGBuiltInSmartCollection>(QStringLiteral("OGBuiltInSmartCollection"));
    registry.registerClass<OGLibrary>(QStringLiteral("OGLibrary"));
    registry.registerClass<OGTrash>(QStringLiteral("OGTrash"));
}
