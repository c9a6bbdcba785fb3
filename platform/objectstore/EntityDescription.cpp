/*
 * Answers questions about an entity from links and tables that are already filled in: walks up for
 * the root and for kind tests, down for descendants, and through the property list for typed
 * subsets. Nothing here changes the description, and the pointers returned are borrowed, not owned
 * by the caller.
 */
#include "platform/objectstore/EntityDescription.h"

namespace objectstore {

const EntityDescription* EntityDescription::rootEntity() const
{
    const EntityDescription* entity = this;
    while (entity->m_superentity)
        entity = entity->m_superentity;
    return entity;
}

bool EntityDescription::isKindOf(const EntityDescription* other) const
{
    if (!other)
        return false;
    // Starts at the entity itself, so an entity is a kind of itself.
    for (const EntityDescription* entity = this; entity; entity = entity->m_superentity) {
        // The name test lets an entity match its counterpart in another copy of the model, where
        // the pointers differ.
        if (entity == other || entity->m_name == other->m_name)
            return true;
    }
    return false;
}

QList<const EntityDescription*> EntityDescription::selfAndDescendants() const
{
    QList<const EntityDescription*> result{this};
    // With A above B and D, and C below B, the result is A, B, C, D.
    for (const EntityDescription* sub : m_subentities)
        result += sub->selfAndDescendants();
    return result;
}

QList<const AttributeDescription*> EntityDescription::attributes() const
{
    QList<const AttributeDescription*> result;
    for (const PropertyDescription* property : m_properties) {
        if (auto attribute = property->asAttribute())
            result.append(attribute);
    }
    return result;
}

QList<const RelationshipDescription*> EntityDescription::relationships() const
{
    QList<const RelationshipDescription*> result;
    for (const PropertyDescription* property : m_properties) {
        if (auto relationship = property->asRelationship())
            result.append(relationship);
    }
    return result;
}

const PropertyDescription* EntityDescription::property(QStringView name) const
{
    // The view is hashed and compared directly, without building a QString for the lookup.
    const auto found = m_propertiesByName.find(name);
    return found != m_propertiesByName.end() ? found->second : nullptr;
}

const AttributeDescription* EntityDescription::attribute(QStringView name) const
{
    const PropertyDescription* found = property(name);
    return found ? found->asAttribute() : nullptr;
}

const RelationshipDescription* EntityDescription::relationship(QStringView name) const
{
    // A name that belongs to an attribute gives null here, just as an unknown name does.
    const PropertyDescription* found = property(name);
    return found ? found->asRelationship() : nullptr;
}

QString EntityDescription::tableName() const
{
    // Takes the root's name, so a sub-entity of "Note" also gives "ZNOTE".
    return QStringLiteral("Z") + rootEntity()->m_name.toUpper();
}

} // namespace objectstore
