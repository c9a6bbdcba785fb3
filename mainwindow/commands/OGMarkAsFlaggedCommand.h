#pragma once

#include "mainwindow/commands/OGCommand.h"

// Flags the selected items, or unflags them when every one is flagged
// already: one undoable change, "Mark as Flagged".
class OGMarkAsFlaggedCommand : public OGCommand
{
public:
    // At least one item is selected and every selected item is flagged; the
    // menu then offers "Mark as Unflagged" and the toolbar "Unflag".
    static bool selectionConsistsEntirelyOfFlaggedItems(const OGItemsSelectionContext& context);

    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
