/*
 * Carries attribute and relationship values from one managed object to another, compares two such
 * objects, and finds an object by its URI string. Relationship targets are not handed over as they
 * are: each one goes through an ID translation and is looked up in the receiver's own context, so
 * the counterparts must exist there before relationships are updated. The functions change or read
 * objects only; saving is left to the caller.
 */
#include "model/ManagedObjectExtensions.h"

#include "model/EntityDescriptionExtensions.h"

#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/ObjectStoreError.h"

using namespace objectstore;

namespace ManagedObjectExtensions {

void copyAttributesFromObject(ManagedObject& receiver, const ManagedObject& source)
{
    // Attributes are paired by name, so the two entities may differ, unlike in
    // updateRelationshipValuesFromObject(). A name found on both sides but with another type is
    // skipped, and the receiver keeps its value.
    for (const AttributeDescription* from : source.entity()->attributes()) {
        const AttributeDescription* to = receiver.entity()->attribute(from->name);
        if (!to || from->isTransient || to->isTransient || from->type != to->type
            || !EntityDescriptionExtensions::isSyncable(from) || !EntityDescriptionExtensions::isSyncable(to))
            continue;
        receiver.setValue(to->name, source.value(from->name));
    }
}

void updateRelationshipValuesFromObject(ManagedObject& receiver, const ManagedObject& source,
                                        const QHash<ManagedObjectID, ManagedObjectID>& translation,
                                        const QSet<ManagedObjectID>* sourceKnows)
{
    // The loop below reads the source by the receiver's relationship names, which holds only for
    // equal entities. On a mismatch the receiver is left untouched.
    if (receiver.entity()->versionHash() != source.entity()->versionHash() || !receiver.context())
        return;
    ManagedObjectContext& context = *receiver.context();
    // A null object, an ID without translation and a failed lookup all come out as null, so
    // callers need one test.
    auto mapped = [&](const ObjectRef& object) -> ObjectRef {
        if (!object)
            return nullptr;
        auto it = translation.constFind(object->objectID());
        if (it == translation.constEnd())
            return nullptr;
        auto existing = context.existingObjectWithID(*it);
        return existing ? *existing : nullptr;
    };
    for (const RelationshipDescription* relationship : receiver.entity()->relationships()) {
        if (!EntityDescriptionExtensions::isSyncable(relationship))
            continue;
        const Value value = source.value(relationship->name);
        if (relationship->isToMany) {
            ObjectSet set;
            for (const ObjectRef& object : value.value<ObjectSet>()) {
                if (ObjectRef target = mapped(object))
                    set.insert(target);
            }
            // Example: the receiver has {A, B, C}, the source maps to {A} and `sourceKnows` is {A,
            // B}. B goes, since the source knew it and no longer has it; C stays, giving {A, C}.
            // Without `sourceKnows` the result is {A}.
            if (sourceKnows) {
                for (const ObjectRef& member : receiver.value(relationship->name).value<ObjectSet>()) {
                    if (member && !member->isDeleted() && !sourceKnows->contains(member->objectID()))
                        set.insert(member);
                }
            }
            receiver.setValue(relationship->name, QVariant::fromValue(set));
        } else {
            ObjectRef target = mapped(value.value<ObjectRef>());
            receiver.setValue(relationship->name, target ? QVariant::fromValue(target) : Value());
        }
    }
}

bool matches(const ManagedObject& a, const ManagedObject& b)
{
    if (a.entity()->versionHash() != b.entity()->versionHash())
        return false;
    for (const AttributeDescription* attribute : a.entity()->attributes()) {
        if (attribute->isTransient)
            continue;
        // Saved state only; unsaved edits are compared by the last line.
        if (a.committedValues().value(attribute->name) != b.committedValues().value(attribute->name))
            return false;
    }
    return a.changedValues() == b.changedValues();
}

std::expected<ObjectRef, Error> objectWithSyncRecordIdentifier(ManagedObjectContext& context, const QString& uriString)
{
    // The coordinator is locked just for the URI lookup. Without a coordinator `id` stays empty
    // and ends in the same error as an unknown URI.
    std::optional<ManagedObjectID> id;
    if (context.coordinator()) {
        context.coordinator()->lock();
        id = context.coordinator()->objectIDForURI(QUrl(uriString));
        context.coordinator()->unlock();
    }
    if (!id)
        return std::unexpected(ObjectStoreError::cocoa(
            ObjectStoreError::ObjectNotFound, QStringLiteral("No object has the identifier %1.").arg(uriString)));
    // An ID alone does not prove the object exists; the context's own error is passed on.
    return context.existingObjectWithID(*id);
}

} // namespace ManagedObjectExtensions
