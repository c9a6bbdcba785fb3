#pragma once

#include "mainwindow/commands/OGCommand.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

// Starts editing the name of the one selected collection, or item, where
// its list shows it, the text selected so that typing replaces it.
class OGRenameCommand : public OGCommand
{
public:
    explicit OGRenameCommand(OGItemsSelectionContext::Names names) : m_names(names) {}

    // One collection that may change its name, or one item.
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

private:
    OGItemsSelectionContext::Names m_names;
};
