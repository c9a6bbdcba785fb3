/*
 * Supplies the steps of one store migration that differ from the base migrator's: renamed
 * entities, attributes and relationships, and two flags worked out for items. The three
 * destination lookups translate a source name through a fixed table and then ask the destination
 * side for it, so a name without a row passes through unchanged. The copy and validate selectors
 * return a lambda for entities of kind Item and defer to the base class for the rest. The item
 * copy derives the flags from the source object, and the item validation compares them with the
 * relationships of the object it is given.
 */
#include "store/OGDataMigrator_v6.h"

#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/RelationshipDescription.h"

using namespace objectstore;

namespace {

// The name a property had where it was declared, on the entity that declared it.
QString renamed(const PropertyDescription* property, const QHash<QPair<QString, QString>, QString>& names)
{
    // Because the key includes the declaring entity, an equal property name declared on an
    // unrelated entity keeps its name. The second argument is the fallback for a property that has
    // no row.
    return names.value({property->entity->name(), property->name}, property->name);
}

} // namespace

const EntityDescription* OGDataMigrator_v6::destinationEntity(const ManagedObjectModel& destinationModel,
                                                              const EntityDescription* sourceEntity) const
{
    static const QHash<QString, QString> names = {{QStringLiteral("Group"), QStringLiteral("Collection")},
                                                  {QStringLiteral("SmartGroup"), QStringLiteral("SmartCollection")},
                                                  {QStringLiteral("FolderGroup"), QStringLiteral("FolderCollection")},
                                                  {QStringLiteral("TagGroup"), QStringLiteral("TagCollection")}};
    // The entity's own name is the fallback: SmartGroup is looked up as SmartCollection, while Tag
    // has no row and is looked up as Tag.
    return destinationModel.entity(names.value(sourceEntity->name(), sourceEntity->name()));
}

const AttributeDescription* OGDataMigrator_v6::destinationAttribute(const EntityDescription*,
                                                                    const AttributeDescription* sourceAttribute,
                                                                    const EntityDescription* destinationEntity) const
{
    // The old and new names differ in letter case alone, which is enough to need a row because the
    // lookup is case-sensitive.
    static const QHash<QPair<QString, QString>, QString> names = {
        {{QStringLiteral("WebArchive"), QStringLiteral("sourceUrlString")}, QStringLiteral("sourceURLString")},
        {{QStringLiteral("WebBookmark"), QStringLiteral("urlString")}, QStringLiteral("URLString")}};
    return destinationEntity->attribute(renamed(sourceAttribute, names));
}

const RelationshipDescription*
OGDataMigrator_v6::destinationRelationship(const EntityDescription*, const RelationshipDescription* sourceRelationship,
                                           const EntityDescription* destinationEntity) const
{
    // The item code depends on these pairs: copyPropertiesFromItemObject reads the old key
    // "groups", and validateItemObject reads the new key "folderCollections".
    static const QHash<QPair<QString, QString>, QString> names = {
        {{QStringLiteral("Item"), QStringLiteral("groups")}, QStringLiteral("folderCollections")},
        {{QStringLiteral("Tag"), QStringLiteral("tagGroups")}, QStringLiteral("tagCollections")}};
    return destinationEntity->relationship(renamed(sourceRelationship, names));
}

OGDataMigrator::CopyFunction OGDataMigrator_v6::copyPropertiesFunction(const EntityDescription* destinationEntity,
                                                                       const ManagedObjectModel& destinationModel)
{
    // The lambda captures this, so the returned function must not be called after the migrator is
    // gone.
    if (entityIsKindOf(destinationEntity, QStringLiteral("Item")))
        return [this](const ObjectRef& source, const ObjectRef& destination, Error* error) {
            return copyPropertiesFromItemObject(source, destination, error);
        };
    return OGDataMigrator::copyPropertiesFunction(destinationEntity, destinationModel);
}

OGDataMigrator::ValidateFunction OGDataMigrator_v6::validateObjectFunction(const EntityDescription* destinationEntity,
                                                                           const ManagedObjectModel& destinationModel)
{
    if (entityIsKindOf(destinationEntity, QStringLiteral("Item")))
        return [this](const ObjectRef& object, Error* error) { return validateItemObject(object, error); };
    return OGDataMigrator::validateObjectFunction(destinationEntity, destinationModel);
}

bool OGDataMigrator_v6::copyPropertiesFromItemObject(const ObjectRef& source, const ObjectRef& destination,
                                                     Error* error)
{
    if (!copyPropertiesFromObject(source, destination, error))
        return false;
    // Read from the source: the new store receives a many-to-many link from
    // one side only, which may not have been copied yet.
    auto hasMembers = [&](QStringView key) {
        if (!source->entity()->relationship(key))
            return false;
        for (const ObjectRef& member : source->value(key).value<ObjectSet>()) {
            // A member counts once it has an object ID in the destination. With two source tags of
            // which neither has one, the flag is false; one mapped tag is enough to make it true
            // and end the search.
            if (destinationObjectIDForSourceObjectID(member->objectID()))
                return true;
        }
        return false;
    };
    destination->setValue(u"hasTags", hasMembers(u"tags"));
    // The key is the source's old relationship name, while the flag carries the new one.
    destination->setValue(u"hasFolderCollections", hasMembers(u"groups"));
    return true;
}

bool OGDataMigrator_v6::validateItemObject(const ObjectRef& object, Error* error)
{
    if (!validateObject(object, error))
        return false;
    const std::pair<const char16_t*, const char16_t*> checks[] = {{u"hasTags", u"tags"},
                                                                  {u"hasFolderCollections", u"folderCollections"}};
    for (const auto& [flag, key] : checks) {
        // Flag and relationship must agree in both directions: true with three tags passes, but
        // true with no tags, or false with one, is an error. The first mismatch ends the check.
        if (object->value(flag).toBool() == !object->value(key).value<ObjectSet>().isEmpty())
            continue;
        if (error)
            *error = Error::withDescription(Error::CocoaDomain, 1550,
                                            QStringLiteral("The value for %1 is inconsistent.").arg(QStringView(flag)));
        return false;
    }
    return true;
}
