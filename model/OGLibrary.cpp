/*
 * Answers by fetching the EncryptionKey objects through a scratch context and stopping at the
 * first one that has a password or a blob attached.
 */
#include "model/OGLibrary.h"

#include "model/ModelLogging.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGModelStoreServices.h"

#include "foundation/OGLog.h"
#include "platform/objectstore/ManagedObjectModel.h"

using namespace objectstore;

bool OGLibrary::hasEncryptedItems() const
{
    const auto coordinator =
        context() && context()->coordinator() ? context()->coordinator() : OGModelStoreServices::sharedCoordinator();
    if (!coordinator)
        return false;
    OGManagedObjectContext scratch(coordinator);
    scratch.setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
    const EntityDescription* keys = coordinator->model()->entity(u"EncryptionKey");
    if (!keys)
        return false;
    auto fetched = scratch.fetchObjects(FetchRequest(keys));
    // A failed fetch gives the same answer as a library without keys, so the log line is what
    // tells the two apart.
    if (!fetched) {
        OGLog(lcModel(), QStringLiteral("Error while fetching encryption keys: %1"),
              fetched.error().debugDescription());
        return false;
    }
    for (const ObjectRef& key : std::as_const(*fetched)) {
        // Keys whose two sets are both empty do not count.
        if (!key->value(u"passwords").value<ObjectSet>().isEmpty()
            || !key->value(u"blobs").value<ObjectSet>().isEmpty())
            return true;
    }
    return false;
}
