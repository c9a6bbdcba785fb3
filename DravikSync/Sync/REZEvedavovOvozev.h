#pragma once

#include "DravikSync/DravikSyncExport.h"

#include <QString>
#include <QStringList>
#include <optional>

// What the sync engine asks of a stored object that travels between clients.
// An entity class adopts it by deriving from it beside objectstore::ManagedObject;
// an entity counts as syncable when the class the model names for it does.
// The optional members answer std::nullopt / false where the class has nothing
// to say, which the engine treats as "does not answer".
class DRAVIKSYNC_EXPORT REZEvedavovOvozev
{
public:
    virtual ~REZEvedavovOvozev() = default;

    // The identity across machines; lookups compare it with "guid == %@".
    virtual QString guid() const = 0;
    virtual void setGuid(const QString& guid) = 0;

    virtual std::optional<bool> expired() const { return std::nullopt; }
    // Answers whether the class keeps the flag (an expired transaction is
    // ignored for classes that do not).
    virtual bool setExpired(bool expired)
    {
        Q_UNUSED(expired);
        return false;
    }
    virtual std::optional<bool> doNotSynchronize() const { return std::nullopt; }

    // Neither written into the object JSON nor replayed.
    virtual QStringList relationshipsToNotSerialize() const { return {}; }
    // Written, but not replayed.
    virtual QStringList relationshipsToNotDeSerialize() const { return {}; }
    // Neither written nor assigned when reading.
    virtual QStringList attributesToNotSerialize() const { return {}; }
};
