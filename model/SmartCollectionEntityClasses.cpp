#include "model/ModelEntityClasses.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of smart collections.
void registerSmartCollectionEntityClasses()
{
}
