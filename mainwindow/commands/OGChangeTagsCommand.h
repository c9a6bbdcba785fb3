#pragma once

#include "mainwindow/commands/OGCommand.h"

// Opens the sheet that adds, removes or replaces the tags of the selected
// items at once.
class OGChangeTagsCommand : public OGCommand
{
public:
    // At least one item is selected.
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
