/*
 * Reads sync and change-alert settings from the user info dictionaries attached to a model's
 * entities and properties. Most settings are read from the given description alone; the sync
 * parent and identity properties are also sought in superentities. The last two functions
 * translate between local property names and sync names.
 */
#include "model/EntityDescriptionExtensions.h"

using namespace objectstore;

namespace EntityDescriptionExtensions {

namespace {

// A missing or null value gives the default passed in `absent`. A string value is false only when
// it is empty, "0" or "false".
bool flag(const QVariantMap& userInfo, const QString& key, bool absent)
{
    const QVariant value = userInfo.value(key);
    return value.isValid() && !value.isNull() ? value.toBool() : absent;
}

// The nearest setting wins, starting with the entity itself. A null value doesn't block the
// search, and an invalid QVariant means no level has one.
QVariant upTheChain(const EntityDescription* entity, const QString& key)
{
    for (; entity; entity = entity->superentity()) {
        const QVariant value = entity->userInfo().value(key);
        if (value.isValid() && !value.isNull())
            return value;
    }
    return {};
}

} // namespace

// Syncing is on unless the user info turns it off.
bool isSyncable(const EntityDescription* entity)
{
    return flag(entity->userInfo(), SyncableKey, true);
}
bool isSyncable(const PropertyDescription* property)
{
    return flag(property->userInfo, SyncableKey, true);
}

bool isExcludedFromDataChangedAlert(const EntityDescription* entity)
{
    return flag(entity->userInfo(), ExcludeFromDataChangeAlertKey, false);
}

bool isExcludedFromDataChangedAlert(const PropertyDescription* property)
{
    return flag(property->userInfo, ExcludeFromDataChangeAlertKey, false);
}

bool isExcludedFromMetadataRepresentation(const PropertyDescription* property)
{
    return flag(property->userInfo, ExcludedFromMetadataKey, false);
}

QString syncName(const EntityDescription* entity)
{
    return entity->userInfo().value(SyncNameKey).toString();
}
QString syncName(const PropertyDescription* property)
{
    return property->userInfo.value(SyncNameKey).toString();
}
QString syncDataClass(const EntityDescription* entity)
{
    return entity->userInfo().value(DataClassKey).toString();
}
QString syncParent(const EntityDescription* entity)
{
    return upTheChain(entity, ParentKey).toString();
}

QVariant syncIdentityProperties(const EntityDescription* entity)
{
    const QVariant value = upTheChain(entity, IdentityPropertiesKey);
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return {};
    const QVariantList list = value.toList();
    // Only the first element is used: [["a", "b"], ["c"]] gives ["a", "b"], while ["a", "b"] gives
    // "a". An empty list or another type gives an invalid QVariant.
    return list.isEmpty() ? QVariant() : list.first();
}

bool isToOneRelationship(const RelationshipDescription* relationship)
{
    // The model keeps optional to-ones at minimum 0; a mandatory one counts as 1.
    const int minimum = relationship->isToMany ? relationship->minCount : (relationship->isOptional ? 0 : 1);
    const int maximum = relationship->isToMany ? relationship->maxCount : 1;
    // True only for exactly one target: an optional to-one has the range 0 to 1 and fails, while a
    // to-many limited to 1 and 1 passes.
    return minimum == 1 && maximum == 1;
}

bool isManyToMany(const RelationshipDescription* relationship)
{
    return relationship->isManyToMany();
}

QString syncPropertyNameForPropertyName(const EntityDescription* entity, const QString& name)
{
    const PropertyDescription* property = entity->property(name);
    if (!property)
        return {};
    const QString synced = syncName(property);
    // A property without a sync name goes by its own; an unknown one has already given a null
    // string.
    return synced.isEmpty() ? name : synced;
}

QString propertyNameForSyncPropertyName(const EntityDescription* entity, const QString& synced)
{
    // A property's own name takes precedence over another property's sync name.
    if (entity->property(synced))
        return synced;
    for (const PropertyDescription* property : entity->properties()) {
        if (syncName(property) == synced)
            return property->name;
    }
    return {};
}

} // namespace EntityDescriptionExtensions
