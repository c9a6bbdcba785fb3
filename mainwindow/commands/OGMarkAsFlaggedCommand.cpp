/*
 * Toggles the flag on the selected items as a group. The menu title and the action reach the same
 * decision by different routes: validate() works from a count query, while perform() loads the
 * items and asks each one. Both treat a selection as flagged only if no unflagged item is in it.
 */
#include "mainwindow/commands/OGMarkAsFlaggedCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGItem.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ValidatedItem.h"

using namespace objectstore;

bool OGMarkAsFlaggedCommand::selectionConsistsEntirelyOfFlaggedItems(const OGItemsSelectionContext& context)
{
    const qsizetype selected = context.selectedItemIDs().size();
    if (selected == 0)
        return false;
    // Compares counts instead of loading items: 3 selected with 2 flagged gives false, 3 of 3
    // gives true. A count that yields no result also gives false, so the title falls back to "Mark
    // as Flagged".
    const auto flagged = OGCountOfSelectedItems(context, Predicate::fromFormat(QStringLiteral("flagged == YES")));
    return flagged && *flagged == selected;
}

void OGMarkAsFlaggedCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = !context.selectedItemIDs().isEmpty();
    item.text = item.enabled && selectionConsistsEntirelyOfFlaggedItems(context) ? OGCommandText("Mark as Unflagged")
                                                                                 : OGCommandText("Mark as Flagged");
}

OGCommand::Outcome OGMarkAsFlaggedCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    if (!context.commitEditing())
        return Outcome::Stopped;
    const auto items = OGCommandItems(context.selectedItems());
    if (items.isEmpty())
        return Outcome::Refused;
    // A mixed selection is flagged throughout; only a fully flagged one is cleared. The empty list
    // has to be turned away above, because all_of is true for it.
    const bool flag = !std::all_of(items.cbegin(), items.cend(), [](const auto& item) { return item->isFlagged(); });
    for (const auto& item : items)
        item->setFlagged(flag);
    ManagedObjectContext* objects = context.managedObjectContext();
    objects->processPendingChanges();
    if (UndoManager* undo = objects->undoManager())
        undo->setActionName(OGCommandText("Mark as Flagged"));
    // Whatever shows the command changes its title.
    ui::validateActions();
    return Outcome::Done;
}
