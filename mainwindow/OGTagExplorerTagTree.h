#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QList>
#include <QSet>
#include <QString>

// One tag in the tag explorer: the tag (by object ID: the explorer never
// needs the object until it is clicked), its name, and how many of the
// items the list shows carry it.
struct OGTagExplorerTagNode
{
    objectstore::ManagedObjectID tag;
    QString name;
    quint64 relatedItemsCount = 0;
    bool operator==(const OGTagExplorerTagNode&) const = default;
};

// A heading of the tag explorer with its tags. The sort descriptors would
// re-sort the tags after a rename; the builder leaves them empty, so the
// order stays as built until the next rebuild.
struct OGTagExplorerGroupNode
{
    QString name;
    QList<OGTagExplorerTagNode> children;
    QList<objectstore::SortDescriptor> sortDescriptors;

    static OGTagExplorerGroupNode groupNodeWithName(const QString& name) { return {name, {}, {}}; }
};

// The tags related to what the items list shows, in groups:
// - more than 2 N tags: the N most used ("Most Used Tags", or "Top Related
//   Tags" while there are filter tags) by count then name, then all of them
//   by name ("All Used Tags" / "All Related Tags");
// - 1 to 2 N tags: one group by name ("Used Tags" / "Related Tags");
// - none: no group.
// N is "OGMaximumTopUsedTags" when it lies in 1 to 50, else 10. Names sort
// without regard to case, with runs of digits compared by value.
class OGTagExplorerTagTree
{
public:
    static inline const QString MaximumTopUsedTagsKey = QStringLiteral("OGMaximumTopUsedTags");
    static constexpr int DefaultMaximumTopUsedTags = 10;
    static void registerDefaults();
    static int maximumNumberOfTopTags();

    const QList<OGTagExplorerGroupNode>& children() const { return m_children; }
    void setChildren(const QList<OGTagExplorerGroupNode>& children) { m_children = children; }
    void clearTree() { m_children.clear(); }

    // `counted` holds every tag of the displayed items with its count; the
    // filter tags are left out of it here.
    void rebuildTree(const QList<OGTagExplorerTagNode>& counted, const QSet<objectstore::ManagedObjectID>& filterTags);

    static void sortTagNodesByName(QList<OGTagExplorerTagNode>& nodes);
    static void sortTagNodesByRelatedItemsCount(QList<OGTagExplorerTagNode>& nodes);
    // The first N of the nodes by count (copies).
    static QList<OGTagExplorerTagNode> topRelatedTagNodesFromTagNodes(QList<OGTagExplorerTagNode> nodes);

    // Every node of the tag takes its new name; each group is re-sorted by
    // its own sort descriptors (none: the order stays). Answers whether the
    // tree shows the tag.
    bool updateTreeForChangedTag(const objectstore::ManagedObjectID& tag, const QString& name);
    bool containsTag(const objectstore::ManagedObjectID& tag) const;

private:
    QList<OGTagExplorerGroupNode> m_children;
};
