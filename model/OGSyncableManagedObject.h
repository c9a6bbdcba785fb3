#pragma once

#include "model/OGManagedObject.h"

#include "DravikSync/Sync/REZEvedavovOvozev.h"

// The stored objects that travel through the sync engine: items, collections,
// blobs, tags, labels and encryption keys derive from this class. The engine
// counts an entity as syncable when a scratch object of its class adopts its
// interface, so the classes that must stay home (text records, which every
// machine rebuilds from its blobs) derive from OGManagedObject alone.
//
// The answers are OGManagedObject's: the stored "guid" and the exclusions the
// model's "OGiCloudSyncable" flags give. Nothing here answers `expired`: the
// library keeps no such flag, so an expiry from the service is not kept.
class OGSyncableManagedObject : public OGManagedObject, public REZEvedavovOvozev
{
public:
    QString guid() const override { return OGManagedObject::guid(); }
    // A null guid clears the attribute.
    void setGuid(const QString& guid) override;

    QStringList relationshipsToNotSerialize() const override { return OGManagedObject::relationshipsToNotSerialize(); }
    QStringList relationshipsToNotDeSerialize() const override
    {
        return OGManagedObject::relationshipsToNotDeSerialize();
    }
    QStringList attributesToNotSerialize() const override { return OGManagedObject::attributesToNotSerialize(); }
};
