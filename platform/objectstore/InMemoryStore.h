/*
 * Declares a store that holds its rows and metadata in hash tables and leaves predicates and
 * sorting of object fetches to its caller. One mutex guards all of its tables, and the public
 * methods that touch them take it themselves.
 */
#pragma once

#include "platform/objectstore/PersistentStore.h"

#include <QHash>
#include <QMutex>

namespace objectstore {

// Objects that live only while the process runs (the built-in collections).
// A new UUID every launch. Predicates and sorting are left to the context.
class InMemoryStore : public PersistentStore
{
public:
    InMemoryStore(std::shared_ptr<const ManagedObjectModel> model, StoreOptions options);

    QString type() const override { return InMemoryType; }
    QVariantMap metadata() const override;

    // False for every request, so the caller has to filter and sort the rows it gets.
    bool evaluatesInStore(const FetchRequest&) const override { return false; }
    std::expected<QList<StoredRow>, Error> fetchRows(const FetchRequest& request, FetchMode mode) override;
    bool mayHoldRowsFor(const FetchRequest& request) const override;
    std::expected<qint64, Error> countRows(const FetchRequest& request) override;
    std::expected<QList<QVariantMap>, Error> fetchDictionaries(const FetchRequest& request) override;
    std::expected<std::optional<StoredRow>, Error> loadRow(const ManagedObjectID& id) override;
    std::expected<Value, Error> loadAttribute(const ManagedObjectID& id,
                                              const AttributeDescription* attribute) override;
    std::expected<QList<ManagedObjectID>, Error> loadToMany(const ManagedObjectID& id,
                                                            const RelationshipDescription* relationship) override;
    std::expected<QList<qint64>, Error> allocateKeys(const EntityDescription* root, int count) override;
    std::expected<void, Error> write(const QList<RowChange>& changes,
                                     const std::optional<QVariantMap>& metadata) override;

private:
    // Call with m_mutex held; the mutex is not recursive, so locking again inside would deadlock.
    QList<StoredRow> rowsOf(const FetchRequest& request) const;

    // Mutable because const methods lock it too.
    mutable QMutex m_mutex;
    QHash<ManagedObjectID, StoredRow> m_rows;
    // Source object, then relationship name, to the destinations in the order they were written.
    QHash<ManagedObjectID, QHash<QString, QList<ManagedObjectID>>> m_joins;
    // The last key handed out, by the name of the root entity.
    QHash<QString, qint64> m_lastKeys;
    QVariantMap m_metadata;
};

} // namespace objectstore
