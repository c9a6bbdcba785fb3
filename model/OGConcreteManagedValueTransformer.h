#pragma once

#include "model/OGManagedValueTransformer.h"

namespace objectstore {
class RelationshipDescription;
}

// A transformer that follows one relationship named by its entity mapping.
// The mapping is checked against the context's model before every use: a
// mapping the model does not support is a programming error and raises
// before anything is fetched.
class OGConcreteManagedValueTransformer : public OGManagedValueTransformer
{
public:
    OGConcreteManagedValueTransformer(int type, OGManagedValueTransformerEntityMapping mapping);

    const OGManagedValueTransformerEntityMapping& entityMapping() const { return m_mapping; }
    QString sourceEntityName() const override { return m_mapping.sourceEntityName(); }
    QString destinationEntityName() const override { return m_mapping.destinationEntityName(); }
    int transformerType() const override { return m_type; }
    std::optional<OGManagedValueSet>
    transformedValueForObjectsInSet(const OGManagedValueSet& values,
                                    objectstore::ManagedObjectContext& context) const override;

private:
    // The relationship of the mapping, or an NSGenericException.
    const objectstore::RelationshipDescription*
    checkedRelationship(const objectstore::ManagedObjectContext& context) const;
    objectstore::ObjectSet relatedObjects(const OGManagedValueSet& values,
                                          const objectstore::RelationshipDescription& relationship,
                                          objectstore::ManagedObjectContext& context) const;
    std::optional<OGManagedValueSet> relatedObjectIDs(const OGManagedValueSet& values,
                                                      const objectstore::RelationshipDescription& relationship,
                                                      objectstore::ManagedObjectContext& context) const;

    int m_type;
    OGManagedValueTransformerEntityMapping m_mapping;
};
