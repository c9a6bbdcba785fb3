#pragma once

#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/ContextEditor.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/SaveNotification.h"
#include "platform/objectstore/UndoManager.h"

#include "platform/core/ObserverToken.h"

#include <QObject>
#include <QPointer>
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
    // Posted on the default NotificationCenter with the context as sender.
    // Objects-did-change and did-save carry ObjectSets under the keys below;
    // did-save also the whole SaveNotificationRef under SaveNotificationKey.
    static inline const QString ObjectsDidChangeNotification =
        QStringLiteral("NSManagedObjectContextObjectsDidChangeNotification");
    static inline const QString WillSaveNotification = QStringLiteral("NSManagedObjectContextWillSaveNotification");
    static inline const QString DidSaveNotification = QStringLiteral("NSManagedObjectContextDidSaveNotification");
    static inline const QString InsertedObjectsKey = QStringLiteral("inserted");
    static inline const QString UpdatedObjectsKey = QStringLiteral("updated");
    static inline const QString DeletedObjectsKey = QStringLiteral("deleted");
    static inline const QString RefreshedObjectsKey = QStringLiteral("refreshed");
    static inline const QString InvalidatedObjectsKey = QStringLiteral("invalidated");
    static inline const QString InvalidatedAllObjectsKey = QStringLiteral("invalidatedAll");
    static inline const QString SaveNotificationKey = QStringLiteral("saveNotification");

    // What a save does when a row changed in the store since this context read it.
    enum class MergePolicy {
        // The save fails with 133020 and the conflicting objects.
        Error,
        // The properties this context changed win; the others keep the stored values.
        PropertyObjectTrump,
    };

    explicit ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator = {},
                                  QObject* parent = nullptr);
    ~ManagedObjectContext() override;

    const std::shared_ptr<PersistentStoreCoordinator>& coordinator() const { return m_coordinator; }
    void setCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    MergePolicy mergePolicy() const { return m_mergePolicy; }
    void setMergePolicy(MergePolicy policy) { m_mergePolicy = policy; }
    // Not owned; none by default. Decrypted content must be set with
    // registration disabled (or primitive setters) so it never enters it.
    UndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager* undoManager) { m_undoManager = undoManager; }
    // No-ops without an undo manager.
    void disableUndoRegistration();
    void enableUndoRegistration();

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
    // The IDs the request fetches, each with the values of the keys in
    // request.propertiesToFetch (stored attributes and to-one relationships
    // of the entity), in one query per store. Pending changes are applied
    // with the objects' current values; rows of the stores become no
    // objects. What no store query can sort (a key path through a
    // relationship, a transient key) is sorted over objects instead.
    std::expected<QList<ObjectIDWithValues>, Error> fetchObjectIDsWithValues(const FetchRequest& request);
    // The same rows, each handed to `take` in turn rather than gathered in a
    // list (the receiver may move the values out). From one store with
    // nothing pending, they go to `take` as the store reads them.
    using ObjectIDValuesReceiver = PersistentStore::IDValuesReceiver;
    std::expected<void, Error> fetchObjectIDsWithValues(const FetchRequest& request,
                                                        const ObjectIDValuesReceiver& take);
    // Reads the stored value of the lazily loaded attribute `key` (large
    // data) of each of `objects` that has not read it yet, with one query per
    // store and entity for a few hundred objects, where reading each value
    // takes a query of its own. Left alone: faults, inserted and deleted
    // objects, objects of other contexts or without that attribute, and
    // objects whose value is known, read before or changed (an unsaved change
    // stays). Answers how many values were read.
    std::expected<qsizetype, Error> loadAttributeOfObjects(const QList<ObjectRef>& objects, const QString& key);

    // Posts objects-did-change for what changed since the last call and closes
    // the undo group. Runs by itself at the end of each main-thread event-loop
    // turn in which something changed.
    void processPendingChanges();

    // Processes pending changes, calls willSave, validates (nothing is written
    // when an object fails), then writes every change, and the metadata staged
    // on the coordinator, in one transaction per store; then didSave and the
    // did-save notification. A failed save leaves the store and the changes
    // as they were. With nothing to save only staged metadata is written and
    // nothing is posted.
    std::expected<void, Error> save();
    // Drops every unsaved change (inserted objects are forgotten, updated and
    // deleted ones turn back into faults) and the undo actions.
    void rollback();

    // Applies another context's save: updated registered objects take the
    // saved values of the properties the saver changed and keep their own
    // unsaved changes to the others; inserted objects are registered as
    // faults; deleted registered objects are forgotten. Posts objects-did-change
    // before it returns. Saves of other coordinators are ignored. Call on the
    // owner thread; from elsewhere use mergeChangesFromContextDidSave.
    void mergeChanges(const SaveNotification& notification);
    // Safe from any thread: merges at once on the owner thread, else at the
    // next turn of the owner's event loop (or waiting for it with `wait`).
    void mergeChangesFromContextDidSave(SaveNotificationRef notification, bool wait = false);

    // Process-wide observation of every context's saves, called on the saving
    // thread after all store locks are released, for as long as the returned
    // token lives (its destruction waits for a call in progress).
    using SaveObserver = std::function<void(const SaveNotificationRef&)>;
    static ObserverToken addDidSaveObserver(SaveObserver observer);
    // Without merging, the object turns back into a fault (changes dropped);
    // with merging, stored values are reloaded under the unsaved changes.
    void refresh(const ObjectRef& object, bool mergeChanges);
    // Forgets every object; objects handed out before become unusable faults.
    void reset();
    // Unregisters the faults nothing but this context holds (no unsaved
    // changes, no observers, no reference outside the registry), so that a
    // context which goes through many objects one batch at a time keeps only
    // what is still in use. Such a fault holds no values and its ID makes it
    // again (objectWithID, fetches), so nothing a caller holds can tell; only
    // registeredObjects() and objectRegisteredForID() no longer list it. Does
    // nothing while an undo manager is set: its actions find objects by weak
    // reference. Returns how many it let go.
    qsizetype forgetUnusedFaults();

    // Runs `work` on the context's own thread, at the next turn of its event
    // loop (at once when called there with runNowIfOwner).
    void perform(std::function<void()> work, bool runNowIfOwner = false);
    // Editors of the user interface register while they hold an uncommitted
    // edit; an editor must end editing before it goes away.
    void objectDidBeginEditing(ContextEditor* editor);
    void objectDidEndEditing(ContextEditor* editor);
    bool isEditing() const { return !m_editors.isEmpty(); }
    // Asks every registered editor to commit; false at the first that cannot.
    bool commitEditing();
    void discardEditing();

    // Runs `work` on the owner thread and returns when it has run. The owner
    // thread must be running its event loop and not be waiting for the caller.
    void performAndWait(std::function<void()> work);
    bool isOnOwnerThread() const { return QThread::currentThread() == thread(); }

signals:
    void objectsDidChange(const objectstore::ChangeSet& changes);
    void didSave(const objectstore::SaveNotificationRef& notification);
    void isEditingChanged(bool editing);

private:
    friend class ManagedObject;

    // Contexts are confined to their thread: using one elsewhere is a programming error.
    void checkThread() const;
    void forgetAll();
    void fulfillFault(ManagedObject* object);
    void loadProperty(ManagedObject* object, const PropertyDescription* property);
    void objectDidChange(ManagedObject* object);
    ObjectRef registerRow(const StoredRow& row);
    // A new fault for `id`, which no object of the context has yet.
    ObjectRef registerFault(const ManagedObjectID& id);
    PersistentStore* storeOf(const ManagedObjectID& id) const;
    std::expected<QList<ManagedObjectID>, Error> fetchMatching(const FetchRequest& request, bool wantObjects);
    // The stores that may hold rows the request fetches.
    QList<PersistentStore*> storesFor(const FetchRequest& request) const;
    bool hasPendingChangesFor(const FetchRequest& request) const;
    // IDs with values through the stores' own queries, merged by the sort
    // keys; nullopt when a sort key is not a stored value of the entity.
    std::expected<std::optional<QList<ObjectIDWithValues>>, Error>
    fetchKeyed(const FetchRequest& request, QList<const PropertyDescription*> properties);
    // The properties of request.propertiesToFetch, checked, for the fetches of IDs with values.
    std::expected<QList<const PropertyDescription*>, Error> valuesToFetch(const FetchRequest& request);
    std::expected<QList<ObjectIDWithValues>, Error>
    gatherIDsWithValues(const FetchRequest& request, const QList<const PropertyDescription*>& properties);
    std::expected<void, Error> checkRequest(const FetchRequest& request) const;
    // `room`: how many more values (to-many relationships) the row's values will take in.
    StoredRow storedForm(const ManagedObject& object, bool changedOnly, qsizetype room = 0) const;
    void rekey(const ObjectRef& object, const ManagedObjectID& id);
    void schedulePendingChanges();
    void postObjectsDidChange(const ChangeSet& changes);
    bool registersUndo() const;
    void registerUndo(std::function<void()> action);
    std::expected<void, Error> validateChanges();
    std::expected<void, Error> writeChanges(const QList<ObjectRef>& inserted, const QList<RowChange>& insertRows,
                                            const ObjectSet& updated, ObjectSet& writtenUpdates);
    static QList<RowChange::Join> joinsOf(const ManagedObject& object, bool changedOnly);
    void resolveConflicts(const QList<ManagedObjectID>& ids);
    void undelete(const ObjectRef& object, const QHash<QString, Value>& relationships);
    void refaultWithNotices(const ObjectRef& object);
    void forgetMergedDeletion(const ObjectRef& object);

    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    QHash<ManagedObjectID, ObjectRef> m_registry;
    ObjectSet m_insertedObjects;
    ObjectSet m_updatedObjects;
    ObjectSet m_deletedObjects;
    QHash<const ManagedObject*, PersistentStore*> m_assignments;
    MergePolicy m_mergePolicy = MergePolicy::Error;
    QPointer<UndoManager> m_undoManager;
    // Changes since the last processPendingChanges.
    ChangeSet m_pending;
    bool m_processScheduled = false;
    // Above zero while changes must not be recorded (awakeFromFetch, merges).
    int m_quiet = 0;
    // Above zero while primitive setters run: no notices, no undo.
    int m_primitive = 0;
    QList<ContextEditor*> m_editors;
    // Insertions so far, which orders new rows in a save.
    quint32 m_insertions = 0;
};

} // namespace objectstore
