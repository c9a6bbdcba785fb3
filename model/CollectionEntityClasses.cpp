#include "model/ModelEntityClasses.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of collections, folder and tag collections and the built-in collections.
void registerCollectionEntityClasses()
{
}
