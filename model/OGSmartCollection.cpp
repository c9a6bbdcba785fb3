/*
 * Turns a stored predicate, sort order and limit into a FetchRequest and keeps the set it fetches
 * until a refresh. Reading items() goes through cachedItems() to fetchItems(), which also starts
 * the observers. Changes in the collection's own context then pass through judgeChanges(), which
 * edits the kept set or calls refresh(); saves of other contexts reach otherContextDidSave() on
 * the collection's thread and at most schedule a refresh. refresh() only drops the set, so the
 * query runs again at the next read. The query setters store the new value, correct the kept
 * request and only then refresh.
 */
#include "model/OGSmartCollection.h"

#include "model/ModelLogging.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"

#include "foundation/OGLog.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <exception>

using namespace objectstore;

std::atomic<quint64> OGSmartCollection::s_fetchCount = 0;

// What the process-wide did-save observer shares with the collection. Saves
// arrive on the saving thread; the collection may be going away on its own
// thread at the same time, so the observer reaches it only through here.
struct OGSmartCollection::SaveWatch
{
    // Guards host. The other fields are filled in startObserving() before the observer is
    // registered and are not written afterwards.
    QMutex mutex;
    QObject* host = nullptr; // null once the collection is gone
    // Weak, so that the registered observer does not keep the collection alive.
    std::weak_ptr<ManagedObject> collection;
    const ManagedObjectContext* context = nullptr;
    const PersistentStoreCoordinator* coordinator = nullptr;
    const EntityDescription* itemEntity = nullptr;
};

// Observing cannot start here: weak_from_this() gives nothing until a shared pointer owns the
// object. awakeFromInsert() and fetchItems() start it instead.
OGSmartCollection::OGSmartCollection() = default;

OGSmartCollection::~OGSmartCollection()
{
    // Clearing host under the mutex waits for an observer that is just queuing work on it; one
    // that comes later finds null and returns. This has to come before m_host is destroyed with
    // the other members.
    if (m_saveWatch) {
        QMutexLocker locker(&m_saveWatch->mutex);
        m_saveWatch->host = nullptr;
    }
    m_didSaveObserver.reset();
    m_willMergeDeletedToken.reset();
    // Deleting the host ends its connections and drops a pending refresh.
}

quint64 OGSmartCollection::fetchCount()
{
    return s_fetchCount.load();
}

QImage OGSmartCollection::classIconForSize(int size) const
{
    if (size == SmallIconSize)
        return namedImage(QStringLiteral("SmartCollectionIcon_small"), pixelSizeForIconSize(size));
    if (size == LargeIconSize)
        return namedImage(QStringLiteral("SmartCollectionIcon"), pixelSizeForIconSize(size));
    return {};
}

// --- stored query ---------------------------------------------------------------------------

Predicate OGSmartCollection::predicate() const
{
    // Decoded at the first read and kept until setPredicate() replaces it or the object turns into
    // a fault.
    if (!m_predicate) {
        const QByteArray data = value(u"predicateData").toByteArray();
        m_predicate = data.isEmpty() ? Predicate::truePredicate() : Predicate::fromStoredFormOrNothing(data);
    }
    return *m_predicate;
}

void OGSmartCollection::setPredicate(const std::optional<Predicate>& newPredicate)
{
    const Predicate stored = newPredicate.value_or(Predicate::truePredicate());
    // An equal predicate is skipped only if data is already stored. predicate() caches the
    // always-true predicate for a collection without data, so without the last test setting that
    // same predicate would never write it.
    if (m_predicate && *m_predicate == stored && !value(u"predicateData").toByteArray().isEmpty())
        return;
    m_predicate = stored;
    setValue(u"predicateData", stored.storedForm());
    if (m_fetchRequest)
        m_fetchRequest->predicate = stored;
    // Comes after the kept request is corrected: observers told by refresh() may read the items at
    // once, and that read fetches with m_fetchRequest.
    refresh();
}

QList<SortDescriptor> OGSmartCollection::sortDescriptors() const
{
    if (!m_sortDescriptors) {
        const QByteArray data = value(u"sortDescriptorData").toByteArray();
        QList<SortDescriptor> descriptors;
        if (!data.isEmpty()) {
            if (auto decoded = SortDescriptor::fromStoredForm(data))
                descriptors = *decoded;
            else
                OGLog(lcModel(), QStringLiteral("Could not read the sort descriptors of smart collection \"%1\": %2"),
                      name(), decoded.error().debugDescription());
        }
        // Data that cannot be decoded is kept as an empty list too, so the failure is logged once
        // and not at every read.
        m_sortDescriptors = descriptors;
    }
    return *m_sortDescriptors;
}

void OGSmartCollection::setSortDescriptors(const std::optional<QList<SortDescriptor>>& descriptors)
{
    const QList<SortDescriptor> list = descriptors.value_or(QList<SortDescriptor>());
    // Skips only when the current list has been read or set before; otherwise the value is written
    // without comparing.
    if (m_sortDescriptors && *m_sortDescriptors == list)
        return;
    m_sortDescriptors = list;
    setValue(u"sortDescriptorData", list.isEmpty() ? Value() : Value(SortDescriptor::storedForm(list)));
    if (m_fetchRequest)
        m_fetchRequest->sortDescriptors = list;
    refresh();
}

quint32 OGSmartCollection::fetchLimit() const
{
    const qint64 limit = value(u"fetchLimit").toLongLong();
    // Zero and negative values mean no limit, and larger ones are capped because FetchRequest
    // takes an int: a stored 3000000000 reads as 2147483647, a stored -5 as 0.
    return limit > 0 ? quint32(std::min<qint64>(limit, std::numeric_limits<int>::max())) : 0;
}

void OGSmartCollection::setFetchLimit(quint32 limit)
{
    setValue(u"fetchLimit", qint64(limit));
    // Read back through fetchLimit(), so the request gets the capped value and not the raw
    // argument.
    if (m_fetchRequest)
        m_fetchRequest->fetchLimit = int(fetchLimit());
    refresh();
}

const FetchRequest& OGSmartCollection::fetchRequest() const
{
    // Built once from the stored parts. The setters change the kept request in place, so a new
    // setting that belongs to the query must be carried over here and in its setter.
    if (!m_fetchRequest) {
        FetchRequest request(itemEntity(), predicate());
        request.sortDescriptors = sortDescriptors();
        request.fetchLimit = int(fetchLimit());
        m_fetchRequest = request;
    }
    return *m_fetchRequest;
}

std::optional<FetchRequest> OGSmartCollection::itemsFetchRequest() const
{
    if (!context() || !fetchRequest().entity)
        return std::nullopt;
    return fetchRequest();
}

// Accepts objects of entities derived from the item entity as well, and answers false while the
// request has no entity.
bool OGSmartCollection::isItem(const ObjectRef& object) const
{
    const EntityDescription* items = fetchRequest().entity;
    return object && items && object->entity() && object->entity()->isKindOf(items);
}

// Judges the predicate alone. Whether an object makes the cut of a fetch limit cannot be told from
// it, so judgeChanges() handles limits separately.
bool OGSmartCollection::matches(const ObjectRef& object) const
{
    return fetchRequest().predicate->evaluate(QVariant::fromValue(object));
}

std::expected<QList<ObjectRef>, Error> OGSmartCollection::fetchWithRequest(const FetchRequest& request)
{
    return fetchObjects(*context(), request);
}

std::expected<QList<ManagedObjectID>, Error> OGSmartCollection::fetchItemIDs(const FetchRequest& request) const
{
    return fetchObjectIDs(*context(), request);
}

namespace {

// The library has two stores (the file and the in-memory one). Over several
// stores the context sorts and limits in memory, after taking every matching
// row of each with its values: for "the 20 newest" of a large library that
// is every item. Each store's own first rows are enough, as the overall
// first ones are among them; unsaved changes still need the context's way.
bool takesFirstRowsOfEachStore(ManagedObjectContext& context, const FetchRequest& request)
{
    // An offset counts rows of the merged order, so it cannot be applied store by store: with
    // offset 5, the five rows to skip may all lie in one store.
    if (request.fetchLimit <= 0 || request.fetchOffset != 0 || !request.entity || !context.coordinator())
        return false;
    // The stores know nothing of pending changes. One unsaved object of the requested entity is
    // enough to make their first rows unreliable.
    for (const ObjectSet& pending : {context.insertedObjects(), context.updatedObjects(), context.deletedObjects()}) {
        for (const ObjectRef& object : pending) {
            if (object->entity() && object->entity()->isKindOf(request.entity))
                return false;
        }
    }
    return true;
}

// Collects candidates from each store, sorts them together if more than one store gave some, then
// cuts to the limit. With limit 3 and descending order, stores giving 9, 7, 5 and 8, 6, 4 yield
// six candidates, sorted to 9, 8, 7, 6, 5, 4 and cut to 9, 8, 7.
std::expected<QList<ManagedObjectID>, Error> firstIDsOfEachStore(ManagedObjectContext& context,
                                                                 const FetchRequest& request)
{
    QList<ManagedObjectID> found;
    int contributingStores = 0;
    for (PersistentStore* store : context.coordinator()->stores()) {
        // A store that cannot evaluate the query (the in-memory one, which
        // holds no items) hands over its rows to be judged here.
        const bool inStore = store->evaluatesInStore(request);
        // The limit is left out together with the predicate: a store that cut its rows before they
        // were judged could lose matches that lie further down.
        PersistentStore::FetchMode mode;
        mode.applyPredicate = inStore;
        mode.applySortAndLimit = inStore;
        auto ids = store->fetchIDs(request, mode);
        if (!ids)
            return std::unexpected(ids.error());
        const qsizetype before = found.size();
        for (const ManagedObjectID& id : std::as_const(*ids)) {
            if (inStore || !request.predicate) {
                found.append(id);
                continue;
            }
            const ObjectRef object = context.objectWithID(id);
            if (object && request.predicate->evaluate(QVariant::fromValue(object)))
                found.append(id);
        }
        // Counts only stores that gave a match, so an empty store does not cause the objects of
        // the other one to be looked up for sorting.
        if (found.size() > before)
            ++contributingStores;
    }
    // One store's rows come sorted already; only a mix needs the objects' values.
    if (contributingStores > 1 && !request.sortDescriptors.isEmpty()) {
        // Pairs each ID with its object, so the lookup happens once per row and not at every
        // comparison.
        QList<std::pair<ManagedObjectID, ObjectRef>> keyed;
        keyed.reserve(found.size());
        for (const ManagedObjectID& id : std::as_const(found))
            keyed.append({id, context.objectWithID(id)});
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            return SortDescriptor::compare(request.sortDescriptors, QVariant::fromValue(a.second),
                                           QVariant::fromValue(b.second))
                   < 0;
        });
        found.clear();
        for (const auto& entry : std::as_const(keyed))
            found.append(entry.first);
    }
    // Cut only after the merge: with limit 20, two stores can give 40 candidates, and the 20 to
    // keep are known only once they are sorted.
    if (found.size() > request.fetchLimit)
        found.resize(request.fetchLimit);
    return found;
}

} // namespace

std::expected<QList<ObjectRef>, Error> OGSmartCollection::fetchObjects(ManagedObjectContext& context,
                                                                       const FetchRequest& request)
{
    if (!takesFirstRowsOfEachStore(context, request))
        return context.fetchObjects(request);
    auto ids = firstIDsOfEachStore(context, request);
    if (!ids)
        return std::unexpected(ids.error());
    QList<ObjectRef> found;
    found.reserve(ids->size());
    for (const ManagedObjectID& id : std::as_const(*ids)) {
        // An ID for which the context gives no object is left out, so the result can be shorter
        // than the list of IDs. The order is kept.
        if (ObjectRef object = context.objectWithID(id))
            found.append(object);
    }
    return found;
}

std::expected<QList<ManagedObjectID>, Error> OGSmartCollection::fetchObjectIDs(ManagedObjectContext& context,
                                                                               const FetchRequest& request)
{
    if (!takesFirstRowsOfEachStore(context, request))
        return context.fetchObjectIDs(request);
    return firstIDsOfEachStore(context, request);
}

// --- the item set ----------------------------------------------------------------------------

ObjectSet OGSmartCollection::items() const
{
    noteItemsRead();
    return cachedItems();
}

// The reference is good only until m_items is reset, for instance by refresh(). fetchItems() fills
// m_items even when the query fails, so there is a set to return.
ObjectSet& OGSmartCollection::cachedItems() const
{
    if (!m_items)
        fetchItems();
    return *m_items;
}

void OGSmartCollection::fetchItems() const
{
    // Needed because fetchWithRequest() and startObserving() are not const, while reading the
    // items is.
    auto* self = const_cast<OGSmartCollection*>(this);
    // Counted before the query runs, so failed attempts count too.
    ++s_fetchCount;
    QElapsedTimer timer;
    timer.start();
    // Has three outcomes: no value when an exception was caught and already logged, an error that
    // is logged below, or the fetched objects. Hence the double test further down.
    std::optional<std::expected<QList<ObjectRef>, Error>> result;
    try {
        if (!context() || !fetchRequest().entity)
            result = std::unexpected(Error::withDescription(QStringLiteral("OGErrorDomain"), 0,
                                                            QStringLiteral("The collection has no library.")));
        else
            result = self->fetchWithRequest(fetchRequest());
    } catch (const std::exception& exception) {
        OGLog(lcModel(), QStringLiteral("Exception raised while executing fetch request for \"%1\": %2"), name(),
              QString::fromUtf8(exception.what()));
    } catch (...) {
        OGLog(lcModel(), QStringLiteral("Exception raised while executing fetch request for \"%1\": %2"), name(),
              QStringLiteral("unknown exception"));
    }
    if (UserDefaults::standardUserDefaults().boolForKey(LogFetchDurationsDefaultsKey))
        OGLog(lcModel(), QStringLiteral("Fetch request took %1 seconds for smart collection \"%2\"."),
              QString::number(timer.nsecsElapsed() / 1e9, 'f', 4), name());
    if (result && *result) {
        const QList<ObjectRef>& fetched = **result;
        m_items = ObjectSet(fetched.begin(), fetched.end());
    } else {
        if (result)
            OGLog(lcModel(), QStringLiteral("An error occurred while executing fetch request for \"%1\": %2"), name(),
                  result->error().debugDescription());
        // Kept until the next refresh, so a failing query is not run at every read.
        m_items = ObjectSet();
    }
    // Also done after a failure: the empty set is kept like any other and has to follow later
    // changes.
    self->startObserving();
}

void OGSmartCollection::setItems(const ObjectSet&)
{
    OGLog(lcModel(), QStringLiteral("setItems: sent to OGSmartCollection - items not mutable."));
}

// Brackets a change of the kept set with the notifications for "items". fetchItems() and
// willTurnIntoFault() assign m_items without it.
void OGSmartCollection::changeItems(const std::function<void()>& change)
{
    willChangeValue(u"items");
    change();
    didChangeValue(u"items");
}

void OGSmartCollection::refresh()
{
    // The refresh done here makes a pending one superfluous; left in place, it would drop the set
    // a second time after observers may have fetched it again.
    cancelScheduledRefresh();
    changeItems([this] { m_items.reset(); });
}

void OGSmartCollection::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    // Ties the timer to this request. If a refresh is scheduled at generation 0, cancelled and
    // scheduled again at 1, the first timer finds 0 against 1 and does nothing, and the second one
    // refreshes.
    const quint64 generation = m_refreshGeneration;
    // The host dies with the collection, taking the timer's call with it.
    QTimer::singleShot(0, host(), [this, generation] {
        if (!m_refreshScheduled || generation != m_refreshGeneration)
            return;
        m_refreshScheduled = false;
        try {
            refresh();
        } catch (const std::exception& exception) {
            OGLog(lcModel(), QStringLiteral("Exception raised while refreshing smart collection \"%1\": %2"), name(),
                  QString::fromUtf8(exception.what()));
        }
    });
}

void OGSmartCollection::cancelScheduledRefresh()
{
    if (!m_refreshScheduled)
        return;
    m_refreshScheduled = false;
    ++m_refreshGeneration;
}

Value OGSmartCollection::valueForUndefinedKey(QStringView key) const
{
    if (key == u"items")
        return QVariant::fromValue(items());
    // Observers of the key hear of changes of the kept set: reading it keeps one.
    if (key == u"itemCount")
        return qint64(items().size());
    return OGCollection::valueForUndefinedKey(key);
}

// --- life cycle --------------------------------------------------------------------------------

void OGSmartCollection::awakeFromInsert()
{
    OGCollection::awakeFromInsert();
    // An incoming cloud object gets neither the observers nor the default predicate here.
    if (isIncomingCloudObject())
        return;
    startObserving();
    setPredicate(Predicate::truePredicate());
}

// Drops what was decoded or fetched from the stored values, so the next read starts afresh. The
// did-save observer stays registered, but without a kept set otherContextDidSave() returns at
// once. The next fetch observes the own context again.
void OGSmartCollection::willTurnIntoFault()
{
    cancelScheduledRefresh();
    stopObservingOwnContext();
    m_fetchRequest.reset();
    m_predicate.reset();
    m_sortDescriptors.reset();
    m_items.reset();
    OGCollection::willTurnIntoFault();
}

// Created on first use and so bound to the thread of that call, which is where queued work and the
// timer run. The first call therefore has to come from the collection's thread.
QObject* OGSmartCollection::host()
{
    if (!m_host)
        m_host = std::make_unique<QObject>();
    return m_host.get();
}

void OGSmartCollection::startObserving()
{
    // Without a context nothing is registered and no flag is set, so a later call can still do the
    // whole job.
    ManagedObjectContext* own = context();
    if (!own)
        return;
    // The two halves have separate guards: this observer lasts until the collection is destroyed,
    // while those of the own context end when it turns into a fault and are added again.
    if (!m_didSaveObserver) {
        m_saveWatch = std::make_shared<SaveWatch>();
        m_saveWatch->host = host();
        m_saveWatch->collection = weak_from_this();
        m_saveWatch->context = own;
        m_saveWatch->coordinator = own->coordinator().get();
        m_saveWatch->itemEntity = itemEntity();
        m_didSaveObserver =
            ManagedObjectContext::addDidSaveObserver([watch = m_saveWatch](const SaveNotificationRef& note) {
                if (!note)
                    return;
                const auto* saver = static_cast<const ManagedObjectContext*>(note->context);
                // Held until the work is queued, so the collection cannot be torn down on its own
                // thread between the test of host and invokeMethod().
                QMutexLocker locker(&watch->mutex);
                // Saves of the own context are skipped because objectsDidChange reports its
                // changes, and saves through another coordinator concern other stores.
                if (!watch->host || saver == watch->context || note->coordinator != watch->coordinator
                    || !watch->itemEntity)
                    return;
                // Sync services save through plain contexts; what they bring is merged and judged there.
                if (!qobject_cast<const OGManagedObjectContext*>(saver))
                    return;
                QList<ManagedObjectID> ids;
                for (const ManagedObjectID& id : note->updatedIDs) {
                    if (id.entity() && id.entity()->isKindOf(watch->itemEntity))
                        ids.append(id);
                }
                if (ids.isEmpty())
                    return;
                // Queued work may run after the last owner has let go of the collection; the weak
                // pointer then gives null and the save is ignored.
                auto work = [weak = watch->collection, ids] {
                    if (auto collection = std::static_pointer_cast<OGSmartCollection>(weak.lock()))
                        collection->otherContextDidSave(ids);
                };
                if (QThread::currentThread() == watch->host->thread()) {
                    // Unlocked first because work holds a shared pointer for a moment. Were it the
                    // last one, the destructor would run here and wait for this same mutex.
                    locker.unlock();
                    work();
                    return;
                }
                // The collection's context belongs to its own thread: judge the save there.
                OGLog(lcModel(), QStringLiteral("Not on main thread in OGSmartCollection"));
                QMetaObject::invokeMethod(watch->host, work, Qt::QueuedConnection);
            });
    }
    if (m_observingOwnContext)
        return;
    m_observingOwnContext = true;
    m_objectsDidChangeConnection =
        QObject::connect(own, &ManagedObjectContext::objectsDidChange, host(),
                         [this](const ChangeSet& changes) { contextObjectsDidChange(changes); });
    m_willMergeDeletedToken = NotificationCenter::defaultCenter().addObserver(
        OGManagedObjectContextWillMergeDeletedObjectsNotification, static_cast<const void*>(own),
        [this](const Notification& note) {
            contextWillMergeDeletedObjects(
                note.userInfo.value(ManagedObjectContext::DeletedObjectsKey).value<ObjectSet>());
        });
}

void OGSmartCollection::stopObservingOwnContext()
{
    if (!m_observingOwnContext)
        return;
    m_observingOwnContext = false;
    QObject::disconnect(m_objectsDidChangeConnection);
    m_willMergeDeletedToken.reset();
}

// --- keeping the set in step -------------------------------------------------------------------

void OGSmartCollection::contextObjectsDidChange(const ChangeSet& changes)
{
    // Objects a sync service brings in are shown by the application's own copy.
    if (isIncomingCloudObject() || !m_items)
        return;
    // An exception leaves open which changes belong in the set, so the handler drops it and the
    // next read asks the stores.
    try {
        judgeChanges(changes);
    } catch (const std::exception& exception) {
        OGLog(lcModel(), QStringLiteral("Exception raised while updating smart collection \"%1\": %2"), name(),
              QString::fromUtf8(exception.what()));
        refresh();
    }
}

// A change the kept set can absorb is applied to it in place when there is
// no fetch limit: the answer is the one a refetch would give, and a library
// of many items is not fetched again for the edit of one. With a fetch
// limit, which items make the cut depends on all the others, so the set is
// fetched again.
void OGSmartCollection::judgeChanges(const ChangeSet& changes)
{
    const bool limited = fetchLimit() != 0;
    ObjectSet changed = changes.updated;
    changed.unite(changes.refreshed);

    // A fault has no values in memory to judge. Looking for one before any predicate is evaluated
    // means a single refetch replaces the judging of all the changes.
    for (const ObjectRef& object : std::as_const(changed)) {
        if (isItem(object) && object->isFault()) {
            refresh();
            return;
        }
    }

    ObjectSet additions;
    ObjectSet removals;
    for (const ObjectRef& object : std::as_const(changed)) {
        if (!isItem(object))
            continue;
        // Only a difference matters: an object in the set that no longer matches goes, one outside
        // it that now matches comes in, and the others stay as they are. A deleted object counts
        // as not matching.
        const bool cached = m_items->contains(object);
        const bool matching = !object->isDeleted() && matches(object);
        if (matching == cached)
            continue;
        if (limited) {
            refresh();
            // refresh() has emptied m_items, so going on with the loop would read a set that is no
            // longer there.
            return;
        }
        (matching ? additions : removals).insert(object);
    }
    for (const ObjectRef& object : changes.inserted) {
        if (!isItem(object) || object->isDeleted() || m_items->contains(object) || !matches(object))
            continue;
        if (limited) {
            refresh();
            return;
        }
        additions.insert(object);
    }
    for (const ObjectSet* gone : {&changes.deleted, &changes.invalidated}) {
        for (const ObjectRef& object : *gone) {
            // Being in the set is enough to decide; the predicate is not evaluated on objects that
            // are gone.
            if (!m_items->contains(object))
                continue;
            if (limited) {
                refresh();
                return;
            }
            removals.insert(object);
        }
    }
    if (additions.isEmpty() && removals.isEmpty())
        return;
    changeItems([&] {
        m_items->subtract(removals);
        m_items->unite(additions);
    });
}

// One updated item that is missing here or is a fault decides it: it may have begun or ceased to
// match, and only a refetch can tell. Further saves before the timer fires add no second refresh.
void OGSmartCollection::otherContextDidSave(const QList<ManagedObjectID>& updatedItemIDs)
{
    if (!m_items || !context())
        return;
    // Objects this context holds with their values are judged when the save
    // is merged (objects-did-change); the others cannot be judged here.
    for (const ManagedObjectID& id : updatedItemIDs) {
        const ObjectRef object = context()->objectRegisteredForID(id);
        if (!object || object->isFault()) {
            scheduleRefresh();
            return;
        }
    }
}

// Takes the objects out at once, before the merge, so that the set does not hold deleted objects.
// With limit 20 and three of them deleted, readers see 17 items until the scheduled refresh.
void OGSmartCollection::contextWillMergeDeletedObjects(const ObjectSet& deleted)
{
    if (!m_items || !m_items->intersects(deleted))
        return;
    changeItems([&] { m_items->subtract(deleted); });
    // The freed places are filled by the next items past the limit.
    if (fetchLimit() != 0)
        scheduleRefresh();
}
