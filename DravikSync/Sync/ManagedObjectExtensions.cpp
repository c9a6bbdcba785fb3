/*
 * Turns stored objects into object JSON and back, and finds them by guid. On the way out,
 * objectJsonDictionary builds the map that objectAsJson writes and hashOfJSONData digests; on the
 * way in, text is parsed to a map and updatePropertiesFromDictionary checks and assigns it.
 * insertIntoMOC joins parsing, insertion and filing in the context's GuidLookupIndex, which
 * objectForGuid asks before it fetches. The indexes are reached through one shared table behind a
 * mutex, but the contents of an index have no lock. The functions at the end build or run fetches
 * by entity or relationship name.
 */
#include "DravikSync/Sync/ManagedObjectExtensions.h"

#include "DravikSync/Sync/EntityDescriptionExtensions.h"
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/Sync/REZEvedavovOvozev.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"
#include "DravikSync/TarnquistLib/DateExtensions.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>

using namespace objectstore;

namespace DravikSyncObjects {

namespace {

// Null both for a null reference and for an object whose class does not adopt the interface, so
// callers such as guidOf need no separate null check.
const REZEvedavovOvozev* syncable(const ObjectRef& object)
{
    return dynamic_cast<const REZEvedavovOvozev*>(object.get());
}

Error invalidJSON(const QString& description)
{
    return Error::withDescription(ErrorDomain, InvalidObjectJSON, description);
}

// Case-insensitive, with the exact order between guids that differ only in case,
// so that the text never depends on the order of a set.
void sortGuids(QStringList& guids)
{
    // For example "a1" sorts before "B2", although the exact order would put the capital first.
    // "ab" and "AB" compare equal in the first step, and the exact comparison then puts "AB"
    // first.
    std::sort(guids.begin(), guids.end(), [](const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
}

} // namespace

QString guidOf(const ObjectRef& object)
{
    const REZEvedavovOvozev* s = syncable(object);
    return s ? s->guid() : QString();
}

// The object must not be null, since its entity is read without a check. An object that does not
// adopt the interface has no skip lists, so its attributes other than binary ones and all its
// relationships are described.
QVariantMap objectJsonDictionary(const ObjectRef& object)
{
    const REZEvedavovOvozev* s = syncable(object);
    const QStringList skippedAttributes = s ? s->attributesToNotSerialize() : QStringList();
    const QStringList skippedRelationships = s ? s->relationshipsToNotSerialize() : QStringList();
    const EntityDescription* entity = object->entity();

    // QVariantMap keeps its keys sorted, so the order in which the entity lists its attributes
    // does not matter to the result.
    QVariantMap attributes;
    for (const AttributeDescription* attribute : entity->attributes()) {
        if (attribute->type == AttributeType::Binary || skippedAttributes.contains(attribute->name))
            continue;
        const Value value = object->value(attribute->name);
        // An unset attribute is left out rather than written as null.
        // updatePropertiesFromDictionary reads a missing name as "clear it", so the unset state
        // survives the round trip.
        if (!value.isNull() && value.isValid())
            attributes.insert(attribute->name, value);
    }

    QVariantMap relationships;
    for (const RelationshipDescription* relationship : entity->relationships()) {
        if (skippedRelationships.contains(relationship->name))
            continue;
        // This part is written even when the relationship is empty, so a reader still sees its
        // type and whether it is to-many.
        QVariantMap description{
            {QStringLiteral("name"), relationship->name},
            {QStringLiteral("destination_type"), relationship->destination->className()},
            {QStringLiteral("to_many"), relationship->isToMany},
        };
        const Value value = object->value(relationship->name);
        if (relationship->isToMany) {
            QStringList guids;
            for (const ObjectRef& destination : value.value<ObjectSet>()) {
                const QString guid = guidOf(destination);
                if (guid.isNull()) {
                    // Left out: a member without identity cannot be found on another machine.
                    DAZOVA_LOG(
                        DAZOva::Errors,
                        QStringLiteral(
                            "Attempting to serialize relationship: %1 from object %2, but destination has no guid. %3")
                            .arg(relationship->name, guidOf(object), destination->objectID().uri().toString()));
                    continue;
                }
                guids << guid;
            }
            // The members come from a set, whose order can differ from run to run. Sorting gives
            // equal memberships the same list, which hashOfJSONData needs to give them the same
            // hash.
            sortGuids(guids);
            // An empty to-many relationship still gets this key, with an empty list, whereas an
            // empty to-one relationship has no "destination_object" key at all.
            description.insert(QStringLiteral("destination_objects"), QVariant(guids));
        } else {
            // An unset relationship yields a null reference and so a null guid. A destination
            // without a guid ends the same way, here without a log line.
            const QString guid = guidOf(value.value<ObjectRef>());
            if (!guid.isNull())
                description.insert(QStringLiteral("destination_object"), guid);
        }
        relationships.insert(relationship->name, description);
    }
    return {{QStringLiteral("attributes"), attributes}, {QStringLiteral("relationships"), relationships}};
}

QByteArray objectAsJson(const ObjectRef& object)
{
    auto json = CJSONDataSerializer::serializer().serializeDictionary(objectJsonDictionary(object));
    if (!json) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Error serializing object: %1").arg(json.error().debugDescription()));
        return {};
    }
    return *json;
}

QByteArray hashOfJSONData(const ObjectRef& object)
{
    // A failed serialization is not reported here: the digest is then that of an empty array.
    return Tarnquist::sha1Hash(objectAsJson(object));
}

std::expected<void, Error> updatePropertiesFromJSONData(const ObjectRef& object, const QByteArray& data)
{
    auto parsed = CJSONDeserializer::deserializer().deserializeAsDictionary(data);
    if (!parsed)
        return std::unexpected(parsed.error());
    return updatePropertiesFromDictionary(object, *parsed);
}

std::expected<void, Error> updatePropertiesFromJSON(const ObjectRef& object, const QString& json)
{
    return updatePropertiesFromJSONData(object, json.toUtf8());
}

std::expected<void, Error> updatePropertiesFromDictionary(const ObjectRef& object, const QVariantMap& json)
{
    const QVariant attributesValue = json.value(QStringLiteral("attributes"));
    // Missing or null "attributes" are accepted and count as an empty map, so the JSON object {}
    // clears each attribute that is not skipped. Another kind of value, such as a list, is
    // refused.
    if (attributesValue.isValid() && !attributesValue.isNull() && attributesValue.typeId() != QMetaType::QVariantMap)
        return std::unexpected(invalidJSON(QStringLiteral("The object's \"attributes\" are not a JSON object.")));
    const QVariantMap attributes = attributesValue.toMap();
    const REZEvedavovOvozev* s = syncable(object);
    const QStringList skipped = s ? s->attributesToNotSerialize() : QStringList();

    // Everything is checked before anything is assigned, so that a bad value
    // leaves the object as it was.
    QList<std::pair<QString, Value>> assignments;
    for (const AttributeDescription* attribute : object->entity()->attributes()) {
        // A skipped attribute keeps its present value instead of being cleared: the writer leaves
        // it out as well, so its absence from the JSON says nothing about it.
        if (skipped.contains(attribute->name))
            continue;
        QVariant value = attributes.value(attribute->name);
        // A JSON null can arrive as a valid variant holding a null. Making it invalid lets null
        // and missing take the same path, past the date check and into coerce.
        if (value.isNull())
            value = QVariant();
        // JSON has no date type, so a date must arrive as text. A number or unreadable text is
        // refused here, before coerce sees it.
        if (value.isValid() && attribute->type == AttributeType::Date) {
            const auto date =
                value.typeId() == QMetaType::QString ? Tarnquist::dateWithISO8601Date(value.toString()) : std::nullopt;
            if (!date)
                return std::unexpected(
                    invalidJSON(QStringLiteral("The value of \"%1\" is not a date.").arg(attribute->name)));
            value = *date;
        }
        const auto coerced = AttributeValues::coerce(attribute->type, value);
        if (!coerced)
            return std::unexpected(
                invalidJSON(QStringLiteral("The value of \"%1\" does not fit its attribute.").arg(attribute->name)));
        assignments.append({attribute->name, *coerced});
    }
    // Reached only when each attribute has passed; no check is left that could stop the loop
    // halfway.
    for (const auto& [name, value] : assignments)
        object->setValue(name, value);
    return {};
}

ObjectRef insertInManagedObjectContext(const QString& className, ManagedObjectContext* context)
{
    const EntityDescription* entity = DravikSyncEntities::entityForClass(className, context);
    // The class name and the entity name may differ, so the entity is found by class first and the
    // insertion uses its own name. Without an entity the result is a null reference, which callers
    // must test.
    return entity ? context->insertNewObject(entity->name()) : ObjectRef();
}

std::expected<ObjectRef, Error> insertIntoMOC(const QString& className, ManagedObjectContext* context,
                                              const QByteArray& json)
{
    // Parsing comes before insertion, so malformed text never creates an object. Values can only
    // be checked against the entity afterwards, which is why a later failure has to delete the new
    // object.
    auto parsed = CJSONDeserializer::deserializer().deserializeAsDictionary(json);
    if (!parsed)
        return std::unexpected(parsed.error());
    ObjectRef object = insertInManagedObjectContext(className, context);
    if (!object)
        return std::unexpected(Error::withDescription(
            ErrorDomain, NotFound, QStringLiteral("No entity for objects of type %1.").arg(className)));
    if (auto updated = updatePropertiesFromDictionary(object, *parsed); !updated) {
        context->deleteObject(object);
        return std::unexpected(updated.error());
    }
    // Filing must follow the update, because the guid is itself read from the JSON and add()
    // ignores a null one. Without this step, objectForGuid would report a new object as absent if
    // its guid had been primed before the insertion.
    if (GuidLookupIndex* index = GuidLookupIndex::forContext(context))
        index->add(guidOf(object), object);
    return object;
}

namespace {

QMutex& indexMutex()
{
    // Created on first use, and C++ guarantees that this happens once even when several threads
    // arrive together.
    static QMutex mutex;
    return mutex;
}

// Use only while holding indexMutex(). The table does not own the indexes: each enters itself when
// constructed and leaves when destroyed.
QHash<const ManagedObjectContext*, GuidLookupIndex*>& indexes()
{
    static QHash<const ManagedObjectContext*, GuidLookupIndex*> installed;
    return installed;
}

// Entity "Note" with guid "A1" gives "Note", a newline, then "A1". Without the separator, "Note"
// with "1A" and "Note1" with "A" would share a key.
QString indexKey(const EntityDescription* entity, const QString& guid)
{
    return entity->name() + u'\n' + guid;
}

} // namespace

GuidLookupIndex::GuidLookupIndex(ManagedObjectContext* context) : m_context(context)
{
    QMutexLocker lock(&indexMutex());
    // A second index for the same context would replace this entry, and destroying either one
    // would remove it, as the destructor goes by context alone.
    indexes().insert(context, this);
}

GuidLookupIndex::~GuidLookupIndex()
{
    QMutexLocker lock(&indexMutex());
    indexes().remove(m_context);
}

GuidLookupIndex* GuidLookupIndex::forContext(const ManagedObjectContext* context)
{
    // The lock covers the table lookup only. It does not keep the returned index alive or guard
    // its contents, so the caller must be on the context's thread.
    QMutexLocker lock(&indexMutex());
    return indexes().value(context);
}

void GuidLookupIndex::add(const QString& guid, const ObjectRef& object)
{
    if (!object || guid.isNull())
        return;
    // If entity Photo has the super-entity Item, a Photo is filed under both names, and a lookup
    // through Item finds it too. Filing another object under the same key replaces the earlier
    // one.
    for (const EntityDescription* entity = object->entity(); entity; entity = entity->superentity())
        m_objects.insert(indexKey(entity, guid), object);
}

ObjectRef GuidLookupIndex::find(const EntityDescription* entity, const QString& guid) const
{
    // Entries are not removed when an object changes; each lookup checks them again instead. An
    // entry that fails a check stays in the hash but counts as a miss.
    const ObjectRef object = m_objects.value(indexKey(entity, guid));
    // A deleted object, or one whose guid changed since, is no longer found by it.
    if (!object || object->isDeleted() || object->context() != m_context || guidOf(object) != guid)
        return {};
    return object;
}

std::expected<void, Error> GuidLookupIndex::prime(const EntityDescription* entity, const QStringList& guids)
{
    if (!entity || guids.isEmpty())
        return {};
    // In slices: the store turns a long list into a deep SQL expression.
    constexpr qsizetype Slice = 200;
    // With 450 guids the slices start at 0, 200 and 400, and the last holds the remaining 50,
    // since mid() stops at the end of the list.
    for (qsizetype start = 0; start < guids.size(); start += Slice) {
        QVariantList list;
        for (const QString& guid : guids.mid(start, Slice))
            list << guid;
        FetchRequest request(entity, Predicate::fromFormat(QStringLiteral("guid IN %@"), {QVariant(list)}));
        auto found = m_context->fetchObjects(request);
        // Objects from earlier slices stay filed, which is harmless to lookups, but no guid of
        // this call is marked as covered, so an absent one is still fetched for.
        if (!found)
            return std::unexpected(found.error());
        for (const ObjectRef& object : std::as_const(*found))
            add(guidOf(object), object);
    }
    // Marked only after all slices have succeeded, and for this entity alone: that no Photo has
    // the guid does not rule out another kind of Item.
    for (const QString& guid : guids)
        m_covered.insert(indexKey(entity, guid));
    return {};
}

bool GuidLookupIndex::covers(const EntityDescription* entity, const QString& guid) const
{
    // True means that the guid was asked for in prime(), not that an object exists. Only together
    // with a miss in find() does it mean absent.
    return m_covered.contains(indexKey(entity, guid));
}

std::expected<ObjectRef, Error> objectForGuid(const QString& className, const QString& guid,
                                              ManagedObjectContext* context)
{
    const EntityDescription* entity = DravikSyncEntities::entityForClass(className, context);
    if (!entity) {
        DAZOVA_LOG(DAZOva::Errors,
                   QStringLiteral("Unable to find entity description for object of type: %1 with guid: %2")
                       .arg(className, guid));
        return std::unexpected(Error::withDescription(
            ErrorDomain, NotFound, QStringLiteral("No entity for objects of type %1.").arg(className)));
    }
    GuidLookupIndex* index = GuidLookupIndex::forContext(context);
    if (index) {
        if (ObjectRef known = index->find(entity, guid))
            return known;
        // Not stored when primed, and not inserted since (inserts are filed).
        if (index->covers(entity, guid) && !index->find(entity, guid))
            return std::unexpected(Error(ErrorDomain, NotFound));
    }
    // Reached without an index, or when the index can neither supply the object nor rule it out. A
    // miss here is not recorded as covered, so asking again fetches again.
    FetchRequest request(entity, Predicate::fromFormat(QStringLiteral("guid == %@"), {guid}));
    auto found = context->fetchObjects(request);
    if (!found)
        return std::unexpected(found.error());
    if (found->isEmpty())
        return std::unexpected(Error(ErrorDomain, NotFound));
    // Later lookups of this guid are then answered by find() without a fetch.
    if (index)
        index->add(guid, found->first());
    return found->first();
}

namespace {

const EntityDescription* requiredEntity(const QString& entityName, ManagedObjectContext* context)
{
    // A null context and one without a coordinator end in the same exception as an unknown name,
    // so callers of the fetch builders never get a request without an entity.
    const EntityDescription* entity =
        context && context->coordinator() ? context->coordinator()->model()->entity(entityName) : nullptr;
    if (!entity)
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("No entity named %1 in the context's model.").arg(entityName));
    return entity;
}

} // namespace

FetchRequest fetchRequestForAllObjectsInContext(const QString& entityName, ManagedObjectContext* context)
{
    return FetchRequest(requiredEntity(entityName, context));
}

FetchRequest fetchRequestForAllObjectsInContext(const QString& entityName, ManagedObjectContext* context,
                                                const QString& key, bool ascending)
{
    FetchRequest request = fetchRequestForAllObjectsInContext(entityName, context);
    request.sortDescriptors = {SortDescriptor(key, ascending)};
    return request;
}

std::expected<QList<ObjectRef>, Error> allObjectsInContext(const QString& entityName, ManagedObjectContext* context)
{
    return context->fetchObjects(fetchRequestForAllObjectsInContext(entityName, context));
}

qint64 recordCountInContext(const QString& entityName, ManagedObjectContext* context)
{
    // Only a failed count gives -1. An unknown entity name still throws, because the request is
    // built first.
    return context->count(fetchRequestForAllObjectsInContext(entityName, context)).value_or(-1);
}

std::expected<void, Error> clearTableInContext(const QString& entityName, ManagedObjectContext* context)
{
    auto objects = allObjectsInContext(entityName, context);
    if (!objects)
        return std::unexpected(objects.error());
    for (const ObjectRef& object : *objects)
        context->deleteObject(object);
    // The save is for the context as a whole, so changes that were already pending in it are saved
    // along with the deletions.
    return context->save();
}

FetchRequest fetchRequestForChildrenOfRelationshipNamed(const ObjectRef& object, const QString& name)
{
    const RelationshipDescription* relationship = object->entity()->relationship(name);
    if (!relationship) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Relationship '%1' does not exist").arg(name));
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("Relationship '%1' does not exist").arg(name));
    }
    // The fetch finds children through the one parent that each refers to. Without an inverse
    // there is nothing to compare, and a to-many inverse holds a set instead of a single object.
    if (!relationship->isToMany || !relationship->inverse || relationship->inverse->isToMany) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Relationship is not a one-to-many relationship."));
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("Relationship is not a one-to-many relationship."));
    }
    // For a relationship "notes" from Folder to Note with the inverse "folder", this fetches Note
    // objects where folder == object. %K inserts a key name, while %@ inserts a value.
    return FetchRequest(
        relationship->destination,
        Predicate::fromFormat(QStringLiteral("%K == %@"), {relationship->inverse->name, QVariant::fromValue(object)}));
}

FetchRequest fetchRequestForChildrenOfRelationshipNamed(const ObjectRef& object, const QString& name,
                                                        const QString& key, bool ascending)
{
    // The unsorted overload does the checks, so a wrong relationship throws before the sort order
    // is set.
    FetchRequest request = fetchRequestForChildrenOfRelationshipNamed(object, name);
    request.sortDescriptors = {SortDescriptor(key, ascending)};
    return request;
}

} // namespace DravikSyncObjects
