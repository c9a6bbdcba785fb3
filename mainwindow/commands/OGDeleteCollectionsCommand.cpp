/*
 * Deletes the selected collections when every one of them may go, and otherwise deletes none.
 * Validation and performing use the same test, so a sender that skips validation meets the same
 * limits.
 */
#include "mainwindow/commands/OGDeleteCollectionsCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ValidatedItem.h"

#include <algorithm>

using namespace objectstore;

bool OGDeleteCollectionsCommand::canDelete(const QList<std::shared_ptr<OGCollection>>& collections)
{
    // The emptiness test is needed because all_of is true for an empty range. One built-in or null
    // collection among several makes the whole selection undeletable.
    return !collections.isEmpty() && std::all_of(collections.cbegin(), collections.cend(), [](const auto& collection) {
        if (!collection || collection->isBuiltIn())
            return false;
        const int kind = collection->kind();
        return kind == OGCollection::FolderCollectionKind || kind == OGCollection::TagCollectionKind
               || kind == OGCollection::SmartCollectionKind;
    });
}

void OGDeleteCollectionsCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = canDelete(context.selectedCollections());
}

OGCommand::Outcome OGDeleteCollectionsCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    // The list is a copy, so the loop below is not disturbed if deleting changes the selection.
    const auto collections = context.selectedCollections();
    if (!canDelete(collections))
        return Outcome::Refused;
    ManagedObjectContext* objects = context.managedObjectContext();
    for (const auto& collection : collections)
        objects->deleteObject(collection);
    objects->processPendingChanges();
    // A context may have no undo manager; the deletion then stands without an action name.
    if (UndoManager* undo = objects->undoManager())
        undo->setActionName(OGCommandText("Delete Collection"));
    return Outcome::Done;
}
