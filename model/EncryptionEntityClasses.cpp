#include "model/ModelEntityClasses.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of encryption keys.
void registerEncryptionEntityClasses()
{
}
