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
};
