/*
 * Turns the JSON text of the scripting definition into lookup tables and a class registry, or into
 * one error text that names the spot. fromJSON() works in passes: it collects the classes with
 * their properties and element keys, checks superclasses and object classes, fills the registry,
 * checks the element keys against it and last reads the commands. The small readers before it
 * handle one JSON object or member at a time, and the first failure travels up unchanged.
 * sharedDictionary() takes the same path for the resource file, and the lookups at the end rely on
 * what fromJSON() has refused.
 */
#include "model/OGScriptingDictionary.h"

#include "model/ManagedScriptElementDescriptionExtensions.h"

#include "platform/core/OGException.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

using scripting::ScriptClassDescription;
using scripting::ScriptClassRegistry;
using scripting::ScriptElementKeyDescription;
using scripting::ScriptPropertyDescription;
namespace Sets = ManagedScriptElementDescriptionExtensions;

namespace {

using Failure = std::unexpected<QString>;

// The first character must be an ASCII letter, and at most 64 characters are taken: "item2"
// passes, while "2item", "a.b" and empty text fail.
bool isName(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9]*$"));
    return text.size() <= OGScriptingDictionary::MaximumNameLength && pattern.match(text).hasMatch();
}

// Dots join parts that are each formed like a name: "label.name" passes, "label." and ".name" do
// not. The bound of 4 * 64 = 256 characters holds for the whole path, so a single part may be
// longer than 64.
bool isKeyPath(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9]*(\\.[A-Za-z][A-Za-z0-9]*)*$"));
    return text.size() <= 4 * OGScriptingDictionary::MaximumNameLength && pattern.match(text).hasMatch();
}

// Results and parameters of commands are compared with these entries as whole strings, so a
// signature that is not listed is refused even if the bus would know it.
const QStringList& signatures()
{
    static const QStringList list{QStringLiteral("s"),  QStringLiteral("as"),   QStringLiteral("v"),
                                  QStringLiteral("av"), QStringLiteral("b"),    QStringLiteral("i"),
                                  QStringLiteral("o"),  QStringLiteral("a{sv}")};
    return list;
}

// Reads one JSON member of an object, checking its type.
struct Reader
{
    // Held by reference, so the JSON object must outlive the reader.
    const QJsonObject& object;
    QString where;

    // A missing optional member gives empty text, but one that is present has to pass the check:
    // "" and null are refused even where the member may be left out. With name set the text must
    // be a plain name; otherwise a dotted path is fine too.
    std::expected<QString, QString> text(const QString& key, bool required, bool name) const
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() && !required)
            return QString();
        if (!value.isString())
            return Failure(QStringLiteral("%1.%2: expected text").arg(where, key));
        const QString text = value.toString();
        // The message quotes at most 80 characters, which keeps it short when the text is huge.
        if (name ? !isName(text) : !isKeyPath(text))
            return Failure(QStringLiteral("%1.%2: \"%3\" is not a name").arg(where, key, text.left(80)));
        return text;
    }

    // A missing list counts as an empty one, while null or another type is an error. The limit of
    // 128 entries is applied here, so callers need no count check of their own unless they want a
    // tighter one.
    std::expected<QJsonArray, QString> array(const QString& key) const
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return QJsonArray();
        if (!value.isArray())
            return Failure(QStringLiteral("%1.%2: expected a list").arg(where, key));
        const QJsonArray array = value.toArray();
        if (array.size() > OGScriptingDictionary::MaximumMembers)
            return Failure(QStringLiteral("%1.%2: more than %3 entries")
                               .arg(where, key)
                               .arg(OGScriptingDictionary::MaximumMembers));
        return array;
    }
};

// QJsonArray::at() gives an undefined value for an index out of range, so such an index ends in
// the same error as an entry of the wrong type.
std::expected<QJsonObject, QString> objectAt(const QJsonArray& array, qsizetype index, const QString& where)
{
    if (!array.at(index).isObject())
        return Failure(QStringLiteral("%1[%2]: expected an object").arg(where).arg(index));
    return array.at(index).toObject();
}

// Leaves at the first error. The objectClass is checked only for its form here, because the class
// it names may come later in the file; fromJSON() looks it up once the classes are all read.
std::expected<OGScriptingDictionary::Property, QString> readProperty(const QJsonObject& json, const QString& where)
{
    const Reader reader{json, where};
    OGScriptingDictionary::Property property;
    auto key = reader.text(QStringLiteral("key"), true, true);
    if (!key)
        return Failure(key.error());
    property.key = *key;
    auto keyPath = reader.text(QStringLiteral("keyPath"), false, false);
    if (!keyPath)
        return Failure(keyPath.error());
    property.keyPath = *keyPath;
    auto type = reader.text(QStringLiteral("type"), true, true);
    if (!type)
        return Failure(type.error());
    if (!OGScriptingDictionary::propertyTypes().contains(*type))
        return Failure(QStringLiteral("%1.type: unknown type \"%2\"").arg(where, *type));
    property.type = *type;
    // There is no default for the file to fall back on: a missing readOnly is refused, so leaving
    // it out cannot silently decide whether scripts may write the property.
    const QJsonValue readOnly = json.value(QStringLiteral("readOnly"));
    if (!readOnly.isBool())
        return Failure(QStringLiteral("%1.readOnly: expected true or false").arg(where));
    property.readOnly = readOnly.toBool();
    auto objectClass = reader.text(QStringLiteral("objectClass"), false, true);
    if (!objectClass)
        return Failure(objectClass.error());
    property.objectClass = *objectClass;
    auto values = reader.array(QStringLiteral("values"));
    if (!values)
        return Failure(values.error());
    for (const QJsonValue& value : *values) {
        if (!value.isString() || !isName(value.toString()))
            return Failure(QStringLiteral("%1.values: expected names").arg(where));
        property.values.append(value.toString());
    }
    // The two yes-or-no answers must agree. A "text" with one value gives false != true and fails;
    // an "enumeration" without values gives true != false and fails too.
    if ((property.type == u"enumeration") != !property.values.isEmpty())
        return Failure(QStringLiteral("%1: an enumeration, and only one, lists its values").arg(where));
    return property;
}

// A command without a result member keeps an empty result, but a result that is given must be one
// of signatures(). Parameters stay in the order of the file.
std::expected<OGScriptingDictionary::Command, QString> readCommand(const QJsonObject& json, const QString& where)
{
    const Reader reader{json, where};
    OGScriptingDictionary::Command command;
    auto name = reader.text(QStringLiteral("name"), true, true);
    if (!name)
        return Failure(name.error());
    command.name = *name;
    const QJsonValue result = json.value(QStringLiteral("result"));
    if (!result.isUndefined()) {
        if (!result.isString() || !signatures().contains(result.toString()))
            return Failure(QStringLiteral("%1.result: not a signature").arg(where));
        command.result = result.toString();
    }
    auto parameters = reader.array(QStringLiteral("parameters"));
    if (!parameters)
        return Failure(parameters.error());
    // Made afresh for each command, so parameter names are unique within one command while two
    // commands may share a name.
    QSet<QString> seen;
    for (qsizetype i = 0; i < parameters->size(); ++i) {
        const QString at = QStringLiteral("%1.parameters[%2]").arg(where).arg(i);
        auto object = objectAt(*parameters, i, where + QStringLiteral(".parameters"));
        if (!object)
            return Failure(object.error());
        const Reader parameterReader{*object, at};
        auto parameterName = parameterReader.text(QStringLiteral("name"), true, true);
        if (!parameterName)
            return Failure(parameterName.error());
        const QJsonValue signature = object->value(QStringLiteral("signature"));
        if (!signature.isString() || !signatures().contains(signature.toString()))
            return Failure(QStringLiteral("%1.signature: not a signature").arg(at));
        if (seen.contains(*parameterName))
            return Failure(QStringLiteral("%1: a second parameter \"%2\"").arg(at, *parameterName));
        seen.insert(*parameterName);
        command.parameters.append({*parameterName, signature.toString()});
    }
    return command;
}

// The container description objects of a class with this entity get.
std::shared_ptr<OGManagedScriptContainerDescription> containerDescriptionForEntity(const QString& entityName)
{
    if (entityName == u"Item")
        return Sets::itemScriptContainerDescription();
    if (entityName == u"Collection")
        return Sets::collectionScriptContainerDescription();
    if (entityName == u"TagCollection")
        return Sets::tagCollectionScriptContainerDescription();
    // Null stands for an entity without container lists, and for a class without an entity. The
    // element check in fromJSON() treats a null description as having no list at all.
    return {};
}

} // namespace

// readProperty() compares with these spellings exactly, case included, so a new type has to be
// added here before a definition can use it.
const QStringList& OGScriptingDictionary::propertyTypes()
{
    static const QStringList types{
        QStringLiteral("text"),   QStringLiteral("integer"), QStringLiteral("real"),        QStringLiteral("boolean"),
        QStringLiteral("date"),   QStringLiteral("data"),    QStringLiteral("picture"),     QStringLiteral("list"),
        QStringLiteral("record"), QStringLiteral("object"),  QStringLiteral("enumeration"),
    };
    return types;
}

// fromJSON() accepts these keys on the application's elements without looking them up in a
// container description; other classes get no such exception.
const QStringList& OGScriptingDictionary::applicationOwnContainerKeys()
{
    static const QStringList keys{QStringLiteral("orderedBrowserWindows"), QStringLiteral("orderedEditorWindows")};
    return keys;
}

// The dictionary is built in a local and handed out only at the very end, so a failure in any pass
// leaves the caller with an error text and never with a half-filled dictionary.
std::expected<OGScriptingDictionary, QString> OGScriptingDictionary::fromJSON(const QByteArray& json)
{
    // Tested before parsing, so an oversized text costs no parse. Exactly 1048576 bytes are still
    // accepted.
    if (json.size() > MaximumSize)
        return Failure(QStringLiteral("The definition is larger than %1 bytes.").arg(MaximumSize));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure(
            QStringLiteral("Not JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        return Failure(QStringLiteral("The definition is no JSON object."));
    const QJsonObject root = document.object();
    // toInt() falls back to 0 for a missing member, for text such as "1" and for a fraction such
    // as 1.5, so these are refused just like a wrong number.
    if (root.value(QStringLiteral("format")).toInt() != 1)
        return Failure(QStringLiteral("format: expected 1"));
    const Reader rootReader{root, QStringLiteral("definition")};

    OGScriptingDictionary dictionary;
    dictionary.m_json = json;

    auto classes = rootReader.array(QStringLiteral("classes"));
    if (!classes)
        return Failure(classes.error());
    // The list reader lets up to 128 entries through; classes have this tighter limit, and the
    // walks along superclasses use the same number as their bound.
    if (classes->size() > MaximumClasses)
        return Failure(QStringLiteral("classes: more than %1").arg(MaximumClasses));
    // Element keys are checked once every class is known.
    QHash<QString, QList<ScriptElementKeyDescription>> elementsByClass;
    // Keeps each entity tied to a single class; with two, a stored object of that entity would
    // have no one scripting class. Classes without an entity are not entered.
    QHash<QString, QString> entityClasses;
    for (qsizetype i = 0; i < classes->size(); ++i) {
        const QString where = QStringLiteral("classes[%1]").arg(i);
        auto json = objectAt(*classes, i, QStringLiteral("classes"));
        if (!json)
            return Failure(json.error());
        const Reader reader{*json, where};
        Class entry;
        auto name = reader.text(QStringLiteral("name"), true, true);
        if (!name)
            return Failure(name.error());
        entry.name = *name;
        if (dictionary.m_classes.contains(entry.name))
            return Failure(QStringLiteral("%1: a second class \"%2\"").arg(where, entry.name));
        auto superclass = reader.text(QStringLiteral("superclass"), false, true);
        if (!superclass)
            return Failure(superclass.error());
        entry.superclassName = *superclass;
        auto entity = reader.text(QStringLiteral("entity"), false, true);
        if (!entity)
            return Failure(entity.error());
        entry.entityName = *entity;
        if (!entry.entityName.isEmpty()) {
            if (entityClasses.contains(entry.entityName))
                return Failure(QStringLiteral("%1: the entity %2 has a class already").arg(where, entry.entityName));
            entityClasses.insert(entry.entityName, entry.name);
        }

        auto properties = reader.array(QStringLiteral("properties"));
        if (!properties)
            return Failure(properties.error());
        // Properties and elements share this set, so one key cannot be both in the same class.
        // Keys of superclasses are not compared: a class may declare such a key again, and
        // property() then finds the class's own first.
        QSet<QString> keys;
        for (qsizetype p = 0; p < properties->size(); ++p) {
            auto object = objectAt(*properties, p, where + QStringLiteral(".properties"));
            if (!object)
                return Failure(object.error());
            auto property = readProperty(*object, QStringLiteral("%1.properties[%2]").arg(where).arg(p));
            if (!property)
                return Failure(property.error());
            if (keys.contains(property->key))
                return Failure(QStringLiteral("%1: a second key \"%2\"").arg(where, property->key));
            keys.insert(property->key);
            entry.properties.append(*property);
        }

        auto elements = reader.array(QStringLiteral("elements"));
        if (!elements)
            return Failure(elements.error());
        for (qsizetype e = 0; e < elements->size(); ++e) {
            const QString at = QStringLiteral("%1.elements[%2]").arg(where).arg(e);
            auto object = objectAt(*elements, e, where + QStringLiteral(".elements"));
            if (!object)
                return Failure(object.error());
            const Reader elementReader{*object, at};
            auto key = elementReader.text(QStringLiteral("key"), true, true);
            if (!key)
                return Failure(key.error());
            auto elementClass = elementReader.text(QStringLiteral("class"), true, true);
            if (!elementClass)
                return Failure(elementClass.error());
            auto containerKey = elementReader.text(QStringLiteral("containerKey"), true, true);
            if (!containerKey)
                return Failure(containerKey.error());
            if (keys.contains(*key))
                return Failure(QStringLiteral("%1: a second key \"%2\"").arg(where, *key));
            keys.insert(*key);
            elementsByClass[entry.name].append({*key, *elementClass, *containerKey});
        }
        // A QHash has no fixed order, so the names are also kept in file order. The later passes
        // run over this list, which makes the first error reported the same on each run.
        dictionary.m_classOrder.append(entry.name);
        dictionary.m_classes.insert(entry.name, entry);
    }
    if (!dictionary.m_classes.contains(ScriptClassRegistry::ApplicationClassName))
        return Failure(QStringLiteral("classes: no \"%1\"").arg(ScriptClassRegistry::ApplicationClassName));

    // Superclasses exist and their chains end; object classes exist.
    for (const QString& name : std::as_const(dictionary.m_classOrder)) {
        const Class& entry = dictionary.m_classes[name];
        QString current = entry.superclassName;
        // Among at most 64 classes, a chain that ends has at most 63 superclasses, so depth stays
        // at 62 or less. A class that names itself finds itself again at depths 0 to 63 and is
        // refused at 64.
        for (int depth = 0; !current.isEmpty(); ++depth) {
            const auto it = dictionary.m_classes.constFind(current);
            if (it == dictionary.m_classes.cend())
                return Failure(QStringLiteral("class %1: no superclass \"%2\"").arg(name, current));
            if (depth >= MaximumClasses)
                return Failure(QStringLiteral("class %1: its superclasses go round in a circle").arg(name));
            current = it->superclassName;
        }
        // A given objectClass must exist whatever the property's type is, so a wrong name on a
        // list is caught as well as one on an object.
        for (const Property& property : entry.properties) {
            if (!property.objectClass.isEmpty() && !dictionary.m_classes.contains(property.objectClass))
                return Failure(QStringLiteral("class %1, property %2: no class \"%3\"")
                                   .arg(name, property.key, property.objectClass));
        }
    }

    // Runs only after the pass above has accepted the superclasses of the whole list. The names
    // come from m_classOrder, so operator[] finds an existing entry and adds none.
    for (const QString& name : std::as_const(dictionary.m_classOrder)) {
        const Class& entry = dictionary.m_classes[name];
        ScriptClassDescription description;
        description.name = entry.name;
        description.superclassName = entry.superclassName;
        description.entityName = entry.entityName;
        // The key path goes over as it was read, so it is empty when the file gives none.
        for (const Property& property : entry.properties)
            description.properties.append({property.key, property.keyPath, property.readOnly, property.type});
        description.elements = elementsByClass.value(name);
        // The application is told by its name, whatever entity it has. The other classes are
        // matched by their own entity, not by that of a superclass.
        description.containerDescription = name == ScriptClassRegistry::ApplicationClassName
                                               ? Sets::applicationScriptContainerDescription()
                                               : containerDescriptionForEntity(entry.entityName);
        dictionary.m_registry.addClass(description);
    }

    // Objects that travel as references ("/com/orlenwick/varnoth4/<key>/<uuid>"):
    // items, and the collections, tags and labels a make answers.
    dictionary.m_registry.setReferenceKeys(
        {QStringLiteral("items"), QStringLiteral("collections"), QStringLiteral("tags"), QStringLiteral("labels")});

    // Every element key names a class and a list its owner's container has.
    for (const QString& name : std::as_const(dictionary.m_classOrder)) {
        // The description is asked of the registry, so this pass has to come after the classes
        // have been added.
        const auto containerDescription = dictionary.m_registry.containerDescription(name);
        for (const ScriptElementKeyDescription& element : elementsByClass.value(name)) {
            if (!dictionary.m_classes.contains(element.className))
                return Failure(
                    QStringLiteral("class %1, element %2: no class \"%3\"").arg(name, element.key, element.className));
            // For the application, "orderedBrowserWindows" passes here without a lookup. The same
            // key on another class leaves own false and must be found in that class's container
            // description.
            const bool own = name == ScriptClassRegistry::ApplicationClassName
                             && applicationOwnContainerKeys().contains(element.containerKey);
            // The null test has to stand before the lookup: it refuses the element and keeps
            // elementsByScriptingKey() from being called on a null description.
            if (!own
                && (!containerDescription
                    || !containerDescription->elementsByScriptingKey().contains(element.containerKey)))
                return Failure(QStringLiteral("class %1, element %2: its objects have no list \"%3\"")
                                   .arg(name, element.key, element.containerKey));
        }
    }

    auto commands = rootReader.array(QStringLiteral("commands"));
    if (!commands)
        return Failure(commands.error());
    for (qsizetype i = 0; i < commands->size(); ++i) {
        auto object = objectAt(*commands, i, QStringLiteral("commands"));
        if (!object)
            return Failure(object.error());
        auto command = readCommand(*object, QStringLiteral("commands[%1]").arg(i));
        if (!command)
            return Failure(command.error());
        // Compares with the commands already appended, so of two equal names the second is the one
        // reported.
        if (dictionary.command(command->name))
            return Failure(QStringLiteral("commands[%1]: a second command \"%2\"").arg(i).arg(command->name));
        dictionary.m_commands.append(*command);
    }
    return dictionary;
}

// The static is set up by the first call while other threads wait. If the setup throws, the
// language leaves it unset, and the next call reads the file again.
const OGScriptingDictionary& OGScriptingDictionary::sharedDictionary()
{
    static const OGScriptingDictionary dictionary = [] {
        QFile file(ResourcePath);
        if (!file.open(QIODevice::ReadOnly))
            throw OGException(MalformedException, QStringLiteral("%1 is missing.").arg(ResourcePath));
        // Reading one byte past the limit lets fromJSON() see that a file is too large: it gets
        // 1048577 bytes and says so, instead of parsing a text cut off at the limit.
        auto read = fromJSON(file.read(MaximumSize + 1));
        if (!read)
            throw OGException(MalformedException, read.error());
        return *read;
    }();
    return dictionary;
}

// The pointer leads into m_classes, so it must not be kept beyond this dictionary. Unknown names
// give null, and so does an empty one, since no class can be read with an empty name; that ends
// the walks along superclasses.
const OGScriptingDictionary::Class* OGScriptingDictionary::classNamed(const QString& name) const
{
    const auto it = m_classes.constFind(name);
    return it == m_classes.cend() ? nullptr : &*it;
}

// Starts at the class itself and goes upwards, so a key declared again in a subclass hides the
// superclass's property. An unknown class gives null, like an unknown key. The pointer belongs to
// this dictionary.
const OGScriptingDictionary::Property* OGScriptingDictionary::property(const QString& className,
                                                                       const QString& key) const
{
    const Class* entry = classNamed(className);
    for (qsizetype depth = 0; entry && depth < MaximumClasses; ++depth) {
        for (const Property& property : entry->properties) {
            if (property.key == key)
                return &property;
        }
        entry = classNamed(entry->superclassName);
    }
    return nullptr;
}

// Each class is put in front of the one before it, so the topmost superclass comes first: for C
// under B under A the list holds A's, then B's, then C's properties. A key declared twice along
// the chain appears twice, the subclass's entry later. An unknown class gives an empty list.
QList<OGScriptingDictionary::Property> OGScriptingDictionary::allProperties(const QString& className) const
{
    QList<const Class*> chain;
    for (const Class* entry = classNamed(className); entry && chain.size() < MaximumClasses;
         entry = classNamed(entry->superclassName))
        chain.prepend(entry);
    QList<Property> properties;
    for (const Class* entry : chain)
        properties += entry->properties;
    return properties;
}

// A plain search in file order, short because at most 128 commands are read. fromJSON() also uses
// it on the unfinished dictionary to find duplicates.
const OGScriptingDictionary::Command* OGScriptingDictionary::command(const QString& name) const
{
    for (const Command& command : m_commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}
