/*
 * Carries out the application's script commands: registerScriptCommands ties each command's name
 * to a class, whose performDefaultImplementation does the work. A command typically evaluates its
 * arguments into objects, refuses objects of the wrong class through failWith before it changes
 * anything, and hands the change to the model, a window controller or a main window command. Items
 * that are made, imported or duplicated are answered as references in the scripting context, found
 * there by their IDs. Commands that wait for windows or files suspend their execution first and
 * resume it from a callback.
 */
#include "shell/scripting/OGScriptCommands.h"

#include "shell/OGApplicationController.h"
#include "shell/scripting/OGOpenLocationCommand.h"
#include "shell/scripting/OGQuickInputPanelScriptingProxy.h"

#include "editors/OGEditWindowController.h"
#include "editors/OGEditorWindow.h"
#include "interchange/OGDownloadManager.h"
#include "interchange/OGFileExporter.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGImportPDFCommand.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGDuplicateItemsCommand.h"
#include "mainwindow/commands/OGEmptyTrashCommand.h"
#include "mainwindow/commands/OGMakeItemCommand.h"
#include "mainwindow/commands/OGMoveToTrashCommand.h"
#include "mainwindow/commands/OGObjectsSelectionContext.h"
#include "model/OGBuiltInSmartCollection.h"
#include "model/OGCollection.h"
#include "model/OGEncryptableItem.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLibrary.h"
#include "model/OGNote.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"
#include "model/OGTrash.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/scripting/ScriptClassRegistry.h"
#include "platform/scripting/SpecifierEvaluator.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrl>

using objectstore::ManagedObjectContext;
using objectstore::ManagedObjectID;
using objectstore::ObjectRef;
using scripting::failWith;
using scripting::ScriptClassDescription;
using scripting::ScriptCommand;
using scripting::ScriptError;
using scripting::ScriptList;
using scripting::ScriptRecord;
using scripting::ScriptValue;
using scripting::Specifier;
namespace scriptobjects = scripting::scriptobjects;

namespace {

// The script classes' names as error texts and the expected class of a WrongClass error give them;
// they are not the names of entities.
const QString ItemClass = QStringLiteral("item");
const QString TagClass = QStringLiteral("tag");

ScriptError noContainer()
{
    return ScriptError(ScriptError::NotHandled, QStringLiteral("No container given."));
}

ScriptError notHandledBy(const ObjectRef& object)
{
    return ScriptError(ScriptError::NotHandled, QStringLiteral("The command is not handled by this object."),
                       ScriptValue(object));
}

// An empty text counts as not given, so a container of "" is treated like no container at all.
// Every other value that is not missing counts as given, an empty list included.
bool isGiven(const ScriptValue& value)
{
    if (value.isMissing())
        return false;
    return value.type() != ScriptValue::Type::Text || !value.text().isEmpty();
}

// One object is answered bare, not as a list of one, and no object as an empty list. A script that
// passes several objects therefore gets a list, and one that passes a single object gets a plain
// reference.
ScriptValue referenceOrList(const QList<ObjectRef>& objects)
{
    if (objects.size() == 1)
        return ScriptValue(objects.first());
    ScriptList list;
    for (const ObjectRef& object : objects)
        list.append(ScriptValue(object));
    return ScriptValue(list);
}

// Turns an evaluated value into objects of one class, all or nothing: the first object of another
// class fails the whole call, and the error carries that object and the class expected. A list
// without objects gives an empty result, not an error.
template <typename T>
std::expected<QList<std::shared_ptr<T>>, ScriptError> objectsOfClass(const ScriptValue& value,
                                                                     const QString& expectedClass)
{
    QList<std::shared_ptr<T>> result;
    auto objects = scriptobjects::objectsOf(value, true);
    if (!objects)
        return std::unexpected(objects.error());
    // Tested after objectsOf, so that its own error goes first. What is left for this test is a
    // value that is neither a reference nor a list, a number for instance, for which the loop
    // below would have nothing to refuse.
    if (value.type() != ScriptValue::Type::Object && value.type() != ScriptValue::Type::List)
        return std::unexpected(ScriptError(
            ScriptError::WrongClass, QStringLiteral("A %1 is expected.").arg(expectedClass), value, expectedClass));
    for (const ObjectRef& object : *objects) {
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (!typed)
            return std::unexpected(ScriptError(ScriptError::WrongClass,
                                               QStringLiteral("A %1 is expected.").arg(expectedClass),
                                               ScriptValue(object), expectedClass));
        result.append(typed);
    }
    return result;
}

// Each variant holds the shared pointer as an ObjectRef, whatever the object's class, so a handler
// has to ask for that type and cast the object itself.
QVariantList variantsOf(const QList<ObjectRef>& objects)
{
    QVariantList list;
    for (const ObjectRef& object : objects)
        list.append(QVariant::fromValue(object));
    return list;
}

// The objects of an evaluated argument, each of a class that handles the
// command; the first that is not fails the command.
template <typename Accepts>
std::expected<QList<ObjectRef>, ScriptError> acceptedObjects(const ScriptValue& evaluated, Accepts accepts)
{
    auto objects = scriptobjects::objectsOf(evaluated);
    if (!objects)
        return std::unexpected(objects.error());
    // The test covers all objects before the list is handed out, so a caller never works on part
    // of a refused set. An empty list passes, and the callers' loops then have nothing to do.
    for (const ObjectRef& object : *objects) {
        if (!accepts(object))
            return std::unexpected(notHandledBy(object));
    }
    return *objects;
}

bool isItem(const ObjectRef& object)
{
    return std::dynamic_pointer_cast<OGItem>(object) != nullptr;
}

// The receivers named by a container argument; each must be of a class
// that handles the command.
template <typename Accepts>
std::expected<QList<ObjectRef>, ScriptError> containerReceivers(ScriptCommand& command, qsizetype index,
                                                                Accepts accepts)
{
    auto evaluated = command.evaluatedArgument(index);
    if (!evaluated)
        return std::unexpected(evaluated.error());
    // A missing value is taken for the application itself, as the error's words say. It is no
    // object that could receive the command, and without this test it would not be told apart from
    // a container that names nothing.
    if (evaluated->isMissing())
        return std::unexpected(
            ScriptError(ScriptError::NotHandled, QStringLiteral("The application does not handle this command.")));
    return acceptedObjects(*evaluated, accepts);
}

} // namespace

// add, remove ----------------------------------------------------------------

OGAbstractMutateRelationshipCommand::OGAbstractMutateRelationshipCommand(scripting::ScriptCommandCall call,
                                                                         scripting::ScriptingEnvironment& environment,
                                                                         bool adding)
    : ScriptCommand(std::move(call), environment), m_adding(adding)
{
}

// Finds the objects that are to change. A container given in argument 1 wins. Without one, remove
// reads the container out of the first object's own specifier, while add fails, since nothing says
// where to add. Only the first object is read for this, however many are given.
std::expected<QList<ObjectRef>, ScriptError> OGAbstractMutateRelationshipCommand::evaluatedReceivers()
{
    // These three classes are the ones performDefaultImplementation has a branch for. A class
    // added here needs a branch there too, or its receiver would pass as done without a handler
    // being called.
    auto accepts = [](const ObjectRef& object) {
        return std::dynamic_pointer_cast<OGItem>(object) || std::dynamic_pointer_cast<OGFolderCollection>(object)
               || std::dynamic_pointer_cast<OGTagCollection>(object);
    };
    if (isGiven(argument(1)))
        return containerReceivers(*this, 1, accepts);
    if (!m_adding) {
        // The container of the first object: its specifier without the last step.
        const ScriptList objects = argument(0).toList();
        // Only a specifier given as text has steps that can be cut off here. An object reference
        // or a nested list in first place skips this and ends in the "no container" error below.
        if (!objects.isEmpty() && objects.first().type() == ScriptValue::Type::Text) {
            auto specifier = Specifier::parse(objects.first().text());
            if (!specifier)
                return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
            if (!specifier->steps().isEmpty()) {
                // With three steps toString is asked for the first 2, with one step for 0. An
                // empty result means that nothing is left to name a container, and the command
                // ends in the error below.
                const QString container = specifier->toString(specifier->steps().size() - 1);
                if (!container.isEmpty()) {
                    auto parsed = Specifier::parse(container);
                    if (!parsed)
                        return std::unexpected(ScriptError::invalidSpecifier(parsed.error()));
                    auto evaluated = environment().evaluator().evaluate(*parsed);
                    if (!evaluated)
                        return std::unexpected(evaluated.error());
                    return acceptedObjects(*evaluated, accepts);
                }
            }
        }
    }
    return std::unexpected(noContainer());
}

// Goes over the receivers twice. The first pass turns the one evaluated argument into the list of
// objects each receiver takes, the second calls the handlers. An object of the wrong class is thus
// found before the first handler runs; a handler that refuses ends the command at that point with
// its own error.
ScriptValue OGAbstractMutateRelationshipCommand::performDefaultImplementation()
{
    auto receivers = evaluatedReceivers();
    if (!receivers)
        return failWith(*this, receivers.error());
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    // Every receiver checks its objects before any changes.
    struct Work
    {
        ObjectRef receiver;
        QVariantList objects;
    };
    QList<Work> work;
    for (const ObjectRef& receiver : *receivers) {
        // The receiver's class decides how the argument is read: a folder collection takes items,
        // an item or a tag collection takes tags. With a folder collection and an item as
        // receivers, a list of items passes for the first and is refused for the second, so the
        // command changes neither.
        const bool takesItems = bool(std::dynamic_pointer_cast<OGFolderCollection>(receiver));
        QList<ObjectRef> accepted;
        if (takesItems) {
            auto items = objectsOfClass<OGItem>(*evaluated, ItemClass);
            if (!items)
                return failWith(*this, items.error());
            for (const auto& item : *items)
                accepted.append(item);
        } else {
            auto tags = objectsOfClass<OGTag>(*evaluated, TagClass);
            if (!tags)
                return failWith(*this, tags.error());
            for (const auto& tag : *tags)
                accepted.append(tag);
        }
        work.append({receiver, variantsOf(accepted)});
    }
    for (const Work& each : work) {
        // A default-made expected<void> is a success. The branch for tag collections leaves it so,
        // while the other two put their handler's answer in it.
        std::expected<void, ScriptError> done;
        if (auto folder = std::dynamic_pointer_cast<OGFolderCollection>(each.receiver)) {
            done = m_adding ? folder->handleAddScriptCommand(each.objects)
                            : folder->handleRemoveScriptCommand(each.objects);
        } else if (auto tagCollection = std::dynamic_pointer_cast<OGTagCollection>(each.receiver)) {
            if (m_adding)
                tagCollection->handleAddScriptCommand(each.objects);
            else
                tagCollection->handleRemoveScriptCommand(each.objects);
        } else if (auto item = std::dynamic_pointer_cast<OGItem>(each.receiver)) {
            done =
                m_adding ? item->handleAddScriptCommand(each.objects) : item->handleRemoveScriptCommand(each.objects);
        }
        if (!done)
            return failWith(*this, done.error());
    }
    // Done once for the whole command, after the last receiver, and not for each object.
    if (ManagedObjectContext* context = environment().managedObjectContext())
        context->processPendingChanges();
    return {};
}

// add tags, remove tags ------------------------------------------------------

OGAbstractMutateTagsCommand::OGAbstractMutateTagsCommand(scripting::ScriptCommandCall call,
                                                         scripting::ScriptingEnvironment& environment, bool adding)
    : ScriptCommand(std::move(call), environment), m_adding(adding)
{
}

// Flattens texts, tag references and nested lists into one list of names, in the order given and
// with duplicates kept. Three answers must be kept apart: an error, which fails the command; no
// value, which makes it do nothing and succeed; and a list of names, which may be empty.
std::expected<std::optional<QStringList>, ScriptError> OGAbstractMutateTagsCommand::tagNames(const ScriptValue& value,
                                                                                             int depth)
{
    QStringList names;
    // A single value is read as a list of one, so that the loop below serves both.
    const ScriptList members = value.type() == ScriptValue::Type::List ? value.list() : ScriptList{value};
    // Concerns the argument as a whole. A missing member within a list is passed over by the
    // default case instead: a missing value, "red" gives just "red".
    if (value.isMissing())
        return std::optional<QStringList>();
    for (const ScriptValue& member : members) {
        switch (member.type()) {
        case ScriptValue::Type::Text: {
            if (auto valid = OGTag::isValidTagName(member.text()); !valid)
                return std::unexpected(ScriptError::fromError(valid.error()));
            // The text is checked as written and only then normalised. Names taken from tag
            // objects below skip both steps, being the names of tags that exist.
            names.append(OGTagManager::sharedManager().tagNameByNormalizingString(member.text(), 2));
            break;
        }
        case ScriptValue::Type::Object: {
            ObjectRef object = member.reference().object;
            ScriptValue resolved = member;
            // A reference may carry its object already; one that has only a path is evaluated
            // first. The path can lead to one tag or to a list of them, which is why the whole
            // result is kept in resolved.
            if (!object) {
                auto specifier = Specifier::parse(member.reference().referencePath());
                if (!specifier)
                    return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
                auto evaluated = environment().evaluator().evaluate(*specifier);
                if (!evaluated)
                    return std::unexpected(evaluated.error());
                resolved = *evaluated;
                object = resolved.type() == ScriptValue::Type::Object ? resolved.reference().object : nullptr;
            }
            // A path that names many tags is read by the same method one level deeper. At
            // MaximumDepth the list is no longer followed; as object is null for a list, the "tag
            // is expected" error below then ends the reading.
            if (resolved.type() == ScriptValue::Type::List && depth < ScriptValue::MaximumDepth) {
                auto inner = tagNames(resolved, depth + 1);
                if (!inner || !*inner)
                    return inner;
                names.append(**inner);
                break;
            }
            auto tag = std::dynamic_pointer_cast<OGTag>(object);
            if (!tag)
                return std::unexpected(
                    ScriptError(ScriptError::WrongClass, QStringLiteral("A tag is expected."), member, TagClass));
            // One tag without a name makes the whole answer "no value", even for names already
            // read: "red" followed by such a tag gives nothing, not "red". The inner calls pass
            // this answer up unchanged, so it holds at any level of nesting.
            if (tag->name().isEmpty())
                return std::optional<QStringList>();
            names.append(tag->name());
            break;
        }
        case ScriptValue::Type::List: {
            // The outermost list is read at depth 0 and each inner one at one more, so this test
            // bounds the recursion however deep a script nests its lists.
            if (depth >= ScriptValue::MaximumDepth)
                return std::unexpected(
                    ScriptError(ScriptError::CannotConvert, QStringLiteral("The list nests too deeply.")));
            auto inner = tagNames(member, depth + 1);
            if (!inner || !*inner)
                return inner;
            names.append(**inner);
            break;
        }
        default:
            // Anything else names no tag.
            break;
        }
    }
    return std::optional<QStringList>(names);
}

// Reads the receivers and then the names before the first handler runs, so one invalid tag name
// refuses the command for every receiver. The handlers get names, not tag objects, because a tag
// may be given as a mere text here, unlike in add and remove.
ScriptValue OGAbstractMutateTagsCommand::performDefaultImplementation()
{
    if (!isGiven(argument(1)))
        return failWith(*this, noContainer());
    auto receivers = containerReceivers(*this, 1, [](const ObjectRef& object) {
        return std::dynamic_pointer_cast<OGItem>(object) || std::dynamic_pointer_cast<OGTagCollection>(object);
    });
    if (!receivers)
        return failWith(*this, receivers.error());
    auto names = tagNames(argument(0));
    if (!names)
        return failWith(*this, names.error());
    // A missing value or a tag without a name ends here as a success with nothing done, while an
    // invalid name has failed above.
    if (!*names)
        return {};
    for (const ObjectRef& receiver : *receivers) {
        std::expected<void, ScriptError> done;
        if (auto tagCollection = std::dynamic_pointer_cast<OGTagCollection>(receiver)) {
            if (m_adding)
                tagCollection->handleAddTagsScriptCommand(**names);
            else
                tagCollection->handleRemoveTagsScriptCommand(**names);
        } else if (auto item = std::dynamic_pointer_cast<OGItem>(receiver)) {
            done = m_adding ? item->handleAddTagsScriptCommand(**names) : item->handleRemoveTagsScriptCommand(**names);
        }
        if (!done)
            return failWith(*this, done.error());
    }
    if (ManagedObjectContext* context = environment().managedObjectContext())
        context->processPendingChanges();
    return {};
}

// make -----------------------------------------------------------------------

namespace {

using M = OGMakeItemCommand;

// How a script property of an item reads into the new-item command's set.
enum class ItemValue { Text, Flag, TextList };

// One row of the table below: the command's key for a script property, and the conversion that the
// property's value goes through before it is stored under that key.
struct ItemKey
{
    QString key;
    ItemValue value;
};

// The script properties of the item classes that the command takes as
// they are, by key path. The rest (label, label name, a note's contents,
// the properties record) are read into the command's keys below; any other
// is refused.
const QHash<QString, ItemKey>& commandKeys()
{
    // Built at the first call and shared from then on. The table is searched by the property's
    // effective key path and not by the word a script writes, so a property whose key differs from
    // its path is found all the same.
    static const QHash<QString, ItemKey> keys{
        {QStringLiteral("name"), {M::NameKey, ItemValue::Text}},
        {QStringLiteral("comments"), {M::CommentsKey, ItemValue::Text}},
        {QStringLiteral("flagged"), {M::FlaggedKey, ItemValue::Flag}},
        {QStringLiteral("tagNames"), {M::TagNamesKey, ItemValue::TextList}},
        {QStringLiteral("URLString"), {M::URLStringKey, ItemValue::Text}},
        {QStringLiteral("trashAfterOpening"), {M::TrashAfterOpeningKey, ItemValue::Flag}},
        {QStringLiteral("scriptingPassword"), {M::PasswordKey, ItemValue::Text}},
        {QStringLiteral("account"), {M::AccountKey, ItemValue::Text}},
        {QStringLiteral("location"), {M::LocationKey, ItemValue::Text}},
        {QStringLiteral("serialNumber"), {M::SerialNumberKey, ItemValue::Text}},
        {QStringLiteral("ownerName"), {M::OwnerNameKey, ItemValue::Text}},
        {QStringLiteral("ownerEmail"), {M::OwnerEmailKey, ItemValue::Text}},
        {QStringLiteral("organization"), {M::OrganizationKey, ItemValue::Text}},
        {QStringLiteral("activationKey"), {M::ActivationKeyKey, ItemValue::Text}},
    };
    return keys;
}

// A note's text, from a script's text or styled text, as the command takes it.
std::expected<QByteArray, ScriptError> noteText(const ScriptValue& value)
{
    ScriptError status;
    const auto text = OGNote::attributedStringFromScriptingValue(value.toVariant(), &status);
    if (!text) {
        // A failed reading may leave the number, the words or both unset. Each is filled in by
        // itself, so whatever reason the reader did give is kept: a status with a number but no
        // words keeps its number and only gains the sentence.
        if (status.number() == ScriptError::NoError)
            status = ScriptError(ScriptError::WrongClass, QString());
        if (status.text().isEmpty())
            status.setText(QStringLiteral("The contents are no text."));
        status.setOffendingObject(value);
        return std::unexpected(status);
    }
    // Flattened to bytes here because both callers, the property reader and makeItem, store the
    // text under AttributedStringKey in this form.
    return RtfdPackage::flatData(*text);
}

// A script's make of an item, said as the new-item command takes it: the
// properties (a record of "properties" included) and the contents. Only
// what the script says is translated and resolved here (a label by
// reference or by name to its ID); whether the values may make an item is
// the command's to say.
class ItemPropertiesReader
{
public:
    // Both arguments are kept as references, so the reader must not outlive them. In makeItem it
    // is a temporary that lives for one statement.
    ItemPropertiesReader(scripting::ScriptingEnvironment& environment, const ScriptClassDescription& description)
        : m_environment(environment), m_description(description)
    {
    }

    // Looks each key up as a writable property of the class and lets add translate it; the first
    // failure ends the reading. The set may hold some values by then, so a caller must not use it
    // after an error. The depth is 0 for the script's own record and 1 for a record of properties
    // inside it.
    std::expected<void, ScriptError> read(OGItemProperties& set, const ScriptRecord& record, int depth = 0)
    {
        for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
            auto property =
                scriptobjects::writableProperty(m_environment.classRegistry(), m_description.name, it.key());
            if (!property)
                return std::unexpected(property.error());
            if (auto added = add(set, **property, it.value(), depth); !added)
                return added;
        }
        return {};
    }

private:
    // Translates one property, with three possible ends: a value stored under a key of the
    // command, nothing stored because a new item is that way already, or a refusal. Whatever no
    // branch takes reaches the refusal at the end, so a property that scripts should be able to
    // give needs a row in commandKeys or a branch here.
    std::expected<void, ScriptError> add(OGItemProperties& set, const scripting::ScriptPropertyDescription& property,
                                         const ScriptValue& value, int depth)
    {
        const QString keyPath = property.effectiveKeyPath();
        if (const auto found = commandKeys().constFind(keyPath); found != commandKeys().constEnd()) {
            auto converted = convert(found->value, value);
            if (!converted)
                return std::unexpected(converted.error());
            set.values.insert(found->key, *converted);
            return {};
        }
        // The inner record goes through the same reader, one level down. A "properties" key inside
        // that record arrives here with depth 1 and is refused, so the two methods can call each
        // other only once.
        if (keyPath == QLatin1String("scriptingProperties")) {
            if (depth > 0)
                return std::unexpected(ScriptError(ScriptError::CannotConvert,
                                                   QStringLiteral("A record of properties can't hold properties."),
                                                   value));
            auto record = value.toRecord();
            if (!record)
                return std::unexpected(record.error());
            return read(set, *record, depth + 1);
        }
        if (keyPath == QLatin1String("scriptingLabel")) {
            auto label = labelOf(value);
            if (!label)
                return std::unexpected(label.error());
            set.values.insert(M::LabelObjectIDKey, *label);
            return {};
        }
        // A missing or an empty name stores a null ID, just as a missing value for the label
        // itself does: the script asks for no label. Any other name must belong to a label, or the
        // make fails.
        if (keyPath == QLatin1String("scriptingLabelName")) {
            auto name = value.isMissing() ? std::expected<QString, ScriptError>(QString()) : value.toText();
            if (!name)
                return std::unexpected(name.error());
            if (name->isEmpty()) {
                set.values.insert(M::LabelObjectIDKey, QVariant());
                return {};
            }
            auto label = OGItem::scriptingLabelNamed(*name, m_environment.managedObjectContext());
            if (!label)
                return std::unexpected(label.error());
            auto id = savedLabelID(**label, value);
            if (!id)
                return std::unexpected(id.error());
            set.values.insert(M::LabelObjectIDKey, *id);
            return {};
        }
        // The entity is part of the condition, so for an item that is no note this key falls
        // through to the refusal at the end.
        if (keyPath == QLatin1String("scriptingContents") && set.entityName == QLatin1String("Note")) {
            // A new note is empty already.
            if (value.isMissing())
                return {};
            auto text = noteText(value);
            if (!text)
                return std::unexpected(text.error());
            set.values.insert(M::AttributedStringKey, *text);
            return {};
        }
        // False says what holds for a new item anyway and is dropped. True is refused and not
        // passed over, since the script would otherwise get an item outside the trash without
        // hearing of it.
        if (keyPath == QLatin1String("inTrash")) {
            auto inTrash = value.toBoolean();
            if (!inTrash)
                return std::unexpected(inTrash.error());
            if (!*inTrash)
                return {};
            return std::unexpected(ScriptError(ScriptError::NotHandled,
                                               QStringLiteral("A new item can't be made in the trash: move it "
                                                              "there once it is made."),
                                               value));
        }
        return std::unexpected(ScriptError(
            ScriptError::NotHandled,
            QStringLiteral("The property %1 can't be given when a %2 is made.").arg(property.key, m_description.name),
            ScriptValue(property.key)));
    }

    static std::expected<QVariant, ScriptError> convert(ItemValue type, const ScriptValue& value)
    {
        switch (type) {
        case ItemValue::Text: {
            // Missing is an empty text, as when the property is set.
            if (value.isMissing())
                return QVariant(QString());
            auto text = value.toText();
            if (!text)
                return std::unexpected(text.error());
            return QVariant(*text);
        }
        case ItemValue::Flag: {
            // A missing value gets no replacement here, unlike in the text case: whether it can be
            // read as a flag is left to toBoolean.
            auto flag = value.toBoolean();
            if (!flag)
                return std::unexpected(flag.error());
            return QVariant(*flag);
        }
        case ItemValue::TextList: {
            QStringList names;
            // One member that can't be read as text refuses the whole list, so no item is made
            // with only some of its tags.
            for (const ScriptValue& member : value.toList()) {
                auto name = member.toText();
                if (!name)
                    return std::unexpected(name.error());
                names.append(*name);
            }
            return QVariant(names);
        }
        }
        // The cases above return for each ItemValue. This line serves a value outside the
        // enumeration and gives the function an end on every path.
        return std::unexpected(ScriptError(ScriptError::CannotConvert, QString(), value));
    }

    // The URI of the label a value names, or null for none.
    std::expected<QVariant, ScriptError> labelOf(const ScriptValue& value)
    {
        if (value.isMissing())
            return QVariant();
        const auto notALabel = [&value] {
            return ScriptError(ScriptError::WrongClass, QStringLiteral("The value is not a label."), value,
                               QStringLiteral("label"));
        };
        if (value.type() != ScriptValue::Type::Object)
            return std::unexpected(notALabel());
        // A reference that carries its object is used as it is, and one with only a path is
        // evaluated. If the path leads to anything but a single object, such as a list, object
        // stays null and the cast below ends in the "not a label" error.
        ObjectRef object = value.reference().object;
        if (!object) {
            auto specifier = Specifier::parse(value.reference().referencePath());
            if (!specifier)
                return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
            auto evaluated = m_environment.evaluator().evaluate(*specifier);
            if (!evaluated)
                return std::unexpected(evaluated.error());
            if (evaluated->type() == ScriptValue::Type::Object)
                object = evaluated->reference().object;
        }
        auto label = std::dynamic_pointer_cast<OGLabel>(object);
        if (!label)
            return std::unexpected(notALabel());
        auto id = savedLabelID(*label, value);
        if (!id)
            return std::unexpected(id.error());
        return QVariant(*id);
    }

    // The ID the command finds the label by. The command makes the item in a
    // context of its own, which reads labels from the library file: a label
    // the script made a moment ago is saved first, as a script's make has
    // always saved its own context when the next step needed the file.
    static std::expected<QString, ScriptError> savedLabelID(OGLabel& label, const ScriptValue& value)
    {
        // A label that has not been saved has a temporary ID, which another context can't find.
        // The save replaces it, so the ID must be read after the save, as the last line does, and
        // not be kept from before.
        if (label.objectID().isTemporary()) {
            objectstore::ManagedObjectContext* context = label.context();
            if (!context)
                return std::unexpected(ScriptError(
                    ScriptError::CannotMake, QStringLiteral("The label \"%1\" is deleted.").arg(label.name()), value));
            if (auto saved = context->save(); !saved)
                return std::unexpected(ScriptError(ScriptError::OperationFailed, saved.error().localizedDescription()));
        }
        return label.objectID().uri().toString();
    }

    scripting::ScriptingEnvironment& m_environment;
    const ScriptClassDescription& m_description;
};

// What a script hears of the command's refusal: its words, under the number
// scripts know for it.
ScriptError scriptErrorOf(const Error& error)
{
    // A code means something only within its domain: an error from elsewhere could carry the same
    // number as one of the command's. It is therefore handed on before the switch reads the code.
    if (error.domain() != M::ErrorDomain)
        return ScriptError::fromError(error);
    const QString text = error.localizedDescription();
    switch (M::ErrorCode(error.code())) {
    case M::UnknownKeyError:
        return ScriptError(ScriptError::NotHandled, text);
    case M::WrongTypeError:
        return ScriptError(ScriptError::CannotConvert, text);
    // A script gives the page's address as the contents, which makeItem stores under the command's
    // key for the address. The message therefore names the script's parameter, not the key.
    case M::MissingPageAddressError:
        return ScriptError(ScriptError::CannotMake,
                           QStringLiteral("Can't create web archive item. The \"with contents\" parameter is required "
                                          "- the source URL of the web archive."));
    case M::CancelledError:
        return ScriptError(ScriptError::UserCancelled, QStringLiteral("User canceled."));
    case M::LibraryNotOpenError:
    case M::SaveFailedError:
        return ScriptError(ScriptError::OperationFailed, text);
    // These share the general answer after the switch, under the command's own words. They are
    // listed and not covered by a default, so that a compiler that warns of unhandled enumerators
    // points to a code added later.
    case M::UnknownKindError:
    case M::TooLongError:
    case M::BadBookmarkAddressError:
    case M::BadPageAddressError:
    case M::NoSuchLabelError:
    case M::BadTagNameError:
    case M::TooManyTagsError:
    case M::UnreadableContentsError:
        break;
    }
    return ScriptError(ScriptError::CannotMake, text);
}

} // namespace

// Makes one item through the new-item command and not by inserting it into the scripting context.
// The properties are read first and the contents after them, so contents given for a note or a web
// archive replace the same value given as a property. The command answers with an ID alone, which
// is looked up in the scripting context to get the object the script receives.
ScriptValue OGCreateCommand::makeItem(const ScriptClassDescription& description, const ScriptRecord& properties)
{
    const QString& entity = description.entityName;
    const ScriptValue& contents = argument(ContentsArgument);
    ManagedObjectContext* context = environment().managedObjectContext();
    if (!context)
        return failWith(*this, ScriptError(ScriptError::OperationFailed, QStringLiteral("The library is not open.")));

    OGItemProperties set{entity, {}};
    if (auto read = ItemPropertiesReader(environment(), description).read(set, properties); !read)
        return failWith(*this, read.error());
    if (entity == QLatin1String("Note")) {
        if (hasContents()) {
            auto text = noteText(contents);
            if (!text)
                return failWith(*this, text.error());
            set.values.insert(M::AttributedStringKey, *text);
        }
    } else if (entity == QLatin1String("WebArchive")) {
        // The page's address is the contents; without it the command refuses.
        if (hasContents()) {
            // The type is tested directly and not through toText, so a value that could merely be
            // turned into text, such as a number, is not taken for an address.
            if (contents.type() != ScriptValue::Type::Text)
                return failWith(*this, ScriptError(ScriptError::CannotConvert,
                                                   QStringLiteral("The contents are no web address."), contents));
            set.values.insert(M::URLStringKey, contents.text());
        }
    } else if (hasContents()) {
        return failWith(
            *this,
            ScriptError(ScriptError::CannotMake,
                        QStringLiteral("Can't make class %1 with \"with contents\" parameter.").arg(description.name)));
    }

    M::Options options;
    options.origin = M::Origin::Script;
    // A script is answered with the item; the library window stays as the
    // person left it.
    options.reveal = [](const ManagedObjectID&) {};
    const auto made = M::make(set, options);
    if (!made)
        return failWith(*this, scriptErrorOf(made.error()));
    // The command saved the item in a context of its own: the script's
    // reference is to it in the scripting context.
    const auto object = context->existingObjectWithID(*made);
    // The look-up can fail, or succeed without an object; both end in the same error. It has its
    // own words because the make itself has succeeded by this point.
    if (!object || !*object)
        return failWith(*this,
                        ScriptError(ScriptError::OperationFailed, QStringLiteral("The new item could not be read.")));
    return ScriptValue(*object);
}

// Hands back the new object itself. The properties are read here only for a tag's name, without
// which a tag can't be made; for other classes they are left alone. Tags go through the tag
// manager, everything else is inserted into the scripting context.
std::expected<ObjectRef, ScriptError> OGCreateCommand::insertObject(const ScriptClassDescription& description,
                                                                    const ScriptRecord& properties)
{
    ManagedObjectContext* context = environment().managedObjectContext();
    if (!context)
        return std::unexpected(ScriptError(ScriptError::OperationFailed, QStringLiteral("The library is not open.")));
    // performDefaultImplementation sets m_entityName when the entity to insert differs from the
    // one of the class the script named; while it is empty, the class decides.
    const QString entity = m_entityName.isEmpty() ? description.entityName : m_entityName;
    if (entity == OGTag::EntityName) {
        // Tags are made by name, through the tag manager, which keeps names unique.
        const scripting::ScriptPropertyDescription* nameProperty = nullptr;
        QString name;
        for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
            // The record's key is looked up in the registry and the property's own key is
            // compared, so the name is recognised by the property it leads to and not by the
            // spelling in the record.
            const auto* property = environment().classRegistry().property(description.name, it.key());
            if (property && property->key == QLatin1String("name")) {
                nameProperty = property;
                auto text = it.value().toText();
                if (!text)
                    return std::unexpected(text.error());
                name = *text;
            }
        }
        if (!nameProperty || name.isEmpty())
            return std::unexpected(
                ScriptError(ScriptError::CannotMake, QStringLiteral("Can't make a tag without a name.")));
        auto& manager = OGTagManager::sharedManager();
        if (auto valid = OGTag::isValidTagName(name); !valid)
            return std::unexpected(ScriptError::fromError(valid.error()));
        // Asked before creating, so that a script which makes an existing tag hears of it and
        // doesn't receive the old tag as if it were new.
        if (manager.tagForName(name, context))
            return std::unexpected(
                ScriptError(ScriptError::CannotMake, QStringLiteral("A tag named \"%1\" exists already.").arg(name)));
        if (auto created = manager.createTagsForNames({name}); !created)
            return std::unexpected(ScriptError::fromError(created.error()));
        // The answer of createTagsForNames serves only to detect a failure. The tag is looked up
        // again by its name with the scripting context, since the object returned to the script
        // has to come from there.
        auto tag = manager.tagForName(name, context);
        if (!tag)
            return std::unexpected(ScriptError(ScriptError::CannotMake, QStringLiteral("The tag could not be made.")));
        return ObjectRef(tag);
    }
    ObjectRef object = context->insertNewObject(entity);
    if (!object)
        return std::unexpected(
            ScriptError(ScriptError::CannotMake, QStringLiteral("Can't make class %1.").arg(description.name)));
    return object;
}

// Checks the class, the properties and the location, in this order, before anything is made. The
// entity then picks the way: items go to makeItem, labels and collections to makeObject with their
// own rules, and the rest to the standard make.
ScriptValue OGCreateCommand::performDefaultImplementation()
{
    auto description = classToMake();
    if (!description)
        return failWith(*this, description.error());
    auto properties = checkedProperties(**description);
    if (!properties)
        return failWith(*this, properties.error());
    if (auto located = checkLocation(); !located)
        return failWith(*this, located.error());

    const QString entity = (*description)->entityName;
    // Tested ahead of isItemEntity, so that a script asking for this class is pointed to the
    // import verb whatever the new-item command would say of it.
    if (entity == QLatin1String("PDFArchive"))
        return failWith(*this, ScriptError(ScriptError::CannotMake,
                                           QStringLiteral("Can't create pdf archive item. PDF archive items can be "
                                                          "created using the import verb.")));
    if (OGMakeItemCommand::isItemEntity(entity))
        return makeItem(**description, *properties);
    auto answer = [this](const std::expected<ObjectRef, ScriptError>& made) {
        if (!made)
            return failWith(*this, made.error());
        return ScriptValue(*made);
    };

    if (entity == OGLabel::EntityName) {
        // Records whether the script gave the label a display index. The comparison is by
        // effective key path, so the property counts under whatever key it has. The callback below
        // captures the answer by value and fills in the default only when no index was given, so
        // that a script's own index is not overwritten.
        bool hasIndex = false;
        for (auto it = properties->constBegin(); it != properties->constEnd(); ++it) {
            const auto* property = environment().classRegistry().property((*description)->name, it.key());
            hasIndex = hasIndex || (property && property->effectiveKeyPath() == QLatin1String("displayIndex"));
        }
        return answer(makeObject(**description, *properties, [hasIndex](const ObjectRef& object) {
            if (!hasIndex)
                object->setValue(u"displayIndex", 32767);
            return std::expected<void, ScriptError>();
        }));
    }
    const bool ownEntity = entity == OGCollection::EntityName || entity == OGFolderCollection::EntityName
                           || entity == OGTagCollection::EntityName;
    if (ownEntity) {
        if (hasContents())
            return failWith(
                *this,
                ScriptError(
                    ScriptError::CannotMake,
                    QStringLiteral("Can't make class %1 with \"with contents\" parameter.").arg((*description)->name)));
        // Collections the user makes are folder collections.
        if (entity == OGCollection::EntityName)
            m_entityName = OGFolderCollection::EntityName;
        // m_entityName has to be set before this call, because insertObject reads it. The
        // description stays that of the class the script named, so the properties are still judged
        // by the class asked for even when a folder collection is inserted for it.
        return answer(makeObject(**description, *properties));
    }
    return MakeScriptCommand::performDefaultImplementation();
}

// delete ---------------------------------------------------------------------

ScriptValue OGDeleteCommand::performDefaultImplementation()
{
    auto targets = evaluatedTargets();
    if (!targets)
        return failWith(*this, targets.error());
    // Looks at all targets before the standard delete runs, so one built-in collection among them
    // keeps the others from being deleted as well.
    for (const ObjectRef& object : *targets) {
        if (std::dynamic_pointer_cast<OGBuiltInSmartCollection>(object))
            return failWith(*this,
                            ScriptError(ScriptError::NotHandled,
                                        QStringLiteral("Built-in collections can't be deleted."), ScriptValue(object)));
    }
    return DeleteScriptCommand::performDefaultImplementation();
}

// export ---------------------------------------------------------------------

ScriptValue OGExportCommand::performDefaultImplementation()
{
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    // Stays without a value when the script names no items, which the exporter can tell from an
    // empty list. A location that is missing or an empty text is passed on as an empty string in
    // the same way; a wrong class or an unusable path fails before the exporter is called.
    std::optional<OGFileExporter::ItemList> items;
    if (!evaluated->isMissing()) {
        auto found = objectsOfClass<OGItem>(*evaluated, ItemClass);
        if (!found)
            return failWith(*this, found.error());
        items = *found;
    }
    QString location;
    if (isGiven(argument(1))) {
        auto path = argument(1).toFilePath();
        if (!path)
            return failWith(*this, path.error());
        location = *path;
    }
    auto written = OGFileExporter::sharedFileExporter().handleExportScriptCommand(items, location);
    if (!written)
        return failWith(*this, written.error());
    // The files are answered as a list even when there is just one, unlike the references import
    // and duplicate give back.
    ScriptList files;
    for (const QString& file : *written)
        files.append(ScriptValue(file));
    return ScriptValue(files);
}

// get ------------------------------------------------------------------------

namespace {

// The class whose property the specifier's last step names, found from the
// registry alone: each element step leads to its element class.
QString classOfLastStep(const scripting::ScriptClassRegistry& registry, const Specifier& specifier)
{
    QString className;
    // The walk starts at the application for an empty reference, and at the element class for a
    // path that names one object by a key the registry lists. Any other reference leaves the name
    // empty, and the loop below does not run.
    if (specifier.reference().isEmpty())
        className = scripting::ScriptClassRegistry::ApplicationClassName;
    else if (QString key, uuid; scripting::ScriptObjectReference::parseObjectPath(specifier.reference(), &key, &uuid)) {
        const auto* elements = registry.referenceKeys().contains(key)
                                   ? registry.element(scripting::ScriptClassRegistry::ApplicationClassName, key)
                                   : nullptr;
        className = elements ? elements->className : QString();
    }
    const QList<scripting::SpecifierStep>& steps = specifier.steps();
    // Stops one step short, because the last step names the property itself. With three steps the
    // first two are followed; with one step the loop does nothing and the starting class is the
    // answer.
    for (qsizetype i = 0; i + 1 < steps.size() && !className.isEmpty(); ++i) {
        // An element leads on to its class, and a property only if its type is itself a class of
        // the registry. A property of a plain type such as text, or an unknown key, empties the
        // name, which ends the loop and tells the caller that no class was found.
        if (const auto* element = registry.element(className, steps.at(i).key))
            className = element->className;
        else if (const auto* property = registry.property(className, steps.at(i).key))
            className = registry.classNamed(property->type) ? property->type : QString();
        else
            className.clear();
    }
    return className;
}

// Null when the library is not open, the class is unknown or it has no entity. The callers don't
// treat that as an error and pass it on to propertyType.
const objectstore::EntityDescription* entityOfClass(const scripting::ScriptClassRegistry& registry,
                                                    ManagedObjectContext* context, const QString& className)
{
    const ScriptClassDescription* description = registry.classNamed(className);
    if (!context || !description || description->entityName.isEmpty() || !context->coordinator())
        return nullptr;
    return context->coordinator()->model()->entity(description->entityName);
}

// Replaces missing values by empty texts, in nested lists too: a list of a missing value and "a"
// becomes "" and "a", with length and order kept. Other values are left alone. A list at
// MaximumDepth is not entered, which bounds the recursion.
void cleanText(ScriptValue& value, int depth)
{
    if (value.isMissing()) {
        value = ScriptValue(QString());
        return;
    }
    if (value.type() != ScriptValue::Type::List || depth >= ScriptValue::MaximumDepth)
        return;
    ScriptList list = value.list();
    for (ScriptValue& member : list)
        cleanText(member, depth + 1);
    value = ScriptValue(list);
}

} // namespace

// Lets the standard get find the value and afterwards only tidies it, so that a text property
// without a value reads as "" to the script. Whenever the class or the property can't be worked
// out from the registry, the standard result goes out unchanged; nothing after the first call can
// make the command fail.
ScriptValue OGGetCommand::performDefaultImplementation()
{
    ScriptValue result = GetScriptCommand::performDefaultImplementation();
    if (hasScriptError())
        return result;
    auto specifier = specifierArgument(0);
    // A specifier without steps, or one whose last step has a form, leaves no plain property whose
    // type could be looked up.
    if (!specifier || specifier->steps().isEmpty() || specifier->steps().last().form)
        return result;
    const scripting::ScriptClassRegistry& registry = environment().classRegistry();
    const QString className = classOfLastStep(registry, *specifier);
    if (className.isEmpty())
        return result;
    const QString key = specifier->steps().last().key;
    const auto* property = registry.property(className, key);
    if (!property)
        return result;
    ManagedObjectContext* context = environment().managedObjectContext();
    // A record holds fields of many types, so each is judged by itself: a key that is no property
    // of the class is dropped, a missing text becomes "", and a missing value of another type
    // stays missing.
    if (property->effectiveKeyPath() == QLatin1String("scriptingProperties")
        && result.type() == ScriptValue::Type::Record) {
        const auto* entity = entityOfClass(registry, context, className);
        ScriptRecord record = result.record();
        for (auto it = record.begin(); it != record.end();) {
            const auto* field = registry.property(className, it.key());
            if (!field) {
                // erase returns the iterator to the following entry, so the loop must not step on
                // after it; the increment at the end is for entries that stay.
                it = record.erase(it);
                continue;
            }
            if (it.value().isMissing() && scriptobjects::propertyType(*field, entity) == QLatin1String("text"))
                it.value() = ScriptValue(QString());
            ++it;
        }
        return ScriptValue(record);
    }
    // When the specifier covers several objects the result can be a list, which is why cleanText
    // is used and not a single test for a missing value.
    if (scriptobjects::propertyType(*property, entityOfClass(registry, context, className)) == QLatin1String("text"))
        cleanText(result, 0);
    return result;
}

// import ---------------------------------------------------------------------

ScriptValue OGImportCommand::performDefaultImplementation()
{
    // Works in stages: all paths are read, then all files are tested, and only then is the import
    // started. One file that can't be imported thus refuses the whole set while the library is
    // still untouched.
    const ScriptList files = argument(0).toList();
    QStringList paths;
    for (const ScriptValue& file : files) {
        auto path = file.toFilePath();
        if (!path)
            return failWith(*this, path.error());
        paths.append(*path);
    }
    OGFileImporter& importer = OGFileImporter::sharedFileImporter();
    for (const QString& path : paths) {
        if (!importer.canImportFile(path)) {
            const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
            // For a file it can't place, QMimeDatabase answers with its default type,
            // application/octet-stream, whose description would tell the script nothing. That case
            // and a type without a description are reported as "Unknown".
            const QString typeName = type.isValid() && !type.isDefault() && !type.comment().isEmpty()
                                         ? type.comment()
                                         : QStringLiteral("Unknown");
            return failWith(*this,
                            ScriptError(ScriptError::OperationFailed,
                                        QStringLiteral("Cannot import file \"%1\" of type \"%2\".").arg(path, typeName),
                                        ScriptValue(path)));
        }
    }
    ManagedObjectContext* context = environment().managedObjectContext();
    if (!context)
        return failWith(*this, ScriptError(ScriptError::OperationFailed, QStringLiteral("The library is not open.")));
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    QList<ManagedObjectID> ids;
    Error error;
    // A false answer has two meanings: with a null error the import was cancelled, otherwise it
    // failed. Scripts get different numbers for the two, so the error has to be tested before it
    // is turned into text.
    if (!importer.importFiles(urls, context, &ids, &error)) {
        if (error.isNull())
            return failWith(*this,
                            ScriptError(ScriptError::UserCancelled, QStringLiteral("The import was cancelled.")));
        return failWith(*this, ScriptError(ScriptError::OperationFailed, error.localizedDescription()));
    }
    QList<ObjectRef> imported;
    // An ID that the scripting context can't find is passed over, so the answer may hold fewer
    // objects than were imported.
    for (const ManagedObjectID& id : ids) {
        if (auto object = context->existingObjectWithID(id); object && *object)
            imported.append(*object);
    }
    return referenceOrList(imported);
}

// import PDF -----------------------------------------------------------------

OGImportPDFScriptCommand::~OGImportPDFScriptCommand() = default;

// Starts an import that may end within this call or later. If the callback runs during the call,
// it leaves the value in m_result, which is returned at the end. If the import is still waiting,
// the command suspends itself and the callback resumes it with the value. The callback tells the
// two cases apart by isSuspended.
ScriptValue OGImportPDFScriptCommand::performDefaultImplementation()
{
    auto path = argument(0).toFilePath();
    if (!path)
        return failWith(*this, path.error());
    QVariantMap arguments;
    // The argument is passed on only when the script gave it, so the import command can tell "not
    // said" from an explicit false.
    if (!argument(1).isMissing()) {
        auto show = argument(1).toBoolean();
        if (!show)
            return failWith(*this, show.error());
        arguments.insert(OGImportPDFCommand::ShowOptionsArgument, *show);
    }
    // Kept in a member and not in a local variable, because the import may go on after this method
    // has returned and must live until its callback has run.
    m_command = std::make_unique<OGImportPDFCommand>(*path, arguments);
    ManagedObjectContext* context = environment().managedObjectContext();
    m_command->performDefaultImplementation([this, context](const OGImportPDFCommand::Result& result) {
        // Stays without a value if the import fails or ends with no item; in the first case the
        // error is set, in the second the script gets an empty answer.
        ScriptValue value;
        if (!result) {
            setScriptError(result.error());
        } else if (*result) {
            // The item as the library's own context has it.
            ObjectRef item = *result;
            // If the scripting context is absent or doesn't find the item, the object the import
            // delivered is answered as it is.
            if (context) {
                if (auto own = context->existingObjectWithID(item->objectID()); own && *own)
                    item = *own;
            }
            value = ScriptValue(item);
        }
        if (isSuspended())
            resumeExecution(value);
        else
            m_result = value;
    });
    if (m_command->isSuspended() && !isFinished()) {
        suspendExecution();
        return {};
    }
    return m_result;
}

// move -----------------------------------------------------------------------

ScriptValue OGMoveCommand::performDefaultImplementation()
{
    // Reads and tests the objects and the destination before the first item moves, so one object
    // that is no item, or a wrong destination, leaves all items where they were.
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    auto objects = scriptobjects::objectsOf(*evaluated);
    if (!objects)
        return failWith(*this, objects.error());
    QList<std::shared_ptr<OGItem>> items;
    for (const ObjectRef& object : *objects) {
        auto item = std::dynamic_pointer_cast<OGItem>(object);
        if (!item)
            return failWith(*this, ScriptError(ScriptError::NotHandled, QStringLiteral("Only items can be moved."),
                                               ScriptValue(object)));
        items.append(item);
    }
    auto destination = evaluatedArgument(1);
    if (!destination)
        return failWith(*this, destination.error());
    // A destination that is no single object, a list or a missing value for instance, becomes a
    // null reference here, and the test below then refuses it like any other wrong place.
    const ObjectRef to =
        destination->type() == ScriptValue::Type::Object ? destination->reference().object : ObjectRef();
    const bool toTrash = bool(std::dynamic_pointer_cast<OGTrash>(to));
    if (!toTrash && !std::dynamic_pointer_cast<OGLibrary>(to))
        return failWith(*this, ScriptError(ScriptError::NotHandled,
                                           QStringLiteral("Items can only be moved to the library or the trash."),
                                           argument(1)));
    // Comes after the destination's test, so a wrong destination is reported even when there is
    // nothing to move.
    if (items.isEmpty())
        return {};
    ManagedObjectContext* context = environment().managedObjectContext();
    // Items bound for the trash go together through the main window's command. Otherwise the flag
    // is set item by item: false for the library, which takes an item out of the trash and leaves
    // one that isn't in it as it was.
    if (toTrash && context) {
        OGMoveToTrashCommand::moveToTrash(*context, items);
    } else {
        for (const auto& item : items)
            item->setInTrash(toTrash);
    }
    if (context)
        context->processPendingChanges();
    // A move makes no new objects, so the script gets back those it named, a single one without a
    // list around it.
    return referenceOrList(*objects);
}

// prepend, append ------------------------------------------------------------

ScriptValue OGInsertContentsCommand::performDefaultImplementation()
{
    if (!isGiven(argument(1)))
        return failWith(*this, noContainer());
    auto receivers = containerReceivers(
        *this, 1, [](const ObjectRef& object) { return bool(std::dynamic_pointer_cast<OGNote>(object)); });
    if (!receivers)
        return failWith(*this, receivers.error());
    // The argument is taken as given and not evaluated, so a text is inserted as words and never
    // read as a specifier. It is converted once and used for each note.
    const QVariant contents = argument(0).toVariant();
    for (const ObjectRef& receiver : *receivers) {
        // The cast is not checked because containerReceivers let only notes through. If that test
        // is ever widened, this line has to change with it.
        auto note = std::static_pointer_cast<OGNote>(receiver);
        ScriptError status;
        const bool done = m_atEnd ? note->appendContents(contents, &status) : note->prependContents(contents, &status);
        if (!done) {
            // A note may refuse without giving a reason. An error with the number NoError would
            // not look like a failure to the script, so a general one takes its place.
            if (status.number() == ScriptError::NoError)
                status = ScriptError(ScriptError::OperationFailed, QStringLiteral("The note could not be changed."));
            return failWith(*this, status);
        }
    }
    if (ManagedObjectContext* context = environment().managedObjectContext())
        context->processPendingChanges();
    return {};
}

// open -----------------------------------------------------------------------

ScriptValue OGOpenCommand::performDefaultImplementation()
{
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    // Has to come before acceptedObjects: the panel is a reference by path without an object, and
    // isItem would not accept it.
    if (OGQuickInputPanelScriptingProxy::isNamedBy(*evaluated)) {
        OGQuickInputPanelScriptingProxy::quickInputPanelScriptingProxy().handleOpenScriptCommand();
        return {};
    }
    auto objects = acceptedObjects(*evaluated, isItem);
    if (!objects)
        return failWith(*this, objects.error());
    // All objects are known to be items by now, which is what makes the static cast valid. The
    // first one that can't be opened ends the loop, and those before it stay open.
    for (const ObjectRef& object : *objects) {
        if (auto opened = std::static_pointer_cast<OGItem>(object)->handleOpenScriptCommand(); !opened)
            return failWith(*this, opened.error());
    }
    return {};
}

// reveal ---------------------------------------------------------------------

ScriptValue OGRevealCommand::performDefaultImplementation()
{
    const ScriptList given = argument(0).toList();
    QList<ManagedObjectID> items;
    QList<ManagedObjectID> collections;
    // Items and collections together are refused below, so whenever a window is asked to reveal
    // something, this says which of the two lists is filled.
    bool lastIsItem = false;
    for (const ScriptValue& each : given) {
        // The starting value is only a placeholder: a text or a reference replaces it with its
        // evaluation, and any other type returns an error at once. A reference is evaluated
        // through its path even if it carries its object.
        std::expected<ScriptValue, ScriptError> evaluated = each;
        if (each.type() == ScriptValue::Type::Text || each.type() == ScriptValue::Type::Object) {
            auto specifier = each.type() == ScriptValue::Type::Text
                                 ? Specifier::parse(each.text())
                                 : Specifier::parse(each.reference().referencePath());
            if (!specifier)
                return failWith(*this, ScriptError::invalidSpecifier(specifier.error()));
            evaluated = environment().evaluator().evaluate(*specifier);
        } else {
            return failWith(*this,
                            ScriptError(ScriptError::WrongClass, QStringLiteral("An item or a collection is expected."),
                                        each, ItemClass));
        }
        if (!evaluated)
            return failWith(*this, evaluated.error());
        auto objects = scriptobjects::objectsOf(*evaluated, true);
        if (!objects)
            return failWith(*this, objects.error());
        for (const ObjectRef& object : *objects) {
            if (std::dynamic_pointer_cast<OGItem>(object)) {
                items.append(object->objectID());
                lastIsItem = true;
            } else if (std::dynamic_pointer_cast<OGCollection>(object)) {
                collections.append(object->objectID());
                lastIsItem = false;
            } else {
                return failWith(*this, ScriptError(ScriptError::WrongClass,
                                                   QStringLiteral("An item or a collection is expected."),
                                                   ScriptValue(object), ItemClass));
            }
        }
    }
    if (!items.isEmpty() && !collections.isEmpty())
        return failWith(*this, ScriptError(ScriptError::WrongClass,
                                           QStringLiteral("Items and collections can't be revealed together.")));
    // Naming nothing is a success. The test stands before the window is fetched, so the window
    // need not be open for it.
    if (items.isEmpty() && collections.isEmpty())
        return {};
    OGMainWindowController* window = OGMainWindowController::sharedMainWindowController();
    if (!window)
        return failWith(*this,
                        ScriptError(ScriptError::OperationFailed, QStringLiteral("The library window is not open.")));
    if (lastIsItem)
        window->revealItemsWithObjectIDs(items);
    else
        window->revealCollectionsWithObjectIDs(collections);
    return {};
}

// duplicate ------------------------------------------------------------------

namespace {

// A selection that keeps what the command selects afterwards: the copies.
class CopiesSelection : public OGObjectsSelectionContext
{
public:
    using OGObjectsSelectionContext::OGObjectsSelectionContext;
    // Each call replaces the list, so the last selection the command makes is the one that counts.
    void selectItems(const QList<ManagedObjectID>& ids) override { copies = ids; }
    QList<ManagedObjectID> copies;
};

} // namespace

ScriptValue OGDuplicateCommand::performDefaultImplementation()
{
    // A destination is allowed only if it evaluates to a missing value, which stands for the
    // application. It is tested before the objects, so a wrong destination is what the script
    // hears of first.
    if (isGiven(argument(1))) {
        auto to = evaluatedArgument(1);
        if (!to)
            return failWith(*this, to.error());
        if (!to->isMissing())
            return failWith(*this,
                            ScriptError(ScriptError::NotHandled,
                                        QStringLiteral("Copies can only be made at the application."), argument(1)));
    }
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    auto objects = acceptedObjects(*evaluated, isItem);
    if (!objects)
        return failWith(*this, objects.error());
    if (objects->isEmpty())
        return {};
    ManagedObjectContext* context = environment().managedObjectContext();
    if (!context)
        return failWith(*this, ScriptError(ScriptError::OperationFailed, QStringLiteral("The library is not open.")));
    // The menu's command works on a selection and not on a list of objects, so the script's
    // objects are presented as one. Its selection of the copies afterwards lands in this object
    // and not in the library window.
    CopiesSelection selection(context, *objects);
    OGDuplicateItemsCommand command;
    if (command.perform(selection, {}) != OGCommand::Outcome::Done)
        return failWith(*this,
                        ScriptError(ScriptError::OperationFailed, QStringLiteral("The items could not be copied.")));
    QList<ObjectRef> copies;
    for (const ManagedObjectID& id : selection.copies) {
        if (auto copy = context->existingObjectWithID(id); copy && *copy)
            copies.append(*copy);
    }
    return referenceOrList(copies);
}

// empty trash ----------------------------------------------------------------

ScriptValue OGEmptyTrashScriptCommand::performDefaultImplementation()
{
    ManagedObjectContext* context = environment().managedObjectContext();
    if (!context)
        return failWith(*this, ScriptError(ScriptError::OperationFailed, QStringLiteral("The library is not open.")));
    // The command wants a selection, but nothing a script names plays a part in emptying the
    // trash, so an empty one is given.
    OGObjectsSelectionContext selection(context, QList<ObjectRef>{});
    OGEmptyTrashCommand command;
    if (command.perform(selection, {}) != OGCommand::Outcome::Done)
        return failWith(*this,
                        ScriptError(ScriptError::OperationFailed, QStringLiteral("The trash could not be emptied.")));
    return {};
}

// encrypt, decrypt -----------------------------------------------------------

ScriptValue OGEncryptScriptCommand::performDefaultImplementation()
{
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    auto objects = scriptobjects::objectsOf(*evaluated);
    if (!objects)
        return failWith(*this, objects.error());
    // Every object is cast before the first is changed, so one that can't be encrypted refuses the
    // command for all. The handlers then run one by one, in the direction m_encrypting was given
    // at registration, and the first failure ends the loop.
    QList<std::shared_ptr<OGBlobBasedItem>> items;
    for (const ObjectRef& object : *objects) {
        auto item = std::dynamic_pointer_cast<OGBlobBasedItem>(object);
        if (!item)
            return failWith(*this, notHandledBy(object));
        items.append(item);
    }
    for (const auto& item : items) {
        auto done = m_encrypting ? OGEncryptableItem::handleEncryptScriptCommandForItem(*item)
                                 : OGEncryptableItem::handleDecryptScriptCommandForItem(*item);
        if (!done)
            return failWith(*this, done.error());
    }
    if (ManagedObjectContext* context = environment().managedObjectContext())
        context->processPendingChanges();
    return {};
}

// close, save ----------------------------------------------------------------

namespace {

// One resolver for all commands, empty until setWindowResolver is called. While it is empty,
// editWindows can find a window only through its item; paths and texts are refused.
OGCloseCommand::WindowResolver& windowResolver()
{
    static OGCloseCommand::WindowResolver resolver;
    return resolver;
}

} // namespace

void OGCloseCommand::setWindowResolver(WindowResolver resolver)
{
    windowResolver() = std::move(resolver);
}

// Finds exactly one window for each evaluated value, or fails as a whole, so that close and save
// never start on part of what was named. A value is matched in one of three ways: by the item it
// carries, by the path of a reference without an object, or by the text the script wrote in the
// same place.
std::expected<QList<OGEditWindowController*>, ScriptError> OGCloseCommand::editWindows(const ScriptValue& evaluated,
                                                                                       const ScriptValue& given)
{
    QList<OGEditWindowController*> windows;
    const ScriptList values = evaluated.toList();
    const ScriptList named = given.toList();
    for (qsizetype i = 0; i < values.size(); ++i) {
        const ScriptValue& value = values.at(i);
        OGEditWindowController* window = nullptr;
        // A reference with an object ends its search in this branch: if the object is no item,
        // window stays null and the value is refused, without the resolver being asked.
        if (value.type() == ScriptValue::Type::Object && value.reference().object) {
            // An item stands for its open window.
            if (std::dynamic_pointer_cast<OGItem>(value.reference().object))
                window = OGEditWindowController::openControllerForObjectID(value.reference().object->objectID());
        } else if (value.type() == ScriptValue::Type::Object && windowResolver()) {
            window = windowResolver()(value.reference().path);
        } else if (i < named.size() && named.at(i).type() == ScriptValue::Type::Text && windowResolver()) {
            // For a value that is no reference, the script's own words are tried. The two lists
            // are matched by position, so this works only where the argument has a text at the
            // same index: if one text evaluates to three values, just the first can use it, and
            // the bounds test covers the others.
            window = windowResolver()(named.at(i).text());
        }
        if (!window)
            return std::unexpected(ScriptError(
                ScriptError::NotHandled, QStringLiteral("Only edit windows can be closed or saved here."), value));
        windows.append(window);
    }
    return windows;
}

// Sets m_saving for the three words, compared exactly, so "Yes" is refused. A missing or empty
// value leaves m_saving unset, which is passed on as "not said" and differs from "ask". On any
// other value the error is set here already, so a caller that gets false just returns.
bool OGCloseCommand::readSaving(const ScriptValue& saving)
{
    const QString option = saving.type() == ScriptValue::Type::Text ? saving.text() : QString();
    if (option == QLatin1String("yes"))
        m_saving = int(OGEditWindowController::SaveOptions::Yes);
    else if (option == QLatin1String("no"))
        m_saving = int(OGEditWindowController::SaveOptions::No);
    else if (option == QLatin1String("ask"))
        m_saving = int(OGEditWindowController::SaveOptions::Ask);
    else if (!option.isEmpty() || !(saving.isMissing() || saving.type() == ScriptValue::Type::Text)) {
        failWith(*this, ScriptError(ScriptError::CannotConvert, QStringLiteral("Saving is \"yes\", \"no\" or \"ask\"."),
                                    saving));
        return false;
    }
    return true;
}

// Collects the windows, suspends the command and lets closeNext go through them; the answer goes
// out when the last one is done. The saving option is read first, so a wrong word closes nothing.
ScriptValue OGCloseCommand::performDefaultImplementation()
{
    if (!readSaving(argument(1)))
        return {};
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    if (OGQuickInputPanelScriptingProxy::isNamedBy(*evaluated)) {
        OGQuickInputPanelScriptingProxy::quickInputPanelScriptingProxy().handleCloseScriptCommand();
        return {};
    }
    auto windows = editWindows(*evaluated, argument(0));
    if (!windows)
        return failWith(*this, windows.error());
    for (OGEditWindowController* window : *windows)
        m_pending.append(window);
    // Must come before closeNext, which may reach resumeExecution within this very call, for
    // example when there is no window to close.
    suspendExecution();
    closeNext();
    return {};
}

// Closes one window and goes on from that window's callback, so the windows are asked one after
// another and a question about one is answered before the next comes up. At the end it resumes the
// command with the error, if there is one, or calls allClosed, where quit adds its own step.
void OGCloseCommand::closeNext()
{
    // A window may disappear while an earlier one is being closed. Its entry then reads as null
    // and is dropped, as there is nothing left to close.
    while (!m_pending.isEmpty() && !m_pending.first())
        m_pending.removeFirst();
    if (m_pending.isEmpty()) {
        if (hasScriptError())
            resumeExecution();
        else
            allClosed();
        return;
    }
    // Taken off the list before the window is asked, since the callback calls this method again
    // and must find the next window in first place.
    QPointer<OGEditWindowController> window = m_pending.takeFirst();
    std::optional<OGEditWindowController::SaveOptions> saving;
    if (m_saving)
        saving = OGEditWindowController::SaveOptions(*m_saving);
    window->handleCloseScriptCommand(saving, [this](int number, const QString& text) {
        // Any number but 0 means the window did not close. The error is kept and the remaining
        // windows are dropped, so the call to closeNext below finds an empty list and ends the
        // command with that error.
        if (number != 0) {
            setScriptError(number, text);
            m_pending.clear();
        }
        closeNext();
    });
}

ScriptValue OGSaveCommand::performDefaultImplementation()
{
    auto evaluated = evaluatedArgument(0);
    if (!evaluated)
        return failWith(*this, evaluated.error());
    auto windows = OGCloseCommand::editWindows(*evaluated, argument(0));
    if (!windows)
        return failWith(*this, windows.error());
    // A window that can't save is passed over and is no failure. The first save that fails ends
    // the command, while windows saved before it stay saved. Nothing is suspended here, as save
    // gives its answer at once.
    for (OGEditWindowController* window : *windows) {
        if (!window->canSave())
            continue;
        if (auto saved = window->save(); !saved)
            return failWith(*this, ScriptError::fromError(saved.error()));
    }
    return {};
}

ScriptValue OGOpenFilesCommand::performDefaultImplementation()
{
    OGApplicationController* controller = OGApplicationController::sharedController();
    if (!controller)
        return failWith(*this,
                        ScriptError(ScriptError::NotHandled, QStringLiteral("The application cannot open files now.")));
    QStringList paths;
    for (const ScriptValue& file : argument(0).toList()) {
        auto path = file.toFilePath();
        if (!path)
            return failWith(*this, path.error());
        paths.append(*path);
    }
    // Returned before the command is suspended, since there is nothing to wait for.
    if (paths.isEmpty())
        return {};
    // Comes before the call below, because its callback resumes the command and may run before the
    // call returns.
    suspendExecution();
    // A script hears why in its answer; an alert would hold this call, and
    // every later one, until somebody closed it.
    controller->openFilesReportingFailure(paths, [this](const std::optional<Error>& failure) {
        if (failure) {
            // The presence of an error is what marks the failure, even if the error itself is null
            // or has no words. In that case a general sentence is sent, so the script never gets
            // an empty reason.
            const QString text = failure->isNull() || failure->localizedDescription().isEmpty()
                                     ? QStringLiteral("Not every file could be opened.")
                                     : failure->localizedDescription();
            setScriptError(ScriptError::OperationFailed, text);
        }
        resumeExecution();
    });
    return {};
}

// Shares the saving option and the closing loop with the close command, but takes the option from
// argument 0, as quit names no windows. The controller is tested before any window is closed, so a
// quit that can't happen leaves them open.
ScriptValue OGQuitCommand::performDefaultImplementation()
{
    if (!readSaving(argument(0)))
        return {};
    if (!OGApplicationController::sharedController())
        return failWith(*this,
                        ScriptError(ScriptError::NotHandled, QStringLiteral("The application cannot quit now.")));
    // With "yes" or "no" the editor windows are closed here first, each with that answer. With
    // "ask", or with nothing said, the list stays empty, closeNext goes straight to allClosed, and
    // requestQuit meets the windows still open.
    const bool closeFirst = m_saving && *m_saving != int(OGEditWindowController::SaveOptions::Ask);
    if (closeFirst) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // The top-level widgets include other windows as well; the cast picks out the editors,
            // and one without a controller has nobody to close it through.
            if (auto* editor = qobject_cast<OGEditorWindow*>(window); editor && editor->windowController())
                m_pending.append(editor->windowController());
        }
    }
    suspendExecution();
    closeNext();
    return {};
}

// Reached only if no window refused to close: after a refusal closeNext resumes the command with
// the error, and the application goes on running.
void OGQuitCommand::allClosed()
{
    // The answer goes first: the checks may end the program at once.
    QTimer::singleShot(0, qApp, [] {
        // Runs from the event loop, after the command has been resumed. The lambda therefore
        // captures nothing of the command, which may be gone by then, and asks for the controller
        // anew.
        if (OGApplicationController* controller = OGApplicationController::sharedController())
            controller->requestQuit();
    });
    resumeExecution();
}

// registration ---------------------------------------------------------------

void registerScriptCommands(scripting::ScriptCommandDispatcher& dispatcher)
{
    // The standard commands are registered first, so that for a name such as Make, Delete or Get
    // the application's own class is the later registration.
    scripting::registerStandardScriptCommands(dispatcher);
    dispatcher.registerCommand<OGAddCommand>(QStringLiteral("Add"));
    dispatcher.registerCommand<OGRemoveCommand>(QStringLiteral("Remove"));
    dispatcher.registerCommand<OGAddTagsCommand>(QStringLiteral("AddTags"));
    dispatcher.registerCommand<OGRemoveTagsCommand>(QStringLiteral("RemoveTags"));
    dispatcher.registerCommand<OGCreateCommand>(QStringLiteral("Make"));
    dispatcher.registerCommand<OGDeleteCommand>(QStringLiteral("Delete"));
    dispatcher.registerCommand<OGExportCommand>(QStringLiteral("Export"));
    dispatcher.registerCommand<OGGetCommand>(QStringLiteral("Get"));
    dispatcher.registerCommand<OGImportCommand>(QStringLiteral("Import"));
    dispatcher.registerCommand<OGImportPDFScriptCommand>(QStringLiteral("ImportPDF"));
    dispatcher.registerCommand<OGMoveCommand>(QStringLiteral("Move"));
    dispatcher.registerCommand<OGPrependCommand>(QStringLiteral("Prepend"));
    dispatcher.registerCommand<OGAppendCommand>(QStringLiteral("Append"));
    dispatcher.registerCommand<OGOpenCommand>(QStringLiteral("Open"));
    dispatcher.registerCommand<OGRevealCommand>(QStringLiteral("Reveal"));
    dispatcher.registerCommand<scripting::SetScriptCommand>(QStringLiteral("Set"));
    dispatcher.registerCommand<OGEmptyTrashScriptCommand>(QStringLiteral("EmptyTrash"));
    dispatcher.registerCommand<OGDuplicateCommand>(QStringLiteral("Duplicate"));
    dispatcher.registerCommand<OGCloseCommand>(QStringLiteral("Close"));
    dispatcher.registerCommand<OGSaveCommand>(QStringLiteral("Save"));
    dispatcher.registerCommand<OGQuitCommand>(QStringLiteral("Quit"));
    dispatcher.registerCommand<OGOpenFilesCommand>(QStringLiteral("OpenFiles"));
    dispatcher.registerCommand<OGOpenLocationCommand>(QStringLiteral("OpenLocation"));
    // One class serves both names and differs only in the flag, true to encrypt and false to
    // decrypt. The flag is an extra constructor argument, hence the written-out factories here and
    // below.
    dispatcher.registerCommand(QStringLiteral("Encrypt"),
                               [](scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment) {
                                   return std::make_unique<OGEncryptScriptCommand>(std::move(call), environment, true);
                               });
    dispatcher.registerCommand(QStringLiteral("Decrypt"),
                               [](scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment) {
                                   return std::make_unique<OGEncryptScriptCommand>(std::move(call), environment, false);
                               });

    // An item opens in its own window, saved first so that the window's
    // context reads it.
    OGItem::setOpenScriptHandler([](OGItem& item) -> std::expected<void, ScriptError> {
        // shared_from_this needs an item that a shared pointer already owns; an item on the stack
        // would make it throw.
        ObjectRef object = item.shared_from_this();
        OGEditWindowController* controller = OGEditWindowController::editWindowControllerWithObject(object, true);
        if (!controller)
            return std::unexpected(
                ScriptError(ScriptError::OperationFailed, QStringLiteral("The item could not be opened.")));
        controller->showWindow();
        return {};
    });
}
