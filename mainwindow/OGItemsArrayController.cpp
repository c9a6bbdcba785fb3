#include "mainwindow/OGItemsArrayController.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"

#include "appkit/OGAdaptiveDateCell.h"
#include "appkit/OGConfigurableColumnTableView.h"
#include "appkit/OGTextFieldCell.h"
#include "foundation/OGLog.h"
#include "model/OGBuiltInSmartCollection.h"
#include "model/OGCollection.h"
#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Strings.h"

#include <QHeaderView>
#include <QSet>

using namespace objectstore;

namespace {

const QString NameColumn = QStringLiteral("name");
const QString DateModifiedColumn = QStringLiteral("dateModified");

// A request whose answer is not simply "the items that match": a limit or
// an offset keeps only some of them, and a fetch plan computes its own.
bool isPlainQuery(const OGCollection& collection, const std::optional<FetchRequest>& request)
{
    return request && request->entity && collection.itemsFetchRequestIsExact() && request->fetchLimit <= 0
           && request->fetchOffset <= 0;
}

} // namespace

OGItemsArrayController::OGItemsArrayController(QObject* parent)
    : OGSortedArrayController({}, parent),
      m_refetch(std::make_unique<ui::DeferredCall>(this, [this] { setContentFromSelectedCollections(false); }))
{
    // A new collection shows nothing selected; within one collection the
    // selection follows its objects.
    setAvoidsEmptySelection(false);
    setSelectsInsertedObjects(false);
    setRowFilter([this](const QVariant& row) { return passesFilterTags(row); }, {QStringLiteral("tags")});
    addColumn(NameColumn, QStringLiteral("name"), {ui::localizedString(QStringLiteral("Name")), {}, {}, true});
    addColumn(DateModifiedColumn, QStringLiteral("dateModified"),
              {ui::localizedString(QStringLiteral("Date Modified")), {}, {}, false});
    setSortDescriptors(defaultSortDescriptors());
}

OGItemsArrayController::~OGItemsArrayController()
{
    disconnect(m_contextConnection);
}

QList<SortDescriptor> OGItemsArrayController::defaultSortDescriptors()
{
    return {SortDescriptor(QStringLiteral("dateModified"), false)};
}

void OGItemsArrayController::setManagedObjectContext(ManagedObjectContext* context)
{
    OGSortedArrayController::setManagedObjectContext(context);
    watchContext();
}

void OGItemsArrayController::setTableView(OGConfigurableColumnTableView* tableView)
{
    m_tableView = tableView;
}

void OGItemsArrayController::setCollectionsArrayController(OGCollectionsArrayController* controller)
{
    if (m_collectionsArrayController)
        disconnect(m_collectionsArrayController, nullptr, this, nullptr);
    m_collectionsArrayController = controller;
    if (controller)
        connect(controller, &ui::ArrayController::selectionChanged, this,
                &OGItemsArrayController::collectionsSelectionDidChange);
}

void OGItemsArrayController::awakeFromNib()
{
    if (m_tableView) {
        m_tableView->setModel(model());
        m_tableView->setMinRowHeight(MinimumRowHeight);
        m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_tableView->setShowGrid(false);
        m_tableView->setAlternatingRowColors(true);
        m_tableView->verticalHeader()->hide();
        m_tableView->setPreferredColumnIdentifierForReturnKeyEdit(NameColumn);
        m_nameCell = new OGTextFieldCell(m_tableView);
        m_dateCell = new OGAdaptiveDateCell(m_tableView);
        m_tableView->setItemDelegateForColumn(columnForIdentifier(NameColumn), m_nameCell);
        m_tableView->setItemDelegateForColumn(columnForIdentifier(DateModifiedColumn), m_dateCell);
        m_tableView->setSortDescriptorPrototype(NameColumn, SortDescriptor(QStringLiteral("name")));
        m_tableView->setSortDescriptorPrototype(DateModifiedColumn,
                                                SortDescriptor(QStringLiteral("dateModified"), false));
        m_tableView->horizontalHeader()->setStretchLastSection(true);
        m_tableView->setColumnWidth(columnForIdentifier(NameColumn), 420);
    }
    if (sortDescriptors().isEmpty())
        setSortDescriptors(defaultSortDescriptors());
    setContentBindingTarget(SelectedCollectionsContentBindingTarget);
}

void OGItemsArrayController::watchContext()
{
    disconnect(m_contextConnection);
    if (ManagedObjectContext* context = managedObjectContext())
        m_contextConnection = connect(context, &ManagedObjectContext::objectsDidChange, this,
                                      &OGItemsArrayController::contextObjectsDidChange);
}

void OGItemsArrayController::setContentBindingTarget(int target)
{
    if (target == m_contentBindingTarget)
        return;
    m_contentBindingTarget = target;
    switch (target) {
    case SelectedCollectionsContentBindingTarget:
        setContentFromSelectedCollections(true);
        break;
    default:
        // The search results arrive with the search field; until then
        // nothing but the collections fills the list.
        m_refetch->cancel();
        setEntityName({});
        setFetchPredicate(std::nullopt);
        m_contentIsFetched = false;
        setContentObjectIDs({});
        break;
    }
    emit contentBindingTargetChanged();
    emit keyPathChanged(QStringLiteral("contentBindingTarget"));
    emit keyPathChanged(QStringLiteral("isBoundToSearchResults"));
}

QList<std::shared_ptr<OGCollection>> OGItemsArrayController::selectedCollections() const
{
    QList<std::shared_ptr<OGCollection>> collections;
    if (!m_collectionsArrayController)
        return collections;
    for (const ObjectRef& object : m_collectionsArrayController->selectedObjects()) {
        if (auto collection = std::dynamic_pointer_cast<OGCollection>(object))
            collections.append(collection);
    }
    return collections;
}

void OGItemsArrayController::collectionsSelectionDidChange()
{
    if (m_contentBindingTarget == SelectedCollectionsContentBindingTarget)
        setContentFromSelectedCollections(true);
}

std::optional<FetchRequest>
OGItemsArrayController::combinedItemsFetchRequest(const QList<std::shared_ptr<OGCollection>>& collections)
{
    if (collections.isEmpty())
        return std::nullopt;
    const EntityDescription* entity = nullptr;
    QList<Predicate> predicates;
    for (const auto& collection : collections) {
        const std::optional<FetchRequest> request = collection->itemsFetchRequest();
        if (!isPlainQuery(*collection, request))
            return std::nullopt;
        if (!entity)
            entity = request->entity;
        else if (entity != request->entity)
            return std::nullopt;
        const Predicate predicate = request->predicate.value_or(Predicate::truePredicate());
        if (!predicates.contains(predicate))
            predicates.append(predicate);
    }
    FetchRequest combined(entity, predicates.size() == 1 ? predicates.first() : Predicate::orPredicate(predicates));
    return combined;
}

void OGItemsArrayController::setContentFromSelectedCollections(bool collectionsChanged)
{
    if (m_contentBindingTarget != SelectedCollectionsContentBindingTarget || !managedObjectContext())
        return;
    m_refetch->cancel();
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    QList<ManagedObjectID> ids;
    for (const auto& collection : collections)
        ids.append(collection->objectID());
    const bool selectionChanged = ids != m_lastSelectedCollectionIDs;
    m_settingContent = true;
    // Another collection starts with nothing selected (no selection is kept
    // per collection yet); the same one keeps its selection.
    if (collectionsChanged && selectionChanged)
        setSelectionIndexes({});
    contentFromCollections(collections);
    m_settingContent = false;
    m_lastSelectedCollectionIDs = ids;
    if (collectionsChanged && selectionChanged && m_tableView && arrangedCount() > 0)
        m_tableView->scrollToTop();
}

void OGItemsArrayController::contentFromCollections(const QList<std::shared_ptr<OGCollection>>& collections)
{
    ++m_contentFetchCount;
    if (const std::optional<FetchRequest> request = combinedItemsFetchRequest(collections)) {
        // One query answers the IDs and sort keys, and the controller keeps
        // the rows current as items change.
        m_contentIsFetched = true;
        setEntityName(request->entity->name());
        setFetchPredicate(request->predicate);
        if (auto fetched = fetch(); !fetched)
            OGLog(QStringLiteral("Error fetching the items of the selected collections: %1"),
                  fetched.error().debugDescription());
        return;
    }
    // Limited or planned collections (few items each) answer IDs one by one.
    m_contentIsFetched = false;
    setEntityName({});
    setFetchPredicate(std::nullopt);
    QList<ManagedObjectID> ids;
    QSet<ManagedObjectID> seen;
    auto take = [&](const ManagedObjectID& id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    };
    for (const auto& collection : collections) {
        const std::optional<FetchRequest> request = collection->itemsFetchRequest();
        if (!request || !request->entity) {
            for (const ObjectRef& item : collection->items())
                take(item->objectID());
            continue;
        }
        if (!collection->itemsFetchRequestIsExact()) {
            if (auto* builtIn = dynamic_cast<OGBuiltInSmartCollection*>(collection.get())) {
                auto fetched = builtIn->fetchWithRequest(*request);
                if (!fetched) {
                    OGLog(QStringLiteral("Error fetching the items of \"%1\": %2"), collection->name(),
                          fetched.error().debugDescription());
                    continue;
                }
                for (const ObjectRef& item : std::as_const(*fetched))
                    take(item->objectID());
                continue;
            }
        }
        auto fetched = managedObjectContext()->fetchObjectIDs(*request);
        if (!fetched) {
            OGLog(QStringLiteral("Error fetching the items of \"%1\": %2"), collection->name(),
                  fetched.error().debugDescription());
            continue;
        }
        for (const ManagedObjectID& id : std::as_const(*fetched))
            take(id);
    }
    setContentObjectIDs(ids);
}

void OGItemsArrayController::contextObjectsDidChange(const ChangeSet& changes)
{
    if (m_contentBindingTarget != SelectedCollectionsContentBindingTarget || m_settingContent)
        return;
    const QSet<ManagedObjectID> selected(m_lastSelectedCollectionIDs.cbegin(), m_lastSelectedCollectionIDs.cend());
    auto touchesSelected = [&](const ObjectSet& objects) {
        for (const ObjectRef& object : objects) {
            if (object && selected.contains(object->objectID()))
                return true;
        }
        return false;
    };
    // A selected collection changed what it shows (its tags, its rule): its
    // query is another one now.
    bool refetch = touchesSelected(changes.updated) || touchesSelected(changes.refreshed);
    for (auto it = changes.changedKeys.cbegin(); !refetch && it != changes.changedKeys.cend(); ++it)
        refetch = selected.contains(it.key());
    if (!refetch && !m_contentIsFetched) {
        // A list of IDs learns of items coming and going only by asking again.
        const EntityDescription* items = nullptr;
        if (managedObjectContext()->coordinator())
            items = managedObjectContext()->coordinator()->model()->entity(u"Item");
        auto isItem = [items](const ManagedObjectID& id) {
            return items && id.entity() && id.entity()->isKindOf(items);
        };
        for (const ObjectSet* set : {&changes.inserted, &changes.deleted, &changes.updated, &changes.invalidated}) {
            for (const ObjectRef& object : *set) {
                if (object && isItem(object->objectID()))
                    refetch = true;
            }
        }
        for (const ManagedObjectID& id : changes.deletedIDs)
            refetch = refetch || isItem(id);
        for (auto it = changes.changedKeys.cbegin(); !refetch && it != changes.changedKeys.cend(); ++it)
            refetch = isItem(it.key());
    }
    if (refetch)
        m_refetch->schedule();
}

void OGItemsArrayController::setFilterTags(const QList<ObjectRef>& tags)
{
    if (tags == m_filterTags)
        return;
    m_filterTags = tags;
    rearrangeObjects();
    emit filterTagsChanged();
    emit keyPathChanged(QStringLiteral("filterTags"));
}

bool OGItemsArrayController::passesFilterTags(const QVariant& row)
{
    if (m_filterTags.isEmpty())
        return true;
    const ManagedObjectID id = row.value<ManagedObjectID>();
    ManagedObjectContext* context = managedObjectContext();
    const ObjectRef item = context && !id.isNull() ? context->objectWithID(id) : row.value<ObjectRef>();
    if (!item)
        return false;
    const ObjectSet itemTags = item->value(u"tags").value<ObjectSet>();
    for (const ObjectRef& tag : m_filterTags) {
        if (!itemTags.contains(tag))
            return false;
    }
    return true;
}

void OGItemsArrayController::setSearchFieldController(OGItemSearchFieldController* controller)
{
    m_searchFieldController = controller;
}

bool OGItemsArrayController::canCopy() const
{
    return false;
}

void OGItemsArrayController::copy() {}

void OGItemsArrayController::deleteSelectedItems() {}

bool OGItemsArrayController::canDeleteItemsAtArrangedObjectIndexes(const QList<int>&) const
{
    return false;
}

void OGItemsArrayController::deleteItemsAtArrangedObjectIndexes(const QList<int>&) {}
