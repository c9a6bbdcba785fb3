#include "model/ModelEntityClasses.h"

#include "model/OGEncryptionKey.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of encryption keys.
void registerEncryptionEntityClasses()
{
    objectstore::EntityClassRegistry::instance().registerClass<OGEncryptionKey>(QStringLiteral("OGEncryptionKey"));
}
