/*
 * Carries out the standard verbs of a script by turning their arguments into stored objects and
 * changing or reading those. A specifier goes either to the evaluator whole, when its value, count
 * or existence is asked for, or is split into owner and key, when a property is set. The helpers
 * in scriptobjects flatten values to objects, check property names and convert a script value to
 * the type the model's attribute takes. Names are checked before the first change, and errors
 * travel back as unexpected values until a command reports them through failWith. After changes,
 * the object context is told to process them once.
 */
#include "platform/scripting/StandardScriptCommands.h"

#include "platform/scripting/ScriptClassRegistry.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/scripting/SpecifierEvaluator.h"

#include "platform/core/OGException.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <limits>

namespace scripting {

using objectstore::AttributeType;
using objectstore::ObjectRef;

namespace scriptobjects {

namespace {

// Walks a value depth first and appends the stored objects it finds, so nested lists come out
// flat, in reading order and with duplicates kept: {a, {b, a}} gives a, b, a.
std::expected<void, ScriptError> collectObjects(const ScriptValue& value, bool allowOthers, QList<ObjectRef>& objects,
                                                int depth)
{
    // An object reference without a stored object, such as a window, doesn't pass this test and is
    // treated like any other value that is no object.
    if (value.type() == ScriptValue::Type::Object && value.reference().object) {
        objects.append(value.reference().object);
        return {};
    }
    // The depth limit bounds the recursion. A list nested that deep is not opened but falls
    // through to the two cases below: skipped with allowOthers, refused without.
    if (value.type() == ScriptValue::Type::List && depth < ScriptValue::MaximumDepth) {
        for (const ScriptValue& member : value.list()) {
            if (auto collected = collectObjects(member, allowOthers, objects, depth + 1); !collected)
                return collected;
        }
        return {};
    }
    if (allowOthers)
        return {};
    return std::unexpected(
        ScriptError(ScriptError::NotHandled, QStringLiteral("The command can't handle this value."), value));
}

// Lets each conversion in setProperty return the same type: a failed conversion keeps its own
// error, a good one is wrapped in a QVariant.
template <typename T> std::expected<QVariant, ScriptError> asVariant(const std::expected<T, ScriptError>& converted)
{
    if (!converted)
        return std::unexpected(converted.error());
    return QVariant::fromValue(*converted);
}

// Null means that no attribute type is known, and callers then work without one.
const objectstore::AttributeDescription* attributeFor(const ScriptPropertyDescription& property,
                                                      const objectstore::EntityDescription* entity)
{
    // A dotted key path leads through another object, so its last part is no attribute of this
    // entity and can't be looked up here.
    const QString keyPath = property.effectiveKeyPath();
    if (!entity || keyPath.contains(QLatin1Char('.')))
        return nullptr;
    return entity->attribute(keyPath);
}

} // namespace

// All or nothing: one refused member discards the objects collected before it. An empty list is no
// error and gives an empty result, so a command over it changes nothing and succeeds.
std::expected<QList<ObjectRef>, ScriptError> objectsOf(const ScriptValue& value, bool allowOthers)
{
    QList<ObjectRef> objects;
    if (auto collected = collectObjects(value, allowOthers, objects, 0); !collected)
        return std::unexpected(collected.error());
    return objects;
}

// An unknown key and a read-only property get the same refusal, with the key as the offending
// object. On success the pointer is never null, so callers use it without a test.
std::expected<const ScriptPropertyDescription*, ScriptError>
writableProperty(const ScriptClassRegistry& registry, const QString& className, const QString& key)
{
    const ScriptPropertyDescription* property = registry.property(className, key);
    if (!property || property->readOnly)
        return std::unexpected(ScriptError(ScriptError::NotHandled,
                                           QStringLiteral("The property %1 of a %2 can't be set.").arg(key, className),
                                           ScriptValue(key)));
    return property;
}

// Looks at the names only and stops at the first one refused. Whether a value fits its property
// shows only later, when setProperty converts it.
std::expected<void, ScriptError> checkProperties(const ScriptClassRegistry& registry, const QString& className,
                                                 const ScriptRecord& properties)
{
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        if (auto property = writableProperty(registry, className, it.key()); !property)
            return std::unexpected(property.error());
    }
    return {};
}

// A type declared in the property description wins; otherwise it is derived from the stored
// attribute. All integer widths share one name, as do the decimal and floating types, so Int16 and
// Int64 both give "integer". An empty result means the type is unknown.
QString propertyType(const ScriptPropertyDescription& property, const objectstore::EntityDescription* entity)
{
    if (!property.type.isEmpty())
        return property.type;
    const objectstore::AttributeDescription* attribute = attributeFor(property, entity);
    if (!attribute)
        return {};
    switch (attribute->type) {
    case AttributeType::String:
        return QStringLiteral("text");
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
        return QStringLiteral("integer");
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        return QStringLiteral("real");
    case AttributeType::Boolean:
        return QStringLiteral("boolean");
    case AttributeType::Date:
        return QStringLiteral("date");
    case AttributeType::Binary:
        return QStringLiteral("data");
    default:
        return {};
    }
}

// Sets one property by one of two routes: the installed writer, which then does all the work, or
// conversion to the attribute's type followed by key-value coding. It doesn't test for read-only
// properties, so callers check with writableProperty or checkProperties first.
std::expected<void, ScriptError> setProperty(ScriptCommand& command, const ObjectRef& object,
                                             const ScriptPropertyDescription& property, const ScriptValue& value)
{
    if (!object)
        return std::unexpected(ScriptError(ScriptError::NoSuchObject, QStringLiteral("The object is missing.")));
    // The model's own access, where installed, knows the accessors and
    // their refusals.
    if (const SpecifierEvaluator::PropertyWriter& writer = command.environment().evaluator().propertyWriter()) {
        // Callers expect refusals as returned errors, so an exception from the writer is turned
        // into one here.
        try {
            return writer(object, property, value);
        } catch (const OGException& exception) {
            return std::unexpected(ScriptError(ScriptError::OperationFailed, exception.reason(), value));
        }
    }
    QVariant converted;
    const objectstore::AttributeDescription* attribute = attributeFor(property, object->entity());
    // A missing value skips the typed conversions, which would have to make a number or a date out
    // of nothing. It goes on as whatever toVariant gives, as does a value whose attribute is
    // unknown.
    if (attribute && !value.isMissing()) {
        auto convert = [&]() -> std::expected<QVariant, ScriptError> {
            switch (attribute->type) {
            case AttributeType::String:
                return asVariant(value.toText());
            case AttributeType::Int16:
            case AttributeType::Int32:
            case AttributeType::Int64: {
                auto number = value.toInteger();
                if (!number)
                    return std::unexpected(number.error());
                // The bounds are held in 64 bits whatever the attribute's width, so the comparison
                // itself can't overflow. For 40000, an Int16 attribute has 32767 as its high bound
                // and refuses it, while an Int32 attribute takes it.
                const qint64 low = attribute->type == AttributeType::Int16   ? std::numeric_limits<qint16>::min()
                                   : attribute->type == AttributeType::Int32 ? std::numeric_limits<qint32>::min()
                                                                             : std::numeric_limits<qint64>::min();
                const qint64 high = attribute->type == AttributeType::Int16   ? std::numeric_limits<qint16>::max()
                                    : attribute->type == AttributeType::Int32 ? std::numeric_limits<qint32>::max()
                                                                              : std::numeric_limits<qint64>::max();
                if (*number < low || *number > high)
                    return std::unexpected(
                        ScriptError(ScriptError::CannotConvert, QStringLiteral("The number is out of range."), value));
                // Only Int64 keeps the wide type. For the narrower two, the range test has already
                // ensured that the number fits an int, so the cast below loses nothing.
                if (attribute->type == AttributeType::Int64)
                    return QVariant(*number);
                return QVariant(int(*number));
            }
            case AttributeType::Decimal:
            case AttributeType::Double:
            case AttributeType::Float:
                return asVariant(value.toReal());
            case AttributeType::Boolean:
                return asVariant(value.toBoolean());
            case AttributeType::Date:
                return asVariant(value.toDate());
            case AttributeType::Binary:
                return asVariant(value.toData());
            // Attribute types without a case of their own get the value's plain variant form,
            // unchecked.
            default:
                return value.toVariant();
            }
        };
        auto result = convert();
        if (!result)
            return std::unexpected(result.error());
        converted = *result;
    } else {
        converted = value.toVariant();
    }
    // A setter can refuse in two ways: by throwing, or by leaving an error on the command. The
    // state before the call is kept so that the second way can be told from an error that was
    // already there.
    const ScriptError before = command.scriptError();
    try {
        object->setValueForKeyPath(property.effectiveKeyPath(), converted);
    } catch (const OGException& exception) {
        // An invalid argument means the value was wrong for the property; any other exception is
        // taken to mean that the property can't be set this way.
        const int number = exception.name() == OGException::InvalidArgumentException ? ScriptError::CannotConvert
                                                                                     : ScriptError::NotHandled;
        return std::unexpected(ScriptError(number, exception.reason(), value));
    }
    if (command.hasScriptError() && !(command.scriptError() == before)) {
        ScriptError error = command.scriptError();
        // The new error leaves by the return value, so the command gets its former state back. The
        // caller then decides whether the command fails, as makeObject does after it has discarded
        // the object.
        command.setScriptError(before);
        // Setters may report no more than a number. The gaps are filled with the property's key
        // and the value, while text or an offending object the setter gave is kept.
        if (error.text().isEmpty())
            error.setText(QStringLiteral("The property %1 can't be set to this value.").arg(property.key));
        if (error.offendingObject().isMissing())
            error.setOffendingObject(value);
        return std::unexpected(error);
    }
    return {};
}

} // namespace scriptobjects

// get ------------------------------------------------------------------------

ScriptValue GetScriptCommand::performDefaultImplementation()
{
    // Evaluation does the whole work, so the result may be an object reference, a property's value
    // or a list of either.
    auto value = evaluatedArgument(0);
    if (!value)
        return failWith(*this, value.error());
    return *value;
}

// set ------------------------------------------------------------------------

ScriptValue SetScriptCommand::performDefaultImplementation()
{
    // The specifier is taken unevaluated, since evaluating all of it would give the property's
    // present value and not the place to write to.
    auto specifier = specifierArgument(0);
    if (!specifier)
        return failWith(*this, specifier.error());
    const QList<SpecifierStep>& steps = specifier->steps();
    // A last step with a form picks elements instead of naming a property, and an empty specifier
    // names nothing to set.
    if (steps.isEmpty() || steps.last().form)
        return failWith(*this, ScriptError(ScriptError::NotHandled, QStringLiteral("Only a property can be set."),
                                           ScriptValue(specifier->toString())));
    const QString key = steps.last().key;
    // The owner is every step but the last, written out and parsed again. With three steps, the
    // first two name the owner and the third is the key.
    auto owner = Specifier::parse(specifier->toString(steps.size() - 1));
    if (!owner)
        return failWith(*this, ScriptError::invalidSpecifier(owner.error()));
    // A specifier of one step leaves no owner, which means the application itself.
    if (owner->isEmpty())
        return failWith(*this, ScriptError(ScriptError::NotHandled,
                                           QStringLiteral("The property %1 of the application can't be set.").arg(key),
                                           ScriptValue(specifier->toString())));
    auto evaluated = environment().evaluator().evaluate(*owner);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    // An object of the application that is no stored object (a panel) takes
    // its properties through the evaluator's writer for references.
    if (evaluated->type() == ScriptValue::Type::Object && !evaluated->reference().object) {
        if (auto set = environment().evaluator().assign(*specifier, argument(1)); !set)
            return failWith(*this, set.error());
        return {};
    }
    auto objects = scriptobjects::objectsOf(*evaluated);
    if (!objects)
        return failWith(*this, objects.error());
    // Every object must take the property before any is changed.
    QList<const ScriptPropertyDescription*> properties;
    for (const ObjectRef& object : *objects) {
        // The class is looked up for each object, since a list may mix classes that describe the
        // same key differently. The descriptions are appended in the order of the objects, which
        // the next loop relies on to pair them by index.
        auto property = scriptobjects::writableProperty(
            environment().classRegistry(), environment().evaluator().classNameOf(ScriptValue(object)), key);
        if (!property)
            return failWith(*this, property.error());
        properties.append(*property);
    }
    const ScriptValue& value = argument(1);
    for (qsizetype i = 0; i < objects->size(); ++i) {
        // The checks above covered the key, not the value. A conversion can therefore still fail
        // here, which ends the loop with the earlier objects already set.
        if (auto set = scriptobjects::setProperty(*this, objects->at(i), *properties.at(i), value); !set)
            return failWith(*this, set.error());
    }
    // Done once after the loop, so the changes to all the objects are processed together. Without
    // an open context there is nothing to process.
    if (objectstore::ManagedObjectContext* context = environment().managedObjectContext())
        context->processPendingChanges();
    return {};
}

// count, exists --------------------------------------------------------------

ScriptValue CountScriptCommand::performDefaultImplementation()
{
    // The specifier is passed on unevaluated so that the evaluator can let a container count its
    // elements instead of building the list first.
    auto specifier = specifierArgument(0);
    if (!specifier)
        return failWith(*this, specifier.error());
    auto counted = environment().evaluator().count(*specifier);
    if (!counted)
        return failWith(*this, counted.error());
    return ScriptValue(*counted);
}

ScriptValue ExistsScriptCommand::performDefaultImplementation()
{
    // Evaluating the argument here would turn a missing object into an error; the evaluator
    // answers false for it, and only other errors fail the command.
    auto specifier = specifierArgument(0);
    if (!specifier)
        return failWith(*this, specifier.error());
    auto exists = environment().evaluator().exists(*specifier);
    if (!exists)
        return failWith(*this, exists.error());
    return ScriptValue(*exists);
}

// make -----------------------------------------------------------------------

std::expected<const ScriptClassDescription*, ScriptError> MakeScriptCommand::classToMake() const
{
    // A class given as anything but text leaves the name empty, so it ends in the same refusal as
    // an unknown name. The error carries the value as it was given.
    const ScriptValue& given = argument(ClassArgument);
    const QString name = given.type() == ScriptValue::Type::Text ? given.text() : QString();
    const ScriptClassDescription* description = environment().classRegistry().classNamed(name);
    // A class without an entity has nothing in the store to insert, so it can't be made even
    // though the registry knows it.
    if (!description || description->entityName.isEmpty())
        return std::unexpected(
            ScriptError(ScriptError::CannotMake, QStringLiteral("Can't make class %1.").arg(name), given));
    return description;
}

std::expected<ScriptRecord, ScriptError>
MakeScriptCommand::checkedProperties(const ScriptClassDescription& description) const
{
    // Leaving the properties out is the same as giving an empty record; a value that can't become
    // a record is an error.
    const ScriptValue& given = argument(PropertiesArgument);
    if (given.isMissing())
        return ScriptRecord();
    auto record = given.toRecord();
    if (!record)
        return std::unexpected(record.error());
    // Names are checked while no object exists yet, so an unknown or read-only property costs no
    // insertion and no clean-up.
    if (auto checked = scriptobjects::checkProperties(environment().classRegistry(), description.name, *record);
        !checked)
        return std::unexpected(checked.error());
    return *record;
}

// Accepts only the application as the place, in three spellings: no argument, an empty text, or a
// specifier without steps.
std::expected<void, ScriptError> MakeScriptCommand::checkLocation()
{
    const ScriptValue& at = argument(AtArgument);
    if (at.isMissing() || (at.type() == ScriptValue::Type::Text && at.text().isEmpty()))
        return {};
    auto specifier = specifierArgument(AtArgument);
    if (!specifier)
        return std::unexpected(specifier.error());
    if (!specifier->isEmpty()) {
        // Only the application holds new objects; say whether the place
        // exists at all first.
        auto place = environment().evaluator().evaluate(*specifier);
        // The place's value is not used. Evaluating it only makes a missing place report its own
        // error instead of the general refusal below.
        if (!place)
            return std::unexpected(place.error());
        return std::unexpected(
            ScriptError(ScriptError::NotHandled, QStringLiteral("Objects can only be made at the application."), at));
    }
    return {};
}

// Gives a bare object of the class's entity. The record isn't used here; makeObject sets the
// properties once the object exists.
std::expected<ObjectRef, ScriptError> MakeScriptCommand::insertObject(const ScriptClassDescription& description,
                                                                      const ScriptRecord&)
{
    objectstore::ManagedObjectContext* context = environment().managedObjectContext();
    if (!context)
        return std::unexpected(ScriptError(ScriptError::OperationFailed, QStringLiteral("The library is not open.")));
    ObjectRef object = context->insertNewObject(description.entityName);
    if (!object)
        return std::unexpected(
            ScriptError(ScriptError::CannotMake, QStringLiteral("Can't make class %1.").arg(description.name)));
    return object;
}

// Takes back an insertion that could not be completed. An object that is null or belongs to no
// context is left alone.
void MakeScriptCommand::discardObject(const ObjectRef& object)
{
    if (!object || !object->context())
        return;
    // Fetched before the deletion, so that the call after it doesn't depend on the object still
    // knowing its context.
    objectstore::ManagedObjectContext* context = object->context();
    context->deleteObject(object);
    context->processPendingChanges();
}

// Runs in a fixed order: insert, set the properties, call finish, process the changes. The result
// is either a complete object or an error with the inserted object discarded.
std::expected<ObjectRef, ScriptError> MakeScriptCommand::makeObject(const ScriptClassDescription& description,
                                                                    const ScriptRecord& properties,
                                                                    const Finish& finish)
{
    auto inserted = insertObject(description, properties);
    if (!inserted)
        return std::unexpected(inserted.error());
    const ObjectRef object = *inserted;
    // Every failure after the insertion has to leave through this, or a half-made object would
    // stay in the context.
    auto fail = [&](const ScriptError& error) -> std::expected<ObjectRef, ScriptError> {
        discardObject(object);
        return std::unexpected(error);
    };
    // setProperty turns a setter's exceptions into errors itself; this outer try also covers
    // finish and the lookups, so that an OGException from those discards the object too.
    try {
        for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
            const ScriptPropertyDescription* property =
                environment().classRegistry().property(description.name, it.key());
            // Tests only that the property exists. Read-only properties are refused earlier, in
            // checkedProperties.
            if (!property)
                return fail(ScriptError(ScriptError::NotHandled,
                                        QStringLiteral("The property %1 can't be set.").arg(it.key())));
            if (auto set = scriptobjects::setProperty(*this, object, *property, it.value()); !set)
                return fail(set.error());
        }
        // The optional last step runs after the properties are set and can rely on their values.
        // If it refuses, the object is discarded as for a bad property.
        if (finish) {
            if (auto finished = finish(object); !finished)
                return fail(finished.error());
        }
    } catch (const OGException& exception) {
        return fail(ScriptError(ScriptError::OperationFailed, exception.reason()));
    }
    // Reached only on success; on failure discardObject has already processed the insertion and
    // the deletion together.
    if (objectstore::ManagedObjectContext* context = object->context())
        context->processPendingChanges();
    return object;
}

ScriptValue MakeScriptCommand::performDefaultImplementation()
{
    // Class, properties, location and contents are all checked before makeObject inserts anything,
    // so a refusal up to that point leaves the store as it was. When several are wrong, the first
    // in this order is the one reported.
    auto description = classToMake();
    if (!description)
        return failWith(*this, description.error());
    auto properties = checkedProperties(**description);
    if (!properties)
        return failWith(*this, properties.error());
    if (auto located = checkLocation(); !located)
        return failWith(*this, located.error());
    if (hasContents())
        return failWith(
            *this,
            ScriptError(
                ScriptError::CannotMake,
                QStringLiteral("Can't make class %1 with \"with contents\" parameter.").arg((*description)->name)));
    auto made = makeObject(**description, *properties);
    if (!made)
        return failWith(*this, made.error());
    return ScriptValue(*made);
}

// delete ---------------------------------------------------------------------

std::expected<QList<ObjectRef>, ScriptError> DeleteScriptCommand::evaluatedTargets()
{
    // The targets are fully evaluated and flattened before any deletion, so a missing object or a
    // value that is no stored object ends the command with nothing deleted.
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return std::unexpected(evaluated.error());
    return scriptobjects::objectsOf(*evaluated);
}

ScriptValue DeleteScriptCommand::performDefaultImplementation()
{
    auto targets = evaluatedTargets();
    if (!targets)
        return failWith(*this, targets.error());
    for (const ObjectRef& object : *targets) {
        // Each object is deleted from its own context, and one that belongs to none is passed over
        // without an error.
        if (objectstore::ManagedObjectContext* context = object->context())
            context->deleteObject(object);
    }
    // One call after the loop processes the deletions in the environment's context together.
    if (objectstore::ManagedObjectContext* context = environment().managedObjectContext())
        context->processPendingChanges();
    return {};
}

// registration ---------------------------------------------------------------

void registerStandardScriptCommands(ScriptCommandDispatcher& dispatcher)
{
    // The texts are the names under which the dispatcher finds each command class, so they must
    // match the names it is asked for exactly.
    dispatcher.registerCommand<GetScriptCommand>(QStringLiteral("Get"));
    dispatcher.registerCommand<SetScriptCommand>(QStringLiteral("Set"));
    dispatcher.registerCommand<CountScriptCommand>(QStringLiteral("Count"));
    dispatcher.registerCommand<ExistsScriptCommand>(QStringLiteral("Exists"));
    dispatcher.registerCommand<MakeScriptCommand>(QStringLiteral("Make"));
    dispatcher.registerCommand<DeleteScriptCommand>(QStringLiteral("Delete"));
    // These names are bound to the plain ScriptCommand class and so have no behaviour of their
    // own. Giving one its own behaviour takes a derived class registered under that name in place
    // of its entry here.
    for (const char* name : {"Duplicate", "Move", "Open", "OpenFiles", "Close", "Save", "Quit"})
        dispatcher.registerCommand<ScriptCommand>(QString::fromLatin1(name));
}

} // namespace scripting
