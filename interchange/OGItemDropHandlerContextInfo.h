#pragma once

#include "platform/objectstore/Value.h"

#include <QList>
#include <QUrl>
#include <memory>

class OGFolderCollection;
class OGTagCollection;

// What one drop needs after the drag session has ended: the files to import,
// the state of the Ctrl key at the drop, and where the new items go.
class OGItemDropHandlerContextInfo
{
public:
    // The targets are set only when the list holds exactly one collection:
    // a folder collection, a tag collection, or Flagged Items (flag the items).
    static OGItemDropHandlerContextInfo
    dropContextInfoWithCollections(const QList<objectstore::ObjectRef>& collections);

    static std::shared_ptr<OGFolderCollection>
    folderCollectionByFilteringCollectionsArray(const QList<objectstore::ObjectRef>& collections);
    static std::shared_ptr<OGTagCollection>
    tagCollectionByFilteringCollectionsArray(const QList<objectstore::ObjectRef>& collections);
    static bool shouldFlagCreatedItemsForCollectionsArray(const QList<objectstore::ObjectRef>& collections);

    QList<QUrl> filenames;
    bool URLPreferenceTemporarilyReversed = false;
    bool shouldFlagCreatedItems = false;
    std::shared_ptr<OGFolderCollection> targetFolderCollection;
    std::shared_ptr<OGTagCollection> targetTagCollection;
};
