#pragma once

#include "DravikSync/DravikSyncExport.h"
#include "DravikSync/Sync/JSONCoding/JSONRepresentable.h"
#include "platform/core/Error.h"
#include "platform/core/KeyedArchive.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Value.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <expected>
#include <memory>
#include <optional>

// One recorded change of one syncable object, keyed by its class name and guid.
// Local transactions are written to the server (objectAsJson, the wire form)
// and kept in the pending queue (archivedObject, the archive form); received
// ones are replayed into a context in two passes: every transaction's object
// first, then every transaction's relationships, so that destinations made by
// the same batch are found.
class DRAVIKSYNC_EXPORT ZERUzedazideru : public JSONRepresentable, public std::enable_shared_from_this<ZERUzedazideru>
{
public:
    static inline const QString InsertType = QStringLiteral("INSERT_XACTION");
    static inline const QString UpdateType = QStringLiteral("UPDATE_XACTION");
    static inline const QString DeleteType = QStringLiteral("DELETE_XACTION");
    static inline const QString ExpiredType = QStringLiteral("EXPIRED_XACTION");
    static inline const QString GenericObjectType = QStringLiteral("GENERIC_OBJECT");
    static inline const QString ClassName = QStringLiteral("ZERUzedazideru");

    // Failures of replay that callers report: the domain of object lookups,
    // with these codes.
    static inline const QString ErrorDomain = QStringLiteral("com.draviksync");
    enum ErrorCode { UndecodableObject = 422, UnknownObjectType = 501 };

    using Ptr = std::shared_ptr<ZERUzedazideru>;

    ZERUzedazideru() = default;
    ~ZERUzedazideru() override = default;

    static Ptr transactionOfType(const QString& type, const objectstore::ObjectRef& object);
    static Ptr deleteTransactionForObjectOfType(const QString& className, const QString& guid,
                                                objectstore::ManagedObjectContext* context);
    // A ZUVIduvuveRuvivOdazedevizi for "GENERIC_OBJECT", else a ZERUzedazideru.
    static Ptr transactionFromJSONDictionary(const QVariantMap& dictionary, objectstore::ManagedObjectContext* context);

    const QDateTime& date() const { return m_date; }
    void setDate(const QDateTime& date) { m_date = date; }
    const QString& type() const { return m_type; }
    void setType(const QString& type) { m_type = type; }
    const QString& objGuid() const { return m_objGuid; }
    void setObjGuid(const QString& guid) { m_objGuid = guid; }
    const QString& objType() const { return m_objType; }
    void setObjType(const QString& type) { m_objType = type; }
    const QVariantMap& jsonData() const { return m_jsonData; }
    bool replayableTransaction() const { return m_replayable; }
    objectstore::ManagedObjectContext* ctx() const { return m_ctx; }
    void setCtx(objectstore::ManagedObjectContext* context) { m_ctx = context; }

    // The object, found by guid in ctx on first use (never for a delete).
    objectstore::ObjectRef obj() const;
    // The object if it has been found already; never looks it up.
    const objectstore::ObjectRef& loadedObj() const { return m_obj; }
    void setObj(const objectstore::ObjectRef& object) { m_obj = object; }

    // The wire form: UTF-8 JSON text. A non-delete transaction whose object
    // cannot be found goes without "xaction_object".
    QByteArray objectAsJson() const override;
    QString description() const { return QString::fromUtf8(objectAsJson()); }
    bool objectHasBlobs() const;

    // The received "xaction_object": its first and last characters dropped,
    // Base64, zlib. nullopt when any step fails.
    static std::optional<QByteArray> dataFromCompressedTransactionObjectData(const QString& text);
    static std::expected<QVariantMap, Error> dictionaryFromCompressedTransactionObjectData(const QString& text);

    // Replay of a received transaction; replaying a local one is a programming
    // error (OGException). A payload that does not decode is answered as an
    // error and changes nothing.
    virtual std::expected<void, Error> replayIntoMOC(objectstore::ManagedObjectContext* context);
    virtual std::expected<void, Error> replayRelationshipsIntoMOC(objectstore::ManagedObjectContext* context);
    // Destinations the last relationship replay could not find (yet): a
    // download applied page by page may bring them on a later page.
    const QStringList& unresolvedDestinations() const { return m_unresolvedDestinations; }

    // The archive form (pending-changes queue).
    virtual ArchivedObject archivedObject() const;
    // ctx is the context objects are looked up in later (the shared one of the
    // sync controller).
    static std::expected<Ptr, Error> fromArchivedObject(const ArchivedObject& archived,
                                                        objectstore::ManagedObjectContext* context);

protected:
    virtual QVariantMap wireDictionary() const;
    // Time, type, class name and guid.
    QVariantMap baseWireDictionary() const;
    void encodeBaseFields(QVariantMap& fields) const;
    void decodeBaseFields(const QVariantMap& fields);
    void requireReplayable() const;
    std::expected<QByteArray, Error> receivedObjectJSON() const;

    QDateTime m_date;
    QString m_type;
    mutable objectstore::ObjectRef m_obj;
    QString m_objGuid;
    QString m_objType;
    QVariantMap m_jsonData;
    bool m_replayable = false;
    QStringList m_unresolvedDestinations;
    QPointer<objectstore::ManagedObjectContext> m_ctx;
};
