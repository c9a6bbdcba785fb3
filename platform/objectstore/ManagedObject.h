#pragma once

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>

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

    // The current values of the properties changed since the last save.
    QHash<QString, Value> changedValues() const;
    // The values of the last fetch or save, relationships as IDs.
    QHash<QString, Value> committedValues() const { return m_committed; }

protected:
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void willTurnIntoFault() {}
    virtual void didTurnIntoFault() {}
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
    void turnIntoFault();
    void invalidate();

    const EntityDescription* m_entity = nullptr;
    ManagedObjectID m_id;
    ManagedObjectContext* m_context = nullptr;
    bool m_fault = true;
    bool m_inserted = false;
    bool m_deleted = false;
    mutable bool m_inaccessible = false;
    mutable QHash<QString, Value> m_values;
    QHash<QString, Value> m_committed;
    QSet<QString> m_changed;
    // Binary attributes and to-many relationships not read yet.
    mutable QSet<QString> m_unloaded;
    qint64 m_version = 0;
};

} // namespace objectstore
