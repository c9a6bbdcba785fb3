/*
 * Declares a migrator whose const lookups translate names from the source model to the destination
 * model, and whose two selectors hand the base class functions that lead to the item helpers.
 */
#pragma once

#include "store/OGDataMigrator.h"

// Version 5 to 6: groups become collections, two URL attributes and two
// relationships get their new names, and items learn whether they have tags
// and folder collections.
class OGDataMigrator_v6 : public OGDataMigrator
{
protected:
    const objectstore::EntityDescription*
    destinationEntity(const objectstore::ManagedObjectModel& destinationModel,
                      const objectstore::EntityDescription* sourceEntity) const override;
    // The result is looked up on destinationEntity, so that argument has to be the counterpart of
    // the entity being migrated.
    const objectstore::AttributeDescription*
    destinationAttribute(const objectstore::EntityDescription* sourceEntity,
                         const objectstore::AttributeDescription* sourceAttribute,
                         const objectstore::EntityDescription* destinationEntity) const override;
    const objectstore::RelationshipDescription*
    destinationRelationship(const objectstore::EntityDescription* sourceEntity,
                            const objectstore::RelationshipDescription* sourceRelationship,
                            const objectstore::EntityDescription* destinationEntity) const override;
    // The returned function calls back into this object, which therefore has to outlive it.
    CopyFunction copyPropertiesFunction(const objectstore::EntityDescription* destinationEntity,
                                        const objectstore::ManagedObjectModel& destinationModel) override;
    ValidateFunction validateObjectFunction(const objectstore::EntityDescription* destinationEntity,
                                            const objectstore::ManagedObjectModel& destinationModel) override;

    // Both item helpers run the base class's general step first and stop with false if it fails,
    // so their own work can rely on it.
    bool copyPropertiesFromItemObject(const objectstore::ObjectRef& source, const objectstore::ObjectRef& destination,
                                      Error* error);
    bool validateItemObject(const objectstore::ObjectRef& object, Error* error);
};
