/*
 * Follows one relationship from a set of source objects or IDs to the objects at its other end.
 * The mapping is first resolved against the context's model, then the transformer type picks one
 * of two ways: reading the relationship's value from each source object, or a single ID fetch on
 * the destination entity through the inverse relationship. The first handles to-one and to-many
 * relationships, the second only to-one. A misconfigured mapping throws, while a failed fetch is
 * logged and gives nullopt.
 */
#include "model/OGConcreteManagedValueTransformer.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"

using namespace objectstore;

OGConcreteManagedValueTransformer::OGConcreteManagedValueTransformer(int type,
                                                                     OGManagedValueTransformerEntityMapping mapping)
    : m_type(type), m_mapping(std::move(mapping))
{
}

const RelationshipDescription*
OGConcreteManagedValueTransformer::checkedRelationship(const ManagedObjectContext& context) const
{
    // Each lookup tolerates a null from the one before, so a missing coordinator, model, entity or
    // relationship all end in the one check below.
    const ManagedObjectModel* model = context.coordinator() ? context.coordinator()->model().get() : nullptr;
    const EntityDescription* source = model ? model->entity(m_mapping.sourceEntityName()) : nullptr;
    const EntityDescription* destination = model ? model->entity(m_mapping.destinationEntityName()) : nullptr;
    const RelationshipDescription* relationship =
        source ? source->relationship(m_mapping.sourceRelationshipName()) : nullptr;
    // The relationship must lead to the very entity the mapping names, compared by name. An
    // inverse is required for the ID type alone, because relatedObjectIDs builds its predicate on
    // it; reading values from objects does not need one.
    const bool valid = source && destination && relationship && relationship->destination
                       && relationship->destination->name() == destination->name()
                       && (m_type != OGManagedValueObjectIDTransformerType || relationship->inverse);
    if (!valid)
        throw OGException(OGException::GenericException,
                          QStringLiteral("Entity mapping %1 misconfigured for context %2.")
                              .arg(m_mapping.description(), QStringLiteral("0x%1").arg(quintptr(&context), 0, 16)));
    return relationship;
}

std::optional<OGManagedValueSet>
OGConcreteManagedValueTransformer::transformedValueForObjectsInSet(const OGManagedValueSet& values,
                                                                   ManagedObjectContext& context) const
{
    // Runs before the values are looked at, so a bad mapping throws even for an empty set.
    const RelationshipDescription* relationship = checkedRelationship(context);
    switch (m_type) {
    case ObjectTransformerType:
        return OGManagedValueSet(relatedObjects(values, *relationship, context));
    case OGManagedValueObjectIDTransformerType:
        return relatedObjectIDs(values, *relationship, context);
    // A type outside the two above passes the mapping check and then fails without a fetch.
    default:
        return std::nullopt;
    }
}

ObjectSet OGConcreteManagedValueTransformer::relatedObjects(const OGManagedValueSet& values,
                                                            const RelationshipDescription& relationship,
                                                            ManagedObjectContext& context) const
{
    // Objects of other contexts, and bare IDs, are taken as this context's objects.
    ObjectSet sources;
    if (const auto* objects = std::get_if<ObjectSet>(&values)) {
        for (const ObjectRef& object : *objects) {
            if (!object)
                continue;
            // An object of this context is used directly. One from another context is looked up
            // here by its ID, so that the values read below include this context's own state and
            // objects of two contexts never mix in the answer.
            if (object->context() == &context)
                sources.insert(object);
            else if (ObjectRef own = context.objectWithID(object->objectID()))
                sources.insert(own);
        }
    } else {
        for (const ManagedObjectID& id : std::get<OGManagedObjectIDSet>(values)) {
            if (ObjectRef own = context.objectWithID(id))
                sources.insert(own);
        }
    }

    ObjectSet answer;
    // The sources were gathered into a set first, so an object given twice, or once from each of
    // two contexts, is read once.
    for (const ObjectRef& source : std::as_const(sources)) {
        // Skipped before its value is read; the other sources still count.
        if (source->isInaccessible())
            continue;
        const Value related = source->value(relationship.name);
        // The to-many flag decides which type the value is unpacked as. Sources sharing a related
        // object add it once: {X,Y} and {Y,Z} give {X,Y,Z}. An unset to-one relationship adds
        // nothing.
        if (relationship.isToMany) {
            answer.unite(related.value<ObjectSet>());
        } else if (ObjectRef object = related.value<ObjectRef>()) {
            answer.insert(object);
        }
    }
    return answer;
}

std::optional<OGManagedValueSet> OGConcreteManagedValueTransformer::relatedObjectIDs(
    const OGManagedValueSet& values, const RelationshipDescription& relationship, ManagedObjectContext& context) const
{
    // Whether the relationship leads to one object is the model's to-many
    // flag: an optional to-one (no minimum) is still to-one.
    if (relationship.isToMany)
        throw OGException(
            OGException::GenericException,
            QStringLiteral("OGManagedValueObjectIDTransformerType is not supported for to-many relationships"));
    const OGManagedObjectIDSet ids = objectIDsOfValues(values);
    // With no sources nothing can match, so the answer is empty without a trip to the stores.
    if (ids.isEmpty())
        return OGManagedValueSet(OGManagedObjectIDSet());
    // The predicate takes its argument as a QVariant, so the set of IDs is copied into a list of
    // variants.
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));

    // The question is asked from the far end: destination objects whose inverse matches one of the
    // source IDs. That needs one fetch for the whole set and no source object has to be loaded.
    FetchRequest request(relationship.destination, Predicate::fromFormat(QStringLiteral("%K IN %@"),
                                                                         {relationship.inverse->name, QVariant(list)}));
    request.resultType = FetchRequest::ResultType::ObjectIDs;
    request.includesPropertyValues = false;
    auto fetched = context.fetchObjectIDs(request);
    // Returning nullopt keeps a failed fetch apart from sources that have nothing related.
    if (!fetched) {
        OGLog(lcModel(), QStringLiteral("Error executing fetch request for value transformer: %1"), fetched.error());
        return std::nullopt;
    }
    return OGManagedValueSet(OGManagedObjectIDSet(fetched->cbegin(), fetched->cend()));
}
