/*
 * Keeps the scriptable classes by name and maps entities to them, then answers questions about a
 * class by climbing its superclass names. On top of these look-ups it builds reference paths for
 * stored objects: the object's entity gives its class, the class is matched against the
 * application's element keys, and the key and uuid form the path. Classes must be added before any
 * of this can find them.
 */
#include "platform/scripting/ScriptClassRegistry.h"

#include "platform/objectstore/EntityDescription.h"

namespace scripting {

// Adding a name again replaces the earlier class, and when two classes name one entity, the entity
// answers to the class added last.
void ScriptClassRegistry::addClass(const ScriptClassDescription& description)
{
    m_classes.insert(description.name, description);
    if (!description.entityName.isEmpty())
        m_classNamesByEntity.insert(description.entityName, description.name);
}

// The pointer leads into m_classes, so don't hold it across addClass(), which may replace or move
// the entry. The same goes for what property() and element() return.
const ScriptClassDescription* ScriptClassRegistry::classNamed(const QString& name) const
{
    const auto it = m_classes.constFind(name);
    return it == m_classes.cend() ? nullptr : &*it;
}

const ScriptClassDescription* ScriptClassRegistry::classForEntity(const objectstore::EntityDescription* entity) const
{
    // Climbs to the nearest ancestor entity that has a class, so an entity without one of its own
    // is scripted as its parent. A null entity skips the loop and gives nullptr.
    for (; entity; entity = entity->superentity()) {
        const auto it = m_classNamesByEntity.constFind(entity->name());
        if (it != m_classNamesByEntity.cend())
            return classNamed(*it);
    }
    return nullptr;
}

const ScriptPropertyDescription* ScriptClassRegistry::property(const QString& className, const QString& key) const
{
    const ScriptClassDescription* description = classNamed(className);
    // The limit ends the walk even if superclass names form a loop. Normally it ends when a
    // superclass name isn't registered. The class itself is looked at first, so its own property
    // hides an inherited one with the same key.
    for (int depth = 0; description && depth < MaximumInheritanceDepth; ++depth) {
        for (const ScriptPropertyDescription& property : description->properties) {
            if (property.key == key)
                return &property;
        }
        description = classNamed(description->superclassName);
    }
    return nullptr;
}

const ScriptElementKeyDescription* ScriptClassRegistry::element(const QString& className, const QString& key) const
{
    const ScriptClassDescription* description = classNamed(className);
    for (int depth = 0; description && depth < MaximumInheritanceDepth; ++depth) {
        for (const ScriptElementKeyDescription& element : description->elements) {
            if (element.key == key)
                return &element;
        }
        description = classNamed(description->superclassName);
    }
    return nullptr;
}

std::shared_ptr<OGManagedScriptContainerDescription>
ScriptClassRegistry::containerDescription(const QString& className) const
{
    const ScriptClassDescription* description = classNamed(className);
    for (int depth = 0; description && depth < MaximumInheritanceDepth; ++depth) {
        // The nearest class with a container description wins outright; descriptions are not
        // merged along the chain.
        if (description->containerDescription)
            return description->containerDescription;
        description = classNamed(description->superclassName);
    }
    return {};
}

// A registered class counts as a kind of itself; an unregistered one is a kind of nothing, even of
// its own name.
bool ScriptClassRegistry::isKindOf(const QString& className, const QString& otherName) const
{
    const ScriptClassDescription* description = classNamed(className);
    for (int depth = 0; description && depth < MaximumInheritanceDepth; ++depth) {
        if (description->name == otherName)
            return true;
        description = classNamed(description->superclassName);
    }
    return false;
}

QStringList ScriptClassRegistry::referenceKeys() const
{
    // Without configured keys the single item key stands in, so the list is never empty.
    return m_referenceKeys.isEmpty() ? QStringList{m_itemReferenceKey} : m_referenceKeys;
}

QString ScriptClassRegistry::referencePathFor(const objectstore::ObjectRef& object) const
{
    if (!object)
        return {};
    const ScriptClassDescription* description = classForEntity(object->entity());
    const std::optional<objectstore::Value> uuid = object->valueIfKnown(u"uuid");
    if (!description || !uuid)
        return {};
    // Order matters, as the first key whose element class covers the object wins. With keys
    // "folders" and "notes", a note passes over "folders" if its class doesn't descend from that
    // key's class, and gets its path from "notes" and its uuid.
    for (const QString& key : referenceKeys()) {
        const ScriptElementKeyDescription* elements = element(ApplicationClassName, key);
        if (elements && isKindOf(description->name, elements->className))
            return ScriptObjectReference::objectPath(key, uuid->toString());
    }
    return {};
}

ScriptValue ScriptClassRegistry::withReferencePaths(const ScriptValue& value, int depth) const
{
    // Anything nested deeper than the limit is returned as it is, which bounds the recursion.
    if (depth > ScriptValue::MaximumDepth)
        return value;
    switch (value.type()) {
    case ScriptValue::Type::Object: {
        const ScriptObjectReference& reference = value.reference();
        // A path already present is kept, and without an object there is nothing to derive one
        // from.
        if (!reference.path.isEmpty() || !reference.object)
            return value;
        const QString path = referencePathFor(reference.object);
        return path.isEmpty() ? value : ScriptValue(ScriptObjectReference{reference.object, path});
    }
    // Lists and records are rebuilt rather than changed in place, each member one level deeper, so
    // the caller's value stays untouched.
    case ScriptValue::Type::List: {
        ScriptList list;
        list.reserve(value.list().size());
        for (const ScriptValue& member : value.list())
            list.append(withReferencePaths(member, depth + 1));
        return list;
    }
    case ScriptValue::Type::Record: {
        ScriptRecord record;
        for (auto it = value.record().cbegin(); it != value.record().cend(); ++it)
            record.insert(it.key(), withReferencePaths(it.value(), depth + 1));
        return record;
    }
    default:
        return value;
    }
}

} // namespace scripting
