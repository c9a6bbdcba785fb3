#pragma once

#include "store/OGDataMigrator.h"

// Version 3 to 4: the text of each unencrypted blob moves into a new text
// record ("BlobStringRep") of its own.
class OGDataMigrator_v4 : public OGDataMigrator
{
protected:
    CopyFunction copyPropertiesFunction(const objectstore::EntityDescription* destinationEntity,
                                        const objectstore::ManagedObjectModel& destinationModel) override;
    ValidateFunction validateObjectFunction(const objectstore::EntityDescription* destinationEntity,
                                            const objectstore::ManagedObjectModel& destinationModel) override;

    bool copyPropertiesFromBlobObject(const objectstore::ObjectRef& source, const objectstore::ObjectRef& destination,
                                      Error* error);
    bool validateBlobStringRepObject(const objectstore::ObjectRef& object, Error* error);
};
