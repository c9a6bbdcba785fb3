#pragma once

#include <QMetaType>
#include <QSet>
#include <QVariant>
#include <memory>

// Values of stored objects travel as QVariant. Besides the usual Qt types a
// Value can hold an ObjectRef (a to-one relationship), an ObjectSet (a to-many
// relationship) or a ManagedObjectID.
namespace objectstore {

class ManagedObject;
using Value = QVariant;
using ObjectRef = std::shared_ptr<ManagedObject>;
using ObjectSet = QSet<ObjectRef>;

inline size_t qHash(const ObjectRef& object, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<const void*>(object.get()), seed);
}

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::ObjectRef)
Q_DECLARE_METATYPE(objectstore::ObjectSet)

namespace objectstore {

// The object a to-one value holds, or null for any other value.
inline ObjectRef toObject(const Value& value)
{
    return value.typeId() == qMetaTypeId<ObjectRef>() ? value.value<ObjectRef>() : ObjectRef();
}

} // namespace objectstore
