/*
 * Hands a selection of two or more items to the shared file exporter. Validation counts IDs only,
 * while the action loads the objects.
 */
#include "mainwindow/commands/OGExportItemsCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "interchange/OGFileExporter.h"
#include "model/OGItem.h"
#include "platform/ui/ValidatedItem.h"

void OGExportItemsCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = context.selectedItemIDs().size() > 1;
}

OGCommand::Outcome OGExportItemsCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    const auto selected = context.selectedItems();
    // Repeats the menu's rule, since the action can be sent without validation; refusing here
    // leaves the edit in progress alone.
    if (selected.size() <= 1)
        return Outcome::Refused;
    if (!context.commitEditing())
        return Outcome::Stopped;
    OGFileExporter::sharedFileExporter().exportItems(OGCommandItems(selected), context.windowForSheets());
    return Outcome::Done;
}
