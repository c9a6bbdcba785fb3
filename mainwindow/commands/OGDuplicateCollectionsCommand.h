#pragma once

#include "mainwindow/commands/OGCommand.h"

// Copies the selected folders and tag collections, each named as a copy,
// and selects the copies; other collections are passed over.
class OGDuplicateCollectionsCommand : public OGCommand
{
public:
    // Collections are selected and every one is a folder or tag collection.
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
