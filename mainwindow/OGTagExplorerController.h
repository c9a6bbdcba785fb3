#pragma once

#include "appkit/windows/OGViewController.h"
#include "mainwindow/OGTagExplorerOutlineView.h"
#include "mainwindow/OGTagExplorerTagTree.h"

#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/Value.h"

#include <QElapsedTimer>
#include <QPointer>
#include <memory>

class OGColorBackgroundView;
class OGCollectionsArrayController;
class OGItemsArrayController;
class OGItemsListTableView;
class OGSplitView;
class OGGenerationWorker;
class OGTagExplorerCountWorker;
class OGTagFilterBar;
class QLabel;
class QVariantAnimation;
struct OGTagExplorerCountAnswer;

namespace objectstore {
class ManagedObjectContext;
}

namespace ui {
class DeferredCall;
}

// The column at the right of the library window that lists the tags of the
// items the list shows, each with how many of them carry it. Clicking a tag
// adds it to the filter tags, which this controller owns: every change goes
// to the items list (which then shows only items carrying every filter tag)
// and to the filter bar above the list. Hiding the column empties the
// filter, and so, unless "OGClearTagFilterWhenSwitchingCollections" is off,
// does choosing other collections.
//
// The counts never read an item: the list's item IDs go to a worker that
// asks the store one grouped count; a newer rebuild abandons one still
// running, and the window goes on meanwhile. Items with changes not yet
// saved are counted here from their objects, since the store does not know
// those changes.
class OGTagExplorerController : public OGViewController, public OGTagExplorerOutlineViewDelegate
{
    Q_OBJECT

public:
    static inline const QString ClearTagFilterWhenSwitchingCollectionsKey =
        QStringLiteral("OGClearTagFilterWhenSwitchingCollections");
    static inline const QString LogTagExplorerTreeBuildDurationKey =
        QStringLiteral("OGLogTagExplorerTreeBuildDuration");
    static void registerDefaults();
    // The slide in or out, in milliseconds.
    static constexpr int animationDuration() { return 100; }
    static constexpr int DefaultExplorerWidth = 200;

    explicit OGTagExplorerController(QObject* parent = nullptr);
    ~OGTagExplorerController() override;

    // What the window hands over before the view loads.
    void setSplitView(OGSplitView* splitView);
    OGSplitView* splitView() const;
    void setItemsTableView(OGItemsListTableView* tableView);
    void setManagedObjectContext(objectstore::ManagedObjectContext* context);
    objectstore::ManagedObjectContext* managedObjectContext() const;
    void setCollectionsArrayController(OGCollectionsArrayController* controller);
    void setItemsArrayController(OGItemsArrayController* controller);

    // The parts of the view (loaded with it). The filter view (caption and
    // bar) is placed by the window above the items list.
    OGColorBackgroundView* filterView();
    OGColorBackgroundView* headerView();
    OGTagFilterBar* filterBar();
    OGTagExplorerOutlineView* tagExplorerOutlineView();

    // Whether the split view's third pane is collapsed.
    bool isTagExplorerHidden() const;
    void setTagExplorerHidden(bool hidden) { setTagExplorerHidden(hidden, false); }
    void setTagExplorerHidden(bool hidden, bool animated);
    bool isAnimatingTagExplorerHiddenOrShown() const { return m_toggleHiddenAnimation != nullptr; }
    QVariantAnimation* toggleHiddenAnimation() const { return m_toggleHiddenAnimation; }

    // The filter tags, in the order they were chosen.
    const QList<objectstore::ObjectRef>& filterTags() const { return m_filterTags; }
    void setFilterTags(const QList<objectstore::ObjectRef>& tags);
    // Appends, unless the same tag is there already.
    void addFilterTag(const objectstore::ObjectRef& tag);
    void removeFilterTag(const objectstore::ObjectRef& tag);
    void clearFilterTags();
    bool canClearFilterTags() const { return !m_filterTags.isEmpty(); }
    // The filter bar's action: the sender's tag (a pill's represented tag,
    // or a menu item's data) leaves the filter; a sender without one is
    // ignored.
    Q_INVOKABLE void performRemoveFilterTag(QObject* sender);

    void managedObjectContextObjectsDidChange(const objectstore::ChangeSet& changes);

    // The tree is rebuilt on the next turn of the event loop after it became
    // invalid while the explorer shows; a hidden explorer just empties it.
    void invalidateTagsTree();
    void updateTagsTree();
    bool tagsTreeInvalid() const { return m_tagsTreeInvalid; }
    const OGTagExplorerTagTree& tree() const { return m_tree; }
    // A count for the tree is running in the worker.
    bool isCountingTags() const;
    // The worker that counts for the tree.
    OGGenerationWorker* countWorker() const;
    // How many times a tree was built and drawn (tests, benchmarks).
    quint64 treeBuildCount() const { return m_treeBuildCount; }

    void tagExplorerOutlineViewDidClickOnRow(OGTagExplorerOutlineView* outlineView, int row,
                                             const OGTagExplorerTagNode& item) override;

signals:
    void filterTagsChanged();
    // A new tree is in the outline view.
    void tagsTreeUpdated();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void filterTagsDidChange();
    void collectionsSelectionDidChange();
    void countFinished(const OGTagExplorerCountAnswer& answer);
    void applyTree(QList<OGTagExplorerTagNode> counted);
    // Hidden or shown at once (the end of an animation too).
    void placeExplorer(bool hidden);
    void animationStep(qreal progress);
    void finishAnimation();
    int currentExplorerWidth() const;

    QPointer<OGSplitView> m_splitView;
    QPointer<OGItemsListTableView> m_itemsTableView;
    QPointer<objectstore::ManagedObjectContext> m_context;
    QPointer<OGCollectionsArrayController> m_collectionsArrayController;
    QPointer<OGItemsArrayController> m_itemsArrayController;
    QPointer<OGColorBackgroundView> m_filterView;
    QPointer<OGColorBackgroundView> m_headerView;
    QPointer<OGTagFilterBar> m_filterBar;
    QPointer<QLabel> m_filterBarCaptionField;
    QPointer<QLabel> m_headerViewCaptionField;
    QPointer<OGTagExplorerOutlineView> m_outlineView;

    QList<objectstore::ObjectRef> m_filterTags;
    OGTagExplorerTagTree m_tree;
    bool m_tagsTreeInvalid = true;
    std::unique_ptr<ui::DeferredCall> m_updateTagsTree;
    std::unique_ptr<OGTagExplorerCountWorker> m_worker;
    // What the running count leaves to this side: items with unsaved changes.
    QList<OGTagExplorerTagNode> m_pendingCounts;
    QElapsedTimer m_buildTimer;
    quint64 m_treeBuildCount = 0;

    QVariantAnimation* m_toggleHiddenAnimation = nullptr;
    bool m_animatingIn = false;
    int m_explorerWidth = DefaultExplorerWidth;
    int m_anchorRow = -1;
    QList<QMetaObject::Connection> m_connections;
};
