#pragma once

#include "mainwindow/commands/OGCommand.h"

// Delete on items. Shown in folders or tag collections, the person is asked
// first whether to move them to the Trash or only take them out of those
// collections (out of the folders, or the tags that put them there go);
// anywhere else they go to the Trash at once.
class OGDeleteItemsCommand : public OGCommand
{
public:
    // Whether deleting in this context asks first.
    static bool asksFirst(const OGItemsSelectionContext& context);

    // At least one selected item is not in the Trash.
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
