#pragma once

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/KeyValueChange.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

class Error;

namespace objectstore {

class ManagedObjectContext;
struct StoredRow;

// A stored object: its entity, its ID and its values, read and written by
// property name (key-value coding). Entity classes derive from it and keep
// their typed accessors thin wrappers over value()/setValue().
//
// An object fetched from a store may be a fault: it knows its ID only, and
// loads its row on the first read of a value. Binary attributes and to-many
// relationships load separately, when they are first read. Reading objectID()
// never loads anything.
//
// Relationship values are objects of the same context: a to-one is an
// ObjectRef (or nil), a to-many an ObjectSet. Setting either side of a
// relationship with an inverse keeps the inverse in step.
class ManagedObject : public std::enable_shared_from_this<ManagedObject>
{
public:
    ManagedObject();
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const EntityDescription* entity() const { return m_entity; }
    ManagedObjectID objectID() const { return m_id; }
    ManagedObjectContext* context() const { return m_context; }

    bool isFault() const { return m_fault; }
    bool isInserted() const { return m_inserted; }
    bool isUpdated() const { return !m_inserted && !m_deleted && !m_changed.isEmpty(); }
    bool isDeleted() const { return m_deleted; }
    // The row of this fault has gone from the store; its values read as nil.
    bool isInaccessible() const { return m_inaccessible; }
    bool hasChanges() const { return m_inserted || m_deleted || !m_changed.isEmpty(); }

    // Key-value coding. An unknown key goes to valueForUndefinedKey() and
    // setValueForUndefinedKey(), which raise NSUnknownKeyException; a value of
    // the wrong type for an attribute raises NSInvalidArgumentException.
    Value value(QStringView key) const;
    void setValue(QStringView key, const Value& value);
    Value valueForKeyPath(QStringView keyPath) const;
    void setValueForKeyPath(QStringView keyPath, const Value& value);
    void setValues(const QVariantMap& values);
    // The value of a modelled property, "entity", "objectID" or "self"; nullopt for other keys.
    // Never raises: predicates use it, where unknown keys read as nil.
    std::optional<Value> valueIfKnown(QStringView key) const;

    // Stored values without the class's own accessors.
    Value primitiveValue(QStringView key) const;
    void setPrimitiveValue(QStringView key, const Value& value);
    // Sets a relationship on this side only, like setPrimitiveValue: the
    // objects on the other side are neither loaded nor changed. For copying
    // a graph into a store link by link, each link set once from the side
    // the store keeps it on (a to-one whose inverse is a to-many, or the
    // owner of a many-to-many); keeping the inverse would load every
    // member of a large to-many for each link. The other side shows the link
    // once its relationship is read again from the store (after a save and a
    // refresh or reset). An attribute is set as by setPrimitiveValue.
    void setRelationshipWithoutInverse(QStringView key, const Value& value);

    // The current values of the properties changed since the last save.
    QHash<QString, Value> changedValues() const;
    // The current values of the properties changed since the context last
    // processed its pending changes (the current event).
    QHash<QString, Value> changedValuesForCurrentEvent() const;
    // The values as last read from or written to the store, to-one
    // relationships as IDs (a fault is fulfilled first; empty for an inserted object).
    QHash<QString, Value> committedValues() const;

    // Key-value observation of a key or a dotted key path ("label.name",
    // "tags.name"). The observer hears of every change, whether made here, by
    // an inverse, a merge, a refresh, undo or rollback: with the Old option
    // the value before, with New the value after, with Prior a report before
    // the change too, with Initial one report at once. Objects nobody
    // observes pay one null test per change.
    ObservationToken observe(QStringView keyPath, KeyValueObserver observer,
                             int options = KeyValueChange::New | KeyValueChange::Old);
    void removeObserver(ObservationToken token);
    bool hasObservers() const { return m_observations && !m_observations->empty(); }
    // For values that are not stored (computed keys): bracket their changes
    // so that observers of `key` hear of them. Calls nest.
    void willChangeValue(QStringView key);
    void didChangeValue(QStringView key);

    // Validation, run by save. validateValue is the one entry per property (it
    // dispatches to per-key checks in subclasses); it may replace the value,
    // and the replacement is what gets saved. The defaults check mandatory
    // properties and relationship counts, then call validateValue for every
    // property. Failures fill `error` (single: 1550/1570/1580/1590; several: 1560).
    virtual bool validateValue(QStringView key, Value& value, Error* error);
    virtual bool validateForInsert(Error* error);
    virtual bool validateForUpdate(Error* error);
    virtual bool validateForDelete(Error* error);

protected:
    virtual void awakeFromInsert() {}
    // Runs at every fault fulfilment and refresh; changes made here are not
    // recorded (no dirty mark, no undo).
    virtual void awakeFromFetch() {}
    virtual void willTurnIntoFault() {}
    virtual void didTurnIntoFault() {}
    // Before the delete rules run.
    virtual void prepareForDeletion() {}
    // Before validation, for every inserted, updated and deleted object.
    virtual void willSave() {}
    // After a save wrote the object (isDeleted() tells a deleted one).
    virtual void didSave() {}
    virtual Value valueForUndefinedKey(QStringView key) const;
    virtual void setValueForUndefinedKey(QStringView key, const Value& value);

private:
    friend class ManagedObjectContext;

    void fireFault() const;
    Value readProperty(const PropertyDescription* property) const;
    void writeProperty(const PropertyDescription* property, const Value& value);
    // Sets one side of a relationship without touching the inverse.
    void setRelationshipSide(const RelationshipDescription* relationship, const Value& value);
    void addToSet(const RelationshipDescription* relationship, const ObjectRef& object);
    void removeFromSet(const RelationshipDescription* relationship, const ObjectRef& object);
    void markChanged(const QString& key);
    void fill(const StoredRow& row);
    // The value table: one slot per property of the entity, by
    // PropertyDescription::index. A fault has none; reading a slot of a
    // fault gives nil, writing one makes the table.
    const Value& slot(const PropertyDescription* property) const;
    Value& slotForWrite(const PropertyDescription* property);
    void makeTable();
    // Binary attributes and to-many relationships stay unloaded until read:
    // their slot holds a marker that reads as nil.
    bool isUnloaded(const PropertyDescription* property) const;
    void setUnloaded(const PropertyDescription* property, bool unloaded);
    // Stored properties keep their committed value apart only once they
    // change: keepCommitted() is called before a slot changes, and the
    // committed value of every other property is its current one.
    void keepCommitted(const PropertyDescription* property);
    void forgetCommitted(const PropertyDescription* property);
    void forgetCommittedOfChangedKeys();
    QHash<QString, Value> currentValues(const QSet<QString>& keys) const;
    // The committed form of a current value: to-one relationships as IDs.
    static Value storedFormOf(const PropertyDescription* property, const Value& value);
    void turnIntoFault();
    void invalidate();
    // Checks mandatory properties and relationship counts, then validateValue.
    bool validateProperties(Error* error);

    struct Observation;
    void notifyWill(const QString& key);
    void notifyDid(const QString& key);
    void observationWill(Observation& observation);
    void observationDid(Observation& observation);
    void bindNested(const std::shared_ptr<Observation>& observation);
    // The keys observers watch here (first components of their key paths).
    QSet<QString> observedKeys() const;
    bool sendsNotices() const;

    const EntityDescription* m_entity = nullptr;
    ManagedObjectID m_id;
    ManagedObjectContext* m_context = nullptr;
    bool m_fault = true;
    bool m_inserted = false;
    bool m_deleted = false;
    mutable bool m_inaccessible = false;
    // When the object was inserted, among the context's insertions: a save
    // writes new rows in the order their objects were made.
    quint32 m_insertionOrder = 0;
    // A stored value as it was before this context changed it; `loaded`
    // false: it had not been read (lazily loaded data).
    struct CommittedValue
    {
        int index = -1;
        bool loaded = false;
        Value value;
    };

    // Current values, one slot per property of the entity (none for a fault).
    std::unique_ptr<Value[]> m_values;
    // Committed values of the stored properties changed since they were read or saved.
    std::unique_ptr<std::vector<CommittedValue>> m_committedChanges;
    QSet<QString> m_changed;
    QSet<QString> m_changedThisEvent;
    qint64 m_version = 0;
    std::unique_ptr<std::vector<std::shared_ptr<Observation>>> m_observations;
};

} // namespace objectstore
