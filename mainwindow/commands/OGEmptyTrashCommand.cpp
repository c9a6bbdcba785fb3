/*
 * Enables and runs the emptying of the Trash. Both steps look the Trash up afresh in the context's
 * library and accept that there may be none.
 */
#include "mainwindow/commands/OGEmptyTrashCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGTrash.h"
#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/ValidatedItem.h"

void OGEmptyTrashCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    const auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(context.managedObjectContext());
    // A count query: the Trash may hold many items.
    const auto count = trash ? trash->countOfItems() : std::expected<qint64, Error>(0);
    // A missing Trash counts as 0 and a failed count has no value, so both disable the command.
    item.enabled = count && *count > 0;
}

OGCommand::Outcome OGEmptyTrashCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    if (!context.commitEditing())
        return Outcome::Refused;
    // Runs after the edit is committed, so that edit is processed before the deletion.
    context.managedObjectContext()->processPendingChanges();
    if (const auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(context.managedObjectContext()))
        trash->emptyTrash();
    return Outcome::Done;
}
