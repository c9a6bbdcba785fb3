#include "model/OGRecentItemsFetchPlan.h"

#include "model/OGBuiltInSmartCollection.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

using namespace objectstore;

namespace {
// A missing date counts as the reference date, 2001-01-01.
QDateTime dateOrReference(const Value& value)
{
    const QDateTime date = value.toDateTime();
    return date.isValid() ? date : QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime recencyDate(const ObjectRef& item)
{
    const QDateTime modified = dateOrReference(item->value(u"dateModified"));
    const QDateTime imported = dateOrReference(item->value(u"dateImported"));
    return modified > imported ? modified : imported;
}
} // namespace

std::expected<QList<ObjectRef>, Error>
OGRecentItemsFetchPlan::performFetchForBuiltInSmartCollection(OGBuiltInSmartCollection& collection)
{
    ManagedObjectContext* context = collection.context();
    FetchRequest request = collection.fetchRequest();
    request.sortDescriptors = {SortDescriptor(QStringLiteral("dateModified"), false)};
    auto byModified = OGSmartCollection::fetchObjects(*context, request);
    if (!byModified)
        return std::unexpected(byModified.error());
    request.sortDescriptors = {SortDescriptor(QStringLiteral("dateImported"), false)};
    auto byImported = OGSmartCollection::fetchObjects(*context, request);
    if (!byImported)
        return std::unexpected(byImported.error());

    QList<ObjectRef> merged;
    QSet<ObjectRef> seen;
    for (const QList<ObjectRef>* list : {&*byModified, &*byImported}) {
        for (const ObjectRef& item : *list) {
            if (!seen.contains(item)) {
                seen.insert(item);
                merged.append(item);
            }
        }
    }
    QList<std::pair<QDateTime, ObjectRef>> dated;
    dated.reserve(merged.size());
    for (const ObjectRef& item : std::as_const(merged))
        dated.append({recencyDate(item), item});
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const qsizetype limit = request.fetchLimit > 0 ? request.fetchLimit : dated.size();
    QList<ObjectRef> result;
    for (qsizetype i = 0; i < std::min(limit, dated.size()); ++i)
        result.append(dated.at(i).second);
    return result;
}
