#include "model/ModelEntityClasses.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of blobs, their text records and the blob-based items.
void registerBlobEntityClasses()
{
}
