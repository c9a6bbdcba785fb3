/*
 * Answers a stored query by running a full-text search in a registered index and, when a
 * transformer is named, converting the IDs found. Index, transformer and query are settled in that
 * order before the search starts, so a setup problem costs no search. Whatever step cannot go on
 * answers nullopt, except a transformer of the wrong type, which throws.
 */
#include "store/search/OGSearchIndexFetchDescriptor.h"

#include "store/search/OGManagedSearchIndex.h"
#include "store/search/OGSearchIndexQuery.h"
#include "store/search/SearchLogging.h"

#include "foundation/OGLog.h"
#include "platform/core/OGException.h"

OGSearchIndexFetchDescriptor::OGSearchIndexFetchDescriptor(QString searchIndexIdentifier)
    : m_searchIndexIdentifier(std::move(searchIndexIdentifier))
{
}

std::shared_ptr<OGSearchIndexFetchDescriptor>
OGSearchIndexFetchDescriptor::fetchDescriptorWithSearchIndexIdentifier(const QString& identifier)
{
    return std::make_shared<OGSearchIndexFetchDescriptor>(identifier);
}

std::optional<OGManagedObjectIDSet>
OGSearchIndexFetchDescriptor::evaluateInManagedObjectContext(objectstore::ManagedObjectContext& context,
                                                             const QVariantMap& substitutionVariables) const
{
    // The shared pointer keeps the index object alive during the search, but the index can still
    // be closed meanwhile; the catch below covers that.
    const std::shared_ptr<OGManagedSearchIndex> index =
        OGManagedSearchIndex::searchIndexForIdentifier(m_searchIndexIdentifier);
    if (!index)
        return std::nullopt;

    std::shared_ptr<OGManagedValueTransformer> transformer;
    if (!managedValueTransformerName().isEmpty()) {
        transformer = managedValueTransformer();
        if (!transformer) {
            OGLog(lcSearch(), QStringLiteral("OGSearchIndexFetchDescriptor: no managed value transformer named %1")
                                  .arg(managedValueTransformerName()));
            return std::nullopt;
        }
        // This throw lies outside the try block below, so it reaches the caller.
        if (transformer->transformerType() != OGManagedValueTransformer::OGManagedValueObjectIDTransformerType)
            throw OGException(OGException::GenericException,
                              QStringLiteral("Managed value transformer is of the wrong type."));
    }

    std::optional<OGSearchIndexQuery> query;
    // The presence of the key decides, not its value: an empty query string hides any partial
    // words and leaves no query.
    if (substitutionVariables.contains(QueryStringVariableName))
        query =
            OGSearchIndexQuery::queryWithQueryString(substitutionVariables.value(QueryStringVariableName).toString());
    else if (substitutionVariables.contains(PartialWordsVariableName))
        query = OGSearchIndexQuery::queryWithPartialWordsFromArray(
            substitutionVariables.value(PartialWordsVariableName).toStringList());
    if (!query)
        return std::nullopt;

    std::expected<QSet<objectstore::ManagedObjectID>, Error> found;
    try {
        found = index->executeQuery(*query);
    } catch (const OGException& exception) {
        // Closed between the lookup and the search: as if it were not registered.
        OGLog(lcSearch(), QStringLiteral("OGSearchIndexFetchDescriptor: %1").arg(exception.reason()));
        return std::nullopt;
    }
    if (!found) {
        OGLog(lcSearch(),
              QStringLiteral("OGSearchIndexFetchDescriptor: search failed: %1").arg(found.error().debugDescription()));
        return std::nullopt;
    }
    // A search without matches answers an empty set here, which differs from the nullopt of a
    // search that could not run.
    if (!transformer)
        return *found;
    const auto transformed = transformer->transformedValueForObjectsInSet(OGManagedValueSet(*found), context);
    if (!transformed)
        return std::nullopt;
    return OGManagedValueTransformer::objectIDsOfValues(*transformed);
}
