/*
 * Ties class names to C++ classes in the object store's registry, directly for items, tags and
 * labels and through one function per family for the rest.
 */
#include "model/ModelEntityClasses.h"

#include "model/OGBlobBasedItem.h"
#include "model/OGImageArchive.h"
#include "model/OGLabel.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGPassword.h"
#include "model/OGSerialNumber.h"
#include "model/OGTag.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"

#include "platform/objectstore/EntityClassRegistry.h"

void registerModelEntityClasses()
{
    auto& registry = objectstore::EntityClassRegistry::instance();
    // The abstract entities too: nothing inserts them, but the sync engine
    // asks a scratch object of each entity's class whether it syncs.
    registry.registerClass<OGItem>(QStringLiteral("OGItem"));
    // The strings are class names, not entity names: the scripting lists call the entities "Note"
    // or "Tag", without the prefix. Each string has to stay paired with the class in its template
    // argument.
    registry.registerClass<OGBlobBasedItem>(QStringLiteral("OGBlobBasedItem"));
    registry.registerClass<OGNote>(QStringLiteral("OGNote"));
    registry.registerClass<OGPDFArchive>(QStringLiteral("OGPDFArchive"));
    registry.registerClass<OGWebArchive>(QStringLiteral("OGWebArchive"));
    registry.registerClass<OGImageArchive>(QStringLiteral("OGImageArchive"));
    registry.registerClass<OGPassword>(QStringLiteral("OGPassword"));
    registry.registerClass<OGSerialNumber>(QStringLiteral("OGSerialNumber"));
    registry.registerClass<OGWebBookmark>(QStringLiteral("OGWebBookmark"));
    registry.registerClass<OGTag>(QStringLiteral("OGTag"));
    registry.registerClass<OGLabel>(QStringLiteral("OGLabel"));
    // A new class of one of these families belongs in that family's function, which keeps this the
    // single call that registers everything.
    registerBlobEntityClasses();
    registerCollectionEntityClasses();
    registerSmartCollectionEntityClasses();
    registerEncryptionEntityClasses();
}
