#include "platform/scripting/ScriptClassRegistry.h"

#include "platform/objectstore/EntityDescription.h"

namespace scripting {

void ScriptClassRegistry::addClass(const ScriptClassDescription& description)
{
    m_classes.insert(description.name, description);
    if (!description.entityName.isEmpty())
        m_classNamesByEntity.insert(description.entityName, description.name);
}

const ScriptClassDescription* ScriptClassRegistry::classNamed(const QString& name) const
{
    const auto it = m_classes.constFind(name);
    return it == m_classes.cend() ? nullptr : &*it;
}

const ScriptClassDescription* ScriptClassRegistry::classForEntity(const objectstore::EntityDescription* entity) const
{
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
        if (description->containerDescription)
            return description->containerDescription;
        description = classNamed(description->superclassName);
    }
    return {};
}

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

} // namespace scripting
