/*
 * Writes the guid, storing a null string as an empty Value.
 */
#include "model/OGSyncableManagedObject.h"

void OGSyncableManagedObject::setGuid(const QString& guid)
{
    setValue(u"guid", guid.isNull() ? objectstore::Value() : objectstore::Value(guid));
}
