/*
 * Builds the grouped tag lists from counted tags. rebuildTree drops filter tags and zero counts,
 * sorts the rest by name and makes no group, one or two, depending on how their number compares
 * with the stored maximum. A later rename is patched into the finished tree by
 * updateTreeForChangedTag, without a rebuild. Groups hold copies of the nodes, so one tag can
 * stand in two of them.
 */
#include "mainwindow/OGTagExplorerTagTree.h"

#include "foundation/StringExtensions.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Strings.h"

#include <algorithm>

using namespace objectstore;

namespace {

const QString StringsTable = QStringLiteral("OGTagExplorer");

bool nameOrder(const OGTagExplorerTagNode& a, const OGTagExplorerTagNode& b)
{
    return localizedCaseInsensitiveNumericCompare(a.name, b.name) < 0;
}

} // namespace

void OGTagExplorerTagTree::registerDefaults()
{
    // The initializer of a local static runs once per process, so repeated calls cost nothing;
    // maximumNumberOfTopTags relies on that and calls this before each read.
    static const bool registered = [] {
        UserDefaults::standardUserDefaults().registerDefaults({{MaximumTopUsedTagsKey, DefaultMaximumTopUsedTags}});
        return true;
    }();
    Q_UNUSED(registered);
}

int OGTagExplorerTagTree::maximumNumberOfTopTags()
{
    registerDefaults();
    const qint64 maximum = UserDefaults::standardUserDefaults().integerForKey(MaximumTopUsedTagsKey);
    // A value out of range is replaced, not clamped: 0 and 51 both give 10. The test runs on the
    // 64-bit value, before narrowing to int could change it.
    return maximum >= 1 && maximum <= 50 ? int(maximum) : DefaultMaximumTopUsedTags;
}

void OGTagExplorerTagTree::sortTagNodesByName(QList<OGTagExplorerTagNode>& nodes)
{
    std::stable_sort(nodes.begin(), nodes.end(), nameOrder);
}

void OGTagExplorerTagTree::sortTagNodesByRelatedItemsCount(QList<OGTagExplorerTagNode>& nodes)
{
    std::stable_sort(nodes.begin(), nodes.end(), [](const OGTagExplorerTagNode& a, const OGTagExplorerTagNode& b) {
        if (a.relatedItemsCount != b.relatedItemsCount)
            return a.relatedItemsCount > b.relatedItemsCount;
        return nameOrder(a, b);
    });
}

QList<OGTagExplorerTagNode> OGTagExplorerTagTree::topRelatedTagNodesFromTagNodes(QList<OGTagExplorerTagNode> nodes)
{
    sortTagNodesByRelatedItemsCount(nodes);
    // The smaller size is taken so that resize only ever cuts: 7 nodes with a maximum of 10 stay
    // 7.
    nodes.resize(std::min<qsizetype>(nodes.size(), maximumNumberOfTopTags()));
    return nodes;
}

void OGTagExplorerTagTree::rebuildTree(const QList<OGTagExplorerTagNode>& counted,
                                       const QSet<ManagedObjectID>& filterTags)
{
    clearTree();
    QList<OGTagExplorerTagNode> related;
    related.reserve(counted.size());
    for (const OGTagExplorerTagNode& node : counted) {
        if (node.relatedItemsCount > 0 && !filterTags.contains(node.tag))
            related.append(node);
    }
    // The single group and the full list are shown in this order. The top list is sorted in a
    // by-value copy, which leaves this one as it is.
    sortTagNodesByName(related);
    const int top = maximumNumberOfTopTags();
    const bool filtered = !filterTags.isEmpty();
    auto group = [](const QString& key, QList<OGTagExplorerTagNode> children) {
        OGTagExplorerGroupNode node = OGTagExplorerGroupNode::groupNodeWithName(ui::localizedString(key, StringsTable));
        node.children = std::move(children);
        return node;
    };
    // With a maximum of 10, 20 tags make one group and 21 make two.
    if (related.size() > 2 * top) {
        m_children = {
            group(filtered ? QStringLiteral("Top Related Tags") : QStringLiteral("Most Used Tags"),
                  topRelatedTagNodesFromTagNodes(related)),
            group(filtered ? QStringLiteral("All Related Tags") : QStringLiteral("All Used Tags"), related),
        };
    } else if (!related.isEmpty()) {
        m_children = {group(filtered ? QStringLiteral("Related Tags") : QStringLiteral("Used Tags"), related)};
    }
}

bool OGTagExplorerTagTree::containsTag(const ManagedObjectID& tag) const
{
    for (const OGTagExplorerGroupNode& group : m_children) {
        for (const OGTagExplorerTagNode& node : group.children) {
            if (node.tag == tag)
                return true;
        }
    }
    return false;
}

bool OGTagExplorerTagTree::updateTreeForChangedTag(const ManagedObjectID& tag, const QString& name)
{
    bool found = false;
    // The search goes on after a match, because a top tag is also in the full list and both copies
    // need the new name.
    for (OGTagExplorerGroupNode& group : m_children) {
        for (OGTagExplorerTagNode& node : group.children) {
            if (node.tag == tag) {
                node.name = name;
                found = true;
            }
        }
        if (!group.sortDescriptors.isEmpty())
            sortTagNodesByName(group.children);
    }
    return found;
}
