/*
 * Supplies the default validation, which leaves the item as it came, and a yes-or-no answer drawn
 * from whichever validation a subclass provides.
 */
#include "mainwindow/commands/OGCommand.h"

#include "platform/ui/ValidatedItem.h"

void OGCommand::validate(OGItemsSelectionContext&, ui::ValidatedItem&) {}

bool OGCommand::isEnabled(OGItemsSelectionContext& context, const QVariant& argument)
{
    ui::ValidatedItem item;
    item.representedObject = argument;
    validate(context, item);
    return item.enabled;
}
