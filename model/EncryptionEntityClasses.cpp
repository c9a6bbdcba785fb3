#include "model/ModelEntityClasses.h"

#include "model/OGBlob.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"

#include "foundation/OGMainThreadInvoker.h"
#include "platform/core/EventLoop.h"
#include "platform/objectstore/EntityClassRegistry.h"

namespace {

// Blobs reach the master key through these. The key cache and the panels
// belong to the main thread: a worker's blob asks there by the record's
// object ID, so that no object crosses threads.
OGBlob::KeyAccess blobKeyAccess()
{
    OGBlob::KeyAccess access;
    access.cachedKey = [](const objectstore::ObjectRef& record) -> QByteArray {
        if (!record)
            return {};
        const objectstore::ManagedObjectID id = record->objectID();
        auto read = [id] { return OGEncryptionKeyCache::shared().keyForID(id).value_or(QByteArray()); };
        if (EventLoop::isMainThread())
            return read();
        return OGMainThreadInvoker::invoke(read).value_or(QByteArray());
    };
    access.requestKey = [](const objectstore::ObjectRef& record, int reason, bool allowUserInteraction,
                           bool extendTimeout) -> QByteArray {
        if (!record)
            return {};
        if (EventLoop::isMainThread()) {
            if (auto key = std::dynamic_pointer_cast<OGEncryptionKey>(record))
                return OGShouldAllowUserInteraction(key, unsigned(reason), allowUserInteraction, extendTimeout)
                    .value_or(QByteArray());
        }
        return OGShouldAllowUserInteractionForKeyID(record->objectID(), unsigned(reason), allowUserInteraction,
                                                    extendTimeout)
            .value_or(QByteArray());
    };
    return access;
}

} // namespace

// The classes of encryption keys, and the blobs' way to the master key
// (unless one is installed already: a test's own stays in place when its
// library is opened again).
void registerEncryptionEntityClasses()
{
    objectstore::EntityClassRegistry::instance().registerClass<OGEncryptionKey>(QStringLiteral("OGEncryptionKey"));
    if (!OGBlob::keyAccess().requestKey)
        OGBlob::setKeyAccess(blobKeyAccess());
}
