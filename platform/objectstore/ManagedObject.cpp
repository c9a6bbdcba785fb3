/*
 * Holds an object's property values in a table indexed by property and keeps inverse
 * relationships, committed values, change marks and observers in step with it. Reads go through
 * readProperty, which fires the fault and loads a value still marked as unloaded. Writes go
 * through writeProperty, which checks the value first and, for a relationship, then updates both
 * sides one at a time. Two counters of the context steer this for all its objects: m_primitive
 * silences the observers, m_quiet the marking of changes.
 */
#include "platform/objectstore/ManagedObject.h"

#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStore.h"

#include "platform/objectstore/ObjectStoreError.h"

#include "platform/core/OGException.h"

#include <QScopeGuard>
#include <QVarLengthArray>

namespace objectstore {

namespace {

const QString UnknownKeyException = QStringLiteral("NSUnknownKeyException");

} // namespace

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

// Const because plain reads trigger it. Without a context there is nothing to load from, so the
// object is marked inaccessible, and writeProperty throws from then on.
void ManagedObject::fireFault() const
{
    if (!m_fault)
        return;
    if (!m_context) {
        m_inaccessible = true;
        return;
    }
    m_context->fulfillFault(const_cast<ManagedObject*>(this));
}

Value ManagedObject::readProperty(const PropertyDescription* property) const
{
    // The fault has to fire first: a fault has no table, so isUnloaded would find no marker and
    // the value would read as nil.
    fireFault();
    if (m_context && isUnloaded(property))
        m_context->loadProperty(const_cast<ManagedObject*>(this), property);
    return slot(property);
}

namespace {

// The marker in the slot of a value not loaded yet. Never handed out.
struct UnloadedValue
{
};

// Told by its type, which is private to this code, so no real value can be mistaken for it.
bool isUnloadedMarker(const Value& value)
{
    return value.metaType() == QMetaType::fromType<UnloadedValue>();
}

} // namespace

// Loads nothing. An unloaded value and a nil one look the same here; callers that must tell them
// apart ask isUnloaded first. The static nil allows a reference to be returned when there is no
// table.
const Value& ManagedObject::slot(const PropertyDescription* property) const
{
    static const Value nil;
    Q_ASSERT(property->index >= 0 && property->index < m_entity->properties().size());
    if (!m_values)
        return nil;
    const Value& value = m_values[property->index];
    return isUnloadedMarker(value) ? nil : value;
}

bool ManagedObject::isUnloaded(const PropertyDescription* property) const
{
    return m_values && isUnloadedMarker(m_values[property->index]);
}

// Setting the mark drops the value in the slot and creates the table if needed. Clearing it
// touches the slot only if the marker is there, so a loaded value stays.
void ManagedObject::setUnloaded(const PropertyDescription* property, bool unloaded)
{
    if (unloaded)
        slotForWrite(property) = QVariant::fromValue(UnloadedValue());
    else if (isUnloaded(property))
        m_values[property->index] = Value();
}

// Gives the raw slot, which may still hold the unloaded marker. The reference dies when the table
// is replaced or dropped, as fill() and turnIntoFault() do.
Value& ManagedObject::slotForWrite(const PropertyDescription* property)
{
    Q_ASSERT(property->index >= 0 && property->index < m_entity->properties().size());
    if (!m_values)
        makeTable();
    return m_values[property->index];
}

void ManagedObject::makeTable()
{
    // Replaces an existing table too; every slot starts as an invalid value, which reads as nil.
    m_values = std::make_unique<Value[]>(size_t(m_entity->properties().size()));
}

// Turns a to-one destination into its ID, the form a store row has, so committed values do not
// hold other objects alive. Both callers leave out to-many relationships before they get here.
Value ManagedObject::storedFormOf(const PropertyDescription* property, const Value& value)
{
    const RelationshipDescription* relationship = property->asRelationship();
    if (!relationship)
        return value;
    const ObjectRef destination = toObject(value);
    return destination ? QVariant::fromValue(destination->m_id) : Value();
}

// Must run before the slot is overwritten or its unloaded marker cleared, since it copies what the
// slot still holds.
void ManagedObject::keepCommitted(const PropertyDescription* property)
{
    // Inserted objects have nothing committed; transient values and to-many
    // relationships are never part of the committed values.
    if (m_inserted || m_fault || m_inaccessible || property->isTransient)
        return;
    if (const RelationshipDescription* relationship = property->asRelationship();
        relationship && relationship->isToMany)
        return;
    if (!m_committedChanges)
        m_committedChanges = std::make_unique<std::vector<CommittedValue>>();
    // The first change wins. If "A" was committed and the value is set to "B" and then "C", the
    // entry stays "A".
    for (const CommittedValue& kept : *m_committedChanges) {
        if (kept.index == property->index)
            return;
    }
    // A value that was not loaded is noted as such, so that committedValues leaves the key out
    // instead of reporting nil.
    const bool loaded = !isUnloaded(property);
    m_committedChanges->push_back({property->index, loaded, loaded ? storedFormOf(property, slot(property)) : Value()});
}

// Once the entry is gone, committedValues takes the current value as the committed one.
void ManagedObject::forgetCommitted(const PropertyDescription* property)
{
    if (!m_committedChanges)
        return;
    std::erase_if(*m_committedChanges,
                  [property](const CommittedValue& kept) { return kept.index == property->index; });
    if (m_committedChanges->empty())
        m_committedChanges.reset();
}

// Makes the current values of the changed keys the committed ones. The set of changed keys itself
// is left alone.
void ManagedObject::forgetCommittedOfChangedKeys()
{
    if (!m_committedChanges)
        return;
    for (const QString& key : m_changed) {
        if (const PropertyDescription* property = m_entity->property(key))
            forgetCommitted(property);
    }
}

// Puts the committed state together from two places: the kept value for a changed property, the
// slot for an untouched one. After a change from "A" to "B" the result holds "A". Unloaded values
// are missing from the result, and an inserted object gives an empty one.
QHash<QString, Value> ManagedObject::committedValues() const
{
    fireFault();
    QHash<QString, Value> values;
    if (m_inserted || m_inaccessible || !m_values)
        return values;
    for (const PropertyDescription* property : m_entity->properties()) {
        const RelationshipDescription* relationship = property->asRelationship();
        if (property->isTransient || (relationship && relationship->isToMany))
            continue;
        const CommittedValue* kept = nullptr;
        if (m_committedChanges) {
            for (const CommittedValue& candidate : *m_committedChanges) {
                if (candidate.index == property->index)
                    kept = &candidate;
            }
        }
        if (kept) {
            if (kept->loaded)
                values.insert(property->name, kept->value);
        } else if (!isUnloaded(property)) {
            values.insert(property->name, storedFormOf(property, slot(property)));
        }
    }
    return values;
}

// Properties come first, so one named like a built-in key hides it. No value at all means the key
// is unknown, which is different from a known key whose value is nil.
std::optional<Value> ManagedObject::valueIfKnown(QStringView key) const
{
    if (const PropertyDescription* property = m_entity->property(key))
        return readProperty(property);
    if (key == u"entity")
        return QVariant::fromValue(m_entity);
    if (key == u"objectID")
        return QVariant::fromValue(m_id);
    // Needs the object to be owned by a shared pointer; shared_from_this throws otherwise.
    if (key == u"self" || key == u"SELF")
        return QVariant::fromValue(std::const_pointer_cast<ManagedObject>(shared_from_this()));
    return std::nullopt;
}

Value ManagedObject::value(QStringView key) const
{
    if (auto known = valueIfKnown(key))
        return *known;
    return valueForUndefinedKey(key);
}

// Knows the entity's properties only: "entity", "objectID" and "self" work with value() but count
// as undefined here.
Value ManagedObject::primitiveValue(QStringView key) const
{
    const PropertyDescription* property = m_entity->property(key);
    if (!property)
        return valueForUndefinedKey(key);
    return readProperty(property);
}

void ManagedObject::setValue(QStringView key, const Value& value)
{
    // Only properties of the entity can be set, so the built-in keys that value() can read end in
    // setValueForUndefinedKey.
    const PropertyDescription* property = m_entity->property(key);
    if (!property) {
        setValueForUndefinedKey(key, value);
        return;
    }
    writeProperty(property, value);
}

void ManagedObject::setPrimitiveValue(QStringView key, const Value& value)
{
    // Marks the change for the save, but tells no observer and records no undo.
    if (m_context)
        ++m_context->m_primitive;
    // The raise is taken back on a throw as well, or the whole context would stay silent. A
    // counter, not a flag, so that the end of a nested call does not switch notices on too early.
    try {
        setValue(key, value);
    } catch (...) {
        if (m_context)
            --m_context->m_primitive;
        throw;
    }
    if (m_context)
        --m_context->m_primitive;
}

// Changes this side alone and records no undo; the caller has to set the other side. Unlike
// writeProperty it does not look up object IDs but wants the objects themselves.
void ManagedObject::setRelationshipWithoutInverse(QStringView key, const Value& value)
{
    const PropertyDescription* property = m_entity->property(key);
    const RelationshipDescription* relationship = property ? property->asRelationship() : nullptr;
    // Attributes and unknown keys take the ordinary path, where an unknown key ends in
    // setValueForUndefinedKey.
    if (!relationship) {
        setPrimitiveValue(key, value);
        return;
    }
    if (m_deleted || m_inaccessible)
        throw OGException(
            OGException::InternalInconsistencyException,
            QStringLiteral("The object %1 was deleted and cannot be changed.").arg(m_id.uri().toString()));
    fireFault();
    // Also called with nullptr below, to raise the same error for a value that is neither nil nor
    // an object.
    auto check = [&](const ObjectRef& object) {
        if (!object || !object->entity()->isKindOf(relationship->destination) || object->context() != m_context)
            throw OGException(OGException::InvalidArgumentException,
                              QStringLiteral("The relationship \"%1\" needs objects of %2 in the same context.")
                                  .arg(relationship->name, relationship->destination->name()));
    };
    if (m_context)
        ++m_context->m_primitive;
    // Lowers the counter on every way out, including the throws of check().
    const auto restore = qScopeGuard([this] {
        if (m_context)
            --m_context->m_primitive;
    });
    if (!relationship->isToMany) {
        const ObjectRef object = toObject(value);
        if (object)
            check(object);
        else if (value.isValid() && !value.isNull())
            check(nullptr);
        // Setting the same object again marks no change.
        if (toObject(readProperty(relationship)) != object)
            setRelationshipSide(relationship, QVariant::fromValue(object));
        return;
    }
    ObjectSet set;
    // The new set is complete and checked before the slot is touched, so a wrong element leaves
    // the relationship as it was.
    if (auto collection = Comparison::asCollection(value)) {
        for (const QVariant& element : *collection) {
            const ObjectRef object = toObject(element);
            check(object);
            set.insert(object);
        }
    } else if (value.isValid() && !value.isNull()) {
        check(nullptr);
    }
    // An unloaded set is replaced without reading it first.
    if (isUnloaded(relationship) || readProperty(relationship).value<ObjectSet>() != set)
        setRelationshipSide(relationship, QVariant::fromValue(set));
}

void ManagedObject::setValues(const QVariantMap& values)
{
    // Runs in the sorted order of the map's keys. If one key throws, those before it stay set.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        setValue(it.key(), it.value());
}

// Resolves the first key here and hands the rest to the object it leads to. For "a.b.c" this
// object reads "a", and the object found there goes on with "b.c".
Value ManagedObject::valueForKeyPath(QStringView keyPath) const
{
    const qsizetype dot = keyPath.indexOf(u'.');
    if (dot < 0)
        return value(keyPath);
    const Value first = value(keyPath.left(dot));
    const QStringView rest = keyPath.mid(dot + 1);
    // Both words do the same: a collection of three members gives 3, and so does the string "abc".
    // Other values give nil. They count only as the whole rest of the path.
    if (rest == u"@count" || rest == u"length") {
        if (auto collection = Comparison::asCollection(first))
            return qint64(collection->size());
        if (first.typeId() == QMetaType::QString)
            return qint64(first.toString().size());
        return {};
    }
    if (const ObjectRef object = toObject(first))
        return object->valueForKeyPath(rest);
    if (first.typeId() == qMetaTypeId<ObjectSet>()) {
        // Through a to-many relationship: the set of the values (nil left out).
        QVariantList values;
        for (const ObjectRef& object : first.value<ObjectSet>()) {
            const Value v = object->valueForKeyPath(rest);
            // Lists that members return are merged into the result, not nested. Members with the
            // values "a", "b" and "a" give two entries.
            if (auto inner = Comparison::asCollection(v)) {
                for (const QVariant& element : *inner) {
                    if (!values.contains(element))
                        values.append(element);
                }
            } else if (v.isValid() && !v.isNull() && !values.contains(v)) {
                values.append(v);
            }
        }
        return values;
    }
    // The path ends at nil or at a value without keys. That gives nil, whereas an unknown key on
    // an object goes to valueForUndefinedKey.
    return {};
}

// Splits at the last dot: for "a.b.c" it reads "a.b" and sets "c" on the object found. If the way
// leads to no object, nothing is set and no error raised.
void ManagedObject::setValueForKeyPath(QStringView keyPath, const Value& value)
{
    const qsizetype dot = keyPath.lastIndexOf(u'.');
    if (dot < 0) {
        setValue(keyPath, value);
        return;
    }
    const ObjectRef target = toObject(valueForKeyPath(keyPath.left(dot)));
    if (target)
        target->setValue(keyPath.mid(dot + 1), value);
}

Value ManagedObject::valueForUndefinedKey(QStringView key) const
{
    throw OGException(
        UnknownKeyException,
        QStringLiteral(
            "[<%1> valueForUndefinedKey:]: the entity %2 is not key value coding-compliant for the key \"%3\".")
            .arg(m_entity->className(), m_entity->name(), key.toString()));
}

void ManagedObject::setValueForUndefinedKey(QStringView key, const Value&)
{
    throw OGException(
        UnknownKeyException,
        QStringLiteral(
            "[<%1> setValue:forUndefinedKey:]: the entity %2 is not key value coding-compliant for the key \"%3\".")
            .arg(m_entity->className(), m_entity->name(), key.toString()));
}

QHash<QString, Value> ManagedObject::currentValues(const QSet<QString>& keys) const
{
    // Every value an inserted object has is a change; other objects list the changed keys.
    QHash<QString, Value> result;
    // Reads the slots without loading anything; values never set are left out.
    if (m_inserted) {
        for (const PropertyDescription* property : m_entity->properties()) {
            if (const Value& value = slot(property); value.isValid())
                result.insert(property->name, value);
        }
        return result;
    }
    // A changed key is listed even when its value is now nil, so that a cleared value shows up as
    // a change.
    for (const QString& key : keys) {
        const PropertyDescription* property = m_entity->property(key);
        result.insert(key, property ? slot(property) : Value());
    }
    return result;
}

QHash<QString, Value> ManagedObject::changedValues() const
{
    return currentValues(m_changed);
}

// For an inserted object this is the same as changedValues(), because its keys are not tracked.
QHash<QString, Value> ManagedObject::changedValuesForCurrentEvent() const
{
    return currentValues(m_changedThisEvent);
}

void ManagedObject::markChanged(const QString& key)
{
    // Raised while fill() runs awakeFromFetch, so that values set there do not make a freshly read
    // object look changed.
    if (m_context && m_context->m_quiet > 0)
        return;
    // Every value of an inserted object is a change: no need to keep the keys.
    if (m_inserted)
        return;
    // The key goes into both sets, and the context is told each time, even when the key was
    // already there.
    m_changed.insert(key);
    m_changedThisEvent.insert(key);
    if (m_context)
        m_context->objectDidChange(this);
}

// Checks the value before storing it, so a throw for a wrong type or object leaves the property as
// it was. Setting a relationship also updates the inverse on the objects let go and on those taken
// in. Setting a relationship to what it already holds does nothing, while an attribute is stored
// and marked changed even if the value is equal.
void ManagedObject::writeProperty(const PropertyDescription* property, const Value& value)
{
    if (m_deleted || m_inaccessible)
        throw OGException(
            OGException::InternalInconsistencyException,
            QStringLiteral("The object %1 was deleted and cannot be changed.").arg(m_id.uri().toString()));
    // Has to come before the store: fill() makes a new table and would wipe out a value written
    // earlier.
    fireFault();
    if (const AttributeDescription* attribute = property->asAttribute()) {
        // The coerced value is what gets stored, so a later read may return another type than the
        // one passed in.
        auto coerced = AttributeValues::coerce(attribute->type, value);
        if (!coerced)
            throw OGException(
                OGException::InvalidArgumentException,
                QStringLiteral(
                    "Unacceptable type of value for attribute: property = \"%1\"; desired type = %2; given type = %3.")
                    .arg(attribute->name)
                    .arg(int(attribute->type))
                    .arg(QString::fromLatin1(value.typeName())));
        const bool undoable = m_context && m_context->registersUndo();
        // Read only when undo needs it, because reading can load a value that is still unloaded.
        const Value old = undoable ? readProperty(attribute) : Value();
        // Decided once, so that observers get either both notices or neither, even if the state
        // changes in between.
        const bool notices = sendsNotices();
        if (notices)
            notifyWill(attribute->name);
        // The order matters: once the marker is cleared, keepCommitted would record an unloaded
        // value as a loaded nil.
        keepCommitted(attribute);
        setUnloaded(attribute, false);
        slotForWrite(attribute) = *coerced;
        markChanged(attribute->name);
        if (notices)
            notifyDid(attribute->name);
        if (undoable) {
            // Weak, so that the undo record does not keep the object alive. The undo does nothing
            // once the object is gone, deleted or without a context.
            std::weak_ptr<ManagedObject> weak = weak_from_this();
            m_context->registerUndo([weak, key = attribute->name, old] {
                if (ObjectRef object = weak.lock(); object && object->m_context && !object->m_deleted)
                    object->setValue(key, old);
            });
        }
        return;
    }

    const RelationshipDescription* relationship = property->asRelationship();
    const RelationshipDescription* inverse = relationship->inverse;
    // Needed as the value for the inverse side, and keeps this object alive while its neighbours
    // and their observers run.
    const ObjectRef self = shared_from_this();
    if (!relationship->isToMany) {
        // An object ID is accepted as well and turned into an object of this context; without a
        // context it is refused like any other wrong value.
        ObjectRef newObject = toObject(value);
        if (value.isValid() && !value.isNull() && !newObject && value.typeId() == qMetaTypeId<ManagedObjectID>()
            && m_context)
            newObject = m_context->objectWithID(value.value<ManagedObjectID>());
        if (value.isValid() && !value.isNull() && !newObject)
            throw OGException(OGException::InvalidArgumentException,
                              QStringLiteral("The relationship \"%1\" needs an object.").arg(relationship->name));
        if (newObject
            && (!newObject->entity()->isKindOf(relationship->destination) || newObject->context() != m_context))
            throw OGException(OGException::InvalidArgumentException,
                              QStringLiteral("The relationship \"%1\" needs an object of %2 in the same context.")
                                  .arg(relationship->name, relationship->destination->name()));
        const ObjectRef oldObject = toObject(readProperty(relationship));
        if (oldObject == newObject)
            return;
        if (m_context && m_context->registersUndo()) {
            std::weak_ptr<ManagedObject> weak = weak_from_this();
            std::weak_ptr<ManagedObject> weakOld = oldObject;
            // Tells a relationship that was nil from one whose old object has since gone. The
            // first is undone to nil, the second not at all.
            const bool hadOld = bool(oldObject);
            m_context->registerUndo([weak, weakOld, hadOld, key = relationship->name] {
                ObjectRef object = weak.lock();
                ObjectRef previous = weakOld.lock();
                if (!object || !object->m_context || object->m_deleted
                    || (hadOld && (!previous || previous->m_deleted)))
                    return;
                object->setValue(key, previous ? QVariant::fromValue(previous) : Value());
            });
        }
        // Changes this side only, and the steps below do the same for the partners, so the two
        // sides do not call each other without end. Moving a child from parent A to B sets the
        // child's side, then takes it out of A's set, then adds it to B's.
        setRelationshipSide(relationship, QVariant::fromValue(newObject));
        if (!inverse)
            return;
        if (oldObject) {
            if (inverse->isToMany)
                oldObject->removeFromSet(inverse, self);
            else
                oldObject->setRelationshipSide(inverse, {});
        }
        if (newObject) {
            if (inverse->isToMany) {
                newObject->addToSet(inverse, self);
            } else {
                // A one-to-one: the new partner leaves its previous partner.
                const ObjectRef previous = toObject(newObject->readProperty(inverse));
                // With X paired to Y and W to Z, pairing X with Z clears Y above and W here, and
                // then points Z at X. The test against self keeps this side, set a moment ago,
                // from being cleared.
                if (previous && previous != self)
                    previous->setRelationshipSide(relationship, {});
                newObject->setRelationshipSide(inverse, QVariant::fromValue(self));
            }
        }
        return;
    }

    ObjectSet newSet;
    // All elements are resolved and checked before anything changes. Nil counts as an empty set;
    // any other value that is not a collection throws.
    if (auto collection = Comparison::asCollection(value)) {
        for (const QVariant& element : *collection) {
            ObjectRef object = toObject(element);
            if (!object && element.typeId() == qMetaTypeId<ManagedObjectID>() && m_context)
                object = m_context->objectWithID(element.value<ManagedObjectID>());
            if (!object || !object->entity()->isKindOf(relationship->destination) || object->context() != m_context)
                throw OGException(OGException::InvalidArgumentException,
                                  QStringLiteral("The relationship \"%1\" needs objects of %2 in the same context.")
                                      .arg(relationship->name, relationship->destination->name()));
            newSet.insert(object);
        }
    } else if (value.isValid() && !value.isNull()) {
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("The relationship \"%1\" needs a set of objects.").arg(relationship->name));
    }
    // Loads the old set if needed, because the difference to the new one decides which members
    // must be updated.
    const ObjectSet oldSet = readProperty(relationship).value<ObjectSet>();
    if (oldSet == newSet)
        return;
    if (m_context && m_context->registersUndo()) {
        std::weak_ptr<ManagedObject> weak = weak_from_this();
        // Weak pointers again. Members that were deleted or left the context are dropped from the
        // restored set, and the rest come back.
        QList<std::weak_ptr<ManagedObject>> previous(oldSet.cbegin(), oldSet.cend());
        m_context->registerUndo([weak, previous, key = relationship->name] {
            ObjectRef object = weak.lock();
            if (!object || !object->m_context || object->m_deleted)
                return;
            ObjectSet set;
            for (const auto& member : previous) {
                if (ObjectRef m = member.lock(); m && m->m_context == object->m_context && !m->m_deleted)
                    set.insert(m);
            }
            object->setValue(key, QVariant::fromValue(set));
        });
    }
    // Only the difference is passed on to the members: going from {a, b} to {b, c} lets go of a,
    // ties c and leaves b alone.
    setRelationshipSide(relationship, QVariant::fromValue(newSet));
    if (!inverse)
        return;
    for (const ObjectRef& removed : oldSet) {
        if (newSet.contains(removed))
            continue;
        // A to-one inverse is cleared only while it still points here, so a member that already
        // has another owner keeps it.
        if (inverse->isToMany)
            removed->removeFromSet(inverse, self);
        else if (toObject(removed->readProperty(inverse)) == self)
            removed->setRelationshipSide(inverse, {});
    }
    for (const ObjectRef& added : newSet) {
        if (oldSet.contains(added))
            continue;
        if (inverse->isToMany) {
            added->addToSet(inverse, self);
        } else {
            // A member can have one owner, so it leaves its former owner's set before it points
            // here; otherwise it would sit in two sets.
            const ObjectRef previousOwner = toObject(added->readProperty(inverse));
            if (previousOwner && previousOwner != self)
                previousOwner->removeFromSet(relationship, added);
            added->setRelationshipSide(inverse, QVariant::fromValue(self));
        }
    }
}

// Writes one side of a relationship and leaves the inverse to the caller. It checks neither entity
// nor context, so the caller must have done that.
void ManagedObject::setRelationshipSide(const RelationshipDescription* relationship, const Value& value)
{
    fireFault();
    const bool notices = sendsNotices();
    if (notices)
        notifyWill(relationship->name);
    // Goes before the marker is cleared, for the same reason as in writeProperty.
    keepCommitted(relationship);
    setUnloaded(relationship, false);
    // A to-one without an object is stored as an invalid value, not as a variant holding a null
    // pointer, so that the slot reads as nil.
    const ObjectRef object = toObject(value);
    if (relationship->isToMany)
        slotForWrite(relationship) = value;
    else
        slotForWrite(relationship) = object ? QVariant::fromValue(object) : Value();
    markChanged(relationship->name);
    if (notices)
        notifyDid(relationship->name);
}

// Sets are changed in place: copying a large to-many set for every added
// member would make building relationships quadratic.
void ManagedObject::addToSet(const RelationshipDescription* relationship, const ObjectRef& object)
{
    // Called for its effect: it fires the fault and loads the set. Without it the marker would
    // give way to an empty set below, and the stored members would be lost.
    readProperty(relationship);
    QVariant& slot = slotForWrite(relationship);
    if (slot.typeId() != qMetaTypeId<ObjectSet>())
        slot = QVariant::fromValue(ObjectSet());
    // The type test above makes this cast valid. data() detaches a shared value, so copies held
    // elsewhere do not change.
    auto* set = static_cast<ObjectSet*>(slot.data());
    if (set->contains(object))
        return;
    const bool notices = sendsNotices();
    if (notices) {
        notifyWill(relationship->name);
        // Observers may have read the set and detached it.
        set = static_cast<ObjectSet*>(slotForWrite(relationship).data());
    }
    set->insert(object);
    // No keepCommitted here, because to-many relationships are not part of the committed values.
    markChanged(relationship->name);
    if (notices)
        notifyDid(relationship->name);
}

void ManagedObject::removeFromSet(const RelationshipDescription* relationship, const ObjectRef& object)
{
    // Loads the set first, as in addToSet, so that a member known only to the store is found and
    // removed.
    readProperty(relationship);
    QVariant& slot = slotForWrite(relationship);
    if (slot.typeId() != qMetaTypeId<ObjectSet>())
        return;
    auto* set = static_cast<ObjectSet*>(slot.data());
    if (!set->contains(object))
        return;
    const bool notices = sendsNotices();
    if (notices) {
        notifyWill(relationship->name);
        // Looked up again because an observer may have read the set and so come to share it.
        set = static_cast<ObjectSet*>(slotForWrite(relationship).data());
    }
    set->remove(object);
    markChanged(relationship->name);
    if (notices)
        notifyDid(relationship->name);
}

void ManagedObject::fill(const StoredRow& row)
{
    // One table of values: the committed values are these until a property
    // changes (keepCommitted). Only to-one relationships turn from IDs into objects.
    makeTable();
    m_committedChanges.reset();
    const QList<const PropertyDescription*>& properties = m_entity->properties();
    // Notes which properties the row carried. A nil in the row counts as carried; otherwise it
    // would be marked unloaded below and fetched again.
    QVarLengthArray<bool, 64> present(properties.size(), false);
    auto take = [this, &present](const PropertyDescription* property, const Value& value) {
        if (property->isTransient)
            return;
        const RelationshipDescription* relationship = property->asRelationship();
        if (relationship && relationship->isToMany)
            return;
        present[property->index] = true;
        if (!relationship) {
            m_values[property->index] = value;
            return;
        }
        // Already marked as present; the slot keeps the invalid value from makeTable.
        if (value.isNull())
            return;
        const ManagedObjectID target = value.value<ManagedObjectID>();
        if (!target.isNull() && m_context)
            m_values[property->index] = QVariant::fromValue(m_context->objectWithID(target));
    };
    // A row of this entity is read in property order; one of another (a
    // row kept for a former entity) by name.
    if (row.values.entity() == m_entity) {
        row.values.forEach(take);
    } else {
        // Properties the row does not know by name stay unmarked here. The loop below turns
        // missing attributes into unloaded ones, while a missing to-one stays nil.
        for (const PropertyDescription* property : properties) {
            if (const Value* value = row.values.find(property->name))
                take(property, *value);
        }
    }
    for (const PropertyDescription* property : properties) {
        if (property->isTransient || present[property->index])
            continue;
        const RelationshipDescription* relationship = property->asRelationship();
        // To-many relationships load when read; attributes the row left out
        // (lazily loaded data) too.
        if (!relationship || relationship->isToMany)
            setUnloaded(property, true);
    }
    m_version = row.version;
    // Cleared before awakeFromFetch, which would otherwise fire the fault again with the first
    // property it reads.
    m_fault = false;
    m_inaccessible = false;
    if (m_context)
        ++m_context->m_quiet;
    awakeFromFetch();
    if (m_context)
        --m_context->m_quiet;
}

void ManagedObject::turnIntoFault()
{
    // An inserted object has no stored row to be read from again, so it keeps its values.
    if (m_fault || m_inserted)
        return;
    // Runs while the values are still there, so an override can use them; didTurnIntoFault runs
    // when they are gone. Unsaved changes are lost in between.
    willTurnIntoFault();
    // The snapshot goes too: it holds the loaded values (large data among
    // them), and the row is read afresh when the fault fires.
    m_values.reset();
    m_committedChanges.reset();
    m_changed.clear();
    m_fault = true;
    didTurnIntoFault();
}

// Cuts the object off from its context for good. Inserted objects are emptied too, and neither
// fault hook is called. The next read finds no context, marks the object inaccessible and gives
// nil.
void ManagedObject::invalidate()
{
    m_values.reset();
    m_committedChanges.reset();
    m_changed.clear();
    m_context = nullptr;
    m_fault = true;
}

// --- validation

bool ManagedObject::validateValue(QStringView, Value&, Error*)
{
    return true;
}

bool ManagedObject::validateForInsert(Error* error)
{
    return validateProperties(error);
}

bool ManagedObject::validateForUpdate(Error* error)
{
    return validateProperties(error);
}

bool ManagedObject::validateForDelete(Error*)
{
    return true;
}

// Goes through all properties and gathers the failures instead of stopping at the first. Reading
// each value loads those still unloaded. A replacement made by validateValue is stored even if
// another property fails.
bool ManagedObject::validateProperties(Error* error)
{
    QList<Error> failures;
    auto fail = [&](qint64 code, const QString& key, const Value& value, const QString& text) {
        Error e =
            Error::withDescription(Error::CocoaDomain, code, text)
                .withUserInfoValue(QStringLiteral("NSValidationErrorObject"), QVariant::fromValue(shared_from_this()))
                .withUserInfoValue(QStringLiteral("NSValidationErrorKey"), key)
                .withUserInfoValue(QStringLiteral("NSValidationErrorValue"), value);
        failures.append(e);
    };
    for (const PropertyDescription* property : m_entity->properties()) {
        Value value = readProperty(property);
        const RelationshipDescription* relationship = property->asRelationship();
        if (relationship && relationship->isToMany) {
            const qsizetype n = value.value<ObjectSet>().size();
            // At most one of these failures is reported for a relationship, and a limit of 0 means
            // none. With a minimum of 2, an optional relationship passes with no members but fails
            // with one.
            if (!property->isOptional && n == 0)
                fail(ObjectStoreError::ValidationMissingMandatoryProperty, property->name, value,
                     QStringLiteral("%1 is a required value.").arg(property->name));
            else if (relationship->minCount > 0 && n > 0 && n < relationship->minCount)
                fail(ObjectStoreError::ValidationRelationshipLacksMinimumCount, property->name, value,
                     QStringLiteral("Too few items in %1.").arg(property->name));
            else if (relationship->maxCount > 0 && n > relationship->maxCount)
                fail(ObjectStoreError::ValidationRelationshipExceedsMaximumCount, property->name, value,
                     QStringLiteral("Too many items in %1.").arg(property->name));
        } else if (!property->isOptional && (!value.isValid() || value.isNull())) {
            fail(ObjectStoreError::ValidationMissingMandatoryProperty, property->name, value,
                 QStringLiteral("%1 is a required value.").arg(property->name));
            // A missing value is not passed to validateValue, so it is reported once.
            continue;
        }
        // validateValue gets the value by reference; the copy shows whether it was replaced.
        const Value before = value;
        Error own;
        if (!validateValue(property->name, value, &own)) {
            // A validator may return false without filling in the error; a general one takes its
            // place.
            if (own.isNull())
                own = Error::withDescription(Error::CocoaDomain, ObjectStoreError::ManagedObjectValidation,
                                             QStringLiteral("The value of %1 is not valid.").arg(property->name));
            // Adds object and key together when the validator named no object, so that the failure
            // can be traced to its property.
            if (!own.userInfo().contains(QStringLiteral("NSValidationErrorObject")))
                own = own.withUserInfoValue(QStringLiteral("NSValidationErrorObject"),
                                            QVariant::fromValue(shared_from_this()))
                          .withUserInfoValue(QStringLiteral("NSValidationErrorKey"), property->name);
            failures.append(own);
        } else if (value != before) {
            // The validator's replacement is what gets saved.
            setPrimitiveValue(property->name, value);
        }
    }
    if (failures.isEmpty())
        return true;
    if (error)
        *error = ObjectStoreError::combine(failures);
    return false;
}

// --- key-value observation

struct ManagedObject::Observation
{
    ObservationToken token = 0;
    QString keyPath;
    // For the key path "a.b.c" this is "a" and `rest` is "b.c"; for a single key `rest` is empty.
    QString firstKey;
    QString rest;
    int options = 0;
    KeyValueObserver observer;
    // Weak, because the object owns the observation and an owning pointer back would keep both
    // alive.
    std::weak_ptr<ManagedObject> root;
    // How many changes are open, that is, announced but not yet finished.
    int depth = 0;
    // The value from before the change, kept only until the report that follows it.
    Value old;
    // Observations of `rest` on the objects `firstKey` leads to.
    QList<QPair<std::weak_ptr<ManagedObject>, ObservationToken>> nested;
};

namespace {
// Shared by all objects, hence atomic. It starts at 1, so 0, the default of the token field, is
// not handed out first.
std::atomic<ObservationToken> nextObservationToken{1};
}

// Asks the context's counter, so one primitive write silences its inverse updates on other objects
// as well.
bool ManagedObject::sendsNotices() const
{
    return m_observations && !m_observations->empty() && (!m_context || m_context->m_primitive == 0);
}

ObservationToken ManagedObject::observe(QStringView keyPath, KeyValueObserver observer, int options)
{
    auto observation = std::make_shared<Observation>();
    observation->token = nextObservationToken++;
    observation->keyPath = keyPath.toString();
    const qsizetype dot = keyPath.indexOf(u'.');
    observation->firstKey = dot < 0 ? observation->keyPath : keyPath.left(dot).toString();
    observation->rest = dot < 0 ? QString() : keyPath.mid(dot + 1).toString();
    observation->options = options;
    observation->observer = std::move(observer);
    observation->root = weak_from_this();
    if (!m_observations)
        m_observations = std::make_unique<std::vector<std::shared_ptr<Observation>>>();
    m_observations->push_back(observation);
    bindNested(observation);
    // Reported before observe() returns, so the observer does not have its token yet. The old
    // value is left unset, and the new one too unless New was asked for.
    if (options & KeyValueChange::Initial) {
        KeyValueChange change;
        change.object = this;
        change.keyPath = observation->keyPath;
        if (options & KeyValueChange::New)
            change.newValue = valueForKeyPath(observation->keyPath);
        observation->observer(change);
    }
    return observation->token;
}

// Takes down the nested observations on other objects first; each of those does the same for its
// own, down to the end of the key path. An unknown token does nothing.
void ManagedObject::removeObserver(ObservationToken token)
{
    if (!m_observations)
        return;
    for (auto it = m_observations->begin(); it != m_observations->end(); ++it) {
        if ((*it)->token != token)
            continue;
        for (const auto& [weak, nestedToken] : (*it)->nested) {
            if (ObjectRef target = weak.lock())
                target->removeObserver(nestedToken);
        }
        m_observations->erase(it);
        // Has to leave here, since the erase makes the iterator invalid.
        return;
    }
}

// Drops the nested observations and sets them up for the objects the first key leads to now. It
// runs on registration and after each announced change of that key, so objects no longer reached
// stop reporting.
void ManagedObject::bindNested(const std::shared_ptr<Observation>& observation)
{
    for (const auto& [weak, nestedToken] : observation->nested) {
        if (ObjectRef target = weak.lock())
            target->removeObserver(nestedToken);
    }
    observation->nested.clear();
    if (observation->rest.isEmpty())
        return;
    const PropertyDescription* property = m_entity->property(observation->firstKey);
    if (!property || !property->isRelationship())
        return;
    // Observing a longer key path loads the relationship at once, because its objects must be
    // known to be observed.
    const Value value = readProperty(property);
    QList<ObjectRef> targets;
    if (const ObjectRef one = toObject(value))
        targets.append(one);
    else if (value.typeId() == qMetaTypeId<ObjectSet>())
        for (const ObjectRef& member : value.value<ObjectSet>())
            targets.append(member);
    // The target's observer list holds the callback. A weak pointer lets a removed observation go,
    // after which the callback does nothing.
    std::weak_ptr<Observation> weakObservation = observation;
    for (const ObjectRef& target : targets) {
        // The nested observer reports through the root observation, with
        // values of the whole key path.
        const ObservationToken nestedToken = target->observe(
            observation->rest,
            [weakObservation](const KeyValueChange& change) {
                std::shared_ptr<Observation> o = weakObservation.lock();
                ObjectRef root = o ? o->root.lock() : nullptr;
                if (!root)
                    return;
                // The nested observation asks for Prior, so it reports twice: the first opens a
                // change on the root, the second closes it. The root can thus read the whole path
                // before and after.
                if (change.isPrior)
                    root->observationWill(*o);
                else
                    root->observationDid(*o);
            },
            KeyValueChange::Prior);
        observation->nested.append({target, nestedToken});
    }
}

// Overlapping changes are reported as one. With two open, the depth goes to 1 with a report, to 2
// without, back to 1 without and to 0 with the final report.
void ManagedObject::observationWill(Observation& observation)
{
    if (observation.depth++ > 0)
        return;
    // Read only if the options need it, since walking the key path can load objects.
    observation.old = (observation.options & KeyValueChange::Old) || (observation.options & KeyValueChange::Prior)
                          ? valueForKeyPath(observation.keyPath)
                          : Value();
    if (observation.options & KeyValueChange::Prior) {
        KeyValueChange change;
        change.object = this;
        change.keyPath = observation.keyPath;
        change.oldValue = observation.old;
        change.isPrior = true;
        observation.observer(change);
    }
}

void ManagedObject::observationDid(Observation& observation)
{
    // A finish without a start is ignored, as for an observation added while the change was under
    // way. Otherwise only the end of the outermost change goes on.
    if (observation.depth == 0 || --observation.depth > 0)
        return;
    KeyValueChange change;
    change.object = this;
    change.keyPath = observation.keyPath;
    // Moved out, so the observation does not hold on to old objects, and is ready before the
    // observer starts another change.
    change.oldValue = std::exchange(observation.old, Value());
    if (observation.options & (KeyValueChange::New | KeyValueChange::Prior))
        change.newValue = valueForKeyPath(observation.keyPath);
    observation.observer(change);
}

void ManagedObject::notifyWill(const QString& key)
{
    if (!m_observations)
        return;
    // Copies: observers may add or remove observations while being told.
    const auto observations = *m_observations;
    // Compares the first key only; changes further along a key path arrive through the nested
    // observations. The copied list holds the observations, so one removed during the round is
    // still told.
    for (const auto& observation : observations) {
        if (observation->firstKey == key)
            observationWill(*observation);
    }
}

void ManagedObject::notifyDid(const QString& key)
{
    if (!m_observations)
        return;
    const auto observations = *m_observations;
    for (const auto& observation : observations) {
        if (observation->firstKey != key)
            continue;
        // The key may lead to other objects now. They are bound before the report, so a change the
        // observer makes to them is already followed.
        if (!observation->rest.isEmpty())
            bindNested(observation);
        observationDid(*observation);
    }
}

// Announces a change made outside setValue, and does so even during primitive writes. Each call
// needs a matching didChangeValue; without it the depth stays raised and later changes go
// unreported.
void ManagedObject::willChangeValue(QStringView key)
{
    notifyWill(key.toString());
}

void ManagedObject::didChangeValue(QStringView key)
{
    notifyDid(key.toString());
}

// Gives first keys only: an observer of "a.b" adds "a".
QSet<QString> ManagedObject::observedKeys() const
{
    QSet<QString> keys;
    if (m_observations) {
        for (const auto& observation : *m_observations)
            keys.insert(observation->firstKey);
    }
    return keys;
}

} // namespace objectstore
