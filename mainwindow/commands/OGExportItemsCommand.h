#pragma once

#include "mainwindow/commands/OGCommand.h"

// Exports several selected items at once through the export panel, on the
// context's window. One item is the editor's to export, in its own format:
// the command leaves it to whoever shows that item.
class OGExportItemsCommand : public OGCommand
{
public:
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
