/*
 * Splits blob text out of its blob while a store is copied. For blob entities the copy hook adds a
 * step after the model-driven copy, which inserts one text record per unencrypted blob; the
 * validation hook later checks that the record's own item link agrees with its blob's owner. All
 * other entities keep the base behaviour.
 */
#include "store/OGDataMigrator_v4.h"

#include "platform/objectstore/ManagedObjectContext.h"

using namespace objectstore;

OGDataMigrator::CopyFunction OGDataMigrator_v4::copyPropertiesFunction(const EntityDescription* destinationEntity,
                                                                       const ManagedObjectModel& destinationModel)
{
    // The returned function captures this migrator, so it must not outlive it.
    if (entityIsKindOf(destinationEntity, QStringLiteral("Blob")))
        return [this](const ObjectRef& source, const ObjectRef& destination, Error* error) {
            return copyPropertiesFromBlobObject(source, destination, error);
        };
    return OGDataMigrator::copyPropertiesFunction(destinationEntity, destinationModel);
}

OGDataMigrator::ValidateFunction OGDataMigrator_v4::validateObjectFunction(const EntityDescription* destinationEntity,
                                                                           const ManagedObjectModel& destinationModel)
{
    // Matched by exact name, unlike the kind test for blobs.
    if (destinationEntity->name() == u"BlobStringRep")
        return [this](const ObjectRef& object, Error* error) { return validateBlobStringRepObject(object, error); };
    return OGDataMigrator::validateObjectFunction(destinationEntity, destinationModel);
}

bool OGDataMigrator_v4::copyPropertiesFromBlobObject(const ObjectRef& source, const ObjectRef& destination,
                                                     Error* error)
{
    // Must run first: the key and owner read below from the destination are there only once
    // attributes and relationships are copied.
    if (!copyPropertiesFromObject(source, destination, error))
        return false;
    // An encrypted blob's text stays inside its encrypted bytes.
    if (destination->value(u"encryptionKey").value<ObjectRef>())
        return true;
    ObjectRef record = destination->context()->insertNewObject(QStringLiteral("BlobStringRep"));
    if (!record)
        return false;
    record->setValue(u"blob", QVariant::fromValue(destination));
    if (record->entity()->relationship(u"item"))
        record->setValue(u"item", destination->value(u"owner"));
    // Read from the source object, as the default copy skips attributes without a counterpart in
    // the new entity. A blob with null text still gets a record.
    record->setValue(u"string", source->value(u"string"));
    return true;
}

bool OGDataMigrator_v4::validateBlobStringRepObject(const ObjectRef& object, Error* error)
{
    if (!validateObject(object, error))
        return false;
    // The record's item is a copy of its blob's owner where the model keeps one.
    if (!object->entity()->relationship(u"item"))
        return true;
    const ObjectRef item = object->value(u"item").value<ObjectRef>();
    const ObjectRef blob = object->value(u"blob").value<ObjectRef>();
    const ObjectRef owner = blob ? blob->value(u"owner").value<ObjectRef>() : nullptr;
    // A missing object counts as a default ID, so no item and no owner agree, while an item whose
    // blob is missing or has no owner fails.
    if ((item ? item->objectID() : ManagedObjectID()) == (owner ? owner->objectID() : ManagedObjectID()))
        return true;
    if (error)
        *error = Error::withDescription(
            Error::CocoaDomain, 1550,
            QStringLiteral(
                "The denormalized relationship between this stringRepStorage's item and blob is inconsistent."));
    return false;
}
