/*
 * Edits a manual collection's membership from the items' side: additions and removals by code, by
 * script and on deletion end in OGItem's addFolderCollectionsObject or
 * removeFolderCollectionsObject, which rewrite the item's folderCollections and its flag. The
 * collection's own items value is only read here, so the code relies on the store keeping the two
 * sides of the relationship in step. Script commands first turn their arguments into items of this
 * context and then use the same per-item methods.
 */
#include "model/OGFolderCollection.h"

#include "model/OGItem.h"

#include <QCoreApplication>

using namespace objectstore;

QImage OGFolderCollection::folderIconForSize(int size)
{
    return keptNamedImage(QStringLiteral("GenericFolderIcon"), QStringLiteral("GenericFolderIcon"), size);
}

QImage OGFolderCollection::classIconForSize(int size) const
{
    return folderIconForSize(size);
}

std::optional<FetchRequest> OGFolderCollection::itemsFetchRequest() const
{
    const EntityDescription* entity = itemEntity();
    if (!entity)
        return std::nullopt;
    return FetchRequest(entity, Predicate::fromFormat(QStringLiteral("ANY folderCollections == %@"),
                                                      {QVariant::fromValue(objectID())}));
}

void OGFolderCollection::addItemsObject(const ObjectRef& item)
{
    auto typed = std::dynamic_pointer_cast<OGItem>(item);
    // Null references and objects that are not items fail the cast and are passed over without an
    // error.
    if (!typed || items().contains(item))
        return;
    typed->addFolderCollectionsObject(shared_from_this());
}

void OGFolderCollection::removeItemsObject(const ObjectRef& item)
{
    auto typed = std::dynamic_pointer_cast<OGItem>(item);
    if (!typed || !items().contains(item))
        return;
    typed->removeFolderCollectionsObject(shared_from_this());
}

void OGFolderCollection::addItems(const ObjectSet& newItems)
{
    for (const ObjectRef& item : newItems)
        addItemsObject(item);
}

void OGFolderCollection::removeItems(const ObjectSet& oldItems)
{
    for (const ObjectRef& item : oldItems)
        removeItemsObject(item);
}

void OGFolderCollection::setItems(const ObjectSet& newItems)
{
    // Both differences are worked out from this one snapshot, taken before anything changes. With
    // A and B held and B and C asked for, A is removed, C is added and B is not touched.
    const ObjectSet current = items();
    removeItems(ObjectSet(current).subtract(newItems));
    addItems(ObjectSet(newItems).subtract(current));
}

void OGFolderCollection::prepareForDeletion()
{
    // Must come before the base class's part, while the relationship can still be read.
    removeItems(items());
    OGCollection::prepareForDeletion();
}

bool OGFolderCollection::shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const
{
    if (name == u"items")
        return true;
    return OGCollection::shouldCopyRelationshipWithName(name, source);
}

std::expected<QList<std::shared_ptr<OGItem>>, scripting::ScriptError>
OGFolderCollection::evaluatedItems(const QVariantList& objects) const
{
    QList<std::shared_ptr<OGItem>> result;
    ManagedObjectContext* own = context();
    for (const QVariant& object : objects) {
        ObjectRef found;
        if (object.canConvert<ObjectRef>() && object.value<ObjectRef>()) {
            const ObjectRef given = object.value<ObjectRef>();
            // An object of another context is exchanged for this context's object with the same
            // ID; a collection without a context takes the object as it is.
            found = given->context() == own || !own ? given : own->objectWithID(given->objectID());
        } else if (object.canConvert<ManagedObjectID>() && own) {
            found = own->objectWithID(object.value<ManagedObjectID>());
        }
        auto item = std::dynamic_pointer_cast<OGItem>(found);
        if (!item)
            return std::unexpected(
                scripting::ScriptError(WrongTypeScriptError, QString(), scripting::ScriptValue(found)));
        result.append(item);
    }
    return result;
}

std::expected<void, scripting::ScriptError> OGFolderCollection::handleAddScriptCommand(const QVariantList& objects)
{
    auto evaluated = evaluatedItems(objects);
    if (!evaluated)
        return std::unexpected(evaluated.error());
    // The whole list is tested before the first addition, hence two loops.
    for (const auto& item : *evaluated) {
        if (item->isInTrash())
            return std::unexpected(scripting::ScriptError(
                TrashedItemScriptError,
                QCoreApplication::translate(
                    "OGFolderCollection",
                    "Items which are in the trash must be moved to the library before they can be "
                    "added to a folder collection."),
                scripting::ScriptValue(std::static_pointer_cast<objectstore::ManagedObject>(item))));
    }
    for (const auto& item : *evaluated)
        addItemsObject(item);
    return {};
}

std::expected<void, scripting::ScriptError> OGFolderCollection::handleRemoveScriptCommand(const QVariantList& objects)
{
    auto evaluated = evaluatedItems(objects);
    if (!evaluated)
        return std::unexpected(evaluated.error());
    // An item that is not in the collection is skipped by removeItemsObject, so naming it is no
    // error.
    for (const auto& item : *evaluated)
        removeItemsObject(item);
    return {};
}
