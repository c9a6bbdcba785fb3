/*
 * Makes a new object of the same entity for each folder or tag collection selected, copies its
 * properties, renames it and finally selects the copies. Names follow the rule used for duplicated
 * items.
 */
#include "mainwindow/commands/OGDuplicateCollectionsCommand.h"

#include "mainwindow/commands/OGDuplicateItemsCommand.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGCollection.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/ValidatedItem.h"

#include <algorithm>

using namespace objectstore;

namespace {

bool isDuplicable(const std::shared_ptr<OGCollection>& collection)
{
    return collection
           && (collection->kind() == OGCollection::FolderCollectionKind
               || collection->kind() == OGCollection::TagCollectionKind);
}

} // namespace

void OGDuplicateCollectionsCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    const auto collections = context.selectedCollections();
    // Validation is stricter than performing: a folder selected with a smart collection disables
    // the command, yet a sender that performs it anyway gets a copy of the folder alone.
    item.enabled = !collections.isEmpty() && std::all_of(collections.cbegin(), collections.cend(), isDuplicable);
}

OGCommand::Outcome OGDuplicateCollectionsCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    ManagedObjectContext* objects = context.managedObjectContext();
    QList<ManagedObjectID> copies;
    for (const auto& source : context.selectedCollections()) {
        if (!isDuplicable(source))
            continue;
        auto copy = std::dynamic_pointer_cast<OGCollection>(objects->insertNewObject(source->entity()->name()));
        if (!copy)
            continue;
        copy->copyPropertiesFromObject(*source);
        // The new name is set after the properties are copied, so that copying cannot put the
        // original's name back.
        copy->setName(OGDuplicateItemsCommand::nameOfCopy(source->name()));
        copies.append(copy->objectID());
    }
    // When nothing could be copied, the command is refused and the selection stays as it was.
    if (copies.isEmpty())
        return Outcome::Refused;
    objects->processPendingChanges();
    context.selectCollections(copies, false);
    return Outcome::Done;
}
