#include "platform/objectstore/ManagedObjectContext.h"

#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/ObjectStoreError.h"

#include "platform/core/OGException.h"

#include <QDebug>

#include <algorithm>

namespace objectstore {

namespace {

ObjectRef toObject(const Value& value)
{
    return value.typeId() == qMetaTypeId<ObjectRef>() ? value.value<ObjectRef>() : ObjectRef();
}

bool kindMatches(const FetchRequest& request, const EntityDescription* entity)
{
    return request.includesSubentities ? entity->isKindOf(request.entity) : entity->name() == request.entity->name();
}

} // namespace

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator, QObject* parent)
    : QObject(parent), m_coordinator(std::move(coordinator))
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    forgetAll();
}

void ManagedObjectContext::checkThread() const
{
    if (!isOnOwnerThread())
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("A managed object context was used outside the thread it belongs to."));
}

void ManagedObjectContext::perform(std::function<void()> work, bool runNowIfOwner)
{
    if (runNowIfOwner && isOnOwnerThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ManagedObjectContext::setCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    reset();
    m_coordinator = std::move(coordinator);
}

PersistentStore* ManagedObjectContext::storeOf(const ManagedObjectID& id) const
{
    if (!m_coordinator || id.isNull() || id.isTemporary())
        return nullptr;
    return m_coordinator->storeWithUUID(id.storeUUID());
}

ObjectRef ManagedObjectContext::insertNewObject(const QString& entityName)
{
    checkThread();
    if (!m_coordinator)
        return nullptr;
    const EntityDescription* entity = m_coordinator->model()->entity(entityName);
    if (!entity || entity->isAbstract())
        return nullptr;
    ObjectRef object = EntityClassRegistry::instance().make(*entity, m_coordinator->model()->usesPlainObjects());
    object->m_entity = entity;
    object->m_id = ManagedObjectID::temporary(entity);
    object->m_context = this;
    object->m_fault = false;
    object->m_inserted = true;
    for (const PropertyDescription* property : entity->properties()) {
        if (const AttributeDescription* attribute = property->asAttribute()) {
            if (attribute->defaultValue.isValid())
                object->m_values.insert(attribute->name, attribute->defaultValue);
        } else if (property->asRelationship()->isToMany) {
            object->m_values.insert(property->name, QVariant::fromValue(ObjectSet()));
        }
    }
    m_registry.insert(object->m_id, object);
    m_insertedObjects.insert(object);
    object->awakeFromInsert();
    return object;
}

void ManagedObjectContext::deleteObject(const ObjectRef& object)
{
    checkThread();
    if (!object || object->m_context != this || object->m_deleted)
        return;
    QList<ObjectRef> cascade;
    for (const RelationshipDescription* relationship : object->m_entity->relationships()) {
        const Value value = object->readProperty(relationship);
        QList<ObjectRef> destinations;
        if (relationship->isToMany) {
            const ObjectSet set = value.value<ObjectSet>();
            destinations = QList<ObjectRef>(set.cbegin(), set.cend());
        } else if (ObjectRef destination = toObject(value)) {
            destinations.append(destination);
        }
        const RelationshipDescription* inverse = relationship->inverse;
        for (const ObjectRef& destination : destinations) {
            if (inverse && !destination->m_deleted) {
                if (inverse->isToMany)
                    destination->removeFromSet(inverse, object);
                else if (toObject(destination->readProperty(inverse)) == object)
                    destination->setRelationshipSide(inverse, {});
            }
            if (relationship->deleteRule == DeleteRule::Cascade)
                cascade.append(destination);
        }
    }
    if (object->m_inserted) {
        m_insertedObjects.remove(object);
        m_registry.remove(object->m_id);
        m_assignments.remove(object.get());
        object->invalidate();
        object->m_inserted = false;
    } else {
        object->m_deleted = true;
        m_updatedObjects.remove(object);
        m_deletedObjects.insert(object);
    }
    for (const ObjectRef& destination : cascade)
        deleteObject(destination);
}

void ManagedObjectContext::assignObject(const ObjectRef& object, PersistentStore* store)
{
    if (object && object->m_inserted && object->m_context == this && object->m_id.isTemporary())
        m_assignments.insert(object.get(), store);
}

void ManagedObjectContext::rekey(const ObjectRef& object, const ManagedObjectID& id)
{
    m_registry.remove(object->m_id);
    object->m_id = id;
    m_registry.insert(id, object);
}

std::expected<void, Error> ManagedObjectContext::obtainPermanentIDs(const QList<ObjectRef>& objects)
{
    QHash<QPair<PersistentStore*, const EntityDescription*>, QList<ObjectRef>> groups;
    for (const ObjectRef& object : objects) {
        if (!object || object->m_context != this || !object->m_id.isTemporary())
            continue;
        PersistentStore* store = m_assignments.value(object.get());
        if (!store && m_coordinator)
            store = m_coordinator->storeForNewObject(object->m_entity);
        if (!store)
            return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::PersistentStoreOpen,
                QStringLiteral("No store can take objects of %1.").arg(object->m_entity->name())));
        groups[{store, object->m_entity->rootEntity()}].append(object);
    }
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        auto keys = it.key().first->allocateKeys(it.key().second, int(it.value().size()));
        if (!keys)
            return std::unexpected(keys.error());
        for (qsizetype i = 0; i < it.value().size(); ++i) {
            const ObjectRef& object = it.value().at(i);
            rekey(object, ManagedObjectID::permanent(object->m_entity, it.key().first->uuid(), keys->at(i)));
            m_assignments.remove(object.get());
        }
    }
    return {};
}

ObjectRef ManagedObjectContext::objectRegisteredForID(const ManagedObjectID& id) const
{
    return m_registry.value(id);
}

QList<ObjectRef> ManagedObjectContext::registeredObjects() const
{
    return m_registry.values();
}

ObjectRef ManagedObjectContext::objectWithID(const ManagedObjectID& id)
{
    checkThread();
    if (ObjectRef registered = m_registry.value(id))
        return registered;
    if (id.isNull() || id.isTemporary() || !storeOf(id))
        return nullptr;
    ObjectRef object = EntityClassRegistry::instance().make(*id.entity(), m_coordinator->model()->usesPlainObjects());
    object->m_entity = id.entity();
    object->m_id = id;
    object->m_context = this;
    object->m_fault = true;
    m_registry.insert(id, object);
    return object;
}

std::expected<ObjectRef, Error> ManagedObjectContext::existingObjectWithID(const ManagedObjectID& id)
{
    checkThread();
    auto notFound = [&id] {
        Error error = ObjectStoreError::cocoa(ObjectStoreError::ObjectNotFound,
                                              QStringLiteral("The object %1 does not exist.").arg(id.uri().toString()));
        return std::unexpected(error.withUserInfoValue(QStringLiteral("NSAffectedObjectsErrorKey"),
                                                       QVariantList{QVariant::fromValue(id)}));
    };
    ObjectRef registered = m_registry.value(id);
    if (registered && !registered->m_fault && !registered->m_inaccessible)
        return registered;
    PersistentStore* store = storeOf(id);
    if (!store)
        return notFound();
    auto row = store->loadRow(id);
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return notFound();
    ObjectRef object = registerRow(**row);
    if (!object)
        return notFound();
    return object;
}

ObjectRef ManagedObjectContext::registerRow(const StoredRow& row)
{
    ObjectRef object = m_registry.value(row.id);
    if (!object) {
        object = objectWithID(row.id);
        if (!object)
            return nullptr;
    }
    // Filling faults only: a registered object with values keeps them, and
    // with them its unsaved changes.
    if (object->m_fault && !row.values.isEmpty())
        object->fill(row);
    return object;
}

void ManagedObjectContext::fulfillFault(ManagedObject* object)
{
    PersistentStore* store = storeOf(object->m_id);
    std::expected<std::optional<StoredRow>, Error> row = std::optional<StoredRow>();
    if (store)
        row = store->loadRow(object->m_id);
    if (!row || !*row) {
        // Its row is gone (or unreadable): nil values, never a crash.
        qWarning().noquote() << "Object store: a fault that cannot be fulfilled:" << object->m_id.uri().toString()
                             << (row ? QString() : row.error().localizedDescription());
        object->m_values.clear();
        object->m_unloaded.clear();
        object->m_fault = false;
        object->m_inaccessible = true;
        return;
    }
    object->fill(**row);
}

void ManagedObjectContext::loadProperty(ManagedObject* object, const PropertyDescription* property)
{
    object->m_unloaded.remove(property->name);
    PersistentStore* store = storeOf(object->m_id);
    if (!store)
        return;
    if (const AttributeDescription* attribute = property->asAttribute()) {
        auto value = store->loadAttribute(object->m_id, attribute);
        if (!value) {
            qWarning().noquote() << "Object store: could not load" << attribute->name << value.error().localizedDescription();
            return;
        }
        object->m_values.insert(attribute->name, *value);
        object->m_committed.insert(attribute->name, *value);
        return;
    }
    const RelationshipDescription* relationship = property->asRelationship();
    auto ids = store->loadToMany(object->m_id, relationship);
    if (!ids) {
        qWarning().noquote() << "Object store: could not load" << relationship->name << ids.error().localizedDescription();
        object->m_values.insert(relationship->name, QVariant::fromValue(ObjectSet()));
        return;
    }
    ObjectSet set;
    for (const ManagedObjectID& id : *ids) {
        if (ObjectRef destination = objectWithID(id); destination && !destination->m_deleted)
            set.insert(destination);
    }
    object->m_values.insert(relationship->name, QVariant::fromValue(set));
}

void ManagedObjectContext::objectDidChange(ManagedObject* object)
{
    if (!object->m_inserted && !object->m_deleted)
        m_updatedObjects.insert(object->shared_from_this());
}

ObjectSet ManagedObjectContext::updatedObjects() const
{
    ObjectSet result;
    for (const ObjectRef& object : m_updatedObjects) {
        if (object->isUpdated())
            result.insert(object);
    }
    return result;
}

bool ManagedObjectContext::hasChanges() const
{
    return !m_insertedObjects.isEmpty() || !m_deletedObjects.isEmpty() || !updatedObjects().isEmpty();
}

std::expected<void, Error> ManagedObjectContext::checkRequest(const FetchRequest& request) const
{
    if (!m_coordinator)
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidFetchRequest,
                                                     QStringLiteral("The context has no coordinator.")));
    if (!request.entity || m_coordinator->model()->entity(request.entity->name()) != request.entity)
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidFetchRequest,
                                                     QStringLiteral("The fetch request names no entity of the model.")));
    return {};
}

std::expected<QList<ManagedObjectID>, Error> ManagedObjectContext::fetchMatching(const FetchRequest& request, bool wantObjects)
{
    checkThread();
    if (auto checked = checkRequest(request); !checked)
        return std::unexpected(checked.error());
    auto matches = [&](const ObjectRef& object) {
        return !request.predicate || request.predicate->evaluate(QVariant::fromValue(object));
    };
    bool pending = false;
    if (request.includesPendingChanges) {
        for (const ObjectSet* set : {&m_insertedObjects, &m_updatedObjects, &m_deletedObjects}) {
            for (const ObjectRef& object : *set) {
                if (kindMatches(request, object->m_entity)) {
                    pending = true;
                    break;
                }
            }
        }
    }
    const QList<PersistentStore*> stores = m_coordinator->stores();
    // The common case, one store and nothing pending: the store does all of
    // it, and says so when it cannot.
    if (stores.size() == 1 && !pending) {
        PersistentStore::FetchMode mode;
        if (!wantObjects || request.fetchBatchSize > 0 || !request.includesPropertyValues) {
            auto ids = stores.first()->fetchIDs(request, mode);
            if (ids || !ids.error().is(ObjectStoreError::Domain, ObjectStoreError::NotEvaluatedInStore))
                return ids;
        } else {
            auto rows = stores.first()->fetchRows(request, mode);
            if (rows) {
                QList<ManagedObjectID> ids;
                ids.reserve(rows->size());
                for (const StoredRow& row : *rows) {
                    registerRow(row);
                    ids.append(row.id);
                }
                return ids;
            }
            if (!rows.error().is(ObjectStoreError::Domain, ObjectStoreError::NotEvaluatedInStore))
                return std::unexpected(rows.error());
        }
    }
    bool finishInMemory = pending || stores.size() > 1;
    QHash<PersistentStore*, bool> inStore;
    for (PersistentStore* store : stores) {
        inStore.insert(store, store->evaluatesInStore(request));
        if (!inStore.value(store))
            finishInMemory = true;
    }
    // Rows of one store come unique already.
    const bool deduplicate = stores.size() > 1;
    const bool sortInMemory = finishInMemory && !request.sortDescriptors.isEmpty();

    QList<ManagedObjectID> ids;
    QSet<ManagedObjectID> seen;
    for (PersistentStore* store : stores) {
        if (inStore.value(store)) {
            PersistentStore::FetchMode mode;
            mode.applySortAndLimit = !finishInMemory;
            mode.withValues = sortInMemory || (wantObjects && request.includesPropertyValues && request.fetchBatchSize == 0);
            auto rows = store->fetchRows(request, mode);
            if (!rows)
                return std::unexpected(rows.error());
            ids.reserve(ids.size() + rows->size());
            for (const StoredRow& row : *rows) {
                if (mode.withValues)
                    registerRow(row);
                if (!deduplicate) {
                    ids.append(row.id);
                } else if (!seen.contains(row.id)) {
                    seen.insert(row.id);
                    ids.append(row.id);
                }
            }
            continue;
        }
        PersistentStore::FetchMode mode;
        mode.applyPredicate = false;
        mode.applySortAndLimit = false;
        auto rows = store->fetchRows(request, mode);
        if (!rows)
            return std::unexpected(rows.error());
        for (const StoredRow& row : *rows) {
            ObjectRef object = registerRow(row);
            if (object && matches(object) && !seen.contains(row.id)) {
                seen.insert(row.id);
                ids.append(row.id);
            }
        }
    }

    if (request.includesPendingChanges && pending) {
        if (!deduplicate)
            seen = QSet<ManagedObjectID>(ids.cbegin(), ids.cend());
        QSet<ManagedObjectID> drop;
        for (const ObjectRef& object : m_deletedObjects)
            drop.insert(object->m_id);
        for (const ObjectRef& object : m_updatedObjects) {
            if (!kindMatches(request, object->m_entity) || object->m_deleted)
                continue;
            if (matches(object)) {
                if (!seen.contains(object->m_id)) {
                    seen.insert(object->m_id);
                    ids.append(object->m_id);
                }
            } else {
                drop.insert(object->m_id);
            }
        }
        if (!drop.isEmpty())
            ids.removeIf([&drop](const ManagedObjectID& id) { return drop.contains(id); });
        for (const ObjectRef& object : m_insertedObjects) {
            if (kindMatches(request, object->m_entity) && matches(object))
                ids.append(object->m_id);
        }
    }

    if (finishInMemory) {
        if (sortInMemory) {
            QList<QPair<ManagedObjectID, Value>> keyed;
            keyed.reserve(ids.size());
            for (const ManagedObjectID& id : ids)
                keyed.append({id, QVariant::fromValue(objectWithID(id))});
            std::stable_sort(keyed.begin(), keyed.end(), [&request](const auto& a, const auto& b) {
                return SortDescriptor::compare(request.sortDescriptors, a.second, b.second) < 0;
            });
            ids.clear();
            for (const auto& entry : keyed)
                ids.append(entry.first);
        }
        if (request.fetchOffset > 0)
            ids = ids.mid(request.fetchOffset);
        if (request.fetchLimit > 0 && ids.size() > request.fetchLimit)
            ids.resize(request.fetchLimit);
    }
    return ids;
}

std::expected<QList<ObjectRef>, Error> ManagedObjectContext::fetchObjects(const FetchRequest& request)
{
    auto ids = fetchMatching(request, true);
    if (!ids)
        return std::unexpected(ids.error());
    QList<ObjectRef> objects;
    objects.reserve(ids->size());
    for (const ManagedObjectID& id : *ids) {
        if (ObjectRef object = m_registry.value(id))
            objects.append(object);
        else if (ObjectRef fault = objectWithID(id))
            objects.append(fault);
    }
    return objects;
}

std::expected<QList<ManagedObjectID>, Error> ManagedObjectContext::fetchObjectIDs(const FetchRequest& request)
{
    return fetchMatching(request, false);
}

std::expected<qint64, Error> ManagedObjectContext::count(const FetchRequest& request)
{
    checkThread();
    if (auto checked = checkRequest(request); !checked)
        return std::unexpected(checked.error());
    bool pending = false;
    if (request.includesPendingChanges) {
        for (const ObjectSet* set : {&m_insertedObjects, &m_updatedObjects, &m_deletedObjects}) {
            for (const ObjectRef& object : *set)
                pending = pending || kindMatches(request, object->m_entity);
        }
    }
    auto countByFetching = [&]() -> std::expected<qint64, Error> {
        auto ids = fetchMatching(request, false);
        if (!ids)
            return std::unexpected(ids.error());
        return ids->size();
    };
    if (pending || request.fetchLimit != 0 || request.fetchOffset != 0)
        return countByFetching();
    qint64 total = 0;
    for (PersistentStore* store : m_coordinator->stores()) {
        auto n = store->countRows(request);
        if (!n && n.error().is(ObjectStoreError::Domain, ObjectStoreError::NotEvaluatedInStore))
            return countByFetching();
        if (!n)
            return std::unexpected(n.error());
        total += *n;
    }
    return total;
}

std::expected<QList<QVariantMap>, Error> ManagedObjectContext::fetchDictionaries(const FetchRequest& request)
{
    checkThread();
    if (auto checked = checkRequest(request); !checked)
        return std::unexpected(checked.error());
    QList<QVariantMap> result;
    for (PersistentStore* store : m_coordinator->stores()) {
        auto rows = store->fetchDictionaries(request);
        if (!rows)
            return std::unexpected(rows.error());
        result += *rows;
    }
    return result;
}

std::expected<QList<Value>, Error> ManagedObjectContext::execute(const FetchRequest& request)
{
    QList<Value> result;
    switch (request.resultType) {
    case FetchRequest::ResultType::Objects: {
        auto objects = fetchObjects(request);
        if (!objects)
            return std::unexpected(objects.error());
        for (const ObjectRef& object : *objects)
            result.append(QVariant::fromValue(object));
        return result;
    }
    case FetchRequest::ResultType::ObjectIDs: {
        auto ids = fetchObjectIDs(request);
        if (!ids)
            return std::unexpected(ids.error());
        for (const ManagedObjectID& id : *ids)
            result.append(QVariant::fromValue(id));
        return result;
    }
    case FetchRequest::ResultType::Count: {
        auto n = count(request);
        if (!n)
            return std::unexpected(n.error());
        result.append(*n);
        return result;
    }
    case FetchRequest::ResultType::Dictionaries: {
        auto rows = fetchDictionaries(request);
        if (!rows)
            return std::unexpected(rows.error());
        for (const QVariantMap& row : *rows)
            result.append(row);
        return result;
    }
    }
    return result;
}

StoredRow ManagedObjectContext::storedForm(const ManagedObject& object, bool changedOnly) const
{
    StoredRow row;
    row.id = object.m_id;
    for (const PropertyDescription* property : object.m_entity->properties()) {
        if (property->isTransient || (changedOnly && !object.m_changed.contains(property->name)))
            continue;
        if (const AttributeDescription* attribute = property->asAttribute()) {
            if (object.m_unloaded.contains(attribute->name))
                continue;
            row.values.insert(attribute->name, object.m_values.value(attribute->name));
            continue;
        }
        const RelationshipDescription* relationship = property->asRelationship();
        if (relationship->isToMany)
            continue;
        const ObjectRef destination = toObject(object.m_values.value(relationship->name));
        row.values.insert(relationship->name, destination ? QVariant::fromValue(destination->m_id) : Value());
    }
    return row;
}

std::expected<void, Error> ManagedObjectContext::save()
{
    checkThread();
    if (!m_coordinator)
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidFetchRequest,
                                                     QStringLiteral("The context has no coordinator.")));
    const QList<ObjectRef> inserted(m_insertedObjects.cbegin(), m_insertedObjects.cend());
    if (auto permanent = obtainPermanentIDs(inserted); !permanent)
        return permanent;

    const ObjectSet updated = updatedObjects();
    QHash<PersistentStore*, QList<RowChange>> changes;
    auto joinsOf = [](const ManagedObject& object, bool changedOnly) {
        QHash<QString, QList<ManagedObjectID>> joins;
        for (const RelationshipDescription* relationship : object.m_entity->relationships()) {
            if (!relationship->usesJoinTable() || relationship->isTransient
                || (changedOnly && !object.m_changed.contains(relationship->name))
                || object.m_unloaded.contains(relationship->name))
                continue;
            QList<ManagedObjectID> ids;
            for (const ObjectRef& destination : object.m_values.value(relationship->name).value<ObjectSet>())
                ids.append(destination->m_id);
            joins.insert(relationship->name, ids);
        }
        return joins;
    };
    for (const ObjectRef& object : inserted) {
        RowChange change;
        change.kind = RowChange::Kind::Insert;
        change.row = storedForm(*object, false);
        change.row.version = 1;
        change.joins = joinsOf(*object, false);
        changes[storeOf(object->m_id)].append(change);
    }
    for (const ObjectRef& object : updated) {
        RowChange change;
        change.kind = RowChange::Kind::Update;
        change.row = storedForm(*object, true);
        change.row.version = object->m_version + 1;
        change.joins = joinsOf(*object, true);
        if (change.row.values.isEmpty() && change.joins.isEmpty())
            continue; // only transient values changed
        changes[storeOf(object->m_id)].append(change);
    }
    for (const ObjectRef& object : m_deletedObjects) {
        RowChange change;
        change.kind = RowChange::Kind::Delete;
        change.row.id = object->m_id;
        changes[storeOf(object->m_id)].append(change);
    }
    changes.remove(nullptr);

    for (PersistentStore* store : m_coordinator->stores()) {
        std::optional<QVariantMap> staged = m_coordinator->takeStagedMetadata(store);
        if (!changes.contains(store) && !staged)
            continue;
        auto written = store->write(changes.value(store), staged);
        if (!written) {
            if (staged)
                m_coordinator->restoreStagedMetadata(store, *staged);
            return written;
        }
    }

    for (const ObjectRef& object : inserted) {
        object->m_committed = storedForm(*object, false).values;
        object->m_inserted = false;
        object->m_changed.clear();
        object->m_version = 1;
    }
    for (const ObjectRef& object : m_updatedObjects) {
        const StoredRow row = storedForm(*object, true);
        for (auto it = row.values.cbegin(); it != row.values.cend(); ++it)
            object->m_committed.insert(it.key(), it.value());
        if (updated.contains(object))
            ++object->m_version;
        object->m_changed.clear();
    }
    for (const ObjectRef& object : m_deletedObjects)
        m_registry.remove(object->m_id);
    m_insertedObjects.clear();
    m_updatedObjects.clear();
    m_deletedObjects.clear();
    return {};
}

void ManagedObjectContext::refresh(const ObjectRef& object, bool mergeChanges)
{
    if (!object || object->m_context != this || object->m_inserted || object->m_fault)
        return;
    if (!mergeChanges) {
        m_updatedObjects.remove(object);
        object->turnIntoFault();
        return;
    }
    const QHash<QString, Value> changed = object->changedValues();
    const QSet<QString> changedKeys = object->m_changed;
    PersistentStore* store = storeOf(object->m_id);
    auto row = store ? store->loadRow(object->m_id) : std::expected<std::optional<StoredRow>, Error>(std::nullopt);
    if (!row || !*row)
        return;
    object->fill(**row);
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        object->m_values.insert(it.key(), it.value());
    object->m_changed = changedKeys;
}

void ManagedObjectContext::reset()
{
    checkThread();
    forgetAll();
}

void ManagedObjectContext::forgetAll()
{
    const auto registry = m_registry;
    for (const ObjectRef& object : registry)
        object->invalidate();
    for (const ObjectSet* set : {&m_insertedObjects, &m_deletedObjects, &m_updatedObjects}) {
        for (const ObjectRef& object : *set)
            object->invalidate();
    }
    m_registry.clear();
    m_insertedObjects.clear();
    m_updatedObjects.clear();
    m_deletedObjects.clear();
    m_assignments.clear();
}

} // namespace objectstore
