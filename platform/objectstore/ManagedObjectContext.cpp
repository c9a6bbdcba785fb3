/*
 * Keeps a graph of live objects in step with the rows of the stores behind one coordinator.
 * Objects are registered by ID, unsaved work gathers in inserted, updated and deleted sets, and
 * m_pending holds the part of it that observers have not been told of yet. Fetches put the request
 * to the stores and then lay the unsaved sets over the answer. A save runs through hooks,
 * validation, permanent IDs, the write and the reset of the change flags, in that order, because
 * later steps read what earlier ones leave. The notification it ends with is what another context
 * on the same coordinator takes in through mergeChanges.
 */
#include "platform/objectstore/ManagedObjectContext.h"

#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/FetchObserver.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/ObjectStoreLogging.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/ObserverList.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace objectstore {

namespace {

// With subentities included, an object of a child entity matches a request for its parent; without
// them the entity names must be equal, so the child is passed over.
bool kindMatches(const FetchRequest& request, const EntityDescription* entity)
{
    return request.includesSubentities ? entity->isKindOf(request.entity) : entity->name() == request.entity->name();
}

// Whether the object, by its current values, is one the request fetches.
bool matchesRequest(const FetchRequest& request, const ObjectRef& object)
{
    // A request without a predicate matches any object. With one, the object itself is evaluated,
    // so unsaved values count and a fault may be loaded by the reading.
    return !request.predicate || request.predicate->evaluate(QVariant::fromValue(object));
}

// The notification's info map holds untyped values; a receiver gets the set back with
// value<ObjectSet>().
QVariant setVariant(const ObjectSet& set)
{
    return QVariant::fromValue(set);
}

// The list is a local static: it is made at the first call, which also keeps it clear of the order
// in which globals are initialised, and one list serves the contexts of the whole process.
ObserverList<void(const SaveNotificationRef&)>& saveObservers()
{
    static ObserverList<void(const SaveNotificationRef&)> observers;
    return observers;
}

} // namespace

// Registers for the saves of any context in the process, not of one in particular. save() notifies
// this list last, after its own signal and the notification centre.
ObserverToken ManagedObjectContext::addDidSaveObserver(SaveObserver observer)
{
    return saveObservers().add(std::move(observer));
}

namespace {

// One list for the process, as with the save observers. The fetch methods notify it before they
// check the request, so an observer also hears of requests that then fail.
ObserverList<void(const ManagedObjectContext&, const FetchRequest&)>& fetchObservers()
{
    static ObserverList<void(const ManagedObjectContext&, const FetchRequest&)> observers;
    return observers;
}

} // namespace

// The observer gets the context and the request, not the result: it is called before a store is
// asked.
ObserverToken addFetchObserver(FetchObserver observer)
{
    return fetchObservers().add(std::move(observer));
}

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator, QObject* parent)
    : QObject(parent), m_coordinator(std::move(coordinator))
{
}

// Callers hold shared pointers and may keep objects longer than the context lives. Invalidating
// them here keeps them from working with a context that is gone.
ManagedObjectContext::~ManagedObjectContext()
{
    forgetAll();
}

// Throws rather than returning an error, since a call from the wrong thread is a mistake in the
// caller. The sets and the registry have no lock; keeping to one thread is what protects them.
void ManagedObjectContext::checkThread() const
{
    if (!isOnOwnerThread())
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("A managed object context was used outside the thread it belongs to."));
}

// Without runNowIfOwner the work is queued even when the caller is on the owner thread, so it runs
// after the current event has been handled. Queued work needs a running event loop on the owner
// thread, and Qt drops it if the context is destroyed first.
void ManagedObjectContext::perform(std::function<void()> work, bool runNowIfOwner)
{
    if (runNowIfOwner && isOnOwnerThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ManagedObjectContext::performAndWait(std::function<void()> work)
{
    // The direct call is needed for correctness, not speed: a blocking queued call to the caller's
    // own thread would wait for an event loop that cannot turn, and deadlock. From another thread
    // the call returns once the owner's event loop has run the work.
    if (isOnOwnerThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(work), Qt::BlockingQueuedConnection);
}

void ManagedObjectContext::objectDidBeginEditing(ContextEditor* editor)
{
    // A null editor or one already listed is ignored, so an editor that begins twice is still
    // listed once and one end call takes it out.
    if (!editor || m_editors.contains(editor))
        return;
    m_editors.append(editor);
    // The signal marks the step from no editor to one. A second editor joining changes nothing for
    // those who listen.
    if (m_editors.size() == 1)
        emit isEditingChanged(true);
}

void ManagedObjectContext::objectDidEndEditing(ContextEditor* editor)
{
    // An editor that was not listed must not lead to the signal below: with the list already empty
    // it would report an end of editing that had no beginning.
    if (!m_editors.removeOne(editor))
        return;
    if (m_editors.isEmpty())
        emit isEditingChanged(false);
}

bool ManagedObjectContext::commitEditing()
{
    // Works on a copy, because an editor that commits may call objectDidEndEditing and change
    // m_editors during the loop. The contains test then passes over editors that have left since,
    // whose pointers may no longer be good.
    const QList<ContextEditor*> editors = m_editors;
    for (ContextEditor* editor : editors) {
        // The first editor that refuses stops the round. Those before it stay committed, and those
        // after it are not asked.
        if (m_editors.contains(editor) && !editor->commitEditing())
            return false;
    }
    return true;
}

void ManagedObjectContext::discardEditing()
{
    // Copied and tested again for the same reason as in commitEditing; discarding cannot be
    // refused, so the loop runs to the end.
    const QList<ContextEditor*> editors = m_editors;
    for (ContextEditor* editor : editors) {
        if (m_editors.contains(editor))
            editor->discardEditing();
    }
}

// Acts on the undo manager itself, whereas m_quiet and m_primitive mute this context's
// registrations alone. Without a manager it does nothing.
void ManagedObjectContext::disableUndoRegistration()
{
    if (m_undoManager)
        m_undoManager->disableRegistration();
}

void ManagedObjectContext::enableUndoRegistration()
{
    if (m_undoManager)
        m_undoManager->enableRegistration();
}

// All four must hold: a manager exists, its registration is enabled, and both counters are zero.
// They are counters rather than flags so that nested sections work: the inner one ending does not
// switch undo back on for the outer. mergeChanges raises m_quiet this way.
bool ManagedObjectContext::registersUndo() const
{
    return m_undoManager && m_undoManager->isRegistrationEnabled() && m_quiet == 0 && m_primitive == 0;
}

// When undo is not being registered the action is dropped without a word, so callers may register
// without asking first. deleteObject and insertNewObject do ask, to spare themselves the work of
// building the step.
void ManagedObjectContext::registerUndo(std::function<void()> action)
{
    if (registersUndo())
        m_undoManager->registerUndo(std::move(action));
}

void ManagedObjectContext::schedulePendingChanges()
{
    // Main-thread contexts tell their observers at the end of the event-loop
    // turn; workers call processPendingChanges (or save) themselves.
    if (m_processScheduled || !QCoreApplication::instance() || thread() != QCoreApplication::instance()->thread())
        return;
    // One timer serves a whole turn: ten changes in a row find the flag set after the first and
    // lead to a single round of notices.
    m_processScheduled = true;
    // The flag falls before the processing, so a change made by an observer during the notices can
    // schedule another round. With this as the timer's receiver, the call is dropped if the
    // context is destroyed in the meantime.
    QTimer::singleShot(0, this, [this] {
        m_processScheduled = false;
        processPendingChanges();
    });
}

// Tells observers of what changed since the last call and starts a new change set. The timer calls
// it at the end of a turn; save and mergeChanges call it themselves so that earlier changes are
// told before theirs.
void ManagedObjectContext::processPendingChanges()
{
    checkThread();
    // The undo group ends where the change set is cut, so one round of notices and one group cover
    // the same changes.
    if (m_undoManager)
        m_undoManager->endGroup();
    // Taken out before anything is posted. A change an observer makes in reply lands in the fresh
    // set and is told in the next round, rather than altering the set being read.
    ChangeSet changes = std::exchange(m_pending, ChangeSet());
    for (auto it = changes.updated.begin(); it != changes.updated.end();) {
        // An object is told of under one heading. One that was inserted and then edited in the
        // same turn is reported as inserted, without changed keys. The test against
        // changes.inserted catches an object whose delete was undone: it comes back through that
        // set although its m_inserted flag is false.
        if ((*it)->m_inserted || (*it)->m_deleted || changes.inserted.contains(*it)) {
            it = changes.updated.erase(it);
        } else {
            changes.changedKeys.insert((*it)->m_id, (*it)->m_changedThisEvent);
            ++it;
        }
    }
    // The per-turn keys are cleared after they were copied into changedKeys above; cleared
    // earlier, the notice would go out with empty key sets. The inserted set is included because
    // its objects may have been edited too.
    for (const ObjectSet* set : {&changes.updated, &changes.inserted})
        for (const ObjectRef& object : *set)
            object->m_changedThisEvent.clear();
    if (!changes.isEmpty())
        postObjectsDidChange(changes);
}

// Sends the same event twice, first as the typed signal and then through the notification centre.
// changedKeys and deletedIDs travel in the signal's change set alone; the info map has no entry
// for them.
void ManagedObjectContext::postObjectsDidChange(const ChangeSet& changes)
{
    emit objectsDidChange(changes);
    QVariantMap info;
    // An empty set gets no entry, so a receiver must be ready for a missing key.
    if (!changes.inserted.isEmpty())
        info.insert(InsertedObjectsKey, setVariant(changes.inserted));
    if (!changes.updated.isEmpty())
        info.insert(UpdatedObjectsKey, setVariant(changes.updated));
    if (!changes.deleted.isEmpty())
        info.insert(DeletedObjectsKey, setVariant(changes.deleted));
    if (!changes.refreshed.isEmpty())
        info.insert(RefreshedObjectsKey, setVariant(changes.refreshed));
    if (!changes.invalidated.isEmpty())
        info.insert(InvalidatedObjectsKey, setVariant(changes.invalidated));
    NotificationCenter::defaultCenter().post(ObjectsDidChangeNotification, this, info);
}

// The reset comes first, while the old coordinator is still in place: registered objects carry IDs
// of its stores and would mean nothing to the new one. Unsaved changes are lost with it.
void ManagedObjectContext::setCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    reset();
    m_coordinator = std::move(coordinator);
}

// Gives null for an ID that belongs to no store yet. An inserted object is in that state until
// obtainPermanentIDs has run, which is why save gets the IDs before it sorts rows by store.
PersistentStore* ManagedObjectContext::storeOf(const ManagedObjectID& id) const
{
    if (!m_coordinator || id.isNull() || id.isTemporary())
        return nullptr;
    return m_coordinator->storeWithUUID(id.storeUUID());
}

// Makes an object with default values and a temporary ID, and enters it in the registry, the
// inserted set and the pending set. Nothing reaches a store before save. The result is null
// without a coordinator and for an unknown or abstract entity.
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
    // The counter only grows, and save sorts by it, since the inserted set does not remember the
    // order in which its objects came.
    object->m_insertionOrder = ++m_insertions;
    object->makeTable();
    // Attributes without a default and to-one relationships stay empty. A to-many relationship
    // starts as an empty set, so that reading it gives a set and not an invalid value.
    for (const PropertyDescription* property : entity->properties()) {
        if (const AttributeDescription* attribute = property->asAttribute()) {
            if (attribute->defaultValue.isValid())
                object->m_values[attribute->index] = attribute->defaultValue;
        } else if (property->asRelationship()->isToMany) {
            object->m_values[property->index] = QVariant::fromValue(ObjectSet());
        }
    }
    m_registry.insert(object->m_id, object);
    m_insertedObjects.insert(object);
    m_pending.inserted.insert(object);
    schedulePendingChanges();
    // The hook runs once the object is registered and marked inserted. Values set there therefore
    // belong to a new object and do not make it an updated one.
    object->awakeFromInsert();
    if (registersUndo()) {
        // The undo step holds the object weakly, so that it does not keep alive an object nobody
        // uses. If the object is gone, or has left this context by then, undoing does nothing.
        std::weak_ptr<ManagedObject> weak = object;
        registerUndo([this, weak] {
            if (ObjectRef inserted = weak.lock(); inserted && inserted->m_context == this)
                deleteObject(inserted);
        });
    }
    return object;
}

// Deletes in stages: the hook, the values an undo will need, unhooking from the other objects, the
// move between the sets, the undo step, and last the cascade. The values must be read before the
// unhooking, and the object must be marked before the cascade runs.
void ManagedObjectContext::deleteObject(const ObjectRef& object)
{
    checkThread();
    // A second delete of the same object ends here. This also stops cascades that run in a circle:
    // when saved objects A and B cascade to each other, A is already marked deleted by the time B
    // reaches it.
    if (!object || object->m_context != this || object->m_deleted)
        return;
    // The hook may delete this very object or reset the context, hence the same test again after
    // it.
    object->prepareForDeletion();
    if (object->m_deleted || object->m_context != this)
        return;
    QHash<QString, Value> relationships;
    // Asked once and kept, so that the values gathered here, the way an unsaved object is let go
    // and the undo step at the end all agree.
    const bool undoable = registersUndo();
    if (undoable) {
        for (const RelationshipDescription* relationship : object->m_entity->relationships())
            relationships.insert(relationship->name, object->readProperty(relationship));
        // Lazily loaded data too: undoing a delete that was saved meanwhile
        // brings the object back from these values alone.
        for (const AttributeDescription* attribute : object->m_entity->attributes())
            object->readProperty(attribute);
    }
    QList<ObjectRef> cascade;
    // Takes the object out of the other side of its relationships, so that live objects do not go
    // on naming a deleted one, and notes which destinations are to be deleted with it.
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
            // A destination that is already deleted is left as it is. A to-one inverse is cleared
            // only if it still names this object; it may have been pointed at another one since.
            if (inverse && !destination->m_deleted) {
                if (inverse->isToMany)
                    destination->removeFromSet(inverse, object);
                else if (toObject(destination->readProperty(inverse)) == object)
                    destination->setRelationshipSide(inverse, {});
            }
            // Gathered now and deleted at the very end. Deleting here would start on the
            // destination while this object is neither marked nor out of the inserted set.
            if (relationship->deleteRule == DeleteRule::Cascade)
                cascade.append(destination);
        }
    }
    // An object that was never saved has no row to delete, so it leaves the sets altogether and
    // does not enter m_deletedObjects.
    if (object->m_inserted) {
        m_insertedObjects.remove(object);
        m_registry.remove(object->m_id);
        // The assignments are keyed by plain pointer. An entry left behind could be taken for that
        // of a later object made at the same address.
        m_assignments.remove(object.get());
        m_pending.updated.remove(object);
        // Whoever was told of the insert (a list showing the object) is
        // told of the delete too; an insert not told yet simply vanishes.
        if (!m_pending.inserted.remove(object)) {
            m_pending.deleted.insert(object);
            schedulePendingChanges();
        }
        object->m_inserted = false;
        if (undoable) {
            // Kept whole, for the undo step to insert it again (as redoing
            // an undone insert does); it is no longer this context's to save.
            object->m_deleted = true;
        } else {
            object->invalidate();
        }
    } else {
        // A saved object moves to m_deletedObjects and stays registered until the delete is saved,
        // so a lookup by its ID finds this marked object and does not make a fresh fault for the
        // same row.
        object->m_deleted = true;
        m_updatedObjects.remove(object);
        m_deletedObjects.insert(object);
        m_pending.updated.remove(object);
        // Undeleted and deleted again before anyone heard of its return:
        // those told of the first delete need no second word.
        if (!m_pending.inserted.remove(object))
            m_pending.deleted.insert(object);
        schedulePendingChanges();
    }
    if (undoable) {
        // The undo step keeps the object: once the delete is saved the
        // context lets go of it, and undoing then brings it back from the
        // values it holds.
        registerUndo([this, deleted = object, relationships] {
            // The step applies while the object is still deleted and still this context's; after a
            // reset, or if it has come back by another way, it does nothing.
            if (deleted->m_context == this && deleted->m_deleted)
                undelete(deleted, relationships);
        });
    }
    // A cascaded delete registers its own undo step after this one. Undone last first, the
    // destination is back before this object is, and undelete can then link the two. The other
    // order would lose the link, because the destination's own values were taken after it had been
    // unhooked.
    for (const ObjectRef& destination : cascade)
        deleteObject(destination);
}

// Chooses the store a new object will be saved in. The call is ignored once the object has a
// permanent ID, as that already names a store. A null store counts as no choice, and the
// coordinator then picks.
void ManagedObjectContext::assignObject(const ObjectRef& object, PersistentStore* store)
{
    if (object && object->m_inserted && object->m_context == this && object->m_id.isTemporary())
        m_assignments.insert(object.get(), store);
}

// The ID is the registry's key, so the entry must go out under the old one before it changes, or
// it could not be found again. The caller's reference must not be the registry's own entry, which
// the remove destroys.
void ManagedObjectContext::rekey(const ObjectRef& object, const ManagedObjectID& id)
{
    m_registry.remove(object->m_id);
    object->m_id = id;
    m_registry.insert(id, object);
}

// Works in two passes: the first finds a store for each object, the second gets keys group by
// group and rekeys. No ID has changed if the first pass fails. If the second fails, groups already
// done keep their permanent IDs, which save puts back through restoreIDs.
std::expected<void, Error> ManagedObjectContext::obtainPermanentIDs(const QList<ObjectRef>& objects)
{
    QHash<QPair<PersistentStore*, const EntityDescription*>, QList<ObjectRef>> groups;
    for (const ObjectRef& object : objects) {
        // Null, foreign and already permanent objects are passed over, so asking twice for the
        // same object does no harm as long as the calls follow one another.
        if (!object || object->m_context != this || !object->m_id.isTemporary())
            continue;
        PersistentStore* store = m_assignments.value(object.get());
        if (!store && m_coordinator)
            store = m_coordinator->storeForNewObject(object->m_entity);
        if (!store)
            return std::unexpected(ObjectStoreError::cocoa(
                ObjectStoreError::PersistentStoreOpen,
                QStringLiteral("No store can take objects of %1.").arg(object->m_entity->name())));
        // Grouped by root entity because that is what keys are allocated for: three objects of one
        // subentity and two of its sibling, in one store, lead to a single request for five keys.
        groups[{store, object->m_entity->rootEntity()}].append(object);
    }
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        auto keys = it.key().first->allocateKeys(it.key().second, int(it.value().size()));
        if (!keys)
            return std::unexpected(keys.error());
        for (qsizetype i = 0; i < it.value().size(); ++i) {
            const ObjectRef& object = it.value().at(i);
            // Keys and objects are paired by position. The ID carries the object's own entity, not
            // the root its key was allocated under.
            rekey(object, ManagedObjectID::permanent(object->m_entity, it.key().first->uuid(), keys->at(i)));
            // The ID names the store from now on, so the assignment has done its work. save keeps
            // a copy in case the write fails.
            m_assignments.remove(object.get());
        }
    }
    return {};
}

// Looks in the registry and nowhere else: it neither makes a fault nor asks a store, and gives
// null for an ID this context has not met.
ObjectRef ManagedObjectContext::objectRegisteredForID(const ManagedObjectID& id) const
{
    return m_registry.value(id);
}

// In the order of the hash, which says nothing about when the objects were registered.
QList<ObjectRef> ManagedObjectContext::registeredObjects() const
{
    return m_registry.values();
}

// Does not ask the store whether the row exists. The fault it may return can turn out to have no
// row when it is first read; existingObjectWithID is the one that checks. A temporary ID is found
// only while its object is registered.
ObjectRef ManagedObjectContext::objectWithID(const ManagedObjectID& id)
{
    checkThread();
    if (ObjectRef registered = m_registry.value(id))
        return registered;
    return registerFault(id);
}

// The caller must have made sure that the ID is not registered yet, as objectWithID and
// registerRow do. A second insert would replace the entry and leave two objects standing for one
// row.
ObjectRef ManagedObjectContext::registerFault(const ManagedObjectID& id)
{
    if (id.isNull() || id.isTemporary() || !storeOf(id))
        return nullptr;
    ObjectRef object = EntityClassRegistry::instance().make(*id.entity(), m_coordinator->model()->usesPlainObjects());
    object->m_entity = id.entity();
    object->m_id = id;
    object->m_context = this;
    // A fault has its identity but no values; fulfillFault or registerRow fills it later.
    object->m_fault = true;
    m_registry.insert(id, object);
    return object;
}

// Gives an object whose row has been seen, or an error. Unlike objectWithID it tells a missing row
// apart from a row that could not be read.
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
    // Values in memory are taken as proof that the row existed, so the store is not asked. A fault
    // proves nothing, and an inaccessible object has failed to load before; both go to the store.
    if (registered && !registered->m_fault && !registered->m_inaccessible)
        return registered;
    PersistentStore* store = storeOf(id);
    if (!store)
        return notFound();
    // Two layers to unwrap: the outer one fails when the store could not read, and the inner one
    // is empty when there is no such row.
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

// Turns a row into the one object this context has for its ID, making it if need be. The fetch
// paths that read whole rows go through here, which keeps two fetches of one row from giving two
// objects.
ObjectRef ManagedObjectContext::registerRow(const StoredRow& row)
{
    ObjectRef object = m_registry.value(row.id);
    if (!object) {
        object = registerFault(row.id);
        if (!object)
            return nullptr;
    }
    // Filling faults only: a registered object with values keeps them, and
    // with them its unsaved changes.
    if (object->m_fault && !row.values.isEmpty())
        object->fill(row);
    return object;
}

// Called with a registered object that has an ID but no values. It returns nothing, as reading a
// property has no way to report an error; failure shows in m_inaccessible and in the log.
void ManagedObjectContext::fulfillFault(ManagedObject* object)
{
    PersistentStore* store = storeOf(object->m_id);
    // Starts as a success without a row, so an object whose store is not there takes the same way
    // as one whose row is gone.
    std::expected<std::optional<StoredRow>, Error> row = std::optional<StoredRow>();
    if (store)
        row = store->loadRow(object->m_id);
    if (!row || !*row) {
        // Its row is gone (or unreadable): nil values, never a crash.
        qCWarning(lcObjectStore).noquote()
            << "Object store: a fault that cannot be fulfilled:" << object->m_id.uri().toString()
            << (row ? QString() : row.error().localizedDescription());
        object->m_values.reset();
        object->m_committedChanges.reset();
        // No longer a fault, although nothing was loaded: otherwise each later read would go to
        // the store and fail again. m_inaccessible keeps the difference.
        object->m_fault = false;
        object->m_inaccessible = true;
        return;
    }
    object->fill(**row);
}

// Loads one property that was left out when the row was read. The value goes straight into its
// slot and objectDidChange is not called, so reading lazy data does not put the object among those
// to save.
void ManagedObjectContext::loadProperty(ManagedObject* object, const PropertyDescription* property)
{
    // Cleared before the store is asked and left cleared if it fails, so a property that cannot be
    // read is tried once and not at each access.
    object->setUnloaded(property, false);
    PersistentStore* store = storeOf(object->m_id);
    if (!store)
        return;
    if (const AttributeDescription* attribute = property->asAttribute()) {
        auto value = store->loadAttribute(object->m_id, attribute);
        if (!value) {
            qCWarning(lcObjectStore).noquote()
                << "Object store: could not load" << attribute->name << value.error().localizedDescription();
            return;
        }
        // Read, not changed: the committed value is this one too.
        object->slotForWrite(attribute) = *value;
        return;
    }
    const RelationshipDescription* relationship = property->asRelationship();
    auto ids = store->loadToMany(object->m_id, relationship);
    if (!ids) {
        qCWarning(lcObjectStore).noquote()
            << "Object store: could not load" << relationship->name << ids.error().localizedDescription();
        // A to-many reader expects a set, so a failure leaves an empty one in the slot.
        object->slotForWrite(relationship) = QVariant::fromValue(ObjectSet());
        return;
    }
    ObjectSet set;
    // Destinations not yet registered become faults, and their rows are not read here. Objects
    // deleted in this context are left out even though the store still lists them until the save.
    for (const ManagedObjectID& id : *ids) {
        if (ObjectRef destination = objectWithID(id); destination && !destination->m_deleted)
            set.insert(destination);
    }
    object->slotForWrite(relationship) = QVariant::fromValue(set);
}

// Loads one lazy attribute for many objects with few queries, where reading it object by object
// would take a query each. Gives back the number of loads. After an error, values from the chunks
// before it stay in place.
std::expected<qsizetype, Error> ManagedObjectContext::loadAttributeOfObjects(const QList<ObjectRef>& objects,
                                                                             const QString& key)
{
    checkThread();
    struct Group
    {
        QHash<ManagedObjectID, ManagedObject*> objects;
        QVariantList ids;
    };
    // By store and entity, in the order first met.
    std::vector<std::pair<std::pair<PersistentStore*, const EntityDescription*>, Group>> groups;
    // Holds positions in the vector and not pointers, because the vector may move its groups when
    // it grows.
    QHash<std::pair<PersistentStore*, const EntityDescription*>, size_t> groupIndex;
    for (const ObjectRef& object : objects) {
        // Passed over are objects the query could not serve: new ones have no row, deleted ones
        // need no more data, and a fault has no values yet for the attribute to join.
        if (!object || object->m_context != this || object->m_fault || object->m_inserted || object->m_deleted
            || object->m_id.isTemporary())
            continue;
        const PropertyDescription* property = object->m_entity->property(key);
        // An attribute that is already loaded is left alone too, so a value changed here is not
        // overwritten by the stored one.
        if (!property || !property->asAttribute() || property->isTransient || !object->isUnloaded(property))
            continue;
        PersistentStore* store = storeOf(object->m_id);
        if (!store)
            continue;
        const std::pair<PersistentStore*, const EntityDescription*> groupKey{store, object->m_entity};
        auto found = groupIndex.constFind(groupKey);
        if (found == groupIndex.constEnd()) {
            found = groupIndex.insert(groupKey, groups.size());
            groups.push_back({groupKey, Group()});
        }
        Group& group = groups[*found].second;
        // An object listed twice is asked for once.
        if (!group.objects.contains(object->m_id)) {
            group.objects.insert(object->m_id, object.get());
            group.ids.append(QVariant::fromValue(object->m_id));
        }
    }
    qsizetype loaded = 0;
    // Well under the store's limit of bound values.
    constexpr qsizetype Chunk = 500;
    for (const auto& [groupKey, group] : groups) {
        const auto& [store, entity] = groupKey;
        const PropertyDescription* attribute = entity->property(key);
        // For a group of 1200 objects the starts are 0, 500 and 1000, giving three queries of 500,
        // 500 and 200 IDs.
        for (qsizetype start = 0; start < group.ids.size(); start += Chunk) {
            FetchRequest request(
                entity, Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(group.ids.mid(start, Chunk))}));
            // A group has objects of exactly one entity, so looking through the subentities as
            // well would find nothing more.
            request.includesSubentities = false;
            if (!store->evaluatesInStore(request)) {
                // A store that leaves predicates to us reads them one by one.
                for (qsizetype i = start; i < qMin(group.ids.size(), start + Chunk); ++i) {
                    ManagedObject* object = group.objects.value(group.ids.at(i).value<ManagedObjectID>());
                    if (object->isUnloaded(attribute)) {
                        loadProperty(object, attribute);
                        ++loaded;
                    }
                }
                continue;
            }
            auto rows = store->fetchIDsWithValues(request, PersistentStore::FetchMode(), {attribute});
            if (!rows)
                return std::unexpected(rows.error());
            for (ObjectIDWithValues& row : *rows) {
                ManagedObject* object = group.objects.value(row.id);
                // The row may belong to no object of the group, or the attribute may have been
                // loaded since the groups were made; in both cases the value is dropped.
                if (!object || !object->isUnloaded(attribute))
                    continue;
                // Read, not changed: the committed value is this one too.
                object->setUnloaded(attribute, false);
                // One property was asked for, so the row's values have a single column.
                object->slotForWrite(attribute) = std::move(row.values.first());
                ++loaded;
            }
        }
    }
    return loaded;
}

// Inserted and deleted objects are already in a set that save goes through, and entering them here
// would write them twice. Being sets, the two below take repeated changes of one object without
// growing.
void ManagedObjectContext::objectDidChange(ManagedObject* object)
{
    if (!object->m_inserted && !object->m_deleted) {
        const ObjectRef ref = object->shared_from_this();
        m_updatedObjects.insert(ref);
        m_pending.updated.insert(ref);
        schedulePendingChanges();
    }
}

// Brings a deleted object back, in one of two ways: while the delete is unsaved the flag is taken
// back, and afterwards the object starts anew as an inserted one. Either way its links are then
// rebuilt from the values deleteObject gathered.
void ManagedObjectContext::undelete(const ObjectRef& object, const QHash<QString, Value>& relationships)
{
    object->m_deleted = false;
    // A successful remove means that the delete is not saved yet and the row still exists, so ID
    // and version stay as they were.
    if (m_deletedObjects.remove(object)) {
        // Whoever was told of the delete (a list that dropped the object) is
        // told the object is back; a delete not told yet simply vanishes.
        if (!m_pending.deleted.remove(object)) {
            m_pending.inserted.insert(object);
            schedulePendingChanges();
        }
        // deleteObject took the object out of the updated set. Changes it had from before the
        // delete would not be saved unless it is put back.
        if (!object->m_changed.isEmpty())
            objectDidChange(object.get());
    } else {
        // The delete was saved, or the object was never: it comes back as a
        // new one, with the values it had. An object never saved keeps its
        // ID, so that a list that still shows it (the delete not told yet)
        // takes it for the same; a saved one needs a new ID.
        m_registry.remove(object->m_id);
        m_pending.deleted.remove(object);
        if (!object->m_id.isTemporary())
            object->m_id = ManagedObjectID::temporary(object->m_entity);
        // From here the object is built up as insertNewObject would leave it, except that it keeps
        // its values. It takes a new place in the insertion order, after the objects made since.
        object->m_inserted = true;
        object->m_insertionOrder = ++m_insertions;
        object->m_fault = false;
        object->m_inaccessible = false;
        object->m_committedChanges.reset();
        object->m_version = 0;
        // No row is left to load anything from, so no property may still count as unloaded:
        // storedForm would leave it out of the new row. Marking them all as changed fits an object
        // whose every value is yet to be written.
        for (const PropertyDescription* property : object->m_entity->properties()) {
            object->setUnloaded(property, false);
            object->m_changed.insert(property->name);
        }
        m_registry.insert(object->m_id, object);
        m_insertedObjects.insert(object);
        m_pending.inserted.insert(object);
        schedulePendingChanges();
    }
    // The delete took this object out of its destinations' inverses; put it back.
    for (auto it = relationships.cbegin(); it != relationships.cend(); ++it) {
        const RelationshipDescription* relationship = object->m_entity->relationship(it.key());
        if (!relationship)
            continue;
        QList<ObjectRef> destinations;
        if (relationship->isToMany) {
            for (const ObjectRef& destination : it.value().value<ObjectSet>())
                destinations.append(destination);
        } else if (ObjectRef destination = toObject(it.value())) {
            destinations.append(destination);
        }
        ObjectSet kept;
        // Links are restored to destinations that are still alive in this context. If the set held
        // B, C and D and C was deleted in the meantime, B and D get this object back and the set
        // returns without C.
        for (const ObjectRef& destination : destinations) {
            if (destination->m_deleted || destination->m_context != this)
                continue;
            kept.insert(destination);
            if (const RelationshipDescription* inverse = relationship->inverse) {
                if (inverse->isToMany)
                    destination->addToSet(inverse, object);
                else
                    destination->setRelationshipSide(inverse, QVariant::fromValue(object));
            }
        }
        if (relationship->isToMany)
            object->setRelationshipSide(relationship, QVariant::fromValue(kept));
        else
            object->setRelationshipSide(relationship, kept.isEmpty() ? Value() : QVariant::fromValue(*kept.cbegin()));
    }
    // The opposite step, so that the return can be undone in its turn. It is held weakly, like the
    // step of an insert.
    std::weak_ptr<ManagedObject> weak = object;
    registerUndo([this, weak] {
        if (ObjectRef again = weak.lock(); again && again->m_context == this)
            deleteObject(again);
    });
}

// An object stays in m_updatedObjects once it was touched; isUpdated decides whether it still
// counts. The result is a fresh set, so callers may go through it while the member changes.
ObjectSet ManagedObjectContext::updatedObjects() const
{
    ObjectSet result;
    for (const ObjectRef& object : m_updatedObjects) {
        if (object->isUpdated())
            result.insert(object);
    }
    return result;
}

// The updated objects are asked last because that test goes through them one by one, while the
// others just look at a size.
bool ManagedObjectContext::hasChanges() const
{
    return !m_insertedObjects.isEmpty() || !m_deletedObjects.isEmpty() || !updatedObjects().isEmpty();
}

// The coordinator is tested first since the model is reached through it. The fetch methods call
// this before storesFor, which uses the coordinator without a test.
std::expected<void, Error> ManagedObjectContext::checkRequest(const FetchRequest& request) const
{
    if (!m_coordinator)
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidFetchRequest,
                                                     QStringLiteral("The context has no coordinator.")));
    if (!m_coordinator->model()->contains(request.entity))
        return std::unexpected(ObjectStoreError::own(
            ObjectStoreError::InvalidFetchRequest, QStringLiteral("The fetch request names no entity of the model.")));
    return {};
}

QList<PersistentStore*> ManagedObjectContext::storesFor(const FetchRequest& request) const
{
    QList<PersistentStore*> stores = m_coordinator->stores();
    // A single store is taken without asking; ruling stores out pays off when there is a choice.
    // With several, the list may come out empty, and the fetch then consists of unsaved objects at
    // most.
    if (stores.size() > 1)
        stores.removeIf([&request](PersistentStore* store) { return !store->mayHoldRowsFor(request); });
    return stores;
}

// Asks about the kind of the changed objects and not about the predicate. An updated object that
// no longer matches may still be among the rows the store returns, so it counts as well.
bool ManagedObjectContext::hasPendingChangesFor(const FetchRequest& request) const
{
    if (!request.includesPendingChanges)
        return false;
    for (const ObjectSet* set : {&m_insertedObjects, &m_updatedObjects, &m_deletedObjects}) {
        for (const ObjectRef& object : *set) {
            if (kindMatches(request, object->m_entity))
                return true;
        }
    }
    return false;
}

namespace {

// A stored attribute or to-one relationship of `entity` named by a key path
// of one key, else null.
const PropertyDescription* storedValueKey(const EntityDescription* entity, const QString& keyPath)
{
    const PropertyDescription* property = entity->property(keyPath);
    if (!property || property->isTransient)
        return nullptr;
    // A to-many relationship has no single value that could stand in a column of the row.
    if (const RelationshipDescription* relationship = property->asRelationship();
        relationship && relationship->isToMany)
        return nullptr;
    return property;
}

// Object values as the stores hand them back: to-one relationships as IDs.
ObjectIDWithValues valuesOf(const ObjectRef& object, const QList<const PropertyDescription*>& properties)
{
    // Values follow the order of the properties, so that these rows can be mixed with rows read by
    // the stores. A destination that is not saved yet gives its temporary ID.
    ObjectIDWithValues entry{object->objectID(), {}};
    entry.values.reserve(properties.size());
    for (const PropertyDescription* property : properties) {
        Value value = object->value(property->name);
        if (property->asRelationship()) {
            // Reduced to the ID, as the stores do it; an unset relationship gives an empty value.
            const ObjectRef destination = toObject(value);
            value = destination ? QVariant::fromValue(destination->objectID()) : Value();
        }
        entry.values.append(std::move(value));
    }
    return entry;
}

} // namespace

std::expected<std::optional<QList<ObjectIDWithValues>>, Error>
ManagedObjectContext::fetchKeyed(const FetchRequest& request, QList<const PropertyDescription*> properties)
{
    // Remembers how many columns the caller asked for, as sort columns may be added behind them.
    // With the property name wanted and a sort by age and then name, age is appended as column 1
    // and name is found at 0. The sort columns are then 1 and 0, and the rows are cut back to one
    // value at the end.
    const qsizetype requested = properties.size();
    // The sort keys come back as values too, for merging.
    QList<qsizetype> sortColumns;
    for (const SortDescriptor& descriptor : request.sortDescriptors) {
        const PropertyDescription* property = storedValueKey(request.entity, descriptor.keyPath());
        // The empty optional is not an error. It says that this sort cannot be done on stored
        // values, and the caller goes on with objects instead.
        if (!property)
            return std::optional<QList<ObjectIDWithValues>>();
        qsizetype column = properties.indexOf(property);
        if (column < 0) {
            column = properties.size();
            properties.append(property);
        }
        sortColumns.append(column);
    }
    const bool sorting = !sortColumns.isEmpty();
    // Compares two rows column by column, and the first difference decides; a descending key turns
    // the sign round. Equal rows give false both ways, which lets the stable sort and the merge
    // keep the order they had.
    auto before = [&](const ObjectIDWithValues& a, const ObjectIDWithValues& b) {
        for (qsizetype i = 0; i < sortColumns.size(); ++i) {
            const SortDescriptor& descriptor = request.sortDescriptors.at(i);
            const int c = descriptor.compareValues(Comparison::normalised(a.values.at(sortColumns.at(i))),
                                                   Comparison::normalised(b.values.at(sortColumns.at(i))));
            if (c != 0)
                return (descriptor.ascending() ? c : -c) < 0;
        }
        return false;
    };
    // Two sorted lists into one; on equal keys the first list's rows come first.
    auto merge = [&](QList<ObjectIDWithValues>&& first, QList<ObjectIDWithValues>&& second) {
        // An empty side hands over the other list whole, so the usual case of one store moves no
        // single row. The real merge relies on both lists being sorted as before would sort them,
        // the rows sorted by a store included.
        if (first.isEmpty())
            return std::move(second);
        if (second.isEmpty())
            return std::move(first);
        QList<ObjectIDWithValues> merged;
        merged.reserve(first.size() + second.size());
        std::merge(std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()),
                   std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()),
                   std::back_inserter(merged), before);
        return merged;
    };
    auto matches = [&request](const ObjectRef& object) { return matchesRequest(request, object); };

    const bool pending = hasPendingChangesFor(request);
    const QList<PersistentStore*> stores = storesFor(request);
    // One store and nothing pending: the store's query does the limit and
    // offset too. Several stores each give their first offset + limit rows.
    const bool limitInStore = !pending && stores.size() <= 1;
    // Separate from limitInStore because it can still fall: a store that leaves the predicate to
    // this code cannot have applied the limit either.
    bool limited = limitInStore;
    QList<ObjectIDWithValues> result;
    for (PersistentStore* store : stores) {
        QList<ObjectIDWithValues> rows;
        if (store->evaluatesInStore(request)) {
            PersistentStore::FetchMode mode;
            std::expected<QList<ObjectIDWithValues>, Error> fetched;
            // The request goes out as it is when the store may cut for itself or when there is
            // nothing to cut.
            if (limitInStore || (request.fetchLimit == 0 && request.fetchOffset == 0)) {
                fetched = store->fetchIDsWithValues(request, mode, properties);
            } else {
                FetchRequest first = request;
                first.fetchOffset = 0;
                // With changes pending no limit is passed on, because any number of the rows
                // returned may have to be dropped again, and rows from beyond the limit would have
                // to fill the gap.
                first.fetchLimit = pending ? 0 : request.fetchLimit + request.fetchOffset;
                fetched = store->fetchIDsWithValues(first, mode, properties);
            }
            if (!fetched)
                return std::unexpected(fetched.error());
            rows = std::move(*fetched);
        } else {
            // A store that leaves predicates to us: its rows as objects, as few as such stores hold.
            limited = false;
            PersistentStore::FetchMode mode;
            mode.applyPredicate = false;
            mode.applySortAndLimit = false;
            auto fetched = store->fetchRows(request, mode);
            if (!fetched)
                return std::unexpected(fetched.error());
            // registerRow leaves unsaved values in place, so the predicate and the columns here go
            // by what the object holds now, not by the row just read.
            for (const StoredRow& row : *fetched) {
                const ObjectRef object = registerRow(row);
                if (object && matches(object))
                    rows.append(valuesOf(object, properties));
            }
            // This store was told not to sort, and the merge below needs sorted input.
            if (sorting)
                std::stable_sort(rows.begin(), rows.end(), before);
        }
        // The one store's rows are the answer as they are, not a copy.
        if (sorting)
            result = merge(std::move(result), std::move(rows));
        else if (result.isEmpty())
            result = std::move(rows);
        else
            result.append(std::move(rows));
    }

    if (pending) {
        // Deleted objects leave; updated ones are judged by their current
        // values (and, when sorted, placed by them); inserted ones join.
        QSet<ManagedObjectID> drop;
        // Deleted objects of other kinds go in as well; their IDs do not occur in the result, so
        // they need no test.
        for (const ObjectRef& object : m_deletedObjects)
            drop.insert(object->m_id);
        QList<ObjectIDWithValues> joining;
        QSet<ManagedObjectID> present;
        bool presentKnown = false;
        for (const ObjectRef& object : m_updatedObjects) {
            if (!kindMatches(request, object->m_entity) || object->m_deleted)
                continue;
            if (!matches(object)) {
                drop.insert(object->m_id);
                continue;
            }
            // An updated object may belong elsewhere in the order now, so its old entry is dropped
            // and it joins again with its current values, to be merged into the right place.
            if (sorting) {
                drop.insert(object->m_id);
                joining.append(valuesOf(object, properties));
                continue;
            }
            // Unsorted, an updated object keeps its place.
            if (!presentKnown) {
                for (const ObjectIDWithValues& entry : result)
                    present.insert(entry.id);
                presentKnown = true;
            }
            if (!present.contains(object->m_id))
                joining.append(valuesOf(object, properties));
        }
        if (!drop.isEmpty())
            result.removeIf([&drop](const ObjectIDWithValues& entry) { return drop.contains(entry.id); });
        // Inserted objects have no row yet, so they cannot be in the result already and need no
        // test for duplicates.
        for (const ObjectRef& object : m_insertedObjects) {
            if (kindMatches(request, object->m_entity) && matches(object))
                joining.append(valuesOf(object, properties));
        }
        if (sorting) {
            // Sorted on their own first, as merge requires. On equal keys stored rows come before
            // the joining ones.
            std::stable_sort(joining.begin(), joining.end(), before);
            result = merge(std::move(result), std::move(joining));
        } else {
            result += joining;
        }
    }
    // The cut comes after the pending changes, or it would count rows that are dropped. With 45
    // rows, an offset of 20 and a limit of 10, mid leaves 25 and resize the first 10 of these.
    if (!limited) {
        if (request.fetchOffset > 0)
            result = result.mid(request.fetchOffset);
        if (request.fetchLimit > 0 && result.size() > request.fetchLimit)
            result.resize(request.fetchLimit);
    }
    // Takes off the columns that were fetched just for sorting, so the caller gets the values it
    // asked for.
    if (properties.size() > requested) {
        for (ObjectIDWithValues& entry : result)
            entry.values.resize(requested);
    }
    return std::optional<QList<ObjectIDWithValues>>(std::move(result));
}

// The common start of both value fetches: tells the observers, checks thread and request, and
// turns key names into properties in the order of the request. That order is also the order of the
// values in each row.
std::expected<QList<const PropertyDescription*>, Error> ManagedObjectContext::valuesToFetch(const FetchRequest& request)
{
    fetchObservers().notify(*this, request);
    checkThread();
    if (auto checked = checkRequest(request); !checked)
        return std::unexpected(checked.error());
    QList<const PropertyDescription*> properties;
    for (const QString& key : request.propertiesToFetch) {
        const PropertyDescription* property = storedValueKey(request.entity, key);
        // One unusable key fails the whole request. Leaving it out would shift the values behind
        // it into the wrong positions.
        if (!property)
            return std::unexpected(
                ObjectStoreError::own(ObjectStoreError::InvalidFetchRequest,
                                      QStringLiteral("\"%1\" is not a stored attribute or to-one relationship of %2.")
                                          .arg(key, request.entity->name())));
        properties.append(property);
    }
    return properties;
}

std::expected<QList<ObjectIDWithValues>, Error>
ManagedObjectContext::fetchObjectIDsWithValues(const FetchRequest& request)
{
    auto properties = valuesToFetch(request);
    if (!properties)
        return std::unexpected(properties.error());
    return gatherIDsWithValues(request, *properties);
}

// Hands each row to the receiver instead of returning a list. When one store can answer alone, its
// rows go straight through; otherwise the list is built after all and played back.
std::expected<void, Error> ManagedObjectContext::fetchObjectIDsWithValues(const FetchRequest& request,
                                                                          const ObjectIDValuesReceiver& take)
{
    auto properties = valuesToFetch(request);
    if (!properties)
        return std::unexpected(properties.error());
    // One store that sorts by stored values itself and nothing pending: no
    // merge and no change to apply, so no list is made.
    const QList<PersistentStore*> stores = storesFor(request);
    // Without sort descriptors this is true, as nothing needs sorting.
    const bool storeSorts = std::all_of(
        request.sortDescriptors.cbegin(), request.sortDescriptors.cend(),
        [&](const SortDescriptor& descriptor) { return storedValueKey(request.entity, descriptor.keyPath()); });
    if (stores.size() == 1 && storeSorts && !hasPendingChangesFor(request) && stores.first()->evaluatesInStore(request))
        return stores.first()->readIDsWithValues(request, PersistentStore::FetchMode(), *properties, take);
    auto fetched = gatherIDsWithValues(request, *properties);
    if (!fetched)
        return std::unexpected(fetched.error());
    // The span points into the list built here, which is gone when the method returns. A receiver
    // that needs the values later must copy them or move them out.
    for (ObjectIDWithValues& entry : *fetched)
        take(entry.id, std::span<Value>(entry.values.data(), size_t(entry.values.size())));
    return {};
}

// Tries the way over stored values first. It falls back to objects when fetchKeyed answers with an
// empty optional, which happens for a sort by something that is not a stored single value.
std::expected<QList<ObjectIDWithValues>, Error>
ManagedObjectContext::gatherIDsWithValues(const FetchRequest& request,
                                          const QList<const PropertyDescription*>& properties)
{
    auto keyed = fetchKeyed(request, properties);
    if (!keyed)
        return std::unexpected(keyed.error());
    if (*keyed)
        return std::move(**keyed);
    // Sorted by what only objects can tell: the values come from the objects.
    auto ids = fetchMatching(request, false);
    if (!ids)
        return std::unexpected(ids.error());
    QList<ObjectIDWithValues> result;
    result.reserve(ids->size());
    // Keeps the order fetchMatching has worked out. Reading the values may load faults one at a
    // time, which makes this the dearer way.
    for (const ManagedObjectID& id : *ids) {
        if (const ObjectRef object = objectWithID(id))
            result.append(valuesOf(object, properties));
    }
    return result;
}

// The core of the object, ID and fallback count fetches; the result is IDs in the order asked for.
// With wantObjects the rows are registered on the way, so that the caller finds filled objects.
// Three routes are tried from cheap to dear: one store alone, merged columns, and objects in
// memory.
std::expected<QList<ManagedObjectID>, Error> ManagedObjectContext::fetchMatching(const FetchRequest& request,
                                                                                 bool wantObjects)
{
    checkThread();
    if (auto checked = checkRequest(request); !checked)
        return std::unexpected(checked.error());
    auto matches = [&request](const ObjectRef& object) { return matchesRequest(request, object); };
    const bool pending = hasPendingChangesFor(request);
    const QList<PersistentStore*> stores = storesFor(request);
    // The common case, one store and nothing pending: the store does all of
    // it, and says so when it cannot.
    if (stores.size() == 1 && !pending) {
        PersistentStore::FetchMode mode;
        // The same test stands again further down: IDs are enough if the caller wants no objects,
        // fetches in batches or does not want values yet.
        if (!wantObjects || request.fetchBatchSize > 0 || !request.includesPropertyValues) {
            auto ids = stores.first()->fetchIDs(request, mode);
            // One error means that the store cannot evaluate this request, and leads on to the
            // routes below. Any other is a real failure and is returned, as the result is.
            if (ids || !ids.error().is(ObjectStoreError::Domain, ObjectStoreError::NotEvaluatedInStore))
                return ids;
        } else {
            auto rows = stores.first()->fetchRows(request, mode);
            if (rows) {
                QList<ManagedObjectID> ids;
                ids.reserve(rows->size());
                for (const StoredRow& row : *rows) {
                    // The values arrived with the row, so filling the object now saves a load for
                    // each object later.
                    registerRow(row);
                    ids.append(row.id);
                }
                return ids;
            }
            if (!rows.error().is(ObjectStoreError::Domain, ObjectStoreError::NotEvaluatedInStore))
                return std::unexpected(rows.error());
        }
    }
    // IDs alone: the stores' own queries, merged, with pending changes
    // applied, and no row made an object.
    if (!wantObjects || request.fetchBatchSize > 0 || !request.includesPropertyValues) {
        // No properties are asked for, so the rows carry the sort columns at most. Without an
        // answer here, the sort needs objects and the general route below takes over.
        auto keyed = fetchKeyed(request, {});
        if (!keyed)
            return std::unexpected(keyed.error());
        if (*keyed) {
            QList<ManagedObjectID> ids;
            ids.reserve((*keyed)->size());
            for (const ObjectIDWithValues& entry : **keyed)
                ids.append(entry.id);
            return ids;
        }
    }
    // When pending changes, several stores or a store that cannot evaluate are involved, no store
    // can know the final order or where to cut. Sorting and limiting then wait until the IDs are
    // together.
    bool finishInMemory = pending || stores.size() > 1;
    QHash<PersistentStore*, bool> inStore;
    for (PersistentStore* store : stores) {
        // Asked once per store and kept, since the answer of one store decides how the others are
        // asked in the loop below.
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
            // Sorting in memory reads values. Fetching them with the rows keeps the sort from
            // loading its objects one at a time.
            mode.withValues =
                sortInMemory || (wantObjects && request.includesPropertyValues && request.fetchBatchSize == 0);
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
            // The predicate is judged on the object, which may hold unsaved values the row does
            // not have.
            if (object && matches(object) && !seen.contains(row.id)) {
                seen.insert(row.id);
                ids.append(row.id);
            }
        }
    }

    if (request.includesPendingChanges && pending) {
        // So far seen may be empty, because the rows of a single store were not entered in it. It
        // must be complete before updated objects are tested against it.
        if (!deduplicate)
            seen = QSet<ManagedObjectID>(ids.cbegin(), ids.cend());
        QSet<ManagedObjectID> drop;
        for (const ObjectRef& object : m_deletedObjects)
            drop.insert(object->m_id);
        for (const ObjectRef& object : m_updatedObjects) {
            if (!kindMatches(request, object->m_entity) || object->m_deleted)
                continue;
            // The store judged the saved values and this judges the current ones. An object that
            // has come to match joins the list, one that no longer matches is dropped, and one
            // that matches both times stays where it is.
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
            // Pairs each ID with its object, so that the lookup is done once per entry and not at
            // each comparison. The references also keep the objects alive during the sort.
            QList<QPair<ManagedObjectID, Value>> keyed;
            keyed.reserve(ids.size());
            for (const ManagedObjectID& id : ids)
                keyed.append({id, QVariant::fromValue(objectWithID(id))});
            // Stable, so entries with equal keys keep the order they were gathered in: stored rows
            // first, inserted objects after them.
            std::stable_sort(keyed.begin(), keyed.end(), [&request](const auto& a, const auto& b) {
                return SortDescriptor::compare(request.sortDescriptors, a.second, b.second) < 0;
            });
            ids.clear();
            for (const auto& entry : keyed)
                ids.append(entry.first);
        }
        // The offset goes before the limit, as in fetchKeyed. When finishInMemory is false the
        // store has applied both, and a second cut would lose rows.
        if (request.fetchOffset > 0)
            ids = ids.mid(request.fetchOffset);
        if (request.fetchLimit > 0 && ids.size() > request.fetchLimit)
            ids.resize(request.fetchLimit);
    }
    return ids;
}

// fetchMatching decides which objects and in what order; this turns its IDs into objects. Objects
// whose rows came with values are found filled in the registry. Batched fetches, and those without
// property values, may give faults that load when they are read.
std::expected<QList<ObjectRef>, Error> ManagedObjectContext::fetchObjects(const FetchRequest& request)
{
    fetchObservers().notify(*this, request);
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
    fetchObservers().notify(*this, request);
    return fetchMatching(request, false);
}

// Lets the stores count where their number is the answer, and otherwise takes the length of a
// fetched ID list.
std::expected<qint64, Error> ManagedObjectContext::count(const FetchRequest& request)
{
    fetchObservers().notify(*this, request);
    checkThread();
    if (auto checked = checkRequest(request); !checked)
        return std::unexpected(checked.error());
    const bool pending = hasPendingChangesFor(request);
    auto countByFetching = [&]() -> std::expected<qint64, Error> {
        auto ids = fetchMatching(request, false);
        if (!ids)
            return std::unexpected(ids.error());
        return ids->size();
    };
    // A store counts saved rows and knows nothing of unsaved ones, and the window of limit and
    // offset spans the stores together. With 45 matches and a limit of 10 the answer is 10, which
    // the fetched list gives.
    if (pending || request.fetchLimit != 0 || request.fetchOffset != 0)
        return countByFetching();
    qint64 total = 0;
    for (PersistentStore* store : storesFor(request)) {
        auto n = store->countRows(request);
        // The first store that cannot evaluate the request ends the adding up. What was counted so
        // far is thrown away, because the fetch covers all the stores again.
        if (!n && n.error().is(ObjectStoreError::Domain, ObjectStoreError::NotEvaluatedInStore))
            return countByFetching();
        if (!n)
            return std::unexpected(n.error());
        total += *n;
    }
    return total;
}

// The stores build the dictionaries from saved rows, and unsaved changes of this context are not
// laid over them. Results of several stores follow one another in store order, without a merge.
std::expected<QList<QVariantMap>, Error> ManagedObjectContext::fetchDictionaries(const FetchRequest& request)
{
    fetchObservers().notify(*this, request);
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

// Gives any kind of fetch the same return type. A count comes back as a list with one number. The
// method called for the type notifies the fetch observers and checks the request, so neither is
// done here.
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

// Builds the row for an object: attributes as they are and to-one relationships as IDs. To-many
// relationships are left out; joinsOf covers those with a join table. Destinations must have their
// permanent IDs by now, or the row would carry a temporary one. The version is left to the caller.
StoredRow ManagedObjectContext::storedForm(const ManagedObject& object, bool changedOnly, qsizetype room) const
{
    StoredRow row;
    row.id = object.m_id;
    RowValues::Entries entries;
    for (const PropertyDescription* property : object.m_entity->properties()) {
        if (property->isTransient || (changedOnly && !object.m_changed.contains(property->name)))
            continue;
        if (const AttributeDescription* attribute = property->asAttribute()) {
            // An attribute that was not loaded is left out of the row. Writing its empty slot
            // would replace a stored value nobody has read.
            if (object.isUnloaded(attribute))
                continue;
            entries.append({attribute, object.slot(attribute)});
            continue;
        }
        const RelationshipDescription* relationship = property->asRelationship();
        if (relationship->isToMany)
            continue;
        const ObjectRef destination = toObject(object.slot(relationship));
        // A cleared relationship still gets an entry, with an empty value. That is how an update
        // writes "no destination", while a missing entry means unchanged.
        entries.append({relationship, destination ? QVariant::fromValue(destination->m_id) : Value()});
    }
    row.values = RowValues(object.m_entity, std::move(entries), room);
    return row;
}

// Asks all the objects before it gives up, so the user can be shown every problem at once. The
// sets are copied first, because validation code may change objects and with them the sets.
std::expected<void, Error> ManagedObjectContext::validateChanges()
{
    QList<Error> failures;
    ObjectSet failing;
    auto check = [&](const ObjectRef& object, bool ok, const Error& error) {
        if (ok)
            return;
        failing.insert(object);
        const QVariantList details = error.userInfoValue(ObjectStoreError::DetailedErrorsKey).toList();
        // An object with several problems reports one error that wraps them. It is unpacked to
        // keep the final list flat: two wrapped errors from one object and a single one from
        // another give three failures and two affected objects.
        if (error.code() == ObjectStoreError::ValidationMultipleErrors && !details.isEmpty()) {
            for (const QVariant& detail : details)
                failures.append(detail.value<Error>());
        } else {
            failures.append(error);
        }
    };
    const QList<ObjectRef> inserted(m_insertedObjects.cbegin(), m_insertedObjects.cend());
    for (const ObjectRef& object : inserted) {
        Error error;
        // The error goes to check by reference, so it is read after the validation has filled it,
        // in whatever order the arguments are evaluated.
        check(object, object->validateForInsert(&error), error);
    }
    const ObjectSet updated = updatedObjects();
    for (const ObjectRef& object : updated) {
        Error error;
        check(object, object->validateForUpdate(&error), error);
    }
    const QList<ObjectRef> deleted(m_deletedObjects.cbegin(), m_deletedObjects.cend());
    for (const ObjectRef& object : deleted) {
        Error error;
        check(object, object->validateForDelete(&error), error);
    }
    if (failures.isEmpty())
        return {};
    QVariantList affected;
    for (const ObjectRef& object : failing)
        affected.append(QVariant::fromValue(object));
    return std::unexpected(
        ObjectStoreError::combine(failures).withUserInfoValue(ObjectStoreError::AffectedObjectsKey, affected));
}

// Lists the complete set of destination IDs for relationships kept in a join table. For an update
// an empty list is kept, as it says that the last destination was removed; for a new row it is
// left out.
QList<RowChange::Join> ManagedObjectContext::joinsOf(const ManagedObject& object, bool changedOnly)
{
    QList<RowChange::Join> joins;
    for (const PropertyDescription* property : object.m_entity->properties()) {
        const RelationshipDescription* relationship = property->asRelationship();
        // An unloaded relationship must be passed over: its slot does not show what the store has,
        // and writing it would look like removing the destinations.
        if (!relationship || !relationship->usesJoinTable() || relationship->isTransient
            || (changedOnly && !object.m_changed.contains(relationship->name)) || object.isUnloaded(relationship))
            continue;
        const ObjectSet destinations = object.slot(relationship).value<ObjectSet>();
        // A new row has no join rows to replace: an empty set writes nothing.
        if (!changedOnly && destinations.isEmpty())
            continue;
        QList<ManagedObjectID> ids;
        ids.reserve(destinations.size());
        for (const ObjectRef& destination : destinations)
            ids.append(destination->m_id);
        joins.append({relationship, ids});
    }
    return joins;
}

// Sorts the changes by store and hands each store its list in one call. inserted and insertRows
// must have the same length and order, as they are paired by position. On a merge conflict save
// calls this again, so it starts by clearing writtenUpdates and builds its lists anew.
std::expected<void, Error> ManagedObjectContext::writeChanges(const QList<ObjectRef>& inserted,
                                                              const QList<RowChange>& insertRows,
                                                              const ObjectSet& updated, ObjectSet& writtenUpdates)
{
    // Only the updates that reach the store move the row version on; an
    // object whose change left its row alone (a transient value, the inverse
    // side of a to-one) keeps the version the store still has.
    writtenUpdates.clear();
    QHash<PersistentStore*, QList<RowChange>> changes;
    QList<PersistentStore*> insertStores;
    insertStores.reserve(inserted.size());
    for (const ObjectRef& object : inserted)
        insertStores.append(storeOf(object->m_id));
    // Copying a QList shares its data until one side writes, so a large import goes to the store
    // without a second copy of its rows.
    if (!insertStores.isEmpty() && insertStores.count(insertStores.first()) == insertStores.size()) {
        // All new rows for one store (the rule): its list is the rows themselves, shared, not copied.
        changes.insert(insertStores.first(), insertRows);
    } else {
        for (qsizetype i = 0; i < inserted.size(); ++i)
            changes[insertStores.at(i)].append(insertRows.at(i));
    }
    for (const ObjectRef& object : updated) {
        RowChange change;
        change.kind = RowChange::Kind::Update;
        change.row = storedForm(*object, true);
        // The row carries the next version and expects the current one. An object read at version
        // 4 is written as 5, on the understanding that the store still has 4; a different number
        // there means that another save came between.
        change.row.version = object->m_version + 1;
        change.expectedVersion = object->m_version;
        change.joins = joinsOf(*object, true);
        if (change.row.values.isEmpty() && change.joins.isEmpty())
            continue; // nothing stored in this row changed
        changes[storeOf(object->m_id)].append(change);
        writtenUpdates.insert(object);
    }
    for (const ObjectRef& object : m_deletedObjects) {
        RowChange change;
        change.kind = RowChange::Kind::Delete;
        change.row.id = object->m_id;
        change.expectedVersion = object->m_version;
        changes[storeOf(object->m_id)].append(change);
    }
    changes.remove(nullptr);

    // Goes through all the stores and not just those with changes, because metadata may be staged
    // for a store whose rows are unchanged.
    for (PersistentStore* store : m_coordinator->stores()) {
        std::optional<QVariantMap> staged = m_coordinator->takeStagedMetadata(store);
        if (!changes.contains(store) && !staged)
            continue;
        auto written = store->write(changes.value(store), staged);
        if (!written) {
            // takeStagedMetadata took the metadata from the coordinator, so a failed write must
            // give it back or the next save would not know of it.
            if (staged)
                m_coordinator->restoreStagedMetadata(store, *staged);
            return written;
        }
    }
    // Reached after the last store has been written. The request is used up by being taken,
    // whether or not the folding then works.
    if (m_coordinator->takeCheckpointRequest()) {
        // The save went through; a failed fold only leaves the log as it was.
        if (auto folded = m_coordinator->checkpointStores(); !folded)
            qCWarning(lcObjectStore).noquote()
                << "The write-ahead log could not be folded:" << folded.error().debugDescription();
    }
    return {};
}

// Prepares the objects named in a conflict for another attempt, by bringing them up to what the
// store has now. What happens depends on whether the object is deleted here, its row is gone, or
// both sides still have it.
void ManagedObjectContext::resolveConflicts(const QList<ManagedObjectID>& ids)
{
    for (const ManagedObjectID& id : ids) {
        const ObjectRef object = m_registry.value(id);
        if (!object)
            continue;
        PersistentStore* store = storeOf(id);
        // An object without a store is treated like one whose row is gone. A row that cannot be
        // read leaves the object as it is, and the next attempt decides.
        auto row = store ? store->loadRow(id) : std::expected<std::optional<StoredRow>, Error>(std::nullopt);
        if (!row)
            continue;
        if (object->m_deleted) {
            // Deleting wins over the other save; only the version moves on.
            if (*row)
                object->m_version = (*row)->version;
            continue;
        }
        if (!*row) {
            // Another save deleted it: there is no row left to update.
            qCWarning(lcObjectStore).noquote()
                << "Object store: changes to" << id.uri().toString() << "are dropped: another context deleted it";
            // The object is taken out of the updated set so that the next attempt no longer writes
            // it. It is marked deleted but kept out of m_deletedObjects, as there is nothing left
            // to delete.
            m_updatedObjects.remove(object);
            object->m_changed.clear();
            object->m_deleted = true;
            m_registry.remove(id);
            continue;
        }
        // Property-object-trump: this context's changed properties stay, the
        // others take what the other save wrote.
        refresh(object, true);
    }
}

// Writes the unsaved sets to the stores. Until the write succeeds the sets and flags are left
// alone, so a failed save can be tried again. Afterwards the notification is built from the old
// flags, then the flags are reset, and then the world is told.
std::expected<void, Error> ManagedObjectContext::save()
{
    checkThread();
    if (!m_coordinator)
        return std::unexpected(ObjectStoreError::cocoa(
            ObjectStoreError::CoreData, QStringLiteral("The context has no coordinator. It cannot perform a save.")));
    // Observers hear of the changes before they are saved, and what they change in reply is still
    // part of this save.
    processPendingChanges();
    const bool anyChanges = hasChanges();
    if (anyChanges) {
        NotificationCenter::defaultCenter().post(WillSaveNotification, this);
        // Gathered into a list of its own, because willSave may change, insert or delete objects
        // and so alter the sets.
        QList<ObjectRef> saving(m_insertedObjects.cbegin(), m_insertedObjects.cend());
        for (const ObjectRef& object : updatedObjects())
            saving.append(object);
        for (const ObjectRef& object : m_deletedObjects)
            saving.append(object);
        for (const ObjectRef& object : saving)
            object->willSave();
        // Changes made in willSave are told now, and the validation below sees them.
        processPendingChanges();
        if (auto valid = validateChanges(); !valid)
            return valid;
    }

    // New rows go to the store in the order their objects were made, as rows
    // written one by one would: in the set's order their keys and their
    // index entries land all over the tables' pages.
    QList<ObjectRef> inserted(m_insertedObjects.cbegin(), m_insertedObjects.cend());
    std::sort(inserted.begin(), inserted.end(),
              [](const ObjectRef& a, const ObjectRef& b) { return a->m_insertionOrder < b->m_insertionOrder; });
    // Remembers the ID of each new object as it was before the save. An object that got a
    // permanent ID earlier is listed with that one, so restoreIDs leaves it alone.
    QList<QPair<ObjectRef, ManagedObjectID>> temporaryIDs;
    temporaryIDs.reserve(inserted.size());
    for (const ObjectRef& object : inserted)
        temporaryIDs.append({object, object->m_id});
    // obtainPermanentIDs removes the assignments it has used. After a failed save the next one
    // needs them again, or the objects could end up in another store.
    const auto assignments = m_assignments;
    auto restoreIDs = [&] {
        // A failed save leaves the objects as they were, temporary IDs included.
        for (const auto& [object, id] : temporaryIDs) {
            if (object->m_id != id)
                rekey(object, id);
        }
        m_assignments = assignments;
    };
    if (auto permanent = obtainPermanentIDs(inserted); !permanent) {
        restoreIDs();
        return permanent;
    }

    // The stored form of each inserted object is built once: it is the row
    // written, the snapshot kept and the values in the did-save notice.
    QList<RowChange> insertRows;
    insertRows.reserve(inserted.size());
    // Room in each row for the to-many relationships its did-save values add.
    QHash<const EntityDescription*, qsizetype> joinRoom;
    // Counted once per entity and kept. An entity with two stored join-table relationships gives
    // each of its rows room for two more values, so adding them later need not grow the row.
    auto roomFor = [&joinRoom](const EntityDescription* entity) {
        auto it = joinRoom.constFind(entity);
        if (it != joinRoom.constEnd())
            return *it;
        qsizetype room = 0;
        for (const PropertyDescription* property : entity->properties()) {
            const RelationshipDescription* relationship = property->asRelationship();
            room += relationship && relationship->usesJoinTable() && !relationship->isTransient ? 1 : 0;
        }
        joinRoom.insert(entity, room);
        return room;
    };
    // Must come after the permanent IDs: the rows carry the object's own ID and those of its
    // destinations, some of which may be new as well.
    for (const ObjectRef& object : inserted) {
        RowChange change;
        change.kind = RowChange::Kind::Insert;
        change.row = storedForm(*object, false, roomFor(object->m_entity));
        change.row.version = 1;
        change.joins = joinsOf(*object, false);
        insertRows.append(std::move(change));
    }
    ObjectSet updated = updatedObjects();
    ObjectSet writtenUpdates;
    std::expected<void, Error> written;
    // Attempts run from 0 to 3, so there are at most four writes with three rounds of conflict
    // resolution between them. Errors other than a merge conflict, and conflicts under another
    // policy, end the loop at once.
    for (int attempt = 0;; ++attempt) {
        written = writeChanges(inserted, insertRows, updated, writtenUpdates);
        if (written || !written.error().is(Error::CocoaDomain, ObjectStoreError::ManagedObjectMerge))
            break;
        if (m_mergePolicy != MergePolicy::PropertyObjectTrump || attempt == 3)
            break;
        QList<ManagedObjectID> conflicts;
        for (const QVariant& id : written.error().userInfoValue(ObjectStoreError::ConflictListKey).toList())
            conflicts.append(id.value<ManagedObjectID>());
        resolveConflicts(conflicts);
        // Resolving may have dropped objects another save deleted. The insert rows are not
        // rebuilt, since nobody else can have changed an object that has no row yet.
        updated = updatedObjects();
    }
    if (!written) {
        restoreIDs();
        return written;
    }
    // A save without object changes still came this far, because staged metadata or a requested
    // checkpoint may have been waiting. With no objects to report it ends without a notification.
    if (!anyChanges)
        return {};

    // Has to be filled before the flags are reset below: it reads the changed keys, the old
    // versions and the set of deleted objects.
    auto notification = std::make_shared<SaveNotification>();
    notification->context = this;
    notification->coordinator = m_coordinator.get();
    // Builds the values other contexts will take over: the stored row, plus join-table
    // relationships as lists of IDs. With changedToMany the unchanged ones are left out, and
    // mergeChanges reads these again when they are needed.
    auto committedForm = [this](const ManagedObject& object, bool changedToMany) {
        RowValues values = storedForm(object, false).values;
        for (const PropertyDescription* property : object.m_entity->properties()) {
            const RelationshipDescription* relationship = property->asRelationship();
            if (!relationship || !relationship->usesJoinTable() || relationship->isTransient
                || object.isUnloaded(relationship) || (changedToMany && !object.m_changed.contains(relationship->name)))
                continue;
            QVariantList ids;
            for (const ObjectRef& destination : object.slot(relationship).value<ObjectSet>())
                ids.append(QVariant::fromValue(destination->m_id));
            values.insert(relationship, ids);
        }
        return values;
    };
    notification->inserted.reserve(inserted.size());
    notification->insertedIDs.reserve(inserted.size());
    notification->committed.reserve(inserted.size() + updated.size() + m_deletedObjects.size());
    notification->versions.reserve(inserted.size() + updated.size());
    // The rows written are done with: their values become the committed ones.
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        const ObjectRef& object = inserted.at(i);
        RowChange& row = insertRows[i];
        notification->inserted.insert(object);
        notification->insertedIDs.insert(object->m_id);
        // Moved and not copied: the rows are written and nothing reads these values again. The
        // joins stay in the row for the loop below.
        RowValues values = std::move(row.row.values);
        for (const PropertyDescription* property : object->m_entity->properties()) {
            const RelationshipDescription* relationship = property->asRelationship();
            if (!relationship || !relationship->usesJoinTable() || relationship->isTransient
                || object->isUnloaded(relationship))
                continue;
            // joinsOf left empty sets out for new rows. The list then stays empty but is still
            // inserted, which tells a receiver that there are no destinations; without an entry it
            // would have to ask the store.
            QVariantList ids;
            for (const auto& [joined, destinations] : std::as_const(row.joins)) {
                if (joined != relationship)
                    continue;
                ids.reserve(destinations.size());
                for (const ManagedObjectID& id : destinations)
                    ids.append(QVariant::fromValue(id));
            }
            values.insert(relationship, ids);
        }
        notification->committed.insert(object->m_id, std::move(values));
        notification->versions.insert(object->m_id, 1);
    }
    for (const ObjectRef& object : updated) {
        notification->updated.insert(object);
        notification->updatedIDs.insert(object->m_id);
        notification->committed.insert(object->m_id, committedForm(*object, true));
        notification->changedKeys.insert(object->m_id, object->m_changed);
        // The version the store has now. An object at 4 that was written is reported as 5, and one
        // whose row did not change stays at 4. The loop further down raises m_version by the same
        // rule.
        notification->versions.insert(object->m_id, object->m_version + (writtenUpdates.contains(object) ? 1 : 0));
    }
    for (const ObjectRef& object : m_deletedObjects) {
        notification->deleted.insert(object);
        notification->deletedIDs.insert(object->m_id);
        notification->committed.insert(object->m_id, storedForm(*object, false).values);
    }

    for (qsizetype i = 0; i < inserted.size(); ++i) {
        const ObjectRef& object = inserted.at(i);
        // What was written is the committed values from now on: the current ones.
        object->m_committedChanges.reset();
        object->m_inserted = false;
        object->m_changed.clear();
        object->m_version = 1;
    }
    // Goes through the member set and not the filtered one, so that objects which were touched but
    // did not count as updated are cleared too.
    for (const ObjectRef& object : m_updatedObjects) {
        object->forgetCommittedOfChangedKeys();
        if (writtenUpdates.contains(object))
            ++object->m_version;
        object->m_changed.clear();
    }
    // Up to here deleted objects had to be registered, as resolveConflicts looks them up by ID.
    // They keep their deleted flag and their context, which the undo step of the delete tests for.
    for (const ObjectRef& object : m_deletedObjects)
        m_registry.remove(object->m_id);
    m_insertedObjects.clear();
    m_updatedObjects.clear();
    m_deletedObjects.clear();
    m_pending = ChangeSet();

    // The hooks run when the sets are already empty, so a change made in didSave counts as new
    // work for the next save. The notification's sets are used because the members no longer hold
    // these objects.
    for (const ObjectSet* set : {&notification->inserted, &notification->updated, &notification->deleted}) {
        for (const ObjectRef& object : *set)
            object->didSave();
    }
    // The notification is shared and holds its objects strongly, so a receiver on another thread
    // can still use it after this method has returned.
    const SaveNotificationRef posted = notification;
    emit didSave(posted);
    NotificationCenter::defaultCenter().post(DidSaveNotification, this,
                                             {{InsertedObjectsKey, setVariant(notification->inserted)},
                                              {UpdatedObjectsKey, setVariant(notification->updated)},
                                              {DeletedObjectsKey, setVariant(notification->deleted)},
                                              {SaveNotificationKey, QVariant::fromValue(posted)}});
    saveObservers().notify(posted);
    return {};
}

// Drops the values of an object and tells its observers. The observed keys are taken once, so each
// announcement before the change has its counterpart after it. The object leaves m_updatedObjects
// here, so a caller must not be going through that set itself.
void ManagedObjectContext::refaultWithNotices(const ObjectRef& object)
{
    const QSet<QString> keys = object->sendsNotices() ? object->observedKeys() : QSet<QString>();
    for (const QString& key : keys)
        object->notifyWill(key);
    m_updatedObjects.remove(object);
    object->turnIntoFault();
    for (const QString& key : keys)
        object->notifyDid(key);
}

// Without mergeChanges the object becomes a fault and its unsaved changes are gone. With it, the
// current row is read and the changes made here are laid over it again. Inserted objects have no
// row to read, and a fault reads the current one anyway.
void ManagedObjectContext::refresh(const ObjectRef& object, bool mergeChanges)
{
    if (!object || object->m_context != this || object->m_inserted || object->m_fault)
        return;
    if (!mergeChanges) {
        refaultWithNotices(object);
        return;
    }
    PersistentStore* store = storeOf(object->m_id);
    auto row = store ? store->loadRow(object->m_id) : std::expected<std::optional<StoredRow>, Error>(std::nullopt);
    // A row that is gone or cannot be read leaves the object as it was, changes included.
    if (!row || !*row)
        return;
    const QSet<QString> keys = object->sendsNotices() ? object->observedKeys() : QSet<QString>();
    for (const QString& key : keys)
        object->notifyWill(key);
    // Values and keys are set aside because fill overwrites the object with the row.
    const QHash<QString, Value> changed = object->changedValues();
    const QSet<QString> changedKeys = object->m_changed;
    object->fill(**row);
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        const PropertyDescription* property = object->m_entity->property(it.key());
        if (!property)
            continue;
        // The row just read is the committed value of a key changed here.
        object->keepCommitted(property);
        object->slotForWrite(property) = it.value();
        object->setUnloaded(property, false);
    }
    // Put back so that the next save still writes these properties.
    object->m_changed = changedKeys;
    m_pending.refreshed.insert(object);
    for (const QString& key : keys)
        object->notifyDid(key);
}

// Returns to the saved state: new objects are invalidated, and deleted or updated ones become
// faults that read their rows again. Observers get one notice for the whole of it.
void ManagedObjectContext::rollback()
{
    checkThread();
    // Changes that were not told yet are about to be undone, so there is no point in telling them.
    // It is emptied again at the end, because the steps between may record changes.
    m_pending = ChangeSet();
    ChangeSet changes;
    const ObjectSet inserted = std::exchange(m_insertedObjects, ObjectSet());
    const ObjectSet deleted = std::exchange(m_deletedObjects, ObjectSet());
    // A copy, because refaultWithNotices takes each object out of the member set. The other two
    // were moved out whole for a similar reason: code that runs during the loops finds them empty.
    const ObjectSet updated = m_updatedObjects;
    for (const ObjectRef& object : inserted) {
        m_registry.remove(object->m_id);
        m_assignments.remove(object.get());
        object->invalidate();
        object->m_inserted = false;
        changes.invalidated.insert(object);
    }
    for (const ObjectRef& object : deleted) {
        object->m_deleted = false;
        refaultWithNotices(object);
        changes.refreshed.insert(object);
    }
    for (const ObjectRef& object : updated) {
        if (object->m_context != this)
            continue;
        // Read before the refaulting, which lets go of the object's changes.
        changes.changedKeys.insert(object->m_id, object->m_changed);
        refaultWithNotices(object);
        changes.refreshed.insert(object);
    }
    m_updatedObjects.clear();
    m_pending = ChangeSet();
    // The undo steps describe changes that no longer exist, and running one would apply it to
    // values it was not made for.
    if (m_undoManager)
        m_undoManager->removeAllActions();
    if (!changes.isEmpty())
        postObjectsDidChange(changes);
}

// The counterpart of deleteObject for a delete another context has saved. The links are cut the
// same way, but the object enters no set to be saved, since its row is gone already.
void ManagedObjectContext::forgetMergedDeletion(const ObjectRef& object)
{
    for (const RelationshipDescription* relationship : object->m_entity->relationships()) {
        const RelationshipDescription* inverse = relationship->inverse;
        // Unloaded data is left alone here and in the test on the destination below. It will be
        // read from the store when needed, and the store no longer has the row.
        if (!inverse || object->m_fault || object->isUnloaded(relationship))
            continue;
        const Value value = object->slot(relationship);
        QList<ObjectRef> destinations;
        if (relationship->isToMany) {
            for (const ObjectRef& destination : value.value<ObjectSet>())
                destinations.append(destination);
        } else if (ObjectRef destination = toObject(value)) {
            destinations.append(destination);
        }
        for (const ObjectRef& destination : destinations) {
            if (destination->m_fault || destination->isUnloaded(inverse))
                continue;
            if (inverse->isToMany)
                destination->removeFromSet(inverse, object);
            else if (toObject(destination->slot(inverse)) == object)
                destination->setRelationshipSide(inverse, {});
        }
    }
    m_registry.remove(object->m_id);
    m_insertedObjects.remove(object);
    m_updatedObjects.remove(object);
    m_deletedObjects.remove(object);
    m_pending.updated.remove(object);
    m_pending.deleted.remove(object);
    object->m_changed.clear();
    // Marked so that those who still hold the object can tell, and so that a later deleteObject
    // ignores it.
    object->m_deleted = true;
}

// Takes over what another context has saved, from the values in the notification and without
// reading rows. Inserts and updates go first and deletes last. Unsaved changes made here to
// properties the other save did not touch are kept.
void ManagedObjectContext::mergeChanges(const SaveNotification& notification)
{
    checkThread();
    // Rows of another coordinator mean nothing here, and this context already has what it saved
    // itself.
    if (!m_coordinator || notification.coordinator != m_coordinator.get() || notification.context == this)
        return;
    // This context's own changes go out first, so the notice at the end is about the merge alone.
    processPendingChanges();
    ChangeSet changes;
    // Keeps the merge out of the undo history: it is not this user's change, and undoing it would
    // write old values over the other save.
    ++m_quiet;
    for (const ManagedObjectID& id : notification.insertedIDs) {
        if (ObjectRef object = objectWithID(id))
            changes.inserted.insert(object);
    }
    for (const ManagedObjectID& id : notification.updatedIDs) {
        const ObjectRef object = m_registry.value(id);
        // Deleted here and changed there: the delete stands, and the next save settles it.
        if (object && object->m_deleted)
            continue;
        // Noted for unregistered objects too, so that an observer going by ID hears of rows this
        // context has no object for.
        changes.changedKeys.insert(id, notification.changedKeys.value(id));
        if (!object)
            continue;
        changes.updated.insert(object);
        if (object->m_fault)
            continue; // loads the new values when it is next read
        const RowValues values = notification.committed.value(id);
        const QSet<QString> saverChanged = notification.changedKeys.value(id);
        // Looks at the properties the saver changed and at whatever else its row carried, since
        // this object may be older than the row the saver started from.
        QSet<QString> keys = saverChanged;
        values.forEach([&keys](const PropertyDescription* property, const Value&) { keys.insert(property->name); });
        for (const QString& key : keys) {
            const PropertyDescription* property = object->m_entity->property(key);
            if (!property || property->isTransient)
                continue;
            // The saver's changes win; this context's own changes to other properties stay.
            if (object->m_changed.contains(key) && !saverChanged.contains(key))
                continue;
            const bool notices = object->sendsNotices();
            if (notices)
                object->notifyWill(key);
            // No longer a change of this context, so the next save must not write it.
            object->m_changed.remove(key);
            const RelationshipDescription* relationship = property->asRelationship();
            const Value* stored = values.find(key);
            if (!stored) {
                // Not in the notice (lazy data, an inverse to-many): read again when needed.
                object->slotForWrite(property) = Value();
                object->forgetCommitted(property);
                object->setUnloaded(property, true);
            } else if (!relationship) {
                // The stored value is both the current and the committed one.
                object->slotForWrite(property) = *stored;
                object->forgetCommitted(property);
                object->setUnloaded(property, false);
            } else if (!relationship->isToMany) {
                const ManagedObjectID target = stored->value<ManagedObjectID>();
                // An unknown target becomes a registered fault. If no object can be made for it,
                // the relationship is left empty.
                ObjectRef destination = target.isNull() ? nullptr : objectWithID(target);
                object->slotForWrite(property) = destination ? QVariant::fromValue(destination) : Value();
                object->forgetCommitted(property);
                object->setUnloaded(property, false);
            } else {
                ObjectSet set;
                for (const QVariant& element : stored->toList()) {
                    if (ObjectRef destination = objectWithID(element.value<ManagedObjectID>());
                        destination && !destination->m_deleted)
                        set.insert(destination);
                }
                object->slotForWrite(property) = QVariant::fromValue(set);
                object->setUnloaded(property, false);
            }
            if (notices)
                object->notifyDid(key);
        }
        // Changes kept here are saved later against the version the store now has. With the old
        // number that save would meet a conflict over changes it has just taken in.
        object->m_version = notification.versions.value(id, object->m_version);
        if (object->m_changed.isEmpty())
            m_updatedObjects.remove(object);
        object->awakeFromFetch();
        changes.refreshed.insert(object);
    }
    for (const ManagedObjectID& id : notification.deletedIDs) {
        // An object may be named in an earlier list as well. Deletes are handled last and clear
        // the other entries, so it is reported as deleted and nothing else.
        changes.changedKeys.remove(id);
        changes.deletedIDs.insert(id);
        const ObjectRef object = m_registry.value(id);
        if (!object)
            continue;
        forgetMergedDeletion(object);
        changes.deleted.insert(object);
        changes.inserted.remove(object);
        changes.updated.remove(object);
        changes.refreshed.remove(object);
    }
    // Lowered before the notices are posted, so that changes observers make in reply can be undone
    // as usual.
    --m_quiet;
    // Undo steps may refer to the objects that have just gone, so the whole history is dropped
    // when the merge removed one that was registered here.
    if (!changes.deleted.isEmpty() && m_undoManager)
        m_undoManager->removeAllActions();
    if (!changes.isEmpty())
        postObjectsDidChange(changes);
}

// May be called on any thread and takes the merge to the owner's. With wait the caller blocks
// until it is done, so the owner must not be waiting for the caller's thread at that moment.
void ManagedObjectContext::mergeChangesFromContextDidSave(SaveNotificationRef notification, bool wait)
{
    if (!notification)
        return;
    if (isOnOwnerThread()) {
        mergeChanges(*notification);
        return;
    }
    // Captures the shared pointer by value, which keeps the notification alive until the queued
    // work has run.
    auto work = [this, notification] { mergeChanges(*notification); };
    if (wait)
        performAndWait(work);
    else
        perform(work);
}

// Lets go of all the objects and of any unsaved change. No notice is posted, so whoever shows
// objects of this context has to be told by the caller.
void ManagedObjectContext::reset()
{
    checkThread();
    forgetAll();
    m_pending = ChangeSet();
    if (m_undoManager)
        m_undoManager->removeAllActions();
}

// Frees registry entries nobody uses and gives back their number. A fault let go this way loses
// nothing, as objectWithID can make it again from its ID.
qsizetype ManagedObjectContext::forgetUnusedFaults()
{
    checkThread();
    // Undo steps of inserts hold their objects weakly, which the use count does not show. Letting
    // such an object go would turn its step into one that does nothing.
    if (m_undoManager)
        return 0;
    // Dropped after the registry is done with: a destructor must not run
    // inside the hash's erase.
    QList<ObjectRef> unused;
    for (auto it = m_registry.begin(); it != m_registry.end();) {
        const ObjectRef& object = it.value();
        // A count of one is the registry's own reference: no caller, set or relationship holds the
        // object. It must also be a fault without changes, and nobody may be observing it, as an
        // observer would be cut off from the object a later lookup makes.
        if (object.use_count() == 1 && object->m_fault && !object->hasChanges() && !object->hasObservers()) {
            unused.append(object);
            it = m_registry.erase(it);
        } else {
            ++it;
        }
    }
    return unused.size();
}

// Cuts the ties to all known objects and empties the sets. m_pending and the undo manager are left
// to reset, which the destructor does not need. There is no thread check here, so the destructor
// cannot throw because of one.
void ManagedObjectContext::forgetAll()
{
    // The copy keeps the objects alive and the loop steady, should invalidate reach back into the
    // context. It shares the hash's data until one of the two changes.
    const auto registry = m_registry;
    for (const ObjectRef& object : registry)
        object->invalidate();
    // The sets may hold objects that are not registered. Those that are in both are invalidated
    // twice, so invalidate has to bear a second call.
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
