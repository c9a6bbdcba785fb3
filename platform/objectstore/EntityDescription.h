#pragma once

#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/RelationshipDescription.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace objectstore {

class ManagedObjectModel;

class EntityDescription
{
public:
    const QString& name() const { return m_name; }
    const QString& className() const { return m_className; }
    bool isAbstract() const { return m_abstract; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    const ManagedObjectModel* model() const { return m_model; }

    const EntityDescription* superentity() const { return m_superentity; }
    const QList<const EntityDescription*>& subentities() const { return m_subentities; }
    // The top of the inheritance tree; every entity of a tree shares its table.
    const EntityDescription* rootEntity() const;
    bool isKindOf(const EntityDescription* other) const;
    // The entity itself and every entity below it, depth first.
    QList<const EntityDescription*> selfAndDescendants() const;

    // Inherited properties first, then the entity's own, each in model order.
    const QList<const PropertyDescription*>& properties() const { return m_properties; }
    QList<const AttributeDescription*> attributes() const;
    QList<const RelationshipDescription*> relationships() const;
    const PropertyDescription* property(QStringView name) const;
    const AttributeDescription* attribute(QStringView name) const;
    const RelationshipDescription* relationship(QStringView name) const;

    // Changes whenever the stored shape of the entity changes (name, inheritance,
    // stored properties and their types); transient properties, defaults and
    // user information leave it alone.
    QByteArray versionHash() const { return m_versionHash; }
    // The SQL table of the entity's tree.
    QString tableName() const;

private:
    friend class ManagedObjectModel;

    QString m_name;
    QString m_className;
    bool m_abstract = false;
    QVariantMap m_userInfo;
    const ManagedObjectModel* m_model = nullptr;
    const EntityDescription* m_superentity = nullptr;
    QList<const EntityDescription*> m_subentities;
    std::vector<std::unique_ptr<PropertyDescription>> m_ownProperties;
    QList<const PropertyDescription*> m_properties;
    // By name, looked up with a view of the name: reading a value by its key
    // makes no string.
    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(QStringView name) const noexcept { return qHash(name); }
    };
    std::unordered_map<QString, const PropertyDescription*, NameHash, std::equal_to<>> m_propertiesByName;
    QByteArray m_versionHash;
};

} // namespace objectstore

Q_DECLARE_METATYPE(const objectstore::EntityDescription*)
