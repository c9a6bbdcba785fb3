#pragma once

#include "mainwindow/commands/OGCommand.h"

// Opens the selected bookmarks in the default browser; refused when none
// of the selected items is a bookmark the browser took.
class OGOpenBookmarksCommand : public OGCommand
{
public:
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
