#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/desktop/DesktopApplications.h"

#include <optional>

// Exports the selected items into a folder of the user's own and opens the
// files with the desktop's application for each. It applies when every
// selected item has such an application, and names it when they share one
// ("View with Text Editor").
class OGOpenInExternalViewerCommand : public OGCommand
{
public:
    // The external viewer of every selected item, when they share one;
    // `allHaveOne` tells whether each item has a viewer at all.
    static std::optional<desktop::DesktopApplication>
    externalViewerForSelectedItems(const OGItemsSelectionContext& context, bool* allHaveOne = nullptr);

    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
