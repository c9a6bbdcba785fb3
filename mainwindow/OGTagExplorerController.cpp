/*
 * Keeps a tree of the tags found on the listed items, with their counts, and the tags picked from
 * it as a filter for that list. Changes to the list, the filter or the objects mark the tree
 * invalid. A deferred updateTagsTree() then counts unsaved items itself and sends the rest to a
 * worker; countFinished() adds both and applyTree() shows them. A clicked row becomes a filter
 * tag, which narrows the list and starts the next count. Hiding the pane empties the tree, drops
 * the filter and leaves the tree marked for a count at the next showing.
 */
#include "mainwindow/OGTagExplorerController.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGItemsListTableView.h"
#include "mainwindow/OGTagExplorerCountWorker.h"
#include "mainwindow/OGTagFilterBar.h"
#include "mainwindow/OGTagFilterButton.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/FontExtensions.h"
#include "appkit/views/OGColorBackgroundView.h"
#include "appkit/views/OGSplitView.h"
#include "foundation/OGLog.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Actions.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Strings.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

using namespace objectstore;

namespace {

const QString StringsTable = QStringLiteral("OGTagExplorer");
constexpr int FilterViewHeight = 26;
constexpr int HeaderViewHeight = 24;

// Climbs the chain of superentities, so an object of an entity derived from Item or Tag counts as
// one too. An ID without an entity is of no kind.
bool isKindOf(const ManagedObjectID& id, const QString& entityName)
{
    for (const EntityDescription* entity = id.entity(); entity; entity = entity->superentity()) {
        if (entity->name() == entityName)
            return true;
    }
    return false;
}

QLabel* captionField(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = systemFontForControlSize(ControlSize::Small);
    font.setBold(true);
    label->setFont(font);
    // The raised look: a light line under dark text.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, whiteColour(0.25));
    label->setPalette(palette);
    return label;
}

} // namespace

void OGTagExplorerController::registerDefaults()
{
    // The initialiser of a static local runs once, so repeated calls, one from each constructor,
    // register nothing twice.
    static const bool registered = [] {
        UserDefaults::standardUserDefaults().registerDefaults({{ClearTagFilterWhenSwitchingCollectionsKey, true}});
        OGTagExplorerTagTree::registerDefaults();
        return true;
    }();
    Q_UNUSED(registered);
}

OGTagExplorerController::OGTagExplorerController(QObject* parent)
    : OGViewController(parent), m_updateTagsTree(std::make_unique<ui::DeferredCall>(this, [this] { updateTagsTree(); }))
{
    registerDefaults();
    setIdentifier(QStringLiteral("OGTagExplorer"));
}

OGTagExplorerController::~OGTagExplorerController()
{
    // Cut first, so that no signal from the context or the array controllers reaches an object
    // that is half destroyed.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    if (m_toggleHiddenAnimation) {
        // Disconnected before it is stopped, so that stopping cannot run finishAnimation() during
        // destruction.
        m_toggleHiddenAnimation->disconnect(this);
        m_toggleHiddenAnimation->stop();
    }
    // The filter view lives in the window's list, not in this view.
    if (m_filterView && !m_filterView->parent())
        delete m_filterView;
}

void OGTagExplorerController::setSplitView(OGSplitView* splitView)
{
    m_splitView = splitView;
}

OGSplitView* OGTagExplorerController::splitView() const
{
    return m_splitView;
}

void OGTagExplorerController::setItemsTableView(OGItemsListTableView* tableView)
{
    m_itemsTableView = tableView;
}

ManagedObjectContext* OGTagExplorerController::managedObjectContext() const
{
    return m_context;
}

// Without a context there is no worker either, and updateTagsTree() then shows an empty tree.
void OGTagExplorerController::setManagedObjectContext(ManagedObjectContext* context)
{
    m_context = context;
    m_worker.reset();
    if (!context)
        return;
    m_worker = std::make_unique<OGTagExplorerCountWorker>(context->coordinator());
    connect(m_worker.get(), &OGTagExplorerCountWorker::countFinished, this, &OGTagExplorerController::countFinished);
    m_connections.append(connect(context, &ManagedObjectContext::objectsDidChange, this,
                                 &OGTagExplorerController::managedObjectContextObjectsDidChange));
}

void OGTagExplorerController::setCollectionsArrayController(OGCollectionsArrayController* controller)
{
    m_collectionsArrayController = controller;
    if (controller)
        m_connections.append(connect(controller, &ui::ArrayController::selectionChanged, this,
                                     &OGTagExplorerController::collectionsSelectionDidChange));
}

void OGTagExplorerController::setItemsArrayController(OGItemsArrayController* controller)
{
    m_itemsArrayController = controller;
    if (!controller)
        return;
    // Both signals may come for one change of the list; the mark set by the first makes the second
    // cost nothing.
    for (auto signal : {&ui::ArrayController::arrangedObjectsChanged, &ui::ArrayController::contentChanged})
        m_connections.append(connect(controller, signal, this, &OGTagExplorerController::invalidateTagsTree));
}

// ---- The view

QWidget* OGTagExplorerController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("tagExplorerView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_headerView = new OGColorBackgroundView;
    m_headerView->setObjectName(QStringLiteral("tagExplorerHeaderView"));
    m_headerView->setFixedHeight(HeaderViewHeight);
    m_headerViewCaptionField = captionField(ui::localizedString(QStringLiteral("Tags"), StringsTable));
    auto* headerLayout = new QHBoxLayout(m_headerView);
    headerLayout->setContentsMargins(8, 0, 8, 0);
    headerLayout->addWidget(m_headerViewCaptionField);
    layout->addWidget(m_headerView);

    m_outlineView = new OGTagExplorerOutlineView;
    layout->addWidget(m_outlineView, 1);

    // Made with the view but not added to its layout, so it has no parent until other code places
    // it. The destructor deletes it only if that never happened; otherwise its parent owns it.
    m_filterView = new OGColorBackgroundView;
    m_filterView->setObjectName(QStringLiteral("tagExplorerFilterView"));
    m_filterView->setFixedHeight(FilterViewHeight);
    m_filterBarCaptionField = captionField(ui::localizedString(QStringLiteral("Filter:"), StringsTable));
    m_filterBar = new OGTagFilterBar;
    auto* filterLayout = new QHBoxLayout(m_filterView);
    filterLayout->setContentsMargins(8, 0, 4, 0);
    filterLayout->setSpacing(6);
    filterLayout->addWidget(m_filterBarCaptionField);
    filterLayout->addWidget(m_filterBar, 1);
    return view;
}

void OGTagExplorerController::viewDidLoad()
{
    const QGradientStops gradient{{0.0, whiteColour(0.925)}, {1.0, whiteColour(0.75)}};
    for (OGColorBackgroundView* background : {m_headerView.data(), m_filterView.data()}) {
        background->setBackgroundGradient(gradient);
        background->setBevelMask(OGColorBackgroundView::TopEdge);
    }
    m_headerView->setBorderMask(OGColorBackgroundView::BottomEdge);
    // The action is given by name, so renaming performRemoveFilterTag() means changing this text
    // as well.
    m_filterBar->setTarget(this, "performRemoveFilterTag");
    m_outlineView->setDelegate(this);
}

// loadView() creates the filter view, so view() is called first to make sure it has run. The three
// getters below do the same for their parts.
OGColorBackgroundView* OGTagExplorerController::filterView()
{
    view();
    return m_filterView;
}

OGColorBackgroundView* OGTagExplorerController::headerView()
{
    view();
    return m_headerView;
}

OGTagFilterBar* OGTagExplorerController::filterBar()
{
    view();
    return m_filterBar;
}

OGTagExplorerOutlineView* OGTagExplorerController::tagExplorerOutlineView()
{
    view();
    return m_outlineView;
}

// ---- Filter tags

void OGTagExplorerController::setFilterTags(const QList<ObjectRef>& tags)
{
    // Null tags and repeats are dropped and the first occurrence keeps its place: A, B, A becomes
    // A, B. The comparison below respects order, so the same tags in another order count as a
    // change.
    QList<ObjectRef> unique;
    for (const ObjectRef& tag : tags) {
        if (tag && !unique.contains(tag))
            unique.append(tag);
    }
    if (unique == m_filterTags)
        return;
    m_filterTags = unique;
    filterTagsDidChange();
}

void OGTagExplorerController::addFilterTag(const ObjectRef& tag)
{
    if (!tag || m_filterTags.contains(tag))
        return;
    m_filterTags.append(tag);
    filterTagsDidChange();
}

void OGTagExplorerController::removeFilterTag(const ObjectRef& tag)
{
    if (!m_filterTags.removeOne(tag))
        return;
    filterTagsDidChange();
}

void OGTagExplorerController::clearFilterTags()
{
    if (m_filterTags.isEmpty())
        return;
    m_filterTags.clear();
    filterTagsDidChange();
}

// Takes the tag from a filter button, or from the represented object of any other sender. Without
// a tag from either, nothing is removed.
void OGTagExplorerController::performRemoveFilterTag(QObject* sender)
{
    ObjectRef tag;
    if (auto* button = qobject_cast<OGTagFilterButton*>(sender))
        tag = button->representedTag();
    if (!tag)
        tag = ui::representedObject(sender).value<ObjectRef>();
    if (tag)
        removeFilterTag(tag);
}

// Every change of the filter passes through here once m_filterTags holds the new tags. Listeners
// hear of it last, when the list and the bar have been given the new filter and the tree is marked
// invalid.
void OGTagExplorerController::filterTagsDidChange()
{
    // An edit in progress belongs to the list as it was.
    if (m_context && m_context->isEditing())
        ui::commitEditingAndRestoreFirstResponder(*m_context);
    if (m_itemsArrayController)
        m_itemsArrayController->setFilterTags(m_filterTags);
    // filterBar() would load the view, so it is asked only when the view or the bar already
    // exists.
    if (isViewLoaded() || m_filterBar)
        filterBar()->setContent(m_filterTags);
    invalidateTagsTree();
    emit filterTagsChanged();
}

void OGTagExplorerController::collectionsSelectionDidChange()
{
    if (UserDefaults::standardUserDefaults().boolForKey(ClearTagFilterWhenSwitchingCollectionsKey))
        clearFilterTags();
}

void OGTagExplorerController::managedObjectContextObjectsDidChange(const ChangeSet& changes)
{
    // A filter tag deleted elsewhere leaves the filter at once.
    if (!m_filterTags.isEmpty()) {
        QList<ObjectRef> kept;
        for (const ObjectRef& tag : std::as_const(m_filterTags)) {
            // A deletion can show up as an object, as an invalidated object, as a bare ID or only
            // as the tag's own state, so all four are checked.
            const bool deleted = changes.deleted.contains(tag) || changes.invalidated.contains(tag)
                                 || changes.deletedIDs.contains(tag->objectID()) || tag->isDeleted();
            if (!deleted)
                kept.append(tag);
        }
        if (kept.size() != m_filterTags.size()) {
            m_filterTags = kept;
            filterTagsDidChange();
        }
    }
    // Items gaining or losing tags, tags coming and going: other counts.
    bool invalid = false;
    bool renamed = false;
    for (auto it = changes.changedKeys.cbegin(); it != changes.changedKeys.cend(); ++it) {
        // The relation between items and tags can be reported from either end, and one end is
        // enough to make the counts wrong.
        if ((it.value().contains(QStringLiteral("tags")) && isKindOf(it.key(), QStringLiteral("Item")))
            || (it.value().contains(QStringLiteral("items")) && isKindOf(it.key(), QStringLiteral("Tag"))))
            invalid = true;
        if (it.value().contains(QStringLiteral("name")) && isKindOf(it.key(), QStringLiteral("Tag"))) {
            const ObjectRef tag = m_context ? m_context->objectRegisteredForID(it.key()) : nullptr;
            // A rename changes no count, so the tree is corrected in place and shown again below
            // without asking the worker.
            if (tag && m_tree.updateTreeForChangedTag(it.key(), tag->value(u"name").toString()))
                renamed = true;
        }
    }
    for (const ObjectSet* set : {&changes.inserted, &changes.deleted}) {
        for (const ObjectRef& object : *set) {
            if (object && isKindOf(object->objectID(), QStringLiteral("Tag")))
                invalid = true;
        }
    }
    if (renamed && m_outlineView)
        m_outlineView->reloadData(m_tree.children());
    if (invalid)
        invalidateTagsTree();
}

// ---- The tree

void OGTagExplorerController::invalidateTagsTree()
{
    // The first call sets the mark and schedules one rebuild; further calls return here until
    // updateTagsTree() clears it. Ten changes in a row thus lead to one count.
    if (m_tagsTreeInvalid)
        return;
    m_tagsTreeInvalid = true;
    if (!isTagExplorerHidden() || isAnimatingTagExplorerHiddenOrShown()) {
        m_updateTagsTree->schedule();
        return;
    }
    // The pane is hidden, so a rebuild that is due and a count that is running are both dropped.
    // The mark stays set, and setTagExplorerHidden() finds the tree invalid when it shows the pane
    // again.
    m_updateTagsTree->cancel();
    if (m_worker)
        m_worker->cancel();
    m_tree.clearTree();
    if (m_outlineView)
        m_outlineView->reloadData(m_tree.children());
}

bool OGTagExplorerController::isCountingTags() const
{
    return m_worker && m_worker->isCounting();
}

OGGenerationWorker* OGTagExplorerController::countWorker() const
{
    return m_worker.get();
}

// Runs from the deferred call, or directly when the pane is about to be shown; a call still
// scheduled is then redundant and is cancelled. Does nothing while the tree is valid.
void OGTagExplorerController::updateTagsTree()
{
    m_updateTagsTree->cancel();
    if (!m_tagsTreeInvalid)
        return;
    // Cleared before the counting starts, so a change that arrives while the worker counts marks
    // the tree again and schedules another rebuild.
    m_tagsTreeInvalid = false;
    m_buildTimer.start();
    if (!m_itemsArrayController || !m_context || !m_worker) {
        applyTree({});
        return;
    }
    // Items with changes the store does not have yet are counted here, from
    // their objects; the worker counts the others.
    QHash<ManagedObjectID, ObjectRef> pending;
    for (const ObjectSet& set : {m_context->insertedObjects(), m_context->updatedObjects()}) {
        for (const ObjectRef& object : set) {
            if (object && isKindOf(object->objectID(), QStringLiteral("Item")))
                pending.insert(object->objectID(), object);
        }
    }
    QHash<ManagedObjectID, OGTagExplorerTagNode> local;
    auto countHere = [&](const ObjectRef& item) {
        const ObjectSet tags = item->value(u"tags").value<ObjectSet>();
        for (const ObjectRef& tag : tags) {
            if (!tag)
                continue;
            // One node for each tag, made when its first item is met: two unsaved items that share
            // a tag leave one node with a count of 2.
            OGTagExplorerTagNode& node = local[tag->objectID()];
            node.tag = tag->objectID();
            node.name = tag->value(u"name").toString();
            ++node.relatedItemsCount;
        }
    };
    OGTagExplorerCountRequest request;
    // The list shows collections whose queries combine into one, unfiltered:
    // the worker asks the same query, so the store counts without a list of
    // a hundred thousand IDs. Otherwise (search results, filter tags, which
    // narrow the list) the list's IDs go.
    std::optional<FetchRequest> combined;
    // The optional stays empty when the collections' queries do not combine, which also leads to
    // the branch that sends IDs.
    if (!m_itemsArrayController->isBoundToSearchResults() && m_filterTags.isEmpty())
        combined = OGItemsArrayController::combinedItemsFetchRequest(m_itemsArrayController->selectedCollections());
    if (combined) {
        QList<Predicate> parts{combined->predicate.value_or(Predicate::truePredicate())};
        QVariantList excluded;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            // Each unsaved item is kept out of the store's count, listed or not, because its
            // stored row may be out of date. It is counted here only if the list shows it, so an
            // item that an unsaved change took off the list counts nowhere.
            excluded.append(QVariant::fromValue(it.key()));
            if (m_itemsArrayController->arrangedIndexOfObjectID(it.key()) >= 0)
                countHere(it.value());
        }
        if (!excluded.isEmpty())
            parts.append(
                Predicate::notPredicate(Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(excluded)})));
        request.itemEntityName = combined->entity->name();
        request.itemPredicate = Predicate::andPredicate(parts);
    } else {
        // Each row goes one way only, to the worker as an ID or to the count made here, so no item
        // is counted twice.
        const qsizetype count = m_itemsArrayController->arrangedCount();
        request.itemIDs.reserve(count);
        for (qsizetype row = 0; row < count; ++row) {
            const ManagedObjectID id = m_itemsArrayController->arrangedObjectIDAt(row);
            const auto found = pending.constFind(id);
            if (found == pending.cend())
                request.itemIDs.append(id);
            else
                countHere(found.value());
        }
    }
    // Kept until the worker answers. Both parts come from the same look at the list, so they must
    // be stored and sent together.
    m_pendingCounts = local.values();
    m_worker->count(std::move(request));
}

// Adds the worker's counts to those made here: 5 stored items and 2 unsaved ones give a tag 7.
// After an error the entries that did come and the unsaved items are still shown.
void OGTagExplorerController::countFinished(const OGTagExplorerCountAnswer& answer)
{
    if (answer.error)
        OGLog(QStringLiteral("Error counting the tags of the items shown: %1"), answer.error->debugDescription());
    QHash<ManagedObjectID, OGTagExplorerTagNode> nodes;
    for (const OGTagExplorerCountAnswer::Entry& entry : answer.entries)
        nodes.insert(entry.tagID, {entry.tagID, entry.name, quint64(entry.count)});
    for (const OGTagExplorerTagNode& node : std::as_const(m_pendingCounts)) {
        // A tag found only on unsaved items has no entry from the worker, and this lookup creates
        // its node. For a tag in both, the name read from the object replaces the stored one.
        OGTagExplorerTagNode& merged = nodes[node.tag];
        merged.tag = node.tag;
        merged.name = node.name;
        merged.relatedItemsCount += node.relatedItemsCount;
    }
    m_pendingCounts.clear();
    if (m_context) {
        // Names as this context has them (a rename not saved yet), and no
        // tag this context has deleted.
        for (auto it = nodes.begin(); it != nodes.end();) {
            // A tag this context has not registered gives null here and keeps the name and count
            // it has.
            const ObjectRef tag = m_context->objectRegisteredForID(it.key());
            if (tag && tag->isDeleted()) {
                // erase() returns the next position, so the loop must not advance again.
                it = nodes.erase(it);
                continue;
            }
            if (tag && tag->isUpdated())
                it->name = tag->value(u"name").toString();
            ++it;
        }
    }
    applyTree(nodes.values());
}

void OGTagExplorerController::applyTree(QList<OGTagExplorerTagNode> counted)
{
    // The tree gets the filter's tags along with the counts, so that it can treat tags already
    // picked differently from the others.
    QSet<ManagedObjectID> filter;
    for (const ObjectRef& tag : std::as_const(m_filterTags))
        filter.insert(tag->objectID());
    m_tree.rebuildTree(counted, filter);
    ++m_treeBuildCount;
    // Loads the view if that has not happened yet, so the outline exists even for the first tree.
    OGTagExplorerOutlineView* outline = tagExplorerOutlineView();
    outline->reloadData(m_tree.children());
    if (!m_tree.children().isEmpty())
        outline->scrollToTop();
    // The timer was started in updateTagsTree(), so the time logged includes the wait for the
    // worker.
    if (UserDefaults::standardUserDefaults().boolForKey(LogTagExplorerTreeBuildDurationKey))
        OGLog(QStringLiteral("Rebuilt tag explorer tree in %1 seconds."),
              QString::number(m_buildTimer.nsecsElapsed() / 1e9, 'f', 4));
    emit tagsTreeUpdated();
}

// A row without a tag ID, or whose tag has been deleted since the tree was built, is ignored.
// Otherwise the tag joins the filter, which marks this tree invalid.
void OGTagExplorerController::tagExplorerOutlineViewDidClickOnRow(OGTagExplorerOutlineView*, int,
                                                                  const OGTagExplorerTagNode& item)
{
    if (!m_context || item.tag.isNull())
        return;
    const ObjectRef tag = m_context->objectWithID(item.tag);
    if (tag && !tag->isDeleted())
        addFilterTag(tag);
}

// ---- Showing and hiding

bool OGTagExplorerController::isTagExplorerHidden() const
{
    // The explorer is the third pane; a split view without one counts as hidden.
    if (!m_splitView || m_splitView->count() < 3)
        return true;
    const QWidget* pane = m_splitView->widget(2);
    // A width of 0 means hidden only while the split view is visible, because before that its
    // sizes need not reflect a layout.
    return pane->isHidden() || (m_splitView->isVisible() && m_splitView->sizes().value(2) == 0);
}

int OGTagExplorerController::currentExplorerWidth() const
{
    const int thickness = m_splitView ? m_splitView->handleWidth() : 0;
    // Keeps the remembered width between 150 and 250, less the handle. With a handle of 1 the
    // range is 149 to 249, so a remembered 400 gives 249 and a remembered 1 gives 149.
    return std::clamp(m_explorerWidth, 150 - thickness, 250 - thickness);
}

void OGTagExplorerController::setTagExplorerHidden(bool hidden, bool animated)
{
    // During a slide the pane is neither shown nor hidden for good, so the request goes on even if
    // it matches the present state.
    if (hidden == isTagExplorerHidden() && !isAnimatingTagExplorerHiddenOrShown())
        return;
    if (m_toggleHiddenAnimation) {
        // The running slide ends where it was going first.
        const bool wasIn = m_animatingIn;
        m_toggleHiddenAnimation->setCurrentTime(m_toggleHiddenAnimation->duration());
        finishAnimation();
        // If the slide was already heading for the state asked for, ending it was enough. A slide
        // inwards followed by a request to show stops here; a request to hide goes on to start the
        // opposite slide.
        if (hidden == !wasIn)
            return;
    }
    // Started before the pane appears, so the count is already under way during the slide.
    if (!hidden)
        updateTagsTree();
    if (!animated || !m_splitView || !m_splitView->isVisible()) {
        placeExplorer(hidden);
        return;
    }
    QWidget* pane = m_splitView->widget(2);
    const QList<int> sizes = m_splitView->sizes();
    if (!hidden)
        m_explorerWidth = std::max(m_explorerWidth, 1);
    else if (sizes.value(2) > 0)
        m_explorerWidth = sizes.value(2);
    m_animatingIn = !hidden;
    // The pane may be any width while it slides.
    pane->setMinimumWidth(0);
    // Without this the split view would not let the pane shrink to 0. placeExplorer() takes back
    // both this and the minimum width.
    m_splitView->setCollapsible(2, true);
    pane->show();
    filterView()->show();
    m_anchorRow = -1;
    if (m_itemsTableView && m_itemsArrayController) {
        const QRect visible = m_itemsTableView->viewport()->rect();
        // The first selected row that can be seen becomes the anchor, which animationStep() keeps
        // in view while the list changes its size. Without one, the list is not scrolled.
        for (qsizetype row : m_itemsArrayController->selectionIndexes()) {
            const QRect rect = m_itemsTableView->visualRect(m_itemsTableView->model()->index(int(row), 0));
            if (rect.intersects(visible)) {
                m_anchorRow = int(row);
                break;
            }
        }
    }
    m_toggleHiddenAnimation = new QVariantAnimation(this);
    m_toggleHiddenAnimation->setDuration(animationDuration());
    m_toggleHiddenAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_toggleHiddenAnimation->setStartValue(0.0);
    m_toggleHiddenAnimation->setEndValue(1.0);
    connect(m_toggleHiddenAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { animationStep(value.toReal()); });
    connect(m_toggleHiddenAnimation, &QVariantAnimation::finished, this, &OGTagExplorerController::finishAnimation);
    // Puts the panes at the starting widths before the animation runs, since show() may have given
    // the pane a width of its own.
    animationStep(0.0);
    m_toggleHiddenAnimation->start();
}

// Sets the widths for one moment of the slide; the first pane keeps its width and the list gives
// or takes the difference. Sliding in halfway with widths 200, 600 and 0 and an explorer width of
// 180 gives 90 to the explorer and 800 - 200 - 90 = 510 to the list, and the filter view is 13
// high.
void OGTagExplorerController::animationStep(qreal progress)
{
    if (!m_splitView)
        return;
    const qreal d = m_animatingIn ? progress : 1.0 - progress;
    const QList<int> sizes = m_splitView->sizes();
    const int total = sizes.value(0) + sizes.value(1) + sizes.value(2);
    const int explorer = int(std::floor(currentExplorerWidth() * d));
    m_splitView->setSizes({sizes.value(0), total - sizes.value(0) - explorer, explorer});
    if (m_filterView)
        m_filterView->setFixedHeight(std::max(0, int(std::floor(d * FilterViewHeight))));
    if (m_anchorRow >= 0 && m_itemsTableView && m_itemsTableView->model())
        m_itemsTableView->scrollTo(m_itemsTableView->model()->index(m_anchorRow, 0));
}

void OGTagExplorerController::finishAnimation()
{
    // Setting the animation to its end time can emit finished and so run this before
    // setTagExplorerHidden() calls it itself; the second call finds null and returns.
    if (!m_toggleHiddenAnimation)
        return;
    QVariantAnimation* animation = m_toggleHiddenAnimation;
    // Forgotten before placeExplorer() runs, so that the pane is put in its final state with no
    // animation on record.
    m_toggleHiddenAnimation = nullptr;
    animation->disconnect(this);
    animation->stop();
    animation->deleteLater();
    // The slide may have left the height at 0, so the full height is restored before the view is
    // shown or hidden.
    if (m_filterView)
        m_filterView->setFixedHeight(FilterViewHeight);
    placeExplorer(!m_animatingIn);
}

// Puts the pane in its final state without a slide; finished slides end here too, so the limits
// they lifted are restored below.
void OGTagExplorerController::placeExplorer(bool hidden)
{
    if (m_splitView && m_splitView->count() >= 3) {
        QWidget* pane = m_splitView->widget(2);
        const int thickness = m_splitView->handleWidth();
        const QList<int> sizes = m_splitView->sizes();
        if (hidden) {
            // Remembers the width for the next showing. A slide outwards ends at 0, which must not
            // replace the width stored when it began.
            if (sizes.value(2) > 0)
                m_explorerWidth = sizes.value(2);
            pane->hide();
        } else {
            pane->setMinimumWidth(150 - thickness);
            pane->show();
            const int total = sizes.value(0) + sizes.value(1) + sizes.value(2);
            const int explorer = currentExplorerWidth();
            // In a window too narrow for all three panes the list would get a negative width, so
            // it stops at 0.
            m_splitView->setSizes({sizes.value(0), std::max(0, total - sizes.value(0) - explorer), explorer});
        }
        pane->setMinimumWidth(150 - thickness);
        m_splitView->setCollapsible(2, false);
    }
    if (m_filterView)
        m_filterView->setVisible(!hidden);
    if (hidden) {
        // A hidden explorer counts nothing: the tree is emptied at once, even
        // when a rebuild was already due.
        m_tagsTreeInvalid = false;
        invalidateTagsTree();
        // Comes last: the tree is marked invalid by now, so the invalidation that this causes
        // returns at once.
        clearFilterTags();
    }
}
