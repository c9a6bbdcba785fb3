#include "model/OGBlobStringRepToItemManagedValueTransformer.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"

using namespace objectstore;

std::optional<OGManagedValueSet>
OGBlobStringRepToItemManagedValueTransformer::transformedValueForObjectsInSet(const OGManagedValueSet& values,
                                                                              ManagedObjectContext& context) const
{
    const OGManagedObjectIDSet records = objectIDsOfValues(values);
    if (records.isEmpty())
        return OGManagedValueSet(OGManagedObjectIDSet());
    QVariantList list;
    list.reserve(records.size());
    for (const ManagedObjectID& id : records)
        list.append(QVariant::fromValue(id));
    const ManagedObjectModel* model = context.coordinator() ? context.coordinator()->model().get() : nullptr;
    FetchRequest request(model ? model->entity(u"BlobBasedItem") : nullptr,
                         Predicate::fromFormat(QStringLiteral("blob.stringRepStorage IN %@"), {QVariant(list)}));
    request.resultType = FetchRequest::ResultType::ObjectIDs;
    request.includesPropertyValues = false;
    auto fetched = context.fetchObjectIDs(request);
    if (!fetched) {
        // The misspelling is the log text's own; log readers search for it.
        OGLog(lcModel(),
              QStringLiteral("Error while fetching for covnersion in OGBlobStringRepToItemManagedValueTransformer: %1"),
              fetched.error());
        return std::nullopt;
    }
    return OGManagedValueSet(OGManagedObjectIDSet(fetched->cbegin(), fetched->cend()));
}
