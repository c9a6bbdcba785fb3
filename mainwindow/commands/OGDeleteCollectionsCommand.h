#pragma once

#include "mainwindow/commands/OGCommand.h"

#include <QList>
#include <memory>

class OGCollection;

// Deletes the selected collections: one undoable change, "Delete
// Collection", without a question. Only folders, tag collections and the
// person's own smart collections may go; their items stay in the Library.
class OGDeleteCollectionsCommand : public OGCommand
{
public:
    static bool canDelete(const QList<std::shared_ptr<OGCollection>>& collections);

    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
