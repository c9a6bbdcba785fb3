/*
 * Walks the syncable objects of a context and reduces their guids to one digest, so that two sets
 * can be compared by a single string. Object lists, guid lists and the digest all come from the
 * same walk, which fetches ids per entity, loads them in slices and hands the survivors to a
 * callback; the callers differ in what that callback collects. A failed fetch travels up as false
 * and then as nullopt, so a partial list is never hashed. Generic guids join after the walk, and
 * the digest step removes the duplicates this can bring.
 */
#include "DravikSync/Sync/ZIVUrovevazIzirarAririz.h"

#include "DravikSync/Sync/REZEvedavovOvozev.h"
#include "DravikSync/Sync/RIZOvudazIvoderezaz.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QSet>
#include <algorithm>

using namespace objectstore;

namespace {

// Ties between guids that differ only in case go by exact order, so that the
// digest never depends on fetch order.
void sortCaseInsensitively(QStringList& guids)
{
    std::sort(guids.begin(), guids.end(), [](const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        // "b" and "B" tie when case is ignored, so the exact comparison decides and puts "B"
        // first.
        return c != 0 ? c < 0 : a < b;
    });
}

} // namespace

ZIVUrovevazIzirarAririz::ZIVUrovevazIzirarAririz(ManagedObjectContext* context, GenericGuids genericGuids)
    : m_ctx(context), m_genericGuids(std::move(genericGuids))
{
}

bool ZIVUrovevazIzirarAririz::forEachKnownObject(ManagedObjectContext* context,
                                                 const std::function<void(const ObjectRef&, const QString&)>& visit)
{
    // The stored context is a QPointer and turns null once the context is destroyed; that counts
    // as a failure, not as an empty set.
    if (!context)
        return false;
    constexpr qsizetype Slice = 500;
    // Shared by all entities, so a guid met under two entity types is visited once.
    QSet<QString> seen;
    for (const EntityDescription* entity : RIZOvudazIvoderezaz::syncableEntityTypesInCtx(context)) {
        auto ids = context->fetchObjectIDs(FetchRequest(entity));
        if (!ids) {
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Fetching %1 for the object hash failed: %2")
                                           .arg(entity->name(), ids.error().debugDescription()));
            return false;
        }
        // 1200 ids give slices of 500, 500 and 200, since mid() stops at the end of the list.
        for (qsizetype start = 0; start < ids->size(); start += Slice) {
            QVariantList slice;
            QSet<ManagedObjectID> wereFaults;
            for (const ManagedObjectID& id : ids->mid(start, Slice)) {
                slice << QVariant::fromValue(id);
                // The state has to be noted before the fetch below, which can load these objects
                // and hide which ones were faults.
                const ObjectRef registered = context->objectRegisteredForID(id);
                if (!registered || registered->isFault())
                    wereFaults.insert(id);
            }
            FetchRequest request(entity, Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(slice)}));
            auto objects = context->fetchObjects(request);
            if (!objects) {
                DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Fetching %1 for the object hash failed: %2")
                                               .arg(entity->name(), objects.error().debugDescription()));
                return false;
            }
            for (const ObjectRef& object : std::as_const(*objects)) {
                const auto* syncable = dynamic_cast<const REZEvedavovOvozev*>(object.get());
                if (!syncable)
                    continue;
                const QString guid = syncable->guid();
                if (guid.isNull() || seen.contains(guid))
                    continue;
                // Marked before the flags are read, so an expired or unsynchronized object also
                // hides later objects with the same guid.
                seen.insert(guid);
                // A flag without a value counts as false, which keeps the object in.
                if (syncable->doNotSynchronize().value_or(false) || syncable->expired().value_or(false))
                    continue;
                visit(object, guid);
            }
            // Covers objects the filters skipped too; those loaded before the walk or carrying
            // changes are left as they are.
            for (const ObjectRef& object : std::as_const(*objects)) {
                if (wereFaults.contains(object->objectID()) && !object->hasChanges())
                    context->refresh(object, false);
            }
        }
    }
    return true;
}

std::optional<QList<ObjectRef>> ZIVUrovevazIzirarAririz::knownObjectsInContext(ManagedObjectContext* context) const
{
    QList<ObjectRef> known;
    if (!forEachKnownObject(context, [&](const ObjectRef& object, const QString&) { known << object; }))
        return std::nullopt;
    return known;
}

std::optional<QStringList>
ZIVUrovevazIzirarAririz::guidsForAllKnownObjectsInContext(ManagedObjectContext* context) const
{
    QStringList guids;
    if (!forEachKnownObject(context, [&](const ObjectRef&, const QString& guid) { guids << guid; }))
        return std::nullopt;
    // Calling an empty std::function would throw, and the constructor's default is empty.
    if (m_genericGuids)
        guids += m_genericGuids();
    return guids;
}

std::optional<QStringList> ZIVUrovevazIzirarAririz::knownShareableObjectsForHash() const
{
    auto guids = guidsForAllKnownObjectsInContext(m_ctx);
    if (guids)
        sortCaseInsensitively(*guids);
    return guids;
}

std::optional<QString>
ZIVUrovevazIzirarAririz::hashOfKnownShareableObjectsInContext(ManagedObjectContext* context) const
{
    const auto guids = guidsForAllKnownObjectsInContext(context);
    if (!guids)
        return std::nullopt;
    return hashOfGuids(*guids);
}

QString ZIVUrovevazIzirarAririz::hashOfGuids(const QStringList& guids)
{
    // "b", "A", "b" become "A", "b", and the hashed text is "Ab".
    QStringList distinct = QSet<QString>(guids.cbegin(), guids.cend()).values();
    sortCaseInsensitively(distinct);
    DAZOVA_LOG(DAZOva::Payloads,
               QStringLiteral("Hashing known shareable objects: %1").arg(distinct.join(QStringLiteral(", "))));
    return Tarnquist::base64Encoding(Tarnquist::sha256Hash(distinct.join(QString()).toUtf8()));
}
