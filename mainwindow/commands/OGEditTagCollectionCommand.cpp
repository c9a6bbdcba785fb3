/*
 * Opens the editing sheet for a tag collection. The menu rule and the action both get their target
 * from one helper, so they agree on which selection is usable.
 */
#include "mainwindow/commands/OGEditTagCollectionCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "mainwindow/OGEditTagCollectionWindowController.h"
#include "model/OGTagCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/ValidatedItem.h"

namespace {

std::shared_ptr<OGTagCollection> theTagCollection(const OGItemsSelectionContext& context)
{
    const auto selected = context.selectedCollections();
    // A failed cast gives null just as a wrong count does, so callers have one thing to test.
    return selected.size() == 1 ? std::dynamic_pointer_cast<OGTagCollection>(selected.first()) : nullptr;
}

} // namespace

void OGEditTagCollectionCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = theTagCollection(context) != nullptr;
}

OGCommand::Outcome OGEditTagCollectionCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    if (!context.commitEditing())
        return Outcome::Refused;
    context.managedObjectContext()->processPendingChanges();
    // Looked up only after the commit; without a match nothing opens and the outcome is still
    // Done.
    if (const auto collection = theTagCollection(context))
        OGEditTagCollectionWindowController::beginEditTagCollectionSheetForTagCollection(collection);
    return Outcome::Done;
}
