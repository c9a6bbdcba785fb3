#pragma once

#include <QString>
#include <QVariantMap>

namespace objectstore {

class EntityDescription;
class AttributeDescription;
class RelationshipDescription;

// What attributes and relationships have in common. Descriptions belong to
// their model and never change once the model is loaded.
class PropertyDescription
{
public:
    virtual ~PropertyDescription() = default;

    QString name;
    bool isTransient = false;
    bool isOptional = true;
    bool isIndexed = false;
    QVariantMap userInfo;
    // The entity that declares the property (a superentity for inherited ones).
    const EntityDescription* entity = nullptr;
    // The position among the properties of its entity, the same in every
    // subentity (inherited properties come first): objects keep their values
    // in a table by this position.
    int index = -1;

    virtual bool isAttribute() const = 0;
    bool isRelationship() const { return !isAttribute(); }
    const AttributeDescription* asAttribute() const;
    const RelationshipDescription* asRelationship() const;

    // The SQL column that stores the property ("Z" and the upper-cased name).
    QString columnName() const { return QStringLiteral("Z") + name.toUpper(); }
};

} // namespace objectstore
