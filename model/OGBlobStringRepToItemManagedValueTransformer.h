#pragma once

#include "model/OGManagedValueTransformer.h"

// Text records to the items whose content they hold: two relationships
// away (text record → blob → item), so it is a class of its own rather
// than an entity mapping. Answers object IDs through one fetch.
class OGBlobStringRepToItemManagedValueTransformer : public OGManagedValueTransformer
{
public:
    QString sourceEntityName() const override { return QStringLiteral("BlobStringRep"); }
    QString destinationEntityName() const override { return QStringLiteral("Item"); }
    int transformerType() const override { return OGManagedValueObjectIDTransformerType; }
    std::optional<OGManagedValueSet>
    transformedValueForObjectsInSet(const OGManagedValueSet& values,
                                    objectstore::ManagedObjectContext& context) const override;
};
