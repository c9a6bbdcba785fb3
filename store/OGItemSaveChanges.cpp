/*
 * Sorts the objects of one save notification into inserted, updated and deleted items by their
 * entity. A changed blob or text record is followed through its relationships to the owning item,
 * which then goes through the same filter as an item changed directly.
 */
#include "store/OGItemSaveChanges.h"

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

using namespace objectstore;

namespace {

// Null in gives null out, as does an entity without the relationship, so calls can be nested: a
// text record without a blob ends as a null item, which addItem drops.
ObjectRef relatedObject(const ObjectRef& object, QStringView key)
{
    if (!object || !object->entity()->relationship(key))
        return {};
    return object->value(key).value<ObjectRef>();
}

} // namespace

OGItemSaveChanges OGItemSaveChanges::fromSave(const SaveNotificationRef& notification,
                                              const PersistentStoreCoordinator& coordinator, bool includeTextRecords)
{
    OGItemSaveChanges changes;
    if (!notification || notification->coordinator != &coordinator)
        return changes;
    const ManagedObjectModel& model = *coordinator.model();
    const EntityDescription* itemEntity = model.entity(u"Item");
    const EntityDescription* blobEntity = model.entity(u"Blob");
    // A null entity switches its branch off below, whether the model lacks it or the caller did
    // not ask for text records.
    const EntityDescription* textEntity = includeTextRecords ? model.entity(u"BlobStringRep") : nullptr;
    if (!itemEntity)
        return changes;

    for (const ObjectRef& object : notification->inserted)
        if (object->entity()->isKindOf(itemEntity))
            changes.insertedItems.append(object);

    // An item saved together with its blob arrives here twice, and the contains() test keeps the
    // second out. The entity is tested again because an owner comes from a relationship, not from
    // the item branch.
    auto addItem = [&](const ObjectRef& item) {
        if (item && item->entity()->isKindOf(itemEntity) && !item->objectID().isTemporary()
            && !changes.updatedItems.contains(item->objectID()))
            changes.updatedItems.append(item->objectID());
    };
    for (const ObjectRef& object : notification->updated) {
        const EntityDescription* entity = object->entity();
        if (entity->isKindOf(itemEntity))
            addItem(object);
        else if (blobEntity && entity->isKindOf(blobEntity))
            addItem(relatedObject(object, u"owner"));
        else if (textEntity && entity->isKindOf(textEntity))
            addItem(relatedObject(relatedObject(object, u"blob"), u"owner"));
    }

    for (const ObjectRef& object : notification->deleted)
        if (object->entity()->isKindOf(itemEntity) && !object->isFault())
            changes.deletedItems.append(object);
    return changes;
}
