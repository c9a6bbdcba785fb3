/*
 * Answers requests for lists of managed objects, whole or by count, index, name or ID, under the
 * scripting keys of a container description. A fetched key is read from the managed object context
 * and its list is cached; a data source key is read from the source object again on each call.
 * Caching a list also starts observing its entity, and change notices from the context then drop
 * the lists they may have made stale. After invalidate() the lookups find nothing.
 */
#include "platform/scripting/OGManagedScriptContainer.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <algorithm>

using objectstore::ChangeSet;
using objectstore::EntityDescription;
using objectstore::FetchRequest;
using objectstore::ManagedObjectContext;
using objectstore::ObjectRef;
using objectstore::Predicate;
using objectstore::SortDescriptor;

namespace {

// Gives null if any link on the way to the model is absent or the context itself is null, so
// callers need only the one test.
const EntityDescription* entityNamed(ManagedObjectContext* context, const QString& name)
{
    if (!context || !context->coordinator() || !context->coordinator()->model())
        return nullptr;
    return context->coordinator()->model()->entity(name);
}

// The sort is stable: objects the descriptors rank as equal keep the order they came in, and
// without descriptors the list is left as it is.
void sortObjects(QList<ObjectRef>& objects, const QList<SortDescriptor>& descriptors)
{
    if (descriptors.isEmpty())
        return;
    std::stable_sort(objects.begin(), objects.end(), [&descriptors](const ObjectRef& a, const ObjectRef& b) {
        return SortDescriptor::compare(descriptors, QVariant::fromValue(a), QVariant::fromValue(b)) < 0;
    });
}

void filterObjects(QList<ObjectRef>& objects, const Predicate& predicate)
{
    objects.removeIf(
        [&predicate](const ObjectRef& object) { return !predicate.evaluate(QVariant::fromValue(object)); });
}

} // namespace

// The description has to be set before m_valid is worked out, because validity needs both a
// description and a context. A container that lacks either one answers every element lookup with
// nothing.
OGManagedScriptContainer::OGManagedScriptContainer(DescriptionRef description, ManagedObjectContext* context,
                                                   QObject* parent)
    : QObject(parent), m_context(context)
{
    setContainerDescription(description);
    m_valid = m_description && context;
}

OGManagedScriptContainer::~OGManagedScriptContainer()
{
    invalidate();
}

void OGManagedScriptContainer::setContainerDescription(const DescriptionRef& description)
{
    if (description == m_description)
        return;
    m_description = description;
    m_exposedScriptingKeys.clear();
    if (!description)
        return;
    // m_exposedScriptingKeys is a copy of the keys taken at this point, so a key added to the
    // description afterwards would not show in it.
    description->setEditable(false);
    for (auto it = description->elementsByScriptingKey().cbegin(); it != description->elementsByScriptingKey().cend();
         ++it)
        m_exposedScriptingKeys.insert(it.key());
}

// Looks only at the copied keys, not at m_valid. invalidate() empties that set, so the answer is
// false from then on.
bool OGManagedScriptContainer::isExposedScriptingKey(const QString& key) const
{
    return !key.isNull() && m_exposedScriptingKeys.contains(key);
}

// The gate for lookups by key: an unknown key and an invalid container both give an empty
// reference, which callers pass on as no result.
OGManagedScriptContainer::ElementRef OGManagedScriptContainer::elementDescription(const QString& key) const
{
    if (!m_valid || !m_description)
        return {};
    return m_description->elementsByScriptingKey().value(key);
}

// No value means that the key is unknown or its list could not be read; a list that was read and
// has no objects comes back as an empty list.
std::optional<QList<ObjectRef>> OGManagedScriptContainer::elements(const QString& key)
{
    const ElementRef description = elementDescription(key);
    if (!description)
        return std::nullopt;
    if (description->kind() == OGManagedScriptElementDescription::FetchedKind)
        return fetchElements(*description);
    if (description->kind() == OGManagedScriptElementDescription::DataSourceKind)
        return dataSourceElements(*description);
    return std::nullopt;
}

// Uses the cheapest source at hand: the cached list's size, else a count by the context, which
// neither fills the cache nor starts observing. A data source key has to read its whole list.
std::optional<qint64> OGManagedScriptContainer::countOfElements(const QString& key)
{
    const ElementRef description = elementDescription(key);
    if (!description)
        return std::nullopt;
    if (const auto cached = m_cachedValuesByScriptingKey.constFind(key); cached != m_cachedValuesByScriptingKey.cend())
        return cached->size();
    if (description->kind() == OGManagedScriptElementDescription::FetchedKind) {
        const EntityDescription* entity = entityNamed(m_context, description->entityName());
        if (!entity)
            return std::nullopt;
        FetchRequest request(entity, description->predicate());
        auto count = m_context->count(request);
        if (!count)
            return std::nullopt;
        return *count;
    }
    const auto all = dataSourceElements(*description);
    if (!all)
        return std::nullopt;
    return all->size();
}

ObjectRef OGManagedScriptContainer::valueAtIndex(qint64 index, const QString& key)
{
    // Indexes start at 0. The test against the list's size further down covers only the upper end,
    // so negative ones must be turned away here.
    if (index < 0)
        return nullptr;
    // The cached list answers directly; otherwise the whole list is read
    // (and, for a fetched key, cached for the next index).
    if (m_valid) {
        if (const auto cached = m_cachedValuesByScriptingKey.constFind(key);
            cached != m_cachedValuesByScriptingKey.cend() && index < cached->size())
            return cached->at(index);
    }
    const auto all = elements(key);
    if (!all || index >= all->size())
        return nullptr;
    return all->at(index);
}

// Searches from the start, so the first of several equal names wins. An object without a known
// name compares as an empty string.
ObjectRef OGManagedScriptContainer::valueWithName(const QString& name, const QString& key)
{
    const auto all = elements(key);
    if (!all)
        return nullptr;
    for (const ObjectRef& object : *all) {
        if (object && object->valueIfKnown(u"name").value_or(QVariant()).toString() == name)
            return object;
    }
    return nullptr;
}

// Takes one of three ways. A fetched key with no cached list asks the context for one object
// instead of loading them all; a data source key is searched from the start; a cached list is
// looked up through a hash of its IDs.
ObjectRef OGManagedScriptContainer::valueWithUniqueID(const QString& uniqueID, const QString& key)
{
    const ElementRef description = elementDescription(key);
    if (!description)
        return nullptr;
    if (description->kind() == OGManagedScriptElementDescription::FetchedKind && !hasCachedElements(key)) {
        const EntityDescription* entity = entityNamed(m_context, description->entityName());
        if (!entity)
            return nullptr;
        const Predicate byID = Predicate::fromFormat(QStringLiteral("uuid == %@"), {uniqueID});
        const std::optional<Predicate> kept = description->predicate();
        const bool filterInMemory = description->fetchOptions() & OGManagedScriptElementDescription::FilterInMemory;
        // The key's own predicate decides membership here as in the list: a
        // hidden collection is no element, whether asked by index or by ID.
        FetchRequest request(entity, kept && !filterInMemory ? Predicate::andPredicate({byID, *kept}) : byID);
        request.fetchLimit = 1;
        auto found = m_context->fetchObjects(request);
        if (!found || found->isEmpty())
            return nullptr;
        const ObjectRef object = found->last();
        // A predicate marked FilterInMemory was left out of the request above, so it is applied to
        // the object found.
        if (kept && filterInMemory && !kept->evaluate(QVariant::fromValue(object)))
            return nullptr;
        return object;
    }
    const auto all = elements(key);
    if (!all)
        return nullptr;
    // Only data source keys get into this branch, since their lists are not cached. A hash built
    // for them would have nothing to tell when it went stale.
    if (!hasCachedElements(key)) {
        for (const ObjectRef& object : *all) {
            if (object && object->valueIfKnown(u"uuid").value_or(QVariant()).toString() == uniqueID)
                return object;
        }
        return nullptr;
    }
    // The hash is built at the first lookup by ID and must not outlive the list it was made from:
    // wherever a cached list is replaced or dropped, its hash is removed too.
    auto index = m_cachedIndexByScriptingKey.find(key);
    if (index == m_cachedIndexByScriptingKey.end()) {
        QHash<QString, ObjectRef> byID;
        byID.reserve(all->size());
        for (const ObjectRef& object : *all) {
            // The first of equal IDs wins, as a search from the start finds it.
            if (!object)
                continue;
            const QString id = object->valueIfKnown(u"uuid").value_or(QVariant()).toString();
            if (!byID.contains(id))
                byID.insert(id, object);
        }
        index = m_cachedIndexByScriptingKey.insert(key, std::move(byID));
    }
    return index->value(uniqueID);
}

// Cuts the link to the context and lets go of all objects and descriptions held. The destructor
// calls this as well, so a second call has to do nothing, which the m_valid test ensures.
void OGManagedScriptContainer::invalidate()
{
    if (!m_valid)
        return;
    m_valid = false;
    QObject::disconnect(m_changeConnection);
    m_context = nullptr;
    m_dataSource.reset();
    m_description.reset();
    m_exposedScriptingKeys.clear();
    m_observedEntities.clear();
    m_cachedValuesByScriptingKey.clear();
    m_cachedIndexByScriptingKey.clear();
}

// Returns the cached list or fetches, caches and observes. Sorting and filtering are each done
// either by the request or in memory, as the key's options say. A failed fetch is not cached, so
// the next call tries again.
std::optional<QList<ObjectRef>>
OGManagedScriptContainer::fetchElements(const OGManagedScriptElementDescription& description)
{
    const QString key = description.scriptingKey();
    if (const auto cached = m_cachedValuesByScriptingKey.constFind(key); cached != m_cachedValuesByScriptingKey.cend())
        return *cached;
    const EntityDescription* entity = entityNamed(m_context, description.entityName());
    if (!entity)
        return std::nullopt;
    const quint64 options = description.fetchOptions();
    const QList<SortDescriptor> sort = description.sortDescriptors();
    const std::optional<Predicate> predicate = description.predicate();
    FetchRequest request(entity);
    if (!(options & OGManagedScriptElementDescription::SortInMemory))
        request.sortDescriptors = sort;
    if (!(options & OGManagedScriptElementDescription::FilterInMemory))
        request.predicate = predicate;
    auto fetched = m_context->fetchObjects(request);
    if (!fetched)
        return std::nullopt;
    QList<ObjectRef> result = *fetched;
    if (options & OGManagedScriptElementDescription::SortInMemory)
        sortObjects(result, sort);
    if ((options & OGManagedScriptElementDescription::FilterInMemory) && predicate)
        filterObjects(result, *predicate);
    // These three steps belong together: the new list goes in, the hash of any earlier list goes
    // out, and the entity is observed. Without the last, later changes would leave the list stale.
    m_cachedValuesByScriptingKey.insert(key, result);
    m_cachedIndexByScriptingKey.remove(key);
    startObservingChangesForEntity(entity);
    return result;
}

std::optional<QList<ObjectRef>>
OGManagedScriptContainer::dataSourceElements(const OGManagedScriptElementDescription& description) const
{
    // The source is held weakly. Once it is gone the key has no list at all, which is not the same
    // as an empty one.
    const ObjectRef source = m_dataSource.lock();
    if (!source)
        return std::nullopt;
    const EntityDescription* entity = entityNamed(m_context, description.entityName());
    if (!entity)
        return std::nullopt;
    const QVariant value = source->value(description.dataSourceKey());
    if (!value.isValid())
        return std::nullopt;
    QList<ObjectRef> result;
    for (const ObjectRef& object : value.value<objectstore::ObjectSet>()) {
        // The relation may hold objects of several entities; the key's own entity and those
        // derived from it are kept.
        if (object && object->entity() && object->entity()->isKindOf(entity))
            result.append(object);
    }
    sortObjects(result, description.sortDescriptors());
    return result;
}

void OGManagedScriptContainer::startObservingChangesForEntity(const EntityDescription* entity)
{
    if (!entity || m_observedEntities.contains(entity))
        return;
    // One connection serves all observed entities and is made for the first. The test must come
    // before the insert below, after which the set is no longer empty.
    if (m_observedEntities.isEmpty() && m_context)
        m_changeConnection = connect(m_context, &ManagedObjectContext::objectsDidChange, this,
                                     &OGManagedScriptContainer::reactToManagedObjectContextChange);
    m_observedEntities.insert(entity);
}

// The counterpart of startObservingChangesForEntity(): when the last entity goes, the connection
// goes too. An entity that is not observed is ignored, so the connection is not cut twice.
void OGManagedScriptContainer::stopObservingChangesForEntity(const EntityDescription* entity)
{
    if (!m_observedEntities.remove(entity))
        return;
    if (m_observedEntities.isEmpty())
        QObject::disconnect(m_changeConnection);
}

// Drops the cached lists and ID hashes of the keys over one entity. With onlyOrderedOrFiltered
// set, keys with neither predicate nor sort order keep theirs.
void OGManagedScriptContainer::dropCacheForEntity(const EntityDescription* entity, bool onlyOrderedOrFiltered)
{
    if (!m_observedEntities.contains(entity) || !m_description)
        return;
    bool dropped = false;
    // Every key of the entity, not just the last one entered under its name:
    // two keys over one entity must not leave one of them stale.
    for (const ElementRef& element : m_description->elementsByScriptingKey()) {
        if (element->entityName() != entity->name())
            continue;
        // A changed value can move an object within a sorted list or in and out of a filtered one,
        // but a plain list still holds the same objects.
        if (onlyOrderedOrFiltered && !element->predicate() && element->sortDescriptors().isEmpty())
            continue;
        m_cachedValuesByScriptingKey.remove(element->scriptingKey());
        m_cachedIndexByScriptingKey.remove(element->scriptingKey());
        dropped = true;
    }
    // Observing must go on while any key of the entity has a cached list, such as a plain one
    // passed over above; otherwise that list would miss the next insertion.
    bool stillCached = false;
    for (const ElementRef& element : m_description->elementsByScriptingKey())
        stillCached |= element->entityName() == entity->name() && hasCachedElements(element->scriptingKey());
    if (dropped && !stillCached)
        stopObservingChangesForEntity(entity);
}

// Sorts the changes into two groups. Inserted and deleted objects alter which objects a list holds
// and drop every list of their entities; updated ones drop only sorted or filtered lists.
void OGManagedScriptContainer::reactToManagedObjectContextChange(const ChangeSet& changes)
{
    if (!m_valid)
        return;
    // Objects turned unusable under the cached lists: start over.
    if (!changes.invalidated.isEmpty()) {
        m_cachedValuesByScriptingKey.clear();
        m_cachedIndexByScriptingKey.clear();
        // The loop runs over a copy because stopObservingChangesForEntity() removes entries from
        // m_observedEntities.
        const auto observed = m_observedEntities;
        for (const EntityDescription* entity : observed)
            stopObservingChangesForEntity(entity);
        return;
    }
    QSet<const EntityDescription*> membership;
    QSet<const EntityDescription*> updates;
    // Adds an entity and all its ancestors, as a list over a parent entity may hold objects of its
    // children: a change to B, derived from A, counts for both. A null entity adds nothing.
    auto addChain = [](QSet<const EntityDescription*>& into, const EntityDescription* entity) {
        for (; entity; entity = entity->superentity())
            into.insert(entity);
    };
    for (const ObjectRef& object : changes.inserted)
        addChain(membership, object ? object->entity() : nullptr);
    for (const ObjectRef& object : changes.deleted)
        addChain(membership, object ? object->entity() : nullptr);
    // A merge names deleted rows it never made objects of here.
    for (const objectstore::ManagedObjectID& id : changes.deletedIDs)
        addChain(membership, id.entity());
    for (const ObjectRef& object : changes.updated)
        addChain(updates, object ? object->entity() : nullptr);
    for (const EntityDescription* entity : std::as_const(membership))
        dropCacheForEntity(entity, false);
    // An entity that is in both sets has lost its lists in the loop before, so this pass finds
    // nothing more to drop for it.
    for (const EntityDescription* entity : std::as_const(updates))
        dropCacheForEntity(entity, true);
}
