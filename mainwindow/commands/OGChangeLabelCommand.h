#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/objectstore/ManagedObjectID.h"

#include <QSet>
#include <memory>
#include <optional>

namespace ui {
class DeferredCall;
}

// Gives the selected items the label its argument names (a label's object
// ID; nil for none): one undoable change, "Change Label". A label menu's
// entry is checked when every selected item has its label, mixed when some
// do.
class OGChangeLabelCommand : public OGCommand
{
public:
    OGChangeLabelCommand();
    ~OGChangeLabelCommand() override;

    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& labelObjectID) override;

private:
    // The selected items' label IDs (a null ID for an item without label).
    const QSet<objectstore::ManagedObjectID>& labelsForSelectedItems(const OGItemsSelectionContext& context);

    // Kept for one turn of the event loop, for the context it was read from.
    std::optional<QSet<objectstore::ManagedObjectID>> m_labelsForSelectedItems;
    const OGItemsSelectionContext* m_labelsContext = nullptr;
    std::unique_ptr<ui::DeferredCall> m_releaseLabelsForSelectedItems;
};
