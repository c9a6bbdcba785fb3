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
    // Reads a property of a stored object; by default its value for the
    // property's key path through key-value coding.
    using PropertyReader = std::function<std::expected<ScriptValue, ScriptError>(
        const objectstore::ObjectRef& object, const ScriptPropertyDescription& property)>;
    // Writes a property of a stored object; none by default (assign() then refuses).
    using PropertyWriter = std::function<std::expected<void, ScriptError>(
        const objectstore::ObjectRef& object, const ScriptPropertyDescription& property, const ScriptValue& value)>;
    // Writes a property of the application ("selection"); nullopt for a key
    // the application does not let scripts set.
    using ApplicationPropertyWriter =
        std::function<std::optional<std::expected<void, ScriptError>>(const QString& key, const ScriptValue& value)>;
    // The elements of an application key its container does not hold (its
    // windows), as references front to back; nullopt for an unknown key.
    using ApplicationElementsProvider = std::function<std::optional<ScriptList>(const QString& containerKey)>;
    // A property of an object that is no stored object (a window), by its
    // reference path; nullopt for a key the object does not have.
    using ReferencePropertyProvider =
        std::function<std::optional<std::expected<ScriptValue, ScriptError>>(const QString& path, const QString& key)>;
    // Writes a property of an object that is no stored object, by its
    // reference path; nullopt for a key it does not let scripts set.
    using ReferencePropertyWriter = std::function<std::optional<std::expected<void, ScriptError>>(
        const QString& path, const QString& key, const ScriptValue& value)>;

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
    void setPropertyReader(PropertyReader reader) { m_propertyReader = std::move(reader); }
    void setPropertyWriter(PropertyWriter writer) { m_propertyWriter = std::move(writer); }
    // The installed writer (empty when none), for commands that set
    // properties of objects they made.
    const PropertyWriter& propertyWriter() const { return m_propertyWriter; }
    void setApplicationPropertyWriter(ApplicationPropertyWriter writer)
    {
        m_applicationPropertyWriter = std::move(writer);
    }
    void setApplicationElementsProvider(ApplicationElementsProvider provider)
    {
        m_applicationElements = std::move(provider);
    }
    void setReferencePropertyProvider(ReferencePropertyProvider provider)
    {
        m_referenceProperties = std::move(provider);
    }
    void setReferencePropertyWriter(ReferencePropertyWriter writer) { m_referencePropertyWriter = std::move(writer); }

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
    // Sets the property the specifier ends in, on the object (or each object
    // of the list) the steps before it name. Refuses with -1708 a key the
    // class does not have or a read-only property, and with whatever the
    // writer refuses; the first refusal ends it.
    std::expected<void, ScriptError> assign(const Specifier& specifier, const ScriptValue& value);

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
    // Where the specifier's first `stepCount` steps lead.
    std::expected<Position, ScriptError> walk(const Specifier& specifier, qsizetype stepCount);
    std::expected<ScriptValue, ScriptError> applyStep(const Position& at, const SpecifierStep& step,
                                                      const QString& path, int depth);
    std::expected<ScriptValue, ScriptError> applyToObject(bool application, const objectstore::ObjectRef& object,
                                                          const SpecifierStep& step, const QString& path);
    // The test of an element step over the class's scripting properties, with
    // each property that stands for another key path put in terms of that path.
    std::expected<objectstore::Predicate, ScriptError> translatedTest(const QString& className,
                                                                      const QString& text) const;
    std::expected<ScriptValue, ScriptError> pickElements(OGManagedScriptContainer& container,
                                                         const QString& containerKey, const SpecifierStep& step,
                                                         const QString& path);
    std::expected<ScriptValue, ScriptError> pickFromList(const ScriptList& elements, const SpecifierStep& step,
                                                         const QString& path);
    std::expected<void, ScriptError> assignTo(const ScriptValue& target, bool application, const QString& key,
                                              const ScriptValue& value, const QString& path, int depth);
    OGManagedScriptContainer* containerFor(bool application, const objectstore::ObjectRef& object,
                                           const QString& className);
    QString classNameOfObject(const objectstore::ObjectRef& object) const;

    const ScriptClassRegistry& m_registry;
    OGManagedScriptContainer& m_applicationContainer;
    ContainerProvider m_containerProvider;
    ApplicationPropertyProvider m_applicationProperties;
    ReferenceResolver m_referenceResolver;
    PropertyReader m_propertyReader;
    PropertyWriter m_propertyWriter;
    ApplicationPropertyWriter m_applicationPropertyWriter;
    ApplicationElementsProvider m_applicationElements;
    ReferencePropertyProvider m_referenceProperties;
    ReferencePropertyWriter m_referencePropertyWriter;
    // Containers this evaluator made for objects, when no provider is set.
    QHash<const objectstore::ManagedObject*, std::shared_ptr<OGManagedScriptContainer>> m_ownContainers;
    QList<objectstore::ObjectRef> m_ownContainerObjects;
};

} // namespace scripting
