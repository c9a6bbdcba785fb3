/*
 * Turns one entity name and an optional predicate into a fetch and answers the IDs it finds.
 * Evaluation looks the entity up in the model of the context's coordinator, builds the request,
 * runs it as an object or an ID fetch, and passes the result through the named transformer when
 * there is one. A missing entity, an unregistered transformer or a failed fetch gives nullopt,
 * which is not the same as an empty set: that one means the search ran and matched nothing.
 */
#include "model/OGComparisonFetchDescriptor.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"
#include "platform/objectstore/ManagedObjectModel.h"

using namespace objectstore;

OGComparisonFetchDescriptor::OGComparisonFetchDescriptor(QString entityName, std::optional<Predicate> predicate)
    : m_entityName(std::move(entityName)), m_predicate(std::move(predicate))
{
}

std::shared_ptr<OGComparisonFetchDescriptor>
OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(const QString& entityName,
                                                           const std::optional<Predicate>& predicate)
{
    return std::make_shared<OGComparisonFetchDescriptor>(entityName, predicate);
}

FetchRequest OGComparisonFetchDescriptor::fetchRequestWithEntity(const EntityDescription* entity,
                                                                 const QVariantMap& substitutionVariables) const
{
    FetchRequest request(entity);
    // Without a predicate the request is left unfiltered and covers the whole entity. With no
    // variables the stored predicate goes in as it is, so a "$name" in it stays unfilled.
    if (m_predicate)
        request.predicate =
            substitutionVariables.isEmpty() ? *m_predicate : m_predicate->substituting(substitutionVariables);
    const auto transformer = managedValueTransformer();
    const bool wantsObjects =
        transformer && transformer->transformerType() == OGManagedValueTransformer::ObjectTransformerType;
    // evaluateInManagedObjectContext picks its fetch call by this result type. Property values are
    // loaded only for a transformer that reads from the objects themselves.
    request.resultType = wantsObjects ? FetchRequest::ResultType::Objects : FetchRequest::ResultType::ObjectIDs;
    request.includesPropertyValues = wantsObjects;
    return request;
}

std::optional<OGManagedObjectIDSet>
OGComparisonFetchDescriptor::evaluateInManagedObjectContext(ManagedObjectContext& context,
                                                            const QVariantMap& substitutionVariables) const
{
    // A context without a coordinator has no model and ends in the same nullopt as an unknown
    // entity name.
    const ManagedObjectModel* model = context.coordinator() ? context.coordinator()->model().get() : nullptr;
    const EntityDescription* entity = model ? model->entity(m_entityName) : nullptr;
    if (!entity) {
        OGLog(lcModel(),
              QStringLiteral("Error when executing fetch request for OGComparisonFetchDescriptor: no entity named %1"),
              m_entityName);
        return std::nullopt;
    }
    const auto transformer = managedValueTransformer();
    // This has to come before the fetch: a null transformer alone could also mean that no name was
    // set, and would then pass for a plain search below.
    if (!managedValueTransformerName().isEmpty() && !transformer) {
        OGLog(lcModel(),
              QStringLiteral(
                  "Error when executing fetch request for OGComparisonFetchDescriptor: no value transformer named %1"),
              managedValueTransformerName());
        return std::nullopt;
    }

    const FetchRequest request = fetchRequestWithEntity(entity, substitutionVariables);
    OGManagedValueSet fetched;
    if (request.resultType == FetchRequest::ResultType::Objects) {
        auto objects = context.fetchObjects(request);
        if (!objects) {
            OGLog(lcModel(), QStringLiteral("Error when executing fetch request for OGComparisonFetchDescriptor: %1"),
                  objects.error());
            return std::nullopt;
        }
        fetched = ObjectSet(objects->cbegin(), objects->cend());
    } else {
        auto ids = context.fetchObjectIDs(request);
        if (!ids) {
            OGLog(lcModel(), QStringLiteral("Error when executing fetch request for OGComparisonFetchDescriptor: %1"),
                  ids.error());
            return std::nullopt;
        }
        fetched = OGManagedObjectIDSet(ids->cbegin(), ids->cend());
    }
    // No transformer means IDs were fetched, so this only takes the ID set out of the variant.
    if (!transformer)
        return OGManagedValueTransformer::objectIDsOfValues(fetched);
    // A transformer that answers nullopt fails the whole search; an empty set from it is a valid
    // answer.
    auto transformed = transformer->transformedValueForObjectsInSet(fetched, context);
    if (!transformed)
        return std::nullopt;
    return OGManagedValueTransformer::objectIDsOfValues(*transformed);
}
