#pragma once

#include "platform/scripting/ScriptClassRegistry.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"
#include "platform/scripting/Specifier.h"

#include <QHash>
#include <functional>
#include <memory>

class OGManagedScriptContainer;

namespace scripting {

// Evaluates parsed specifiers against the registry's classes, starting from
// the application's script container or from an object reference.
//
// A step over one object gives one value; an element step without a form, a
// range or a test gives a list; a step over a list applies to each of its
// members and gives a list of their results. Missing objects are -1728
// (NoSuchObject), with the specifier of the step as the offending object.
class SpecifierEvaluator
{
public:
    // The script container of a stored object (the object's own, which
    // lives as long as the object); none for objects that have no elements.
    using ContainerProvider = std::function<OGManagedScriptContainer*(const objectstore::ObjectRef& object)>;
    // A property of the application ("library", "selection"); nullopt for a
    // key the application does not have.
    using ApplicationPropertyProvider =
        std::function<std::optional<std::expected<ScriptValue, ScriptError>>(const QString& key)>;
    // A window reference (".../browserWindows/<n>"); none by default.
    using ReferenceResolver = std::function<std::expected<ScriptValue, ScriptError>(const QString& path)>;

    SpecifierEvaluator(const ScriptClassRegistry& registry, OGManagedScriptContainer& applicationContainer);
    ~SpecifierEvaluator();

    // Without a provider the evaluator makes containers of its own, kept
    // until it goes away, from the classes' container descriptions.
    void setContainerProvider(ContainerProvider provider) { m_containerProvider = std::move(provider); }
    void setApplicationPropertyProvider(ApplicationPropertyProvider provider)
    {
        m_applicationProperties = std::move(provider);
    }
    void setReferenceResolver(ReferenceResolver resolver) { m_referenceResolver = std::move(resolver); }

    // The value the specifier names: an object reference, a property's
    // value, or a list of either. An empty specifier is the application,
    // which answers as the missing value.
    std::expected<ScriptValue, ScriptError> evaluate(const Specifier& specifier);
    // How many objects the specifier names. When it ends in a bare element
    // key of one object, the container counts (one count query with nothing
    // cached); otherwise a list counts its members and anything else is one.
    std::expected<qint64, ScriptError> count(const Specifier& specifier);
    // False for a specifier that names a missing object; other errors stay errors.
    std::expected<bool, ScriptError> exists(const Specifier& specifier);

    // The scripting class of a value: the registry's class of a stored
    // object's entity; empty for anything else.
    QString classNameOf(const ScriptValue& value) const;

private:
    // Where evaluation stands: the application itself, or a value.
    struct Position
    {
        bool application = false;
        ScriptValue value;
    };

    std::expected<Position, ScriptError> start(const Specifier& specifier);
    std::expected<ScriptValue, ScriptError> applyStep(const Position& at, const SpecifierStep& step,
                                                      const QString& path, int depth);
    std::expected<ScriptValue, ScriptError> applyToObject(bool application, const objectstore::ObjectRef& object,
                                                          const SpecifierStep& step, const QString& path);
    std::expected<ScriptValue, ScriptError> pickElements(OGManagedScriptContainer& container,
                                                         const QString& containerKey, const SpecifierStep& step,
                                                         const QString& path);
    OGManagedScriptContainer* containerFor(bool application, const objectstore::ObjectRef& object,
                                           const QString& className);
    QString classNameOfObject(const objectstore::ObjectRef& object) const;

    const ScriptClassRegistry& m_registry;
    OGManagedScriptContainer& m_applicationContainer;
    ContainerProvider m_containerProvider;
    ApplicationPropertyProvider m_applicationProperties;
    ReferenceResolver m_referenceResolver;
    // Containers this evaluator made for objects, when no provider is set.
    QHash<const objectstore::ManagedObject*, std::shared_ptr<OGManagedScriptContainer>> m_ownContainers;
    QList<objectstore::ObjectRef> m_ownContainerObjects;
};

} // namespace scripting
