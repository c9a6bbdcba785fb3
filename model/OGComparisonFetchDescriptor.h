#pragma once

#include "model/OGFetchDescriptor.h"

#include "platform/objectstore/FetchRequest.h"

// One predicate over one entity. The predicate may hold "$name" variables,
// filled from the substitution variables of each evaluation.
class OGComparisonFetchDescriptor : public OGFetchDescriptor
{
public:
    OGComparisonFetchDescriptor(QString entityName, std::optional<objectstore::Predicate> predicate);
    static std::shared_ptr<OGComparisonFetchDescriptor>
    fetchDescriptorWithEntityName(const QString& entityName, const std::optional<objectstore::Predicate>& predicate);

    const QString& entityName() const { return m_entityName; }
    const std::optional<objectstore::Predicate>& predicate() const { return m_predicate; }

    // The request on `entity` with the variables substituted. It asks for IDs
    // only, unless a transformer that works on whole objects is named.
    objectstore::FetchRequest fetchRequestWithEntity(const objectstore::EntityDescription* entity,
                                                     const QVariantMap& substitutionVariables) const;

    // A named transformer that is not registered, or an entity the model
    // lacks, fails the search (logged) rather than answering with objects of
    // the wrong entity.
    std::optional<OGManagedObjectIDSet>
    evaluateInManagedObjectContext(objectstore::ManagedObjectContext& context,
                                   const QVariantMap& substitutionVariables = {}) const override;

private:
    QString m_entityName;
    std::optional<objectstore::Predicate> m_predicate;
};
