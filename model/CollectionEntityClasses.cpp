#include "model/ModelEntityClasses.h"

#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGTagCollection.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of collections, folder and tag collections and the built-in collections.
void registerCollectionEntityClasses()
{
    auto& registry = objectstore::EntityClassRegistry::instance();
    registry.registerClass<OGCollection>(QStringLiteral("OGCollection"));
    registry.registerClass<OGFolderCollection>(QStringLiteral("OGFolderCollection"));
    registry.registerClass<OGTagCollection>(QStringLiteral("OGTagCollection"));
}
