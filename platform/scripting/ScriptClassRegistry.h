#pragma once

#include "platform/scripting/ScriptClassDescription.h"
#include "platform/scripting/ScriptValue.h"

#include <QHash>
#include <QStringList>

namespace objectstore {
class EntityDescription;
}

namespace scripting {

// The scriptable classes by name, with the look-ups the specifier evaluator
// needs: a class's properties and element keys (its own, then its
// superclasses'), and the class of a stored object by its entity.
class ScriptClassRegistry
{
public:
    // The class of the application object, where specifiers begin.
    static inline const QString ApplicationClassName = QStringLiteral("application");

    // Replaces a class of the same name.
    void addClass(const ScriptClassDescription& description);
    const ScriptClassDescription* classNamed(const QString& name) const;
    // The class registered for the entity, else for the nearest entity above it.
    const ScriptClassDescription* classForEntity(const objectstore::EntityDescription* entity) const;
    const ScriptClassDescription* applicationClass() const { return classNamed(ApplicationClassName); }

    const ScriptPropertyDescription* property(const QString& className, const QString& key) const;
    const ScriptElementKeyDescription* element(const QString& className, const QString& key) const;
    // The container description of the class, else the nearest superclass's.
    std::shared_ptr<OGManagedScriptContainerDescription> containerDescription(const QString& className) const;
    // Whether the class is the other one or inherits from it.
    bool isKindOf(const QString& className, const QString& otherName) const;

    // The element key of the application through which item references
    // (".../items/<uuid>") are found; "items" unless set.
    const QString& itemReferenceKey() const { return m_itemReferenceKey; }
    void setItemReferenceKey(const QString& key) { m_itemReferenceKey = key; }

    // The element keys of the application under which stored objects are
    // named by reference ("/com/orlenwick/varnoth4/<key>/<uuid>"): the item
    // reference key unless set.
    QStringList referenceKeys() const;
    void setReferenceKeys(const QStringList& keys) { m_referenceKeys = keys; }
    // The reference path of a stored object: under the first reference key
    // whose elements its class belongs to; empty when none takes it.
    QString referencePathFor(const objectstore::ObjectRef& object) const;
    // A reference path with its path filled in for a stored object, through
    // lists and records; other values as they are.
    ScriptValue withReferencePaths(const ScriptValue& value, int depth = 0) const;

private:
    // Superclass chains are short; a bound keeps a cycle from hanging.
    static constexpr int MaximumInheritanceDepth = 16;

    QHash<QString, ScriptClassDescription> m_classes;
    QHash<QString, QString> m_classNamesByEntity;
    QString m_itemReferenceKey = QStringLiteral("items");
    QStringList m_referenceKeys;
};

} // namespace scripting
