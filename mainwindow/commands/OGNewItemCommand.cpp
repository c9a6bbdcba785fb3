/*
 * Makes one item of the command's entity in the window's own object context. perform() checks the
 * properties and, for a password, the key before makeObject() inserts, places and reveals the
 * object; only then are the values applied. Refusals up to the insertion therefore leave nothing
 * to undo, while a later one has to delete the object again.
 */
#include "mainwindow/commands/OGNewItemCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"
#include "mainwindow/commands/OGMakeItemCommand.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptionKey.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGPassword.h"
#include "model/OGSerialNumber.h"
#include "model/OGTagCollection.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"

using namespace objectstore;

ObjectRef OGNewItemCommand::makeObject(OGItemsSelectionContext& context, const QString& entityName, bool editName)
{
    if (!context.commitEditing())
        return {};
    ManagedObjectContext* objects = context.managedObjectContext();
    objects->processPendingChanges();
    ObjectRef object = objects->insertNewObject(entityName);
    auto item = std::dynamic_pointer_cast<OGItem>(object);
    if (item && UserDefaults::standardUserDefaults().boolForKey(AssignNewItemsToSelectedCollectionKey)) {
        const auto selected = context.selectedCollections();
        // Placement needs exactly one selected collection: with two selected, the item joins
        // neither. A folder takes the item itself, a tag collection gives it its tags, and the
        // built-in flagged collection, known by its UUID, sets the flag. Other collections leave
        // the item as it is.
        if (selected.size() == 1 && selected.first()) {
            const auto& collection = selected.first();
            if (auto folder = std::dynamic_pointer_cast<OGFolderCollection>(collection))
                folder->addItemsObject(object);
            else if (auto tags = std::dynamic_pointer_cast<OGTagCollection>(collection))
                item->addTags(tags->tags());
            else if (collection->uuid() == OGBuiltInSmartCollectionFlaggedItemsUUID)
                item->setFlagged(true);
        }
    }
    objects->processPendingChanges();
    context.revealNewItem(object, editName);
    return object;
}

OGCommand::Outcome OGNewItemCommand::perform(OGItemsSelectionContext& context, const QVariant& argument)
{
    // What the new item holds: nothing but its kind from a menu, the given
    // properties from a sender that has them; checked as every sender's are.
    OGItemProperties properties{m_entityName, {}};
    // An argument of another type, or none, leaves the values empty, which the code below takes as
    // a plain menu request. A set meant for a different entity is refused.
    if (argument.canConvert<OGItemProperties>()) {
        properties.values = argument.value<OGItemProperties>().values;
        if (argument.value<OGItemProperties>().entityName != m_entityName)
            return Outcome::Refused;
    }
    ManagedObjectContext* objects = context.managedObjectContext();
    // Called without a DeletedLabel, so the default Refuse applies and a label deleted in the
    // meantime fails the whole set.
    if (!objects || !OGMakeItemCommand::check(properties, *objects))
        return Outcome::Refused;
    // The key is obtained, and the user's consent asked, before the insertion, so backing out
    // returns Stopped with no half-made password left behind.
    if (m_entityName == OGPassword::EntityName) {
        auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*objects, true);
        if (!key || !OGShouldAllowUserInteraction(key, 2, true, true))
            return Outcome::Stopped;
    }
    // The name opens for editing only when no values were given.
    const ObjectRef object = makeObject(context, m_entityName, properties.values.isEmpty());
    if (!object)
        return Outcome::Refused;
    // The address card fills only a serial number made without values, so it never mixes with what
    // a sender supplied.
    if (auto serialNumber = std::dynamic_pointer_cast<OGSerialNumber>(object);
        serialNumber && properties.values.isEmpty())
        serialNumber->populateDefaultValuesFromAddressBook();
    if (auto item = std::dynamic_pointer_cast<OGItem>(object)) {
        // The object is already inserted by now, so a failure has to take it out again.
        if (!OGMakeItemCommand::apply(properties, *item)) {
            objects->deleteObject(object);
            objects->processPendingChanges();
            return Outcome::Refused;
        }
    }
    objects->processPendingChanges();
    return Outcome::Done;
}
