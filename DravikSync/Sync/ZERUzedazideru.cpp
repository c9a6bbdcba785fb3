/*
 * Carries one change to a stored object in either direction. Local changes come from
 * transactionOfType() or deleteTransactionForObjectOfType() and leave through objectAsJson().
 * Received ones come from transactionFromJSONDictionary() and are applied in two passes:
 * replayIntoMOC() for the object, then replayRelationshipsIntoMOC() for its links, which need
 * their destinations to exist. Between these, a transaction can be archived with its type and guid
 * but without the object, which obj() finds again through m_ctx.
 */
#include "DravikSync/Sync/ZERUzedazideru.h"

#include "DravikSync/Sync/EntityDescriptionExtensions.h"
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/Sync/ManagedObjectExtensions.h"
#include "DravikSync/Sync/REZEvedavovOvozev.h"
#include "DravikSync/Sync/ZUVIduvuveRuvivOdazedevizi.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"
#include "DravikSync/TarnquistLib/DravikSyncLogging.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/ManagedObjectContext.h"

using namespace objectstore;

namespace {

Error replayError(qint64 code, const QString& description)
{
    return Error::withDescription(ZERUzedazideru::ErrorDomain, code, description);
}

// These are the types whose object text is decoded on replay. For other types neither pass reads
// "xaction_object".
bool isObjectType(const QString& type)
{
    return type == ZERUzedazideru::InsertType || type == ZERUzedazideru::UpdateType;
}

} // namespace

ZERUzedazideru::Ptr ZERUzedazideru::transactionOfType(const QString& type, const ObjectRef& object)
{
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("transactionOfType:forObject:"));
    auto transaction = std::make_shared<ZERUzedazideru>();
    transaction->m_date = QDateTime::currentDateTime();
    transaction->m_type = type;
    transaction->m_obj = object;
    // With a null object the type name, guid and context stay unset, so obj() has nothing to look
    // up. Otherwise the guid is stored apart from the object, and archiving needs only the guid.
    if (object) {
        transaction->m_objType = object->entity()->className();
        transaction->m_objGuid = DravikSyncObjects::guidOf(object);
        transaction->m_ctx = object->context();
    }
    return transaction;
}

// Works from the class name and guid alone, so the object need not exist any more. m_obj stays
// null, and obj() does not search for it because of the delete type.
ZERUzedazideru::Ptr ZERUzedazideru::deleteTransactionForObjectOfType(const QString& className, const QString& guid,
                                                                     ManagedObjectContext* context)
{
    auto transaction = std::make_shared<ZERUzedazideru>();
    transaction->m_date = QDateTime::currentDateTime();
    transaction->m_type = DeleteType;
    transaction->m_objType = className;
    transaction->m_objGuid = guid;
    transaction->m_ctx = context;
    return transaction;
}

ZERUzedazideru::Ptr ZERUzedazideru::transactionFromJSONDictionary(const QVariantMap& dictionary,
                                                                  ManagedObjectContext* context)
{
    Ptr transaction;
    // The object type, not the transaction type, decides the class here. Only the generic kind has
    // a key path and object id; the fields set below are common to both.
    if (dictionary.value(QStringLiteral("xaction_object_type")).toString() == GenericObjectType) {
        auto generic = std::make_shared<ZUVIduvuveRuvivOdazedevizi>();
        generic->setKeyPath(dictionary.value(QStringLiteral("xaction_key_path")).toString());
        generic->setGenericObjectId(dictionary.value(QStringLiteral("xaction_generic_object_id")).toString());
        transaction = generic;
    } else {
        transaction = std::make_shared<ZERUzedazideru>();
    }
    transaction->m_type = dictionary.value(QStringLiteral("xaction_type")).toString();
    // A missing key gives a null string, which the isNull() checks on the guid elsewhere rely on.
    transaction->m_objGuid = dictionary.value(QStringLiteral("xaction_object_guid")).toString();
    transaction->m_objType = dictionary.value(QStringLiteral("xaction_object_type")).toString();
    transaction->m_replayable = true;
    // The whole dictionary is kept, because the object text is decoded only on replay and
    // "computed_relationships" is read from it in the second pass.
    transaction->m_jsonData = dictionary;
    transaction->m_ctx = context;
    return transaction;
}

// Finds the object on first need and caches it in m_obj. A failed lookup is not remembered, so a
// later call tries again and can succeed once the object exists. Callers must expect null.
ObjectRef ZERUzedazideru::obj() const
{
    if (m_obj || m_type == DeleteType || !m_ctx || m_objGuid.isNull())
        return m_obj;
    // A type the model does not know gives a null object here, before the lookup by guid is tried.
    if (!DravikSyncEntities::entityForClass(m_objType, m_ctx))
        return m_obj;
    if (auto found = DravikSyncObjects::objectForGuid(m_objType, m_objGuid, m_ctx))
        m_obj = *found;
    return m_obj;
}

// The date and guid are left out when unset, while the two type fields go out even if empty.
QVariantMap ZERUzedazideru::baseWireDictionary() const
{
    QVariantMap wire;
    if (m_date.isValid())
        wire.insert(QStringLiteral("xaction_time"), m_date);
    wire.insert(QStringLiteral("xaction_type"), m_type);
    wire.insert(QStringLiteral("xaction_object_type"), m_objType);
    if (!m_objGuid.isNull())
        wire.insert(QStringLiteral("xaction_object_guid"), m_objGuid);
    return wire;
}

// The object is read when the transaction is written, not when the change was recorded, so the
// wire carries its current values. They travel as JSON, deflated with zlib and then Base64
// encoded. If deflating fails, the dictionary goes out without "xaction_object".
QVariantMap ZERUzedazideru::wireDictionary() const
{
    QVariantMap wire = baseWireDictionary();
    if (m_type != DeleteType) {
        DAZOVA_LOG(DAZOva::Details, QStringLiteral("Serializing the transaction for: %1").arg(m_objGuid));
        const ObjectRef object = obj();
        const QByteArray json = object ? DravikSyncObjects::objectAsJson(object) : QByteArray();
        // Without its object a transaction goes without object text; the sync
        // round drops such transactions before writing, so this is a last guard.
        if (!json.isEmpty()) {
            DAZOVA_LOG(DAZOva::Payloads, QStringLiteral("JSON: %1").arg(QString::fromUtf8(json)));
            if (const auto deflated = Tarnquist::zlibDeflate(json)) {
                const QString encoded = Tarnquist::base64Encoding(*deflated);
                DAZOVA_LOG(DAZOva::Payloads, QStringLiteral("Base64 Encoded: %1").arg(encoded));
                // Sent text has no extra character at either end, unlike received text, so
                // dataFromCompressedTransactionObjectData() does not fit it.
                wire.insert(QStringLiteral("xaction_object"), encoded);
            }
        }
    }
    return wire;
}

QByteArray ZERUzedazideru::objectAsJson() const
{
    auto json = CJSONDataSerializer::serializer().serializeDictionary(wireDictionary());
    if (!json) {
        DAZOVA_LOG(
            DAZOva::Errors,
            QStringLiteral("Error serializing transaction %1: %2").arg(m_objGuid, json.error().debugDescription()));
        // Failure shows only as empty bytes and a log entry, so a caller must check for empty
        // before sending.
        return {};
    }
    return *json;
}

bool ZERUzedazideru::objectHasBlobs() const
{
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("(ZERUzedazideru) Checking if object has blobs..."));
    // The answer comes from the model's description of the type; the object itself is not looked
    // up, and its blobs may be empty.
    return DravikSyncEntities::hasBlobs(DravikSyncEntities::entityDescriptionForClassNamed(m_objType, m_ctx));
}

std::optional<QByteArray> ZERUzedazideru::dataFromCompressedTransactionObjectData(const QString& text)
{
    // The server wraps the text in one character at each end.
    if (text.size() < 2)
        return std::nullopt;
    // Base64 is undone first and zlib second, the reverse of wireDictionary(). For a text of 6
    // characters, mid(1, 4) leaves the 4 between the wrappers.
    const auto compressed = Tarnquist::dataWithBase64EncodedString(text.mid(1, text.size() - 2));
    // A text of just two characters passes the size test but holds nothing between its wrappers,
    // and ends here.
    if (!compressed || compressed->isEmpty())
        return std::nullopt;
    return Tarnquist::zlibInflate(*compressed);
}

// Two kinds of failure come back: UndecodableObject when the text does not unpack, and the
// deserializer's own error when it unpacks to something that is not a JSON dictionary.
std::expected<QVariantMap, Error> ZERUzedazideru::dictionaryFromCompressedTransactionObjectData(const QString& text)
{
    const auto data = dataFromCompressedTransactionObjectData(text);
    if (!data)
        return std::unexpected(
            replayError(UndecodableObject, QStringLiteral("The transaction's object is not compressed Base64 text.")));
    return CJSONDeserializer::deserializer().deserializeAsDictionary(*data);
}

// Nothing is cached, so each replay pass decodes the text anew. A missing "xaction_object" reads
// as an empty string and fails like damaged text.
std::expected<QByteArray, Error> ZERUzedazideru::receivedObjectJSON() const
{
    const QString text = m_jsonData.value(QStringLiteral("xaction_object")).toString();
    const auto data = dataFromCompressedTransactionObjectData(text);
    if (!data)
        return std::unexpected(replayError(
            UndecodableObject, QStringLiteral("The object of the transaction for %1 does not decode.").arg(m_objGuid)));
    return *data;
}

// Replaying a local change is a caller's mistake, so it throws where bad server data returns an
// Error. Both passes call this first, before they change anything.
void ZERUzedazideru::requireReplayable() const
{
    if (!m_replayable)
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("Only a transaction received from the server can be replayed."));
}

// First pass: creates, updates, expires or deletes the object itself and leaves m_obj ready for
// the second pass. Relationships wait until then, since their destinations may be created by other
// transactions.
std::expected<void, Error> ZERUzedazideru::replayIntoMOC(ManagedObjectContext* context)
{
    requireReplayable();
    // obj() searches this context from now on, not the one given at creation.
    m_ctx = context;
    if (!DravikSyncEntities::entityForClass(m_objType, context)) {
        qCWarning(lcDravikSync, "Unknown object type from server: %s", qPrintable(m_objType));
        qCWarning(lcDravikSync, "Object will be dropped!");
        return std::unexpected(
            replayError(UnknownObjectType, QStringLiteral("Unknown object type from server: %1").arg(m_objType)));
    }
    auto existing = DravikSyncObjects::objectForGuid(m_objType, m_objGuid, context);
    // Not finding the guid is a normal outcome, as for a new object. Any other lookup error stops
    // the replay, because treating it as absence could insert a duplicate.
    if (!existing && !existing.error().is(DravikSyncObjects::ErrorDomain, DravikSyncObjects::NotFound))
        return std::unexpected(existing.error());
    const ObjectRef found = existing ? *existing : ObjectRef();

    // Deleting an object that is already absent counts as success, so a delete can be replayed
    // twice.
    if (m_type == DeleteType) {
        if (found)
            context->deleteObject(found);
        return {};
    }
    if (m_type == ExpiredType) {
        // The cast of a null pointer gives null, so an absent object and one of a class without
        // expiry both pass through as success with no change.
        if (auto* syncable = dynamic_cast<REZEvedavovOvozev*>(found.get()))
            syncable->setExpired(true);
        return {};
    }
    // A type that is none of the four handled here changes nothing and reports no error.
    if (!isObjectType(m_type))
        return {};

    const auto json = receivedObjectJSON();
    if (!json)
        return std::unexpected(json.error());
    DAZOVA_LOG(DAZOva::Payloads, QString::fromUtf8(*json));
    // An insert of a known guid updates it, an update of an unknown one creates it.
    if (found) {
        // The existing object is changed in place, so references to it stay valid.
        if (auto updated = DravikSyncObjects::updatePropertiesFromJSONData(found, *json); !updated)
            return std::unexpected(updated.error());
        m_obj = found;
    } else {
        auto inserted = DravikSyncObjects::insertIntoMOC(m_objType, context, *json);
        if (!inserted)
            return std::unexpected(inserted.error());
        m_obj = *inserted;
    }
    // An object without a guid could not be found by any later transaction or relationship, so it
    // is removed again. This covers an updated object as well as an inserted one, and the replay
    // still counts as success.
    if (DravikSyncObjects::guidOf(m_obj).isNull()) {
        context->deleteObject(m_obj);
        m_obj.reset();
    }
    return {};
}

// Second pass: links the object to its destinations. It should run after replayIntoMOC() has
// handled the transactions that bring those destinations; guids not found are collected in
// m_unresolvedDestinations.
std::expected<void, Error> ZERUzedazideru::replayRelationshipsIntoMOC(ManagedObjectContext* context)
{
    requireReplayable();
    m_ctx = context;
    // Cleared on each run, and before the early returns, so the list holds only the misses of the
    // latest replay.
    m_unresolvedDestinations.clear();
    if (!isObjectType(m_type))
        return {};
    const auto json = receivedObjectJSON();
    if (!json)
        return std::unexpected(json.error());
    const auto objectJSON = CJSONDeserializer::deserializer().deserializeAsDictionary(*json);
    if (!objectJSON)
        return std::unexpected(objectJSON.error());
    const ObjectRef object = obj();
    // The first pass may have removed the object, or a delete may have followed; there is then
    // nothing to link, and that is no error.
    if (!object || object->isDeleted())
        return {};

    const QVariantMap computed = m_jsonData.value(QStringLiteral("computed_relationships")).toMap();
    // The two sources are not merged. One computed entry is enough for the object's own
    // "relationships" to be ignored altogether.
    const bool useComputed = !computed.isEmpty();
    const QVariantMap relationships =
        useComputed ? computed : objectJSON->value(QStringLiteral("relationships")).toMap();
    const auto* syncable = dynamic_cast<const REZEvedavovOvozev*>(object.get());
    const QStringList notSerialized = syncable ? syncable->relationshipsToNotSerialize() : QStringList();
    const QStringList notDeserialized = syncable ? syncable->relationshipsToNotDeSerialize() : QStringList();

    for (auto it = relationships.cbegin(); it != relationships.cend(); ++it) {
        const QString& name = it.key();
        // A relationship this class does not send is not accepted either, so an incoming value
        // cannot overwrite one that is kept local.
        if (notSerialized.contains(name) || notDeserialized.contains(name))
            continue;
        const RelationshipDescription* relationship = object->entity()->relationship(name);
        if (!relationship) {
            DAZOVA_LOG(DAZOva::Errors,
                       QStringLiteral("Relationship %1 of %2 is not in the model; skipped.").arg(name, m_objGuid));
            continue;
        }
        const QVariantMap description = it.value().toMap();
        const QString destinationType = description.value(QStringLiteral("destination_type")).toString();
        const auto lookUp = [&](const QString& guid) -> ObjectRef {
            auto destination = DravikSyncObjects::objectForGuid(destinationType, guid, context);
            if (destination)
                return *destination;
            // Every failed lookup is recorded, whatever its error, and gives a null destination.
            m_unresolvedDestinations << guid;
            // Not an error: the destination may come on a later page or in a
            // later cycle, and the relationship is replayed again then.
            DAZOVA_LOG(
                DAZOva::Details,
                QStringLiteral("Unable to find object for destination object of type: %1 with guid: %2 error: %3")
                    .arg(destinationType, guid, destination.error().debugDescription()));
            return {};
        };
        // The try block covers one relationship, so a value the object rejects is logged and the
        // remaining relationships are still applied.
        try {
            if (description.value(QStringLiteral("to_many")).toBool()) {
                ObjectSet members;
                for (const QVariant& guid : description.value(QStringLiteral("destination_objects")).toList()) {
                    if (const ObjectRef destination = lookUp(guid.toString()))
                        members.insert(destination);
                }
                // The set replaces the old members instead of adding to them. With three guids of
                // which one is unknown, the object ends up with two members and the third guid is
                // listed as unresolved; an empty list clears the relationship.
                object->setValue(name, QVariant::fromValue(members));
            } else if (!description.contains(QStringLiteral("destination_object"))) {
                // The sender's object has no destination: clear ours too, or the
                // clients would stay apart for good. Computed relationships list
                // only what the server knows, so there absence says nothing.
                if (!useComputed)
                    object->setValue(name, QVariant());
            } else if (const ObjectRef destination =
                           lookUp(description.value(QStringLiteral("destination_object")).toString())) {
                // When the destination is not found this line is not reached, and the object keeps
                // the destination it had.
                object->setValue(name, QVariant::fromValue(destination));
            }
        } catch (const OGException& exception) {
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Failed to inflate object %1 due to error: %2")
                                           .arg(description.value(QStringLiteral("destination_object")).toString(),
                                                exception.reason()));
        }
    }
    return {};
}

// Stores the fields common to both transaction classes. The object, the context and the received
// dictionary are not among them, so a restored transaction has no object text to replay.
void ZERUzedazideru::encodeBaseFields(QVariantMap& fields) const
{
    // Dates are archived in UTC and turned back to local time on reading: noon at two hours ahead
    // of UTC is stored as 10:00 and reads as noon again in that zone.
    if (m_date.isValid())
        fields.insert(QStringLiteral("date"), m_date.toUTC());
    fields.insert(QStringLiteral("type"), m_type);
    if (!m_objGuid.isNull())
        fields.insert(QStringLiteral("objGuid"), m_objGuid);
    fields.insert(QStringLiteral("objType"), m_objType);
    fields.insert(QStringLiteral("replayableTransaction"), m_replayable);
}

// Reads what encodeBaseFields() wrote. A date or guid that is absent or of another type leaves the
// member as it was, so a null guid stays null instead of turning into an empty string.
void ZERUzedazideru::decodeBaseFields(const QVariantMap& fields)
{
    const QVariant date = fields.value(QStringLiteral("date"));
    if (date.typeId() == QMetaType::QDateTime)
        m_date = date.toDateTime().toLocalTime();
    m_type = fields.value(QStringLiteral("type")).toString();
    const QVariant guid = fields.value(QStringLiteral("objGuid"));
    if (guid.typeId() == QMetaType::QString)
        m_objGuid = guid.toString();
    m_objType = fields.value(QStringLiteral("objType")).toString();
    // An archive without this field reads as false, and the transaction then cannot be replayed.
    m_replayable = fields.value(QStringLiteral("replayableTransaction")).toBool();
}

ArchivedObject ZERUzedazideru::archivedObject() const
{
    // fromArchivedObject() chooses the class to build by this name, so changing it would make
    // archives already written unreadable.
    ArchivedObject archived{{ClassName, QStringLiteral("NSObject")}, {}};
    encodeBaseFields(archived.fields);
    return archived;
}

std::expected<ZERUzedazideru::Ptr, Error> ZERUzedazideru::fromArchivedObject(const ArchivedObject& archived,
                                                                             ManagedObjectContext* context)
{
    Ptr transaction;
    // The generic kind's two extra fields are read here, because decodeBaseFields() handles only
    // the common ones.
    if (archived.className() == ZUVIduvuveRuvivOdazedevizi::ClassName) {
        auto generic = std::make_shared<ZUVIduvuveRuvivOdazedevizi>();
        generic->setKeyPath(archived.fields.value(QStringLiteral("keyPath")).toString());
        generic->setGenericObjectId(archived.fields.value(QStringLiteral("genericObjectId")).toString());
        transaction = generic;
    } else if (archived.className() == ClassName) {
        transaction = std::make_shared<ZERUzedazideru>();
    } else {
        return std::unexpected(
            Error::withDescription(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchiveError,
                                   QStringLiteral("An archived %1 is not a transaction.").arg(archived.className())));
    }
    const QString type = archived.fields.value(QStringLiteral("type")).toString();
    // Checked before decoding, as decodeBaseFields() reports no errors. The type must not be
    // empty, the object type must be a string, and a missing guid is accepted.
    if (type.isEmpty() || archived.fields.value(QStringLiteral("objType")).typeId() != QMetaType::QString)
        return std::unexpected(Error::withDescription(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchiveError,
                                                      QStringLiteral("An archived transaction lacks its type.")));
    transaction->decodeBaseFields(archived.fields);
    // The context is not part of the archive; without one from the caller, obj() could not find
    // the object.
    transaction->m_ctx = context;
    return transaction;
}
