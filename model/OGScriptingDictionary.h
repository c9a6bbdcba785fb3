#pragma once

#include "platform/scripting/ScriptClassRegistry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <expected>

// The scripting definition: the classes scripts see (their superclass,
// entity, properties with their types and element keys) and the commands
// with their parameters, read from the shipped JSON into the registry the
// specifier evaluator works with. Each class with elements gets the
// container description of its kind (application, item, collection, tag
// collection).
//
// The file ships with the program, so a malformed one is a programming
// error; fromJSON() still checks everything and bounds every count, since
// the same reader takes any text a test hands it.
class OGScriptingDictionary
{
public:
    static inline const QString MalformedException = QStringLiteral("OGScriptingDictionaryMalformed");
    static inline const QString ResourcePath = QStringLiteral(":/scripting/dictionary.json");

    static constexpr qsizetype MaximumSize = 1024 * 1024;
    static constexpr qsizetype MaximumClasses = 64;
    // Properties, elements, commands and parameters per list.
    static constexpr qsizetype MaximumMembers = 128;
    static constexpr qsizetype MaximumNameLength = 64;

    // The types a property or parameter may have.
    static const QStringList& propertyTypes();
    // The container keys that are no stored objects' lists: the application
    // answers them itself (its windows).
    static const QStringList& applicationOwnContainerKeys();

    struct Property
    {
        QString key;
        QString keyPath;
        QString type;
        bool readOnly = true;
        // Of an object property, the class of the object; of a list, of its members.
        QString objectClass;
        // Of an enumeration, its values.
        QStringList values;

        QString effectiveKeyPath() const { return keyPath.isEmpty() ? key : keyPath; }
    };

    struct Parameter
    {
        QString name;
        // The bus signature: "s", "as", "v", "av", "a{sv}", "b", "i".
        QString signature;
    };

    struct Command
    {
        QString name;
        QList<Parameter> parameters;
        // The reply's signature; empty for none.
        QString result;
    };

    struct Class
    {
        QString name;
        QString superclassName;
        QString entityName;
        QList<Property> properties;
    };

    // Reads a definition; the error names what is wrong and where.
    static std::expected<OGScriptingDictionary, QString> fromJSON(const QByteArray& json);
    // The shipped definition, read on first use and kept; raises
    // MalformedException when it does not read.
    static const OGScriptingDictionary& sharedDictionary();

    // The text as read, for Dictionary().
    const QByteArray& json() const { return m_json; }
    const scripting::ScriptClassRegistry& registry() const { return m_registry; }
    QStringList classNames() const { return m_classOrder; }
    const Class* classNamed(const QString& name) const;
    // The property of the class or of its nearest superclass that has it.
    const Property* property(const QString& className, const QString& key) const;
    // Every property of the class, its own after its superclasses'.
    QList<Property> allProperties(const QString& className) const;
    const QList<Command>& commands() const { return m_commands; }
    const Command* command(const QString& name) const;

private:
    QByteArray m_json;
    scripting::ScriptClassRegistry m_registry;
    QHash<QString, Class> m_classes;
    QStringList m_classOrder;
    QList<Command> m_commands;
};
