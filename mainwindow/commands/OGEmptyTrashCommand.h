#pragma once

#include "mainwindow/commands/OGCommand.h"

// Deletes every item in the library's Trash: one undoable change, "Empty
// Trash", without a question.
class OGEmptyTrashCommand : public OGCommand
{
public:
    // The Trash holds at least one item.
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
