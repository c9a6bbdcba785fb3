#include "mainwindow/items/OGItemsContentSource.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/items/OGItemsFetchWorker.h"

#include "foundation/OGLog.h"
#include "model/OGBuiltInSmartCollection.h"
#include "model/OGCollection.h"
#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/DeferredCall.h"

using namespace objectstore;

namespace {

// A request whose answer is not simply "the items that match": a limit or
// an offset keeps only some of them, and a fetch plan computes its own.
bool isPlainQuery(const OGCollection& collection, const std::optional<FetchRequest>& request)
{
    return request && request->entity && collection.itemsFetchRequestIsExact() && request->fetchLimit <= 0
           && request->fetchOffset <= 0;
}

// Whether the changes inserted, deleted, changed or refreshed an item.
bool touchesItems(const ChangeSet& changes, const EntityDescription* items)
{
    const auto isItem = [items](const ManagedObjectID& id) {
        return !items || (id.entity() && id.entity()->isKindOf(items));
    };
    for (const ObjectSet* set :
         {&changes.inserted, &changes.deleted, &changes.updated, &changes.refreshed, &changes.invalidated}) {
        for (const ObjectRef& object : *set) {
            if (object && isItem(object->objectID()))
                return true;
        }
    }
    for (const ManagedObjectID& id : changes.deletedIDs) {
        if (isItem(id))
            return true;
    }
    for (auto it = changes.changedKeys.cbegin(); it != changes.changedKeys.cend(); ++it) {
        if (isItem(it.key()))
            return true;
    }
    return false;
}

} // namespace

const EntityDescription* OGItemsContentSource::itemEntity(ManagedObjectContext* context)
{
    if (!context || !context->coordinator())
        return nullptr;
    return context->coordinator()->model()->entity(u"Item");
}

OGItemsContentSource::OGItemsContentSource(OGItemsArrayController& list)
    : m_list(list),
      m_refetch(std::make_unique<ui::DeferredCall>(this, [this] { setContentFromSelectedCollections(false); }))
{
}

OGItemsContentSource::~OGItemsContentSource()
{
    m_restWorker.reset();
    disconnect(m_contextConnection);
    disconnect(m_saveConnection);
    disconnect(m_searchResultsConnection);
}

void OGItemsContentSource::setCollectionsArrayController(OGCollectionsArrayController* controller)
{
    if (m_collectionsArrayController)
        disconnect(m_collectionsArrayController, nullptr, this, nullptr);
    m_collectionsArrayController = controller;
    if (controller)
        connect(controller, &ui::ArrayController::selectionChanged, this,
                &OGItemsContentSource::collectionsSelectionDidChange);
}

void OGItemsContentSource::setSearchFieldController(OGItemSearchFieldController* controller)
{
    m_searchFieldController = controller;
}

void OGItemsContentSource::watchContext()
{
    disconnect(m_contextConnection);
    disconnect(m_saveConnection);
    if (ManagedObjectContext* context = m_list.managedObjectContext()) {
        m_contextConnection = connect(context, &ManagedObjectContext::objectsDidChange, this,
                                      &OGItemsContentSource::contextObjectsDidChange);
        m_saveConnection =
            connect(context, &ManagedObjectContext::didSave, this, &OGItemsContentSource::contextDidSave);
    }
}

bool OGItemsContentSource::setContentBindingTarget(int target)
{
    if (target == m_contentBindingTarget)
        return false;
    const int previous = m_contentBindingTarget;
    m_contentBindingTarget = target;
    disconnect(m_searchResultsConnection);
    switch (target) {
    case OGItemsArrayController::SelectedCollectionsContentBindingTarget:
        // Back from the search results, the collection's own state returns
        // as when it is selected.
        if (previous == OGItemsArrayController::SearchResultsContentBindingTarget)
            m_lastSelectedCollectionIDs.clear();
        setContentFromSelectedCollections(true);
        break;
    case OGItemsArrayController::SearchResultsContentBindingTarget:
        m_refetch->cancel();
        if (m_searchFieldController)
            m_searchResultsConnection =
                connect(m_searchFieldController, &OGItemSearchFieldController::searchResultsChanged, this,
                        &OGItemsContentSource::setContentFromSearchResults);
        setContentFromSearchResults();
        break;
    default:
        m_refetch->cancel();
        clearContent();
        break;
    }
    return true;
}

void OGItemsContentSource::clearContent()
{
    cancelFetchingRest();
    m_contentIsFetched = false;
    m_list.setEntityName({});
    m_list.setFetchPredicate(std::nullopt);
    m_list.setContentObjectIDs({});
}

void OGItemsContentSource::setContentFromSearchResults()
{
    if (m_contentBindingTarget != OGItemsArrayController::SearchResultsContentBindingTarget)
        return;
    // The results come as IDs and are taken in one step; the rows the user
    // selected stay selected where they are still among them.
    cancelFetchingRest();
    m_settingContent = true;
    m_contentIsFetched = false;
    m_list.setEntityName({});
    m_list.setFetchPredicate(std::nullopt);
    if (!m_searchFieldController)
        m_list.setContentObjectIDs({});
    else if (const auto& values = m_searchFieldController->searchResultValues())
        m_list.setContentObjectIDs(m_searchFieldController->searchResults(), *values,
                                   m_searchFieldController->searchResultValuesArrangedBy());
    else
        m_list.setContentObjectIDs(m_searchFieldController->searchResults());
    m_settingContent = false;
    m_lastSelectedCollectionIDs = currentSelectedCollectionIDs();
}

QList<std::shared_ptr<OGCollection>> OGItemsContentSource::selectedCollections() const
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

QList<ObjectRef> OGItemsContentSource::selectedCollectionObjects() const
{
    QList<ObjectRef> objects;
    for (const auto& collection : selectedCollections())
        objects.append(collection);
    return objects;
}

QList<ManagedObjectID> OGItemsContentSource::currentSelectedCollectionIDs() const
{
    return m_collectionsArrayController ? m_collectionsArrayController->selectedObjectIDs() : QList<ManagedObjectID>();
}

std::shared_ptr<OGCollection> OGItemsContentSource::singleSelectedCollection() const
{
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    return collections.size() == 1 ? collections.first() : nullptr;
}

void OGItemsContentSource::collectionsSelectionDidChange()
{
    if (m_contentBindingTarget == OGItemsArrayController::SelectedCollectionsContentBindingTarget)
        setContentFromSelectedCollections(true);
}

std::optional<FetchRequest>
OGItemsContentSource::combinedItemsFetchRequest(const QList<std::shared_ptr<OGCollection>>& collections)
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

void OGItemsContentSource::reloadContent()
{
    setContentFromSelectedCollections(false);
}

void OGItemsContentSource::reloadUnlessFetched()
{
    if (!m_contentIsFetched
        && m_contentBindingTarget == OGItemsArrayController::SelectedCollectionsContentBindingTarget)
        setContentFromSelectedCollections(false);
}

// Another selection of collections empties the list first, takes that
// collection's sort order, sets the content and then its selection and
// scroll position; the same collections only read their content again, and
// the selection follows its objects.
void OGItemsContentSource::setContentFromSelectedCollections(bool collectionsChanged)
{
    if (m_contentBindingTarget != OGItemsArrayController::SelectedCollectionsContentBindingTarget
        || !m_list.managedObjectContext())
        return;
    m_refetch->cancel();
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    QList<ManagedObjectID> ids;
    for (const auto& collection : collections)
        ids.append(collection->objectID());
    const bool otherCollections = collectionsChanged && ids != m_lastSelectedCollectionIDs;
    m_settingContent = true;
    if (otherCollections) {
        m_list.setSelectionIndexes({});
        clearContent();
        emit otherCollectionsWillShow();
    }
    contentFromCollections(collections);
    m_settingContent = false;
    m_lastSelectedCollectionIDs = ids;
    if (otherCollections)
        emit otherCollectionsDidShow();
    if (isFetchingRest())
        m_selectionOverFirstRows = m_list.selectedObjectIDs();
}

void OGItemsContentSource::contentFromCollections(const QList<std::shared_ptr<OGCollection>>& collections)
{
    ++m_contentFetchCount;
    cancelFetchingRest();
    if (const std::optional<FetchRequest> request = combinedItemsFetchRequest(collections)) {
        // One query answers the IDs and sort keys, and the controller keeps
        // the rows current as items change.
        m_contentIsFetched = true;
        m_list.setEntityName(request->entity->name());
        m_list.setFetchPredicate(request->predicate);
        if (std::exchange(m_showsFirstRowsFirst, false) && showFirstRowsThenTheRest(*request))
            return;
        if (auto fetched = m_list.fetch(); !fetched)
            OGLog(QStringLiteral("Error fetching the items of the selected collections: %1"),
                  fetched.error().debugDescription());
        return;
    }
    // Limited or planned collections (few items each) answer IDs one by one.
    m_contentIsFetched = false;
    m_list.setEntityName({});
    m_list.setFetchPredicate(std::nullopt);
    m_list.setContentObjectIDs(itemIDsOfCollectionsOneByOne(collections, *m_list.managedObjectContext()));
}

// The first rows in the list's order come from a query that stops after
// them; when there are more, the whole content is read on a worker and
// replaces them. A content of no more rows than that is simply the answer.
bool OGItemsContentSource::showFirstRowsThenTheRest(const FetchRequest& request)
{
    ManagedObjectContext* context = m_list.managedObjectContext();
    // Unsaved changes are the context's alone; the worker would not see them.
    if (!context || context->hasChanges())
        return false;
    const QList<SortDescriptor> order = m_list.sortDescriptors();
    const QStringList keys = ui::ArrayController::storedKeys(request.entity, m_list.neededKeys());
    for (const SortDescriptor& descriptor : order) {
        if (!keys.contains(descriptor.keyPath()))
            return false;
    }
    FetchRequest first(request.entity, request.predicate);
    first.sortDescriptors = order;
    first.fetchLimit = FirstRows + 1;
    if (!m_list.fetchWithRequest(first, false))
        return false;
    if (m_list.contentCount() <= FirstRows)
        return true;
    if (!m_restWorker || m_restWorker->coordinator() != context->coordinator()) {
        m_restWorker = std::make_unique<OGItemsFetchWorker>(context->coordinator());
        connect(m_restWorker.get(), &OGItemsFetchWorker::fetchFinished, this, &OGItemsContentSource::restDidFetch);
    }
    FetchRequest rest(request.entity, request.predicate);
    rest.sortDescriptors = order;
    rest.propertiesToFetch = keys;
    m_restRequest = rest;
    m_restIsStale = false;
    m_restWorker->fetch(rest);
    return true;
}

bool OGItemsContentSource::isFetchingRest() const
{
    return m_restRequest && m_restWorker && m_restWorker->isFetching();
}

void OGItemsContentSource::cancelFetchingRest()
{
    if (m_restWorker)
        m_restWorker->cancel();
    m_restRequest.reset();
    m_selectionOverFirstRows.clear();
}

void OGItemsContentSource::restDidFetch(const OGItemsFetchAnswer& answer)
{
    if (!m_restRequest)
        return;
    const FetchRequest request = *std::exchange(m_restRequest, std::nullopt);
    const QList<ManagedObjectID> selectionOverFirstRows = std::exchange(m_selectionOverFirstRows, {});
    const bool selectionKept = m_list.selectedObjectIDs() == selectionOverFirstRows;
    m_settingContent = true;
    // Items that changed while the worker read may be missing from its
    // answer, or be there as they were: the list reads them itself then.
    // A sort changed meanwhile is applied to the whole answer.
    if (answer.error || m_restIsStale || m_list.managedObjectContext()->hasChanges()) {
        if (answer.error)
            OGLog(QStringLiteral("Error fetching the items of the selected collections: %1"),
                  answer.error->debugDescription());
        if (auto fetched = m_list.fetch(); !fetched)
            OGLog(QStringLiteral("Error fetching the items of the selected collections: %1"),
                  fetched.error().debugDescription());
    } else {
        m_list.setFetchedContent(request, answer.ids, answer.columns, answer.arrangedBy);
    }
    m_settingContent = false;
    // The collection's selection and scroll position, which the first rows
    // may not all have held, unless the user chose others meanwhile.
    if (selectionKept)
        emit otherCollectionsDidShow();
    emit restFetched();
}

QList<ManagedObjectID>
OGItemsContentSource::itemIDsOfCollectionsOneByOne(const QList<std::shared_ptr<OGCollection>>& collections,
                                                   ManagedObjectContext& context)
{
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
        auto fetched = context.fetchObjectIDs(*request);
        if (!fetched) {
            OGLog(QStringLiteral("Error fetching the items of \"%1\": %2"), collection->name(),
                  fetched.error().debugDescription());
            continue;
        }
        for (const ManagedObjectID& id : std::as_const(*fetched))
            take(id);
    }
    return ids;
}

void OGItemsContentSource::contextObjectsDidChange(const ChangeSet& changes)
{
    if (m_restRequest && !m_restIsStale)
        m_restIsStale = touchesItems(changes, itemEntity(m_list.managedObjectContext()));
    if (m_settingContent)
        return;
    // A filter tag gained or lost items: which items carry every filter tag
    // is asked again with the coalesced rearrange.
    if (!m_filterTags.isEmpty()) {
        bool tagsChanged = false;
        for (auto it = changes.changedKeys.cbegin(); !tagsChanged && it != changes.changedKeys.cend(); ++it)
            tagsChanged = it.value().contains(QStringLiteral("tags")) || it.value().contains(QStringLiteral("items"));
        tagsChanged = tagsChanged || !changes.inserted.isEmpty() || !changes.deleted.isEmpty()
                      || !changes.deletedIDs.isEmpty() || !changes.refreshed.isEmpty();
        if (tagsChanged)
            m_list.scheduleRearrangeObjects();
    }
    if (m_contentBindingTarget != OGItemsArrayController::SelectedCollectionsContentBindingTarget)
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
        const EntityDescription* items = itemEntity(m_list.managedObjectContext());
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

// A save gives the objects made since the last one their permanent IDs. A
// selected collection made in this session (or a new tag that a tag
// collection asks for) was named in the list's query and among the last
// selected collections by its temporary ID, which neither the store's rows
// nor the saved objects carry any more: items added to it afterwards would
// match nothing. The query is made again from the collections as they are
// now; the collections are the same, so their selection and state stay.
void OGItemsContentSource::contextDidSave(const SaveNotificationRef& saved)
{
    if (!saved || saved->inserted.isEmpty()
        || m_contentBindingTarget != OGItemsArrayController::SelectedCollectionsContentBindingTarget)
        return;
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    QList<ManagedObjectID> ids;
    for (const auto& collection : collections)
        ids.append(collection->objectID());
    bool stale = ids != m_lastSelectedCollectionIDs;
    if (!stale && m_contentIsFetched) {
        const std::optional<FetchRequest> request = combinedItemsFetchRequest(collections);
        stale = !request || request->predicate != m_list.fetchPredicate();
    }
    if (stale)
        setContentFromSelectedCollections(false);
}

// ---- Filter tags

bool OGItemsContentSource::setFilterTags(const QList<ObjectRef>& tags)
{
    if (tags == m_filterTags)
        return false;
    m_filterTags = tags;
    // Setting the row filter arranges the rows again (rearrangeObjects()
    // asks the store for the filter tags' items first). Without filter tags
    // no row is asked, so a list of a hundred thousand results is arranged
    // without a call per row.
    if (m_filterTags.isEmpty())
        m_list.setRowFilter({});
    else
        m_list.setRowFilter([this](const QVariant& row) { return passesFilterTags(row); }, {QStringLiteral("tags")});
    return true;
}

void OGItemsContentSource::updateFilterTagItemIDs()
{
    m_filterTagItemIDs.clear();
    const EntityDescription* entity = itemEntity(m_list.managedObjectContext());
    if (m_filterTags.isEmpty() || !entity)
        return;
    // One query: the items with each of the tags, asked of the store by
    // object ID, so that no item is made to read its tags.
    QList<Predicate> conditions;
    for (const ObjectRef& tag : m_filterTags) {
        if (!tag)
            return;
        conditions.append(
            Predicate::fromFormat(QStringLiteral("ANY tags == %@"), {QVariant::fromValue(tag->objectID())}));
    }
    auto fetched =
        m_list.managedObjectContext()->fetchObjectIDs(FetchRequest(entity, Predicate::andPredicate(conditions)));
    if (!fetched) {
        OGLog(QStringLiteral("Error fetching the items of the filter tags: %1"), fetched.error().debugDescription());
        return;
    }
    m_filterTagItemIDs = QSet<ManagedObjectID>(fetched->cbegin(), fetched->cend());
}

bool OGItemsContentSource::passesFilterTags(const QVariant& row) const
{
    if (m_filterTags.isEmpty())
        return true;
    ManagedObjectID id = row.value<ManagedObjectID>();
    if (id.isNull()) {
        if (const ObjectRef object = row.value<ObjectRef>())
            id = object->objectID();
    }
    return m_filterTagItemIDs.contains(id);
}
