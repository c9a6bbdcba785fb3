#pragma once

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/RowChange.h"
#include "platform/objectstore/StoredRow.h"

#include "platform/core/Error.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace objectstore {

class ManagedObjectModel;

struct StoreOptions
{
    bool readOnly = false;
    // Open a store whose entity hashes differ from the model (migration reads old stores).
    bool ignoreModelVersion = false;
    // Entities whose new objects go to this store; empty: those no other store claims.
    QStringList entities;
    // Options of the caller, kept with the store.
    QVariantMap extras;
    // Metadata a new SQLite store is created with, written by the transaction
    // that creates it; ignored when the store exists.
    QVariantMap initialMetadata;
};

// A place objects live in: an SQLite file or memory. Contexts reach stores
// through their coordinator; the members below the public ones are what the
// coordinator and contexts use, and are safe to call from any thread.
class PersistentStore
{
public:
    static inline const QString SQLiteType = QStringLiteral("SQLite");
    static inline const QString InMemoryType = QStringLiteral("InMemory");
    static inline const QString StoreUUIDKey = QStringLiteral("NSStoreUUIDKey");
    static inline const QString StoreTypeKey = QStringLiteral("NSStoreType");
    static inline const QString ModelVersionHashesKey = QStringLiteral("NSStoreModelVersionHashes");

    virtual ~PersistentStore() = default;

    virtual QString type() const = 0;
    // The file of an SQLite store, empty for memory.
    QString path() const { return m_path; }
    // The store UUID: made with the store, part of every object URI.
    QString identifier() const { return m_identifier; }
    const QUuid& uuid() const { return m_uuid; }
    const StoreOptions& options() const { return m_options; }
    bool isReadOnly() const { return m_options.readOnly; }
    const ManagedObjectModel& model() const { return *m_model; }
    // The metadata as last written (the coordinator adds what is staged).
    virtual QVariantMap metadata() const = 0;

    // Whether the store evaluates the request's predicate and sort itself; if
    // not, the context filters and sorts all rows of the entities in memory.
    virtual bool evaluatesInStore(const FetchRequest& request) const = 0;
    struct FetchMode
    {
        bool applyPredicate = true;
        bool applySortAndLimit = true;
        bool withValues = true;
    };
    virtual std::expected<QList<StoredRow>, Error> fetchRows(const FetchRequest& request, FetchMode mode) = 0;
    // As fetchRows without values, for ID results; stores may do it cheaper.
    virtual std::expected<QList<ManagedObjectID>, Error> fetchIDs(const FetchRequest& request, FetchMode mode)
    {
        mode.withValues = false;
        auto rows = fetchRows(request, mode);
        if (!rows)
            return std::unexpected(rows.error());
        QList<ManagedObjectID> ids;
        ids.reserve(rows->size());
        for (const StoredRow& row : *rows)
            ids.append(row.id);
        return ids;
    }
    // One row of readIDsWithValues() as it is read: its ID and the values of
    // the properties in their order, which the receiver may move out.
    using IDValuesReceiver = std::function<void(const ManagedObjectID& id, std::span<Value> values)>;
    // IDs with the values of `properties` in one query, each row handed to
    // `take` as it is read, so that a list of a hundred thousand rows is
    // built once, where it is kept. The caller passes only stored attributes
    // and to-one relationships of the request's entity.
    virtual std::expected<void, Error> readIDsWithValues(const FetchRequest& request, FetchMode mode,
                                                         const QList<const PropertyDescription*>& properties,
                                                         const IDValuesReceiver& take)
    {
        mode.withValues = true;
        auto rows = fetchRows(request, mode);
        if (!rows)
            return std::unexpected(rows.error());
        QList<Value> values;
        for (const StoredRow& row : std::as_const(*rows)) {
            values.clear();
            for (const PropertyDescription* property : properties)
                values.append(row.values.value(property->name));
            take(row.id, std::span<Value>(values.data(), size_t(values.size())));
        }
        return {};
    }
    // The same, gathered in a list.
    std::expected<QList<ObjectIDWithValues>, Error>
    fetchIDsWithValues(const FetchRequest& request, FetchMode mode, const QList<const PropertyDescription*>& properties)
    {
        QList<ObjectIDWithValues> result;
        auto done =
            readIDsWithValues(request, mode, properties, [&result](const ManagedObjectID& id, std::span<Value> values) {
                ObjectIDWithValues& entry = result.emplace_back(ObjectIDWithValues{id, {}});
                entry.values.reserve(qsizetype(values.size()));
                for (Value& value : values)
                    entry.values.append(std::move(value));
            });
        if (!done)
            return std::unexpected(done.error());
        return result;
    }
    // Whether the store may have rows the request fetches: a store that
    // surely has none is left out of the fetch, so that a fetch of an entity
    // only one store holds is that store's own query.
    virtual bool mayHoldRowsFor(const FetchRequest&) const { return true; }
    virtual std::expected<qint64, Error> countRows(const FetchRequest& request) = 0;
    virtual std::expected<QList<QVariantMap>, Error> fetchDictionaries(const FetchRequest& request) = 0;
    virtual std::expected<std::optional<StoredRow>, Error> loadRow(const ManagedObjectID& id) = 0;
    virtual std::expected<Value, Error> loadAttribute(const ManagedObjectID& id,
                                                      const AttributeDescription* attribute) = 0;
    virtual std::expected<QList<ManagedObjectID>, Error> loadToMany(const ManagedObjectID& id,
                                                                    const RelationshipDescription* relationship) = 0;
    // New row keys for the tree of `root`, never handed out before, not even
    // for rows since deleted.
    virtual std::expected<QList<qint64>, Error> allocateKeys(const EntityDescription* root, int count) = 0;
    // Writes all changes and, when given, the metadata, in one transaction.
    virtual std::expected<void, Error> write(const QList<RowChange>& changes,
                                             const std::optional<QVariantMap>& metadata) = 0;

protected:
    PersistentStore(std::shared_ptr<const ManagedObjectModel> model, QString path, StoreOptions options)
        : m_model(std::move(model)), m_path(std::move(path)), m_options(std::move(options))
    {
    }

    std::shared_ptr<const ManagedObjectModel> m_model;
    QString m_path;
    void setIdentifier(const QString& identifier)
    {
        m_identifier = identifier.toUpper();
        m_uuid = QUuid::fromString(identifier);
    }

    QString m_identifier;
    QUuid m_uuid;
    StoreOptions m_options;
};

} // namespace objectstore
