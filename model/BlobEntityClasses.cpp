/*
 * Pairs the blob classes and their text record class with entity names in the shared registry, one
 * call for each class.
 */
#include "model/ModelEntityClasses.h"

#include "model/OGBlob.h"
#include "model/OGBlobStringRep.h"
#include "model/OGImageArchiveBlob.h"
#include "model/OGNoteBlob.h"
#include "model/OGPDFArchiveBlob.h"
#include "model/OGWebArchiveBlob.h"

#include "platform/objectstore/EntityClassRegistry.h"

// The classes of blobs and their text records. The blob-based item kinds
// register with the items.
void registerBlobEntityClasses()
{
    auto& registry = objectstore::EntityClassRegistry::instance();
    // The name is a plain string that the compiler can't check against the template argument, so a
    // renamed class needs both changed together.
    registry.registerClass<OGBlob>(QStringLiteral("OGBlob"));
    registry.registerClass<OGNoteBlob>(QStringLiteral("OGNoteBlob"));
    registry.registerClass<OGPDFArchiveBlob>(QStringLiteral("OGPDFArchiveBlob"));
    registry.registerClass<OGWebArchiveBlob>(QStringLiteral("OGWebArchiveBlob"));
    registry.registerClass<OGImageArchiveBlob>(QStringLiteral("OGImageArchiveBlob"));
    registry.registerClass<OGBlobStringRep>(QStringLiteral("OGBlobStringRep"));
}
