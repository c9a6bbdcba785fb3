#pragma once

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QObject>
#include <QThread>

namespace objectstore {

// A scratch pad of stored objects, used by the thread it belongs to (its
// QObject thread; other threads hand it work through perform()). It holds one object
// per ID (registered objects, held strongly until reset), tracks inserted,
// updated and deleted objects, and fetches: a fetch sees the context's
// unsaved changes (inserted objects that match, not deleted ones, updated
// ones by their current values) unless the request says otherwise.
class ManagedObjectContext : public QObject
{
    Q_OBJECT

public:
    explicit ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator = {}, QObject* parent = nullptr);
    ~ManagedObjectContext() override;

    const std::shared_ptr<PersistentStoreCoordinator>& coordinator() const { return m_coordinator; }
    void setCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);

    // nullptr for an unknown or abstract entity. Defaults are set before awakeFromInsert().
    ObjectRef insertNewObject(const QString& entityName);
    // Applies the delete rules; deleting an inserted object just drops it.
    void deleteObject(const ObjectRef& object);
    // Places an inserted object in `store` instead of the coordinator's choice.
    void assignObject(const ObjectRef& object, PersistentStore* store);
    std::expected<void, Error> obtainPermanentIDs(const QList<ObjectRef>& objects);

    // The registered object, else a new fault (no I/O); nullptr for an ID of no
    // store of the coordinator or an unknown temporary ID.
    ObjectRef objectWithID(const ManagedObjectID& id);
    // The object with its values loaded; error 133000 when its row does not exist.
    std::expected<ObjectRef, Error> existingObjectWithID(const ManagedObjectID& id);
    ObjectRef objectRegisteredForID(const ManagedObjectID& id) const;
    QList<ObjectRef> registeredObjects() const;

    ObjectSet insertedObjects() const { return m_insertedObjects; }
    ObjectSet updatedObjects() const;
    ObjectSet deletedObjects() const { return m_deletedObjects; }
    bool hasChanges() const;

    // The result type of the request decides the values: objects, IDs, a
    // single qint64 count or QVariantMaps.
    std::expected<QList<Value>, Error> execute(const FetchRequest& request);
    std::expected<QList<ObjectRef>, Error> fetchObjects(const FetchRequest& request);
    std::expected<QList<ManagedObjectID>, Error> fetchObjectIDs(const FetchRequest& request);
    std::expected<qint64, Error> count(const FetchRequest& request);
    // Store rows only: pending changes are not seen.
    std::expected<QList<QVariantMap>, Error> fetchDictionaries(const FetchRequest& request);

    // Writes every change, and the metadata staged on the coordinator, in one
    // transaction per store. A failed save leaves the changes pending.
    std::expected<void, Error> save();
    // Without merging, the object turns back into a fault (changes dropped);
    // with merging, stored values are reloaded under the unsaved changes.
    void refresh(const ObjectRef& object, bool mergeChanges);
    // Forgets every object; objects handed out before become unusable faults.
    void reset();

    // Runs `work` on the context's own thread, at the next turn of its event
    // loop (at once when called there with runNowIfOwner).
    void perform(std::function<void()> work, bool runNowIfOwner = false);
    bool isOnOwnerThread() const { return QThread::currentThread() == thread(); }

private:
    friend class ManagedObject;

    // Contexts are confined to their thread: using one elsewhere is a programming error.
    void checkThread() const;
    void forgetAll();
    void fulfillFault(ManagedObject* object);
    void loadProperty(ManagedObject* object, const PropertyDescription* property);
    void objectDidChange(ManagedObject* object);
    ObjectRef registerRow(const StoredRow& row);
    PersistentStore* storeOf(const ManagedObjectID& id) const;
    std::expected<QList<ManagedObjectID>, Error> fetchMatching(const FetchRequest& request, bool wantObjects);
    std::expected<void, Error> checkRequest(const FetchRequest& request) const;
    StoredRow storedForm(const ManagedObject& object, bool changedOnly) const;
    void rekey(const ObjectRef& object, const ManagedObjectID& id);

    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    QHash<ManagedObjectID, ObjectRef> m_registry;
    ObjectSet m_insertedObjects;
    ObjectSet m_updatedObjects;
    ObjectSet m_deletedObjects;
    QHash<const ManagedObject*, PersistentStore*> m_assignments;
};

} // namespace objectstore
