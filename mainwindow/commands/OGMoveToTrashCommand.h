#pragma once

#include "mainwindow/commands/OGCommand.h"

#include <QList>
#include <memory>

class OGItem;

namespace objectstore {
class ManagedObjectContext;
}

// Moves the selected items to the Trash without asking: one undoable
// change, "Move to Trash". The list keeps its place as the items go.
class OGMoveToTrashCommand : public OGCommand
{
public:
    // Whether any of the items is not yet in the Trash.
    static bool canMoveToTrash(const QList<std::shared_ptr<OGItem>>& items);
    static void moveToTrash(objectstore::ManagedObjectContext& objects, const QList<std::shared_ptr<OGItem>>& items);

    // At least one selected item is not in the Trash.
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
