#pragma once

#include "model/OGScriptingDictionary.h"

#include "platform/objectstore/ManagedObject.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"

#include <expected>

namespace scripting {
class SpecifierEvaluator;
}

// Reads and writes the properties of the scripting definition on stored
// objects: the plain stored values through key-value coding, and the keys
// with accessors of their own (the item's label by value and by name, its
// tag names, a note's contents, a password's secret, the collections'
// guarded setters) through those accessors, so that their refusals reach
// the script with their numbers and texts. Main thread only.
class OGScriptingAccess
{
public:
    // The key of the record of every readable property of an object.
    static inline const QString PropertiesKeyPath = QStringLiteral("scriptingProperties");

    explicit OGScriptingAccess(const OGScriptingDictionary& dictionary = OGScriptingDictionary::sharedDictionary())
        : m_dictionary(dictionary)
    {
    }

    std::expected<scripting::ScriptValue, scripting::ScriptError> value(const objectstore::ObjectRef& object,
                                                                        const QString& key) const;
    // Refuses a read-only property (-10000), a value that does not convert
    // to the property's type (-1700), and whatever the accessor refuses;
    // nothing changes then.
    std::expected<void, scripting::ScriptError> setValue(const objectstore::ObjectRef& object, const QString& key,
                                                         const scripting::ScriptValue& value) const;
    // Sets several properties: all are checked (known, writable, of the
    // right type) before the first is set.
    std::expected<void, scripting::ScriptError> setValues(const objectstore::ObjectRef& object,
                                                          const scripting::ScriptRecord& values) const;

    // Wires the evaluator to the model: objects' own script containers for
    // their elements, and their properties read and written through this
    // access (a copy of it, so the evaluator may outlive it).
    void installOn(scripting::SpecifierEvaluator& evaluator) const;

    const OGScriptingDictionary& dictionary() const { return m_dictionary; }

    // The scripting class of an object; empty for one scripts do not see.
    QString className(const objectstore::ObjectRef& object) const;

private:
    std::expected<scripting::ScriptValue, scripting::ScriptError> read(const objectstore::ObjectRef& object,
                                                                       const OGScriptingDictionary::Property& property,
                                                                       bool inPropertiesRecord) const;
    std::expected<QVariant, scripting::ScriptError> converted(const OGScriptingDictionary::Property& property,
                                                              const scripting::ScriptValue& value) const;
    std::expected<void, scripting::ScriptError> write(const objectstore::ObjectRef& object,
                                                      const OGScriptingDictionary::Property& property,
                                                      const QVariant& value) const;
    std::expected<const OGScriptingDictionary::Property*, scripting::ScriptError>
    writableProperty(const objectstore::ObjectRef& object, const QString& key) const;

    const OGScriptingDictionary& m_dictionary;
};
