#pragma once

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/PropertyDescription.h"
#include "platform/objectstore/RelationshipDescription.h"

#include <QString>
#include <QVariant>

// Flags the model's user information gives entities and properties, and
// relationship tests. A key that is absent gives the value each function names.
namespace EntityDescriptionExtensions {

inline const QString SyncableKey = QStringLiteral("OGiCloudSyncable");
inline const QString ExcludeFromDataChangeAlertKey =
    QStringLiteral("com.apple.syncservices.ExcludeFromDataChangeAlert");
inline const QString SyncNameKey = QStringLiteral("com.apple.syncservices.SyncName");
inline const QString DataClassKey = QStringLiteral("com.apple.syncservices.DataClass");
inline const QString ParentKey = QStringLiteral("com.apple.syncservices.Parent");
inline const QString IdentityPropertiesKey = QStringLiteral("com.apple.syncservices.IdentityProperties");
inline const QString ExcludedFromMetadataKey = QStringLiteral("com.orlenwick.varnoth.ExcludedFromMetadata");

// Absent: true.
bool isSyncable(const objectstore::EntityDescription* entity);
bool isSyncable(const objectstore::PropertyDescription* property);
// Absent: false.
bool isExcludedFromDataChangedAlert(const objectstore::EntityDescription* entity);
bool isExcludedFromDataChangedAlert(const objectstore::PropertyDescription* property);
bool isExcludedFromMetadataRepresentation(const objectstore::PropertyDescription* property);
// Absent: a null string.
QString syncName(const objectstore::EntityDescription* entity);
QString syncName(const objectstore::PropertyDescription* property);
QString syncDataClass(const objectstore::EntityDescription* entity);
// Searched up the chain of superentities.
QString syncParent(const objectstore::EntityDescription* entity);
// The first element of the array, searched up the chain; null when absent or not an array.
QVariant syncIdentityProperties(const objectstore::EntityDescription* entity);

// Only when both the minimum and the maximum count are 1.
bool isToOneRelationship(const objectstore::RelationshipDescription* relationship);
bool isManyToMany(const objectstore::RelationshipDescription* relationship);

// The sync name of the property `name`, or the name itself; null without such a property.
QString syncPropertyNameForPropertyName(const objectstore::EntityDescription* entity, const QString& name);
// The property called `syncName`, else the first whose sync name it is; null when none.
QString propertyNameForSyncPropertyName(const objectstore::EntityDescription* entity, const QString& syncName);

} // namespace EntityDescriptionExtensions
