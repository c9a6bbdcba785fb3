#include "devicesync/OGDeviceSyncBodyBuilder.h"

OGDeviceSyncBodyBuilder::OGDeviceSyncBodyBuilder(objectstore::ManagedObjectContext& syncContext)
    : m_context(syncContext)
{
}

void OGDeviceSyncBodyBuilder::resetSessionState()
{
    m_promptRefused = false;
}
