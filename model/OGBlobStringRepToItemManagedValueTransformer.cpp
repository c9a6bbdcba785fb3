#include "model/OGBlobStringRepToItemManagedValueTransformer.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/StoredRow.h"

using namespace objectstore;

namespace {

// The items that own the blobs of these text records, or nothing when the
// store cannot answer that way (the caller then asks from the items' side).
std::optional<OGManagedObjectIDSet>
ownersOfBlobsWithRecords(const QVariantList& records, const ManagedObjectModel* model, ManagedObjectContext& context)
{
    const EntityDescription* blobs = model ? model->entity(u"Blob") : nullptr;
    const EntityDescription* items = model ? model->entity(u"BlobBasedItem") : nullptr;
    if (!blobs || !items || !blobs->property(QStringLiteral("owner")))
        return std::nullopt;
    FetchRequest request(blobs, Predicate::fromFormat(QStringLiteral("stringRepStorage IN %@"), {QVariant(records)}));
    request.propertiesToFetch = {QStringLiteral("owner")};
    auto fetched = context.fetchObjectIDsWithValues(request);
    if (!fetched)
        return std::nullopt;
    OGManagedObjectIDSet owners;
    for (const ObjectIDWithValues& blob : std::as_const(*fetched)) {
        const QVariant owner = blob.values.value(0);
        ManagedObjectID id;
        if (owner.metaType() == QMetaType::fromType<ManagedObjectID>())
            id = owner.value<ManagedObjectID>();
        else if (const ObjectRef object = owner.value<ObjectRef>())
            id = object->objectID();
        else if (owner.isValid() && !owner.isNull())
            return std::nullopt;
        if (id.entity() && id.entity()->isKindOf(items))
            owners.insert(id);
    }
    return owners;
}

} // namespace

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
    // The records' blobs name their items: one look-up by the blobs' index on
    // their text record, rather than a walk over every item and its blob.
    if (auto items = ownersOfBlobsWithRecords(list, model, context))
        return OGManagedValueSet(*items);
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
