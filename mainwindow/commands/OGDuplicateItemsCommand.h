#pragma once

#include "mainwindow/commands/OGCommand.h"

#include <QString>

// Copies the selected items, each named as the desktop's file managers
// name copies ("Name copy", then "Name copy 2"), and selects the copies. A
// copy joins only the folders that are both selected and hold its original.
class OGDuplicateItemsCommand : public OGCommand
{
public:
    // The name of a copy of something named `name`.
    static QString nameOfCopy(const QString& name);

    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
