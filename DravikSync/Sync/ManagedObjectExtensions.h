#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Value.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <expected>

namespace objectstore {
class ManagedObjectContext;
}

// Stored objects as the sync engine sees them: object JSON, lookup by guid,
// insertion from JSON.
//
// Object JSON: {"attributes": {name: value, ...}, "relationships": {name:
// {"name", "destination_type", "to_many", "destination_objects" | "destination_object"}}}.
namespace DravikSyncObjects {

inline const QString ErrorDomain = QStringLiteral("com.draviksync");
enum ErrorCode { NotFound = 404, InvalidObjectJSON = 422 };

// The guid of an object that adopts REZEvedavovOvozev; a null string otherwise.
QString guidOf(const objectstore::ObjectRef& object);

// The object JSON as a value the JSON writer takes.
QVariantMap objectJsonDictionary(const objectstore::ObjectRef& object);
// Its UTF-8 text; an empty array (after a level-100 log line) when the writer
// refuses a value.
QByteArray objectAsJson(const objectstore::ObjectRef& object);
// SHA-1 (20 bytes) of objectAsJson.
QByteArray hashOfJSONData(const objectstore::ObjectRef& object);

// Assigns every attribute from the object JSON (one the JSON leaves out is
// cleared; dates read in the form the writer uses). Relationships are left to
// the transaction's second pass. Text that does not parse, or a value of the
// wrong kind for its attribute, changes nothing and answers an error.
std::expected<void, Error> updatePropertiesFromJSONData(const objectstore::ObjectRef& object, const QByteArray& data);
std::expected<void, Error> updatePropertiesFromJSON(const objectstore::ObjectRef& object, const QString& json);
std::expected<void, Error> updatePropertiesFromDictionary(const objectstore::ObjectRef& object,
                                                          const QVariantMap& json);

// A new object of the class's entity.
objectstore::ObjectRef insertInManagedObjectContext(const QString& className,
                                                    objectstore::ManagedObjectContext* context);
// A new object filled from the JSON; nothing stays inserted when the JSON is refused.
std::expected<objectstore::ObjectRef, Error>
insertIntoMOC(const QString& className, objectstore::ManagedObjectContext* context, const QByteArray& json);

// The object of the class's entity whose guid is `guid`: a miss is
// com.draviksync / 404, a failed fetch the fetch's error.
std::expected<objectstore::ObjectRef, Error> objectForGuid(const QString& className, const QString& guid,
                                                           objectstore::ManagedObjectContext* context);

// While it lives, lookups by guid in its context (objectForGuid) answer from an
// index of the objects found or inserted there so far. A replay of thousands
// of transactions would otherwise fetch once per lookup, and every such fetch
// looks through all objects the replay has inserted and not yet saved.
// One per context; made and dropped on the context's thread.
class GuidLookupIndex
{
public:
    explicit GuidLookupIndex(objectstore::ManagedObjectContext* context);
    ~GuidLookupIndex();
    GuidLookupIndex(const GuidLookupIndex&) = delete;
    GuidLookupIndex& operator=(const GuidLookupIndex&) = delete;

    // The index of the context, if one is installed.
    static GuidLookupIndex* forContext(const objectstore::ManagedObjectContext* context);
    // Filed under its entity and every super-entity.
    void add(const QString& guid, const objectstore::ObjectRef& object);
    objectstore::ObjectRef find(const objectstore::EntityDescription* entity, const QString& guid) const;
    // Fetches the stored objects of the entity with these guids in one
    // request; afterwards a guid of the list that is not in the index is
    // known to be absent, and asking for it fetches nothing.
    std::expected<void, Error> prime(const objectstore::EntityDescription* entity, const QStringList& guids);
    bool covers(const objectstore::EntityDescription* entity, const QString& guid) const;

private:
    objectstore::ManagedObjectContext* m_context;
    QHash<QString, objectstore::ObjectRef> m_objects;
    QSet<QString> m_covered;
};

// Fetches on the entity named `entityName` (sub-entities included). An unknown
// name is a programming error (OGException).
objectstore::FetchRequest fetchRequestForAllObjectsInContext(const QString& entityName,
                                                             objectstore::ManagedObjectContext* context);
objectstore::FetchRequest fetchRequestForAllObjectsInContext(const QString& entityName,
                                                             objectstore::ManagedObjectContext* context,
                                                             const QString& key, bool ascending);
std::expected<QList<objectstore::ObjectRef>, Error> allObjectsInContext(const QString& entityName,
                                                                        objectstore::ManagedObjectContext* context);
// -1 when the fetch fails.
qint64 recordCountInContext(const QString& entityName, objectstore::ManagedObjectContext* context);
// Deletes every object of the entity, then saves the context.
std::expected<void, Error> clearTableInContext(const QString& entityName, objectstore::ManagedObjectContext* context);
// The members of a to-many relationship whose inverse is to-one, as a fetch
// ("<inverse> == object"), optionally sorted. Another relationship is a
// programming error (OGException).
objectstore::FetchRequest fetchRequestForChildrenOfRelationshipNamed(const objectstore::ObjectRef& object,
                                                                     const QString& name);
objectstore::FetchRequest fetchRequestForChildrenOfRelationshipNamed(const objectstore::ObjectRef& object,
                                                                     const QString& name, const QString& key,
                                                                     bool ascending);

} // namespace DravikSyncObjects
