/*
 * Sets one label on the selected items and works out the check mark of each label menu entry.
 * Validation compares the entry's ID with a set of the labels in use, read from the selection once
 * and kept until a deferred call drops it. Performing writes the labels and drops that set at
 * once, so the two share it and must keep it in step.
 */
#include "mainwindow/commands/OGChangeLabelCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGItem.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/ValidatedItem.h"

using namespace objectstore;

OGChangeLabelCommand::OGChangeLabelCommand()
    : m_releaseLabelsForSelectedItems(
        std::make_unique<ui::DeferredCall>(nullptr, [this] { m_labelsForSelectedItems.reset(); }))
{
}

OGChangeLabelCommand::~OGChangeLabelCommand() = default;

const QSet<ManagedObjectID>& OGChangeLabelCommand::labelsForSelectedItems(const OGItemsSelectionContext& context)
{
    // A set read for another context is not reused, even before the deferred call has run.
    if (!m_labelsForSelectedItems || m_labelsContext != &context) {
        QSet<ManagedObjectID> labels;
        // Equal labels collapse: items labelled A, A and none give two entries, A and the null ID.
        for (const auto& item : OGCommandItems(context.selectedItems()))
            labels.insert(item->labelObjectID().value_or(ManagedObjectID()));
        m_labelsForSelectedItems = std::move(labels);
        m_labelsContext = &context;
        // One validation pass over a label menu reads the selection once.
        m_releaseLabelsForSelectedItems->schedule();
    }
    return *m_labelsForSelectedItems;
}

void OGChangeLabelCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = !context.selectedItemIDs().isEmpty();
    item.state = Qt::Unchecked;
    if (!item.enabled)
        return;
    const QSet<ManagedObjectID>& labels = labelsForSelectedItems(context);
    const QVariant& represented = item.representedObject;
    // An entry that carries no object ID stands for "no label" and is looked up as the null ID.
    const ManagedObjectID id = represented.metaType() == QMetaType::fromType<ManagedObjectID>()
                                   ? represented.value<ManagedObjectID>()
                                   : ManagedObjectID();
    // With only A in use, A is checked; with A and none in use, both entries are mixed and every
    // other label stays unchecked.
    if (labels.contains(id))
        item.state = labels.size() < 2 ? Qt::Checked : Qt::PartiallyChecked;
}

OGCommand::Outcome OGChangeLabelCommand::perform(OGItemsSelectionContext& context, const QVariant& labelObjectID)
{
    // Open edits are committed before the items are read; if that fails, no label is changed.
    if (!context.commitEditing())
        return Outcome::Stopped;
    const auto items = OGCommandItems(context.selectedItems());
    if (items.isEmpty())
        return Outcome::Refused;
    for (const auto& item : items)
        item->setLabelObjectID(labelObjectID);
    // The label menu reads the new labels at its next validation.
    m_labelsForSelectedItems.reset();
    ManagedObjectContext* objects = context.managedObjectContext();
    objects->processPendingChanges();
    if (UndoManager* undo = objects->undoManager())
        undo->setActionName(OGCommandText("Change Label"));
    return Outcome::Done;
}
