#pragma once

#include "mainwindow/commands/OGCommand.h"

// Makes a new folder collection, selected with its name open for editing:
// one undoable change, "New Collection".
class OGNewFolderCollectionCommand : public OGCommand
{
public:
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
