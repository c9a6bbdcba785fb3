/*
 * Enables renaming for a selection of exactly one and leaves the editing itself to the context.
 * `m_names`, fixed at construction, decides whether collections or items are meant, in `validate`
 * as in `perform`.
 */
#include "mainwindow/commands/OGRenameCommand.h"

#include "model/OGCollection.h"
#include "platform/ui/ValidatedItem.h"

void OGRenameCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    if (m_names == OGItemsSelectionContext::Names::OfCollections) {
        const auto selected = context.selectedCollections();
        item.enabled = selected.size() == 1 && selected.first() && selected.first()->canEditName();
    } else {
        item.enabled = context.selectedItemIDs().size() == 1;
    }
}

OGCommand::Outcome OGRenameCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    return context.beginEditingName(m_names) ? Outcome::Done : Outcome::Refused;
}
