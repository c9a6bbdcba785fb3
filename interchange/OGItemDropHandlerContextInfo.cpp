/*
 * Works out from the collections under a drop what is to happen to the new items: join a folder
 * collection, take a tag collection's tags or be flagged. Each test wants exactly one collection,
 * so an empty or multiple selection gives no target. The drop handler uses the flag test to decide
 * whether a smart collection may take a drop, and the filled structure to assign the items.
 */
#include "interchange/OGItemDropHandlerContextInfo.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGFolderCollection.h"
#include "model/OGTagCollection.h"

using namespace objectstore;

OGItemDropHandlerContextInfo
OGItemDropHandlerContextInfo::dropContextInfoWithCollections(const QList<ObjectRef>& collections)
{
    OGItemDropHandlerContextInfo info;
    info.targetFolderCollection = folderCollectionByFilteringCollectionsArray(collections);
    info.targetTagCollection = tagCollectionByFilteringCollectionsArray(collections);
    info.shouldFlagCreatedItems = shouldFlagCreatedItemsForCollectionsArray(collections);
    return info;
}

std::shared_ptr<OGFolderCollection>
OGItemDropHandlerContextInfo::folderCollectionByFilteringCollectionsArray(const QList<ObjectRef>& collections)
{
    if (collections.size() != 1)
        return nullptr;
    auto folder = std::dynamic_pointer_cast<OGFolderCollection>(collections.first());
    // The class alone is not enough: a folder collection object of another kind is no target
    // either.
    return folder && folder->kind() == OGCollection::FolderCollectionKind ? folder : nullptr;
}

std::shared_ptr<OGTagCollection>
OGItemDropHandlerContextInfo::tagCollectionByFilteringCollectionsArray(const QList<ObjectRef>& collections)
{
    if (collections.size() != 1)
        return nullptr;
    auto tagCollection = std::dynamic_pointer_cast<OGTagCollection>(collections.first());
    return tagCollection && tagCollection->kind() == OGCollection::TagCollectionKind ? tagCollection : nullptr;
}

bool OGItemDropHandlerContextInfo::shouldFlagCreatedItemsForCollectionsArray(const QList<ObjectRef>& collections)
{
    // The order matters: the size is tested before first(), which needs a non-empty list, and the
    // reference before it is followed.
    return collections.size() == 1 && collections.first()
           && collections.first()->value(u"uuid").toString() == OGBuiltInSmartCollectionFlaggedItemsUUID;
}
