#pragma once

#include "platform/objectstore/EntityDescription.h"

#include "platform/core/Error.h"

#include <QHash>
#include <expected>
#include <memory>
#include <vector>

namespace objectstore {

// The entities of the stored data. Read from a resource of our own format,
// JSON or a property list of the same shape:
//   { "entities": [ { "name": "Item", "className": "OGItem", "abstract": true,
//                     "parent": "...", "userInfo": {...},
//                     "properties": [ { "name": "uuid", "type": 700, "optional": true,
//                                       "transient": false, "indexed": true, "default": ...,
//                                       "userInfo": {...} },
//                                     { "name": "tags", "destination": "Tag", "inverse": "items",
//                                       "toMany": true, "minCount": 0, "maxCount": 0,
//                                       "deleteRule": "nullify" } ] } ],
//     "localizationDictionary": {...} }
// Properties keep the order of the resource: that order is visible to peers.
class ManagedObjectModel
{
public:
    enum Option {
        PlainObjects = 1,
        AttributesOptional = 16,
        TransientAttributesOptional = 32,
        RelationshipsOptional = 64,
        TransientRelationshipsOptional = 128,
    };

    static std::expected<std::shared_ptr<ManagedObjectModel>, Error> load(const QString& path);
    static std::expected<std::shared_ptr<ManagedObjectModel>, Error> fromDescription(const QVariantMap& description);

    const QList<const EntityDescription*>& entities() const { return m_entityList; }
    const EntityDescription* entity(QStringView name) const { return m_entitiesByName.value(name.toString()); }
    // Whether `entity` is one of this model's own descriptions.
    bool contains(const EntityDescription* entity) const { return entity && m_entityList.contains(entity); }
    const EntityDescription* entityForClassName(QStringView className) const;
    QHash<QString, const EntityDescription*> entitiesByName() const { return m_entitiesByName; }
    const QVariantMap& localizationDictionary() const { return m_localization; }

    // A copy whose entities are new descriptions, changed as the option bits say.
    std::shared_ptr<ManagedObjectModel> copyWithOptions(int options) const;
    // Entities store as plain ManagedObject, whatever class they name.
    bool usesPlainObjects() const { return m_options & PlainObjects; }
    // The resource description the model was built from.
    const QVariantMap& description() const { return m_description; }

private:
    ManagedObjectModel() = default;

    QVariantMap m_description;
    int m_options = 0;
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
    QList<const EntityDescription*> m_entityList;
    QHash<QString, const EntityDescription*> m_entitiesByName;
    QVariantMap m_localization;
};

} // namespace objectstore
