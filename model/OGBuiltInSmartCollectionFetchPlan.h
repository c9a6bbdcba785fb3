#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QList>
#include <QString>
#include <expected>
#include <memory>

class OGBuiltInSmartCollection;

// A fetch of its own for one built-in collection, where one query with a
// sort and a limit cannot give the answer. Plans are registered by the
// collection's uuid, process-wide.
class OGBuiltInSmartCollectionFetchPlan
{
public:
    virtual ~OGBuiltInSmartCollectionFetchPlan() = default;

    // The plan registered for the collection's uuid, or null.
    static std::shared_ptr<OGBuiltInSmartCollectionFetchPlan>
    fetchPlanForBuiltInSmartCollection(const OGBuiltInSmartCollection& collection);
    // A null plan removes the one registered.
    static void setFetchPlan(std::shared_ptr<OGBuiltInSmartCollectionFetchPlan> plan, const QString& collectionUUID);

    // The collection's items, in the plan's order.
    virtual std::expected<QList<objectstore::ObjectRef>, Error>
    performFetchForBuiltInSmartCollection(OGBuiltInSmartCollection& collection) = 0;

    // How many items, and whether an item is one of them: by default from
    // the plan's fetch. A plan that can tell from queries of the stores
    // alone overrides them, so that no item is loaded.
    virtual std::expected<qint64, Error> countForBuiltInSmartCollection(OGBuiltInSmartCollection& collection);
    virtual std::expected<bool, Error>
    containsItemForBuiltInSmartCollection(OGBuiltInSmartCollection& collection,
                                          const objectstore::ManagedObjectID& itemID);
};
