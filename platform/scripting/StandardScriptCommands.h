#pragma once

#include "platform/scripting/ScriptClassDescription.h"
#include "platform/scripting/ScriptCommand.h"

#include <QList>
#include <functional>

namespace scripting {

class ScriptCommandDispatcher;

// What the standard commands share with the application's own: reading
// objects out of evaluated values and writing properties the way scripts
// may.
namespace scriptobjects {

// The stored objects of a value, lists flattened; anything else is -1708
// unless `allowOthers` (then skipped).
std::expected<QList<objectstore::ObjectRef>, ScriptError> objectsOf(const ScriptValue& value, bool allowOthers = false);
// The property of the class scripts may set, or -1708 naming the key.
std::expected<const ScriptPropertyDescription*, ScriptError>
writableProperty(const ScriptClassRegistry& registry, const QString& className, const QString& key);
// Every key of the record is a property of the class that may be set; -1708 for the first that is not.
std::expected<void, ScriptError> checkProperties(const ScriptClassRegistry& registry, const QString& className,
                                                 const ScriptRecord& properties);
// Writes one property: through the evaluator's property writer when one is
// installed; else the value converted to the stored attribute's type when
// the key path names one (-1700 when it does not convert), and a setter
// that refuses reports through the running command, whose error is the
// answer then.
std::expected<void, ScriptError> setProperty(ScriptCommand& command, const objectstore::ObjectRef& object,
                                             const ScriptPropertyDescription& property, const ScriptValue& value);
// The type of a property for scripts: the declared one, else that of the
// attribute its key path names ("text" for strings, …); empty when unknown.
QString propertyType(const ScriptPropertyDescription& property, const objectstore::EntityDescription* entity);

} // namespace scriptobjects

// get: the value a specifier names.
class GetScriptCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    ScriptValue performDefaultImplementation() override;
};

// set: a property of an object (or of each object of a list) to a value.
// The specifier ends in the property; read-only properties and properties
// of the application are -1708.
class SetScriptCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    ScriptValue performDefaultImplementation() override;
};

class CountScriptCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    ScriptValue performDefaultImplementation() override;
};

class ExistsScriptCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    ScriptValue performDefaultImplementation() override;
};

// make: Make(class, properties, contents, at). The default inserts the
// class's entity into the library's context, at the application only, and
// sets the properties; the record is checked whole before anything is
// made. Should anything fail once the object exists, the object is deleted
// again before the command answers, so nothing the script was told failed
// is left for the next save.
class MakeScriptCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

    static constexpr qsizetype ClassArgument = 0;
    static constexpr qsizetype PropertiesArgument = 1;
    static constexpr qsizetype ContentsArgument = 2;
    static constexpr qsizetype AtArgument = 3;

protected:
    ScriptValue performDefaultImplementation() override;

    // The class named by the first argument; -2710 for a class that is
    // unknown or has no entity.
    std::expected<const ScriptClassDescription*, ScriptError> classToMake() const;
    // The properties, checked whole against the class.
    std::expected<ScriptRecord, ScriptError> checkedProperties(const ScriptClassDescription& description) const;
    // Whether "at" is missing or names the application; -1708 otherwise,
    // or the evaluation's error.
    std::expected<void, ScriptError> checkLocation();
    bool hasContents() const { return !argument(ContentsArgument).isMissing(); }

    // Makes the object: inserts it, sets the properties, runs `finish` on
    // it, and processes the context's pending changes. Any failure after
    // the insert deletes the object again.
    using Finish = std::function<std::expected<void, ScriptError>(const objectstore::ObjectRef& object)>;
    std::expected<objectstore::ObjectRef, ScriptError>
    makeObject(const ScriptClassDescription& description, const ScriptRecord& properties, const Finish& finish = {});
    // The new object, inserted into the library's context; a subclass may
    // make some classes its own way (tags through the tag manager).
    virtual std::expected<objectstore::ObjectRef, ScriptError> insertObject(const ScriptClassDescription& description,
                                                                            const ScriptRecord& properties);
    // Takes back what insertObject() did.
    virtual void discardObject(const objectstore::ObjectRef& object);
};

// delete: every object the specifiers name, deleted from its context. The
// specifiers are all evaluated first; a failure deletes nothing.
class DeleteScriptCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    ScriptValue performDefaultImplementation() override;
    std::expected<QList<objectstore::ObjectRef>, ScriptError> evaluatedTargets();
};

// Registers the standard commands: Get, Set, Count, Exists, Make and
// Delete with the behaviour above; Duplicate, Move, Open, OpenFiles,
// Close, Save and Quit need the application and answer -1708 until it
// registers its own.
void registerStandardScriptCommands(ScriptCommandDispatcher& dispatcher);

} // namespace scripting
