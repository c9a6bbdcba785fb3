#pragma once

#include "model/OGBuiltInSmartCollectionFetchPlan.h"

// Recent Items: the items most recently modified or imported, newest first.
// One query cannot order by the later of two dates, so the plan takes the
// newest by each date and merges them.
class OGRecentItemsFetchPlan : public OGBuiltInSmartCollectionFetchPlan
{
public:
    std::expected<QList<objectstore::ObjectRef>, Error>
    performFetchForBuiltInSmartCollection(OGBuiltInSmartCollection& collection) override;

    // From counts of the stores; membership falls back to the fetch only
    // when items tie with the one asked about at the edge of the limit.
    std::expected<qint64, Error> countForBuiltInSmartCollection(OGBuiltInSmartCollection& collection) override;
    std::expected<bool, Error>
    containsItemForBuiltInSmartCollection(OGBuiltInSmartCollection& collection,
                                          const objectstore::ManagedObjectID& itemID) override;
};
