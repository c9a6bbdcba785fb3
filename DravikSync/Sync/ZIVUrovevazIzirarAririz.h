#pragma once

#include "DravikSync/DravikSyncExport.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Value.h"

#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

// The digest of the set of guids a client knows, compared with the server's
// "SYNC_HASH": Base64 of SHA-256 over the distinct guids, sorted without regard
// to case and joined without separator. It depends on the set of guids only.
class DRAVIKSYNC_EXPORT ZIVUrovevazIzirarAririz
{
public:
    // The guids of the sync controller's generic objects whose value is present.
    using GenericGuids = std::function<QStringList()>;

    explicit ZIVUrovevazIzirarAririz(objectstore::ManagedObjectContext* context, GenericGuids genericGuids = {});

    objectstore::ManagedObjectContext* ctx() const { return m_ctx; }

    // The syncable objects with a guid, each guid once, neither expired nor kept
    // out of sync. nullopt when a fetch fails. Objects that were faults are
    // handed back as faults (see forEachKnownObject).
    std::optional<QList<objectstore::ObjectRef>>
    knownObjectsInContext(objectstore::ManagedObjectContext* context) const;
    // Their guids in fetch order, then the generic objects' guids.
    std::optional<QStringList> guidsForAllKnownObjectsInContext(objectstore::ManagedObjectContext* context) const;
    // The guids of ctx sorted case-insensitively (duplicates kept).
    std::optional<QStringList> knownShareableObjectsForHash() const;

    std::optional<QString> hashOfKnownShareableObjectsInContext(objectstore::ManagedObjectContext* context) const;
    std::optional<QString> hashOfKnownShareableObjects() const { return hashOfKnownShareableObjectsInContext(m_ctx); }

    // The digest of a list of guids.
    static QString hashOfGuids(const QStringList& guids);

private:
    // Calls `visit` with each known object and its guid. Objects are read a
    // slice at a time, and those the walk itself loaded become faults again
    // after their slice, so that the memory of a walk over a large library
    // follows the slice, not the library. False when a fetch fails.
    static bool forEachKnownObject(objectstore::ManagedObjectContext* context,
                                   const std::function<void(const objectstore::ObjectRef&, const QString&)>& visit);

    QPointer<objectstore::ManagedObjectContext> m_ctx;
    GenericGuids m_genericGuids;
};
