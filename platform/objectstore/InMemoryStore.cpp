/*
 * Keeps rows, join lists, key counters and metadata in hash tables behind one mutex and hands out
 * copies of them. Fetching and counting pick rows by entity alone and refuse a predicate they are
 * asked to apply, while the dictionary fetch evaluates the predicate itself. Writing checks the
 * versions of the whole batch before it applies the first change, so a conflict leaves the tables
 * as they were.
 */
#include "platform/objectstore/InMemoryStore.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <QUuid>

namespace objectstore {

InMemoryStore::InMemoryStore(std::shared_ptr<const ManagedObjectModel> model, StoreOptions options)
    : PersistentStore(std::move(model), QString(), std::move(options))
{
    // Comes first because the metadata entry below is taken from m_identifier.
    setIdentifier(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_metadata.insert(StoreUUIDKey, m_identifier);
    m_metadata.insert(StoreTypeKey, InMemoryType);
}

QVariantMap InMemoryStore::metadata() const
{
    QMutexLocker locker(&m_mutex);
    return m_metadata;
}

// Does not lock, so the caller must already hold m_mutex. The request's predicate, sort
// descriptors, limit and offset are not looked at here.
QList<StoredRow> InMemoryStore::rowsOf(const FetchRequest& request) const
{
    QList<StoredRow> result;
    for (const StoredRow& row : m_rows) {
        const EntityDescription* entity = row.id.entity();
        if (request.includesSubentities ? entity->isKindOf(request.entity) : entity->name() == request.entity->name())
            result.append(row);
    }
    // A hash has no fixed order; sorting by key gives callers the same sequence on repeated
    // fetches.
    std::sort(result.begin(), result.end(),
              [](const StoredRow& a, const StoredRow& b) { return a.id.key() < b.id.key(); });
    return result;
}

// Uses the same entity test as rowsOf, but stops at the first match and copies nothing.
bool InMemoryStore::mayHoldRowsFor(const FetchRequest& request) const
{
    QMutexLocker locker(&m_mutex);
    for (const StoredRow& row : m_rows) {
        const EntityDescription* entity = row.id.entity();
        if (request.includesSubentities ? entity->isKindOf(request.entity) : entity->name() == request.entity->name())
            return true;
    }
    return false;
}

std::expected<QList<StoredRow>, Error> InMemoryStore::fetchRows(const FetchRequest& request, FetchMode mode)
{
    // The mode tells which parts the caller expects the store to do. A request with a limit of 10
    // passes when applySortAndLimit is false, and then gets all rows of the entity; with it true,
    // the call fails instead of returning too many.
    if ((mode.applyPredicate && request.predicate)
        || (mode.applySortAndLimit
            && (!request.sortDescriptors.isEmpty() || request.fetchLimit || request.fetchOffset)))
        return std::unexpected(
            ObjectStoreError::own(ObjectStoreError::NotEvaluatedInStore,
                                  QStringLiteral("The in-memory store leaves predicates to the context.")));
    QMutexLocker locker(&m_mutex);
    return rowsOf(request);
}

std::expected<qint64, Error> InMemoryStore::countRows(const FetchRequest& request)
{
    // There is no mode here, so a predicate is refused outright. Limit and offset do not change
    // the count.
    if (request.predicate)
        return std::unexpected(
            ObjectStoreError::own(ObjectStoreError::NotEvaluatedInStore,
                                  QStringLiteral("The in-memory store leaves predicates to the context.")));
    QMutexLocker locker(&m_mutex);
    return rowsOf(request).size();
}

std::expected<QList<QVariantMap>, Error> InMemoryStore::fetchDictionaries(const FetchRequest& request)
{
    QMutexLocker locker(&m_mutex);
    QList<QVariantMap> groups;
    QHash<QString, int> groupIndex;
    for (const StoredRow& row : rowsOf(request)) {
        QVariantMap values;
        // The values are keyed by property name because predicate and columns look them up by name
        // in a map.
        row.values.forEach([&values](const PropertyDescription* property, const Value& value) {
            values.insert(property->name, value);
        });
        if (request.predicate && !request.predicate->evaluate(values))
            continue;
        QVariantMap result;
        for (const QString& key : request.propertiesToFetch)
            result.insert(key, values.value(key));
        const bool grouping = !request.propertiesToGroupBy.isEmpty();
        QString groupKey;
        // Without grouping or distinct results groupKey stays null, and every row that passes
        // gives a dictionary of its own. When both are asked for, the grouping properties form the
        // key.
        if (grouping || request.returnsDistinctResults) {
            QStringList parts;
            for (const QString& key : grouping ? request.propertiesToGroupBy : request.propertiesToFetch)
                parts << Expression::constant(values.value(key)).format();
            // The separator keeps neighbouring parts apart: "a" and "bc" do not give the same key
            // as "ab" and "c".
            groupKey = parts.join(u'\x1f');
        }
        // A later row of a known group only raises the counts; the fetched properties stay those
        // of the group's first row. Three rows whose counted value is set, nil and set take the
        // count from 1 to 1 to 2.
        if (!groupKey.isNull() && groupIndex.contains(groupKey)) {
            QVariantMap& existing = groups[groupIndex.value(groupKey)];
            for (const auto& count : request.countExpressions) {
                if (!Comparison::normalised(values.value(count.keyPath)).isNull())
                    existing.insert(count.name, existing.value(count.name).toLongLong() + 1);
            }
            continue;
        }
        // The first row starts each count at 0 or 1, so the column is there even when the counted
        // value is nil.
        for (const auto& count : request.countExpressions)
            result.insert(count.name, qint64(Comparison::normalised(values.value(count.keyPath)).isNull() ? 0 : 1));
        // Read before the append, so the size is the index the new group is about to get.
        if (!groupKey.isNull())
            groupIndex.insert(groupKey, int(groups.size()));
        groups.append(result);
    }
    return groups;
}

std::expected<std::optional<StoredRow>, Error> InMemoryStore::loadRow(const ManagedObjectID& id)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_rows.constFind(id);
    // An ID without a row is a successful answer with nothing in it, not an error.
    if (it == m_rows.constEnd())
        return std::optional<StoredRow>();
    return std::optional<StoredRow>(*it);
}

std::expected<Value, Error> InMemoryStore::loadAttribute(const ManagedObjectID& id,
                                                         const AttributeDescription* attribute)
{
    QMutexLocker locker(&m_mutex);
    return m_rows.value(id).values.value(attribute->name);
}

std::expected<QList<ManagedObjectID>, Error> InMemoryStore::loadToMany(const ManagedObjectID& id,
                                                                       const RelationshipDescription* relationship)
{
    QMutexLocker locker(&m_mutex);
    // With a join table the list is the one write() stored under the relationship's name.
    // Otherwise the other side holds the ID, and all rows are searched for those whose inverse
    // points to this object.
    if (relationship->usesJoinTable())
        return m_joins.value(id).value(relationship->name);
    QList<ManagedObjectID> result;
    for (const StoredRow& row : m_rows) {
        if (row.values.value(relationship->inverse->name).value<ManagedObjectID>() == id)
            result.append(row.id);
    }
    return result;
}

std::expected<QList<qint64>, Error> InMemoryStore::allocateKeys(const EntityDescription* root, int count)
{
    QMutexLocker locker(&m_mutex);
    // The counter belongs to the root entity's name and starts at 0, so asking for 3 keys and then
    // 2 gives 1, 2, 3 and then 4, 5. Keys are not given back.
    qint64& last = m_lastKeys[root->name()];
    QList<qint64> keys;
    for (int i = 0; i < count; ++i)
        keys.append(++last);
    return keys;
}

std::expected<void, Error> InMemoryStore::write(const QList<RowChange>& changes,
                                                const std::optional<QVariantMap>& metadata)
{
    QMutexLocker locker(&m_mutex);
    QVariantList conflicts;
    for (const RowChange& change : changes) {
        // An expected version of 0 or less turns the check off, and inserts are not checked.
        if (change.expectedVersion <= 0 || change.kind == RowChange::Kind::Insert)
            continue;
        auto it = m_rows.constFind(change.row.id);
        // A missing row is a conflict for an update but not for a delete, whose aim is already
        // reached. A row at version 4 conflicts with a change that expects 3.
        if (it == m_rows.constEnd() ? change.kind == RowChange::Kind::Update : it->version != change.expectedVersion)
            conflicts.append(QVariant::fromValue(change.row.id));
    }
    // Has to return before the loop below, so that a batch is applied whole or not at all.
    if (!conflicts.isEmpty())
        return std::unexpected(
            ObjectStoreError::cocoa(ObjectStoreError::ManagedObjectMerge,
                                    QStringLiteral("Objects were changed in the store since they were read."))
                .withUserInfoValue(ObjectStoreError::ConflictListKey, conflicts));
    for (const RowChange& change : changes) {
        const ManagedObjectID& id = change.row.id;
        switch (change.kind) {
        case RowChange::Kind::Insert:
            m_rows.insert(id, change.row);
            break;
        case RowChange::Kind::Update: {
            // The lookup creates an empty row if an unchecked update finds none; the null ID shows
            // that and the row is set up first.
            StoredRow& row = m_rows[id];
            if (row.id.isNull()) {
                row.id = id;
                row.values = RowValues(id.entity());
            }
            // An update overwrites just the values it carries; the others keep what the row had.
            change.row.values.forEach([&row](const PropertyDescription* property, const Value& value) {
                row.values.insert(property, value);
            });
            row.version = change.row.version;
            break;
        }
        case RowChange::Kind::Delete:
            m_rows.remove(id);
            m_joins.remove(id);
            break;
        }
        // Each list replaces the former one, so a change must carry all destinations, not only the
        // added ones.
        for (const auto& [relationship, destinations] : change.joins)
            m_joins[id].insert(relationship->name, destinations);
    }
    // The given map replaces the old one entirely. Identifier and type are put back so that no
    // caller can drop or alter them.
    if (metadata) {
        m_metadata = *metadata;
        m_metadata.insert(StoreUUIDKey, m_identifier);
        m_metadata.insert(StoreTypeKey, InMemoryType);
    }
    return {};
}

} // namespace objectstore
