#pragma once

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QHash>
#include <QSet>

// Operations on stored objects and contexts that the item model and the
// services share.
namespace ManagedObjectExtensions {

// Change notices for values the model does not store (cached tag names, cleartext).
inline void willChangeValueForUnmodeledKey(objectstore::ManagedObject& object, QStringView key)
{
    object.willChangeValue(key);
}
inline void didChangeValueForUnmodeledKey(objectstore::ManagedObject& object, QStringView key)
{
    object.didChangeValue(key);
}

// Copies every attribute of `source` that the receiver's entity has too,
// with the same type, stored and syncable on both sides.
void copyAttributesFromObject(objectstore::ManagedObject& receiver, const objectstore::ManagedObject& source);
// Sets the receiver's syncable relationships to the objects of its own
// context that `translation` maps the source's related objects to. Only
// between entities of the same version; unmapped objects are left out (a
// to-one becomes nil), and so are mapped IDs of objects that no longer exist.
// With `sourceKnows` (the receiver-side objects that have a counterpart on
// the source's side), a member of a to-many that is not among them stays: the
// source cannot have meant to remove what it has never seen, it only has not
// heard of it yet.
void updateRelationshipValuesFromObject(
    objectstore::ManagedObject& receiver, const objectstore::ManagedObject& source,
    const QHash<objectstore::ManagedObjectID, objectstore::ManagedObjectID>& translation,
    const QSet<objectstore::ManagedObjectID>* sourceKnows = nullptr);
// Same entity version, equal committed values of all attributes and equal changed values.
bool matches(const objectstore::ManagedObject& a, const objectstore::ManagedObject& b);

// The object whose URI `uriString` is; 133000 when it does not exist.
std::expected<objectstore::ObjectRef, Error> objectWithSyncRecordIdentifier(objectstore::ManagedObjectContext& context,
                                                                            const QString& uriString);

} // namespace ManagedObjectExtensions
