#pragma once

#include "platform/objectstore/DeleteRule.h"
#include "platform/objectstore/PropertyDescription.h"

namespace objectstore {

class RelationshipDescription : public PropertyDescription
{
public:
    const EntityDescription* destination = nullptr;
    const RelationshipDescription* inverse = nullptr;
    bool isToMany = false;
    int minCount = 0;
    int maxCount = 0; // 0: unbounded
    DeleteRule deleteRule = DeleteRule::Nullify;

    bool isAttribute() const override { return false; }
    bool isManyToMany() const { return isToMany && inverse && inverse->isToMany; }
    // A to-many relationship whose rows live in a join table (many-to-many or no inverse).
    bool usesJoinTable() const { return isToMany && (!inverse || inverse->isToMany); }
    // Of a many-to-many pair, the side whose name orders first owns the join table,
    // with its own objects in the source column.
    bool ownsJoinTable() const;
    QString joinTableName() const;
};

} // namespace objectstore
