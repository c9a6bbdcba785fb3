#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <memory>

namespace objectstore {

class EntityDescription;

// Names one stored object: a value that compares and hashes equal across
// contexts and threads. A permanent ID is the store's UUID, the root entity
// of the object's tree and the row key; a temporary one is a UUID made at
// insertion, and never resolves from its URI.
//
// URI forms: "x-coredata://<store uuid>/<Entity>/p<key>" and
//            "x-coredata:///<Entity>/t<uuid>".
class ManagedObjectID
{
public:
    ManagedObjectID() = default;
    static ManagedObjectID permanent(const EntityDescription* entity, const QString& storeIdentifier, qint64 key);
    static ManagedObjectID permanent(const EntityDescription* entity, const QUuid& store, qint64 key);
    static ManagedObjectID temporary(const EntityDescription* entity);

    bool isNull() const { return !m_entity; }
    const EntityDescription* entity() const;
    bool isTemporary() const;
    // The store's UUID as text (upper case), empty for a temporary ID.
    QString storeIdentifier() const;
    const QUuid& storeUUID() const { return m_store; }
    // The row key of a permanent ID, 0 for a temporary one.
    qint64 key() const;
    QUrl uri() const;

    bool operator==(const ManagedObjectID& other) const;
    bool operator!=(const ManagedObjectID& other) const { return !(*this == other); }
    friend size_t qHash(const ManagedObjectID& id, size_t seed = 0) noexcept { return id.hash(seed); }

    // The scheme, store, entity name and key or temporary name of a URI, if it has the form.
    struct URIParts
    {
        QString storeIdentifier;
        QString entityName;
        bool temporary = false;
        qint64 key = 0;
        QString temporaryName;
    };
    static std::optional<URIParts> parseURI(const QUrl& uri);

private:
    size_t hash(size_t seed) const noexcept;

    // Plain values, without an allocation or a reference count: fetches make
    // one per row.
    const EntityDescription* m_entity = nullptr;
    qint64 m_key = 0;
    QUuid m_store;
    QUuid m_temporary;
};

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::ManagedObjectID)
