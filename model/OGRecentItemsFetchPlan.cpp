#include "model/OGRecentItemsFetchPlan.h"

#include "model/OGBuiltInSmartCollection.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

using namespace objectstore;

namespace {
const QDateTime ReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// A missing date counts as the reference date, 2001-01-01.
QDateTime dateOrReference(const Value& value)
{
    const QDateTime date = value.toDateTime();
    return date.isValid() ? date : ReferenceDate;
}

QDateTime recencyDate(const ObjectRef& item)
{
    const QDateTime modified = dateOrReference(item->value(u"dateModified"));
    const QDateTime imported = dateOrReference(item->value(u"dateImported"));
    return modified > imported ? modified : imported;
}

Predicate isItem(const ManagedObjectID& itemID)
{
    return Predicate::comparison(Expression::self(), Predicate::Operator::Equal,
                                 Expression::constant(QVariant::fromValue(itemID)));
}

// The later of the item's two dates as the fetch reads them: from the object
// when the context holds its values (unsaved ones among them), else from its
// stored row without loading the item. nullopt when there is no such row.
std::expected<std::optional<QDateTime>, Error>
recencyDateOfItem(ManagedObjectContext& context, const EntityDescription* entity, const ManagedObjectID& itemID)
{
    if (const ObjectRef loaded = context.objectRegisteredForID(itemID); loaded && !loaded->isFault())
        return recencyDate(loaded);
    FetchRequest request(entity, isItem(itemID));
    request.resultType = FetchRequest::ResultType::Dictionaries;
    request.propertiesToFetch = {QStringLiteral("dateModified"), QStringLiteral("dateImported")};
    auto rows = context.fetchDictionaries(request);
    if (!rows)
        return std::unexpected(rows.error());
    if (rows->isEmpty())
        return std::nullopt;
    const QDateTime modified = dateOrReference(rows->first().value(QStringLiteral("dateModified")));
    const QDateTime imported = dateOrReference(rows->first().value(QStringLiteral("dateImported")));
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

// Every matching item is in one of the two lists when there are no more than
// the limit, and each list alone fills the limit when there are more.
std::expected<qint64, Error>
OGRecentItemsFetchPlan::countForBuiltInSmartCollection(OGBuiltInSmartCollection& collection)
{
    return collection.OGSmartCollection::countOfItems();
}

// The item's place is told by counting the items with a later date. The
// stores compare dates as written and the fetch to the millisecond, so items
// within a millisecond either side of the item's date may tie with it: only
// when such ties could decide does the fetch itself answer. The argument
// that counting is enough: an item newer than the asked one either is in one
// of the two lists, or the list it missed is full of items newer still.
std::expected<bool, Error>
OGRecentItemsFetchPlan::containsItemForBuiltInSmartCollection(OGBuiltInSmartCollection& collection,
                                                              const ManagedObjectID& itemID)
{
    ManagedObjectContext* context = collection.context();
    const FetchRequest stored = collection.fetchRequest();
    auto countWhere = [&](const Predicate& condition) {
        QList<Predicate> conditions;
        if (stored.predicate)
            conditions.append(*stored.predicate);
        conditions.append(condition);
        return context->count(FetchRequest(stored.entity, Predicate::andPredicate(conditions)));
    };
    auto matching = countWhere(isItem(itemID));
    if (!matching)
        return std::unexpected(matching.error());
    if (*matching == 0)
        return false;
    const qint64 limit = stored.fetchLimit;
    if (limit <= 0)
        return true;
    auto date = recencyDateOfItem(*context, stored.entity, itemID);
    if (!date)
        return std::unexpected(date.error());
    // Missing dates count as the reference date in the fetch but match no
    // comparison in a query: near it, only the fetch can tell.
    if (*date && **date > ReferenceDate.addSecs(1)) {
        const QString later = QStringLiteral("dateModified > %@ OR dateImported > %@");
        const QString notEarlier = QStringLiteral("dateModified >= %@ OR dateImported >= %@");
        const QDateTime after = (*date)->addMSecs(1);
        auto newer = countWhere(Predicate::fromFormat(later, {after, after}));
        if (!newer)
            return std::unexpected(newer.error());
        if (*newer >= limit)
            return false;
        const QDateTime before = (*date)->addMSecs(-1);
        auto asNew = countWhere(Predicate::fromFormat(notEarlier, {before, before}));
        if (!asNew)
            return std::unexpected(asNew.error());
        if (*asNew <= limit)
            return true;
    }
    return OGBuiltInSmartCollectionFetchPlan::containsItemForBuiltInSmartCollection(collection, itemID);
}
