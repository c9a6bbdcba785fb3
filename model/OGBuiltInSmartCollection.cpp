/*
 * Answers fetches, counts and membership for a built-in collection, either from a fetch plan
 * registered under its uuid or from the ordinary smart collection query. The plan is looked up
 * anew at each call, so registering or removing one takes effect at once.
 */
#include "model/OGBuiltInSmartCollection.h"

#include "model/OGBuiltInSmartCollectionFetchPlan.h"
#include "model/OGBuiltInSmartCollectionManager.h"

using namespace objectstore;

// Tells a missing value from a stored 0: nil gives -94, while 0 stays 0.
qint32 OGBuiltInSmartCollection::sortPriority() const
{
    const Value priority = value(u"sortPriority");
    return priority.isValid() && !priority.isNull() ? qint32(priority.toLongLong()) : DefaultSortPriority;
}

// With a plan the passed request is not used at all; the plan gets only the collection.
std::expected<QList<ObjectRef>, Error> OGBuiltInSmartCollection::fetchWithRequest(const FetchRequest& request)
{
    if (const auto plan = OGBuiltInSmartCollectionFetchPlan::fetchPlanForBuiltInSmartCollection(*this))
        return plan->performFetchForBuiltInSmartCollection(*this);
    return OGSmartCollection::fetchWithRequest(request);
}

bool OGBuiltInSmartCollection::itemsFetchRequestIsExact() const
{
    return !OGBuiltInSmartCollectionFetchPlan::fetchPlanForBuiltInSmartCollection(*this);
}

// The plan needs a context to fetch in, so without one the base class answers. The const_cast is
// there because plans take a mutable collection.
std::expected<qint64, Error> OGBuiltInSmartCollection::countOfItems() const
{
    if (const auto plan = OGBuiltInSmartCollectionFetchPlan::fetchPlanForBuiltInSmartCollection(*this);
        plan && context())
        return plan->countForBuiltInSmartCollection(const_cast<OGBuiltInSmartCollection&>(*this));
    return OGSmartCollection::countOfItems();
}

std::expected<bool, Error> OGBuiltInSmartCollection::containsItemWithID(const ManagedObjectID& itemID) const
{
    if (const auto plan = OGBuiltInSmartCollectionFetchPlan::fetchPlanForBuiltInSmartCollection(*this);
        plan && context())
        return plan->containsItemForBuiltInSmartCollection(const_cast<OGBuiltInSmartCollection&>(*this), itemID);
    return OGSmartCollection::containsItemWithID(itemID);
}

// Runs inside the insertion, so a priority set afterwards by the creator wins.
void OGBuiltInSmartCollection::awakeFromInsert()
{
    OGSmartCollection::awakeFromInsert();
    if (!isIncomingCloudObject())
        setSortPriority(DefaultSortPriority);
}

QImage OGBuiltInSmartCollection::classIconForSize(int size) const
{
    // The name is empty for an unknown uuid and for a collection listed without an icon.
    const QString name = OGBuiltInSmartCollectionManager::iconNameForBuiltInSmartCollectionUUID(uuid());
    if (name.isEmpty() || (size != SmallIconSize && size != LargeIconSize))
        return OGSmartCollection::classIconForSize(size);
    return namedImage(name, pixelSizeForIconSize(size));
}
