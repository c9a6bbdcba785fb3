#pragma once

#include "mainwindow/commands/OGCommand.h"

// Opens the tag collection sheet for the one selected tag collection.
class OGEditTagCollectionCommand : public OGCommand
{
public:
    // Exactly one collection is selected and it is a tag collection.
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
