/*
 * Casts a property to its concrete kind and settles, for relationships kept in a join table, which
 * side owns the table and what it is called.
 */
#include "platform/objectstore/PropertyDescription.h"

#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/RelationshipDescription.h"

namespace objectstore {

const AttributeDescription* PropertyDescription::asAttribute() const
{
    return isAttribute() ? static_cast<const AttributeDescription*>(this) : nullptr;
}

const RelationshipDescription* PropertyDescription::asRelationship() const
{
    return isAttribute() ? nullptr : static_cast<const RelationshipDescription*>(this);
}

bool RelationshipDescription::ownsJoinTable() const
{
    if (!usesJoinTable())
        return false;
    if (!inverse)
        return true;
    const QString mine = entity->name() + u'.' + name;
    const QString theirs = inverse->entity->name() + u'.' + inverse->name;
    // "Item.tags" sorts before "Tag.items", so the first owns Z_ITEM_TAGS and both sides arrive at
    // that name. Equality counts as owning, for a relationship that is its own inverse.
    return mine <= theirs;
}

QString RelationshipDescription::joinTableName() const
{
    const RelationshipDescription* owner = ownsJoinTable() ? this : inverse;
    return QStringLiteral("Z_%1_%2").arg(owner->entity->name().toUpper(), owner->name.toUpper());
}

} // namespace objectstore
