// The item's handlers of scripting commands.
#include "model/OGItem.h"

#include "model/OGTag.h"
#include "model/OGTagManager.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QCoreApplication>

using objectstore::ManagedObjectContext;
using objectstore::ManagedObjectID;
using objectstore::ObjectRef;
using objectstore::ObjectSet;
using scripting::ScriptError;
using scripting::ScriptValue;

namespace {

// Holds the handler in a function-local static, so it is constructed on first use, whatever order
// other statics are initialised in. The setter writes through the returned reference and the open
// command reads through it.
OGItem::OpenScriptHandler& openScriptHandler()
{
    static OGItem::OpenScriptHandler handler;
    return handler;
}

// Resolves every value to a tag of the item's own context, or none at all: the first value that is
// no tag ends the search with an error. Callers change the item only once the whole set is
// returned, so a bad last entry leaves the item as it was. Duplicates collapse in the set.
std::expected<ObjectSet, ScriptError> tagsInContext(const QVariantList& given, ManagedObjectContext* own)
{
    ObjectSet found;
    for (const QVariant& value : given) {
        ObjectRef object;
        if (value.canConvert<ObjectRef>() && value.value<ObjectRef>()) {
            const ObjectRef candidate = value.value<ObjectRef>();
            // An object of another context can't be related to this item, so its ID is used to get
            // this context's object for the same row. An item without a context takes the
            // candidate as it is.
            object = !own || candidate->context() == own ? candidate : own->objectWithID(candidate->objectID());
        } else if (value.canConvert<ManagedObjectID>() && own) {
            object = own->objectWithID(value.value<ManagedObjectID>());
        }
        // The cast also fails on null, so a value that is neither an object nor an ID ends here
        // too. The error then carries the value's text, since there is no object to name.
        if (!std::dynamic_pointer_cast<OGTag>(object))
            return std::unexpected(
                ScriptError(ScriptError::WrongClass, QStringLiteral("Only tags can be added to an item."),
                            object ? ScriptValue(object) : ScriptValue(value.toString()), QStringLiteral("tag")));
        found.insert(object);
    }
    return found;
}

} // namespace

std::expected<void, ScriptError> OGItem::handleAddScriptCommand(const QVariantList& tags)
{
    auto found = tagsInContext(tags, context());
    if (!found)
        return std::unexpected(found.error());
    addTags(*found);
    return {};
}

std::expected<void, ScriptError> OGItem::handleRemoveScriptCommand(const QVariantList& tags)
{
    auto found = tagsInContext(tags, context());
    if (!found)
        return std::unexpected(found.error());
    removeTags(*found);
    return {};
}

std::expected<void, ScriptError> OGItem::handleAddTagsScriptCommand(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    auto& manager = OGTagManager::sharedManager();
    if (auto created = manager.createTagsForNames(names); !created)
        return std::unexpected(ScriptError::fromError(created.error()));
    ObjectSet found;
    for (const QString& name : names) {
        // Looked up in the item's context, so that the tag can be related to the item. One name
        // without a tag returns before addTags, so the item gets all the named tags or none; tags
        // created above are not taken back.
        auto tag = manager.tagForName(name, context());
        if (!tag)
            return std::unexpected(ScriptError(ScriptError::NoSuchObject,
                                               QStringLiteral("The tag \"%1\" can't be found.").arg(name),
                                               ScriptValue(name)));
        found.insert(tag);
    }
    addTags(found);
    return {};
}

std::expected<void, ScriptError> OGItem::handleRemoveTagsScriptCommand(const QStringList& names)
{
    auto& manager = OGTagManager::sharedManager();
    ObjectSet found;
    for (const QString& name : names) {
        if (auto tag = manager.tagForName(name, context()))
            found.insert(tag);
    }
    removeTags(found);
    return {};
}

void OGItem::setOpenScriptHandler(OpenScriptHandler handler)
{
    openScriptHandler() = std::move(handler);
}

std::expected<void, ScriptError> OGItem::handleOpenScriptCommand()
{
    if (isInTrash())
        return std::unexpected(ScriptError(
            ScriptError::OperationFailed,
            QCoreApplication::translate("OGItem", "Move this item out of the trash before attempting to open it.")));
    if (ManagedObjectContext* own = context(); own && hasChanges()) {
        // The save covers the whole context, not this item alone. If it fails, the handler is not
        // called and the script gets the save's error.
        own->processPendingChanges();
        if (auto saved = own->save(); !saved)
            return std::unexpected(ScriptError::fromError(saved.error()));
    }
    const OpenScriptHandler& handler = openScriptHandler();
    if (!handler)
        return std::unexpected(
            ScriptError(ScriptError::NotHandled, QStringLiteral("Items can't be opened here."), ScriptValue(uuid())));
    return handler(*this);
}
