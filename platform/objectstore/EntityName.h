#pragma once

#include <QMetaType>
#include <QString>

namespace objectstore {

// How predicates hold an entity ("entity == %@"): by name, so that a predicate
// outlives the model it was made with and compares across model copies.
struct EntityName
{
    QString name;
    bool operator==(const EntityName&) const = default;
};

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::EntityName)
