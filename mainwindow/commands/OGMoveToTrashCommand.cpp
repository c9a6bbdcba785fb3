/*
 * Puts items in the Trash by setting a flag on them; nothing is deleted from the store here.
 * perform() loads the selection, refuses it if canMoveToTrash() finds nothing left to move, and
 * hands moveToTrash() to the context's removal wrapper.
 */
#include "mainwindow/commands/OGMoveToTrashCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGItem.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ValidatedItem.h"

#include <algorithm>

using namespace objectstore;

bool OGMoveToTrashCommand::canMoveToTrash(const QList<std::shared_ptr<OGItem>>& items)
{
    return std::any_of(items.cbegin(), items.cend(), [](const auto& item) { return !item->isInTrash(); });
}

void OGMoveToTrashCommand::moveToTrash(ManagedObjectContext& objects, const QList<std::shared_ptr<OGItem>>& items)
{
    // Changes already pending are processed first, so that the ones named "Move to Trash" below
    // are those of this loop.
    objects.processPendingChanges();
    for (const auto& item : items)
        item->setInTrash(true);
    objects.processPendingChanges();
    if (UndoManager* undo = objects.undoManager())
        undo->setActionName(OGCommandText("Move to Trash"));
}

void OGMoveToTrashCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    // A count query: the selection may be the whole Library.
    const auto outside = OGCountOfSelectedItems(context, Predicate::fromFormat(QStringLiteral("inTrash == NO")));
    // With 5 items selected and 2 in the Trash the count is 3, so the command is enabled; a failed
    // count disables it.
    item.enabled = outside && *outside > 0;
}

OGCommand::Outcome OGMoveToTrashCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    const auto items = OGCommandItems(context.selectedItems());
    if (!canMoveToTrash(items))
        return Outcome::Refused;
    ManagedObjectContext* objects = context.managedObjectContext();
    // The lambda holds local variables by reference, so the wrapper has to run it before perform()
    // returns.
    context.itemsRemoval()([&] { moveToTrash(*objects, items); });
    return Outcome::Done;
}
