/*
 * Hands the selected items to a sheet that changes their tags, and changes nothing itself.
 */
#include "mainwindow/commands/OGChangeTagsCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "mainwindow/OGChangeTagsWindowController.h"
#include "platform/ui/ValidatedItem.h"

void OGChangeTagsCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = !context.selectedItemIDs().isEmpty();
}

OGCommand::Outcome OGChangeTagsCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    const auto items = context.selectedItems();
    if (items.isEmpty())
        return Outcome::Refused;
    // The result tells that the sheet was begun, not that tags were changed: that depends on what
    // is done in the sheet.
    OGChangeTagsWindowController::beginChangeTagsSheetForItems(
        items, context.isListSelection(), context.managedObjectContext(), context.windowForSheets());
    return Outcome::Done;
}
