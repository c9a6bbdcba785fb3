#pragma once

#include "store/OGDataMigrator.h"

// Version 6 to 7: every object with a uuid gets the same "guid" (its sync
// identifier), collection icons become PNG data, label colours become archived
// "rgba(...)" strings, and blank tag names become "<empty>".
class OGDataMigrator_v7 : public OGDataMigrator
{
protected:
    CopyFunction copyPropertiesFunction(const objectstore::EntityDescription* destinationEntity,
                                        const objectstore::ManagedObjectModel& destinationModel) override;
    ValidateFunction validateObjectFunction(const objectstore::EntityDescription* destinationEntity,
                                            const objectstore::ManagedObjectModel& destinationModel) override;

    bool copyPropertiesFromObjectWithUUID(const objectstore::ObjectRef& source,
                                          const objectstore::ObjectRef& destination, Error* error);
    bool copyPropertiesFromCollectionObject(const objectstore::ObjectRef& source,
                                            const objectstore::ObjectRef& destination, Error* error);
    bool copyPropertiesFromLabelObject(const objectstore::ObjectRef& source, const objectstore::ObjectRef& destination,
                                       Error* error);
    bool copyPropertiesFromTagObject(const objectstore::ObjectRef& source, const objectstore::ObjectRef& destination,
                                     Error* error);
    bool validateCollectionObject(const objectstore::ObjectRef& object, Error* error);
    bool validateLabelObject(const objectstore::ObjectRef& object, Error* error);
    bool validateTagObject(const objectstore::ObjectRef& object, Error* error);
};
