// The library window's tag commands: changing the tags of many items at
// once, and making and editing tag collections.
#include "mainwindow/OGMainWindowController.h"

#include "mainwindow/OGChangeTagsWindowController.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGEditTagCollectionWindowController.h"
#include "mainwindow/OGItemsArrayController.h"

#include "model/OGCollection.h"
#include "model/OGTagCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"

using namespace objectstore;

// Each command pairs a handler with an optional validator that sets whether it is enabled. The
// double click has no validator because its handler tests the selection itself and ignores rows
// that are not tag collections.
void OGMainWindowController::registerTagCommands()
{
    handleAction(
        ChangeTagsAction, [this](QObject*) { changeTags(); },
        [this](ui::ValidatedItem& item) { item.enabled = !m_itemsArrayController->selectionIndexes().isEmpty(); });
    // Captured by copy in the validator below, so it outlives this function. The null test comes
    // before kind() is called on the collection.
    const auto oneTagCollection = [this] {
        const auto selected = m_collectionsArrayController->selectedCollections();
        return selected.size() == 1 && selected.first() && selected.first()->kind() == OGCollection::TagCollectionKind;
    };
    handleAction(
        EditTagCollectionAction, [this](QObject*) { editTagCollection(); },
        [oneTagCollection](ui::ValidatedItem& item) { item.enabled = oneTagCollection(); });
    handleAction(CollectionListDoubleClickedAction, [this](QObject*) { collectionListDoubleClicked(); });
}

void OGMainWindowController::connectTagCommandTargets()
{
    // A double action that is already set is kept, along with its target.
    if (m_collectionsTableView && m_collectionsTableView->doubleAction().isEmpty()) {
        m_collectionsTableView->setTarget(this);
        m_collectionsTableView->setDoubleAction(CollectionListDoubleClickedAction);
    }
}

void OGMainWindowController::changeTags()
{
    window();
    // These are the rows a context menu was opened on, else the selected ones; rows without an
    // object are skipped below.
    const QList<int> rows = m_itemsTableView->targetRowIndexes();
    QList<ObjectRef> items;
    for (int row : rows)
        if (ObjectRef item = m_itemsArrayController->arrangedObjectAt(row))
            items.append(item);
    if (items.isEmpty()) {
        ui::beep();
        return;
    }
    // With rows 2 and 3 selected and the menu opened on row 7, rows is {7} and this is false.
    const bool isSelection = rows == m_itemsTableView->selectedRowIndexes();
    OGChangeTagsWindowController::beginChangeTagsSheetForItems(items, isSelection, m_context, m_window);
}

void OGMainWindowController::editTagCollection()
{
    window();
    // Pending edits are committed before the selection is read, so a failed commit beeps and opens
    // no sheet.
    if (!commitEditingAndProcessChanges()) {
        ui::beep();
        return;
    }
    const auto selected = m_collectionsArrayController->selectedCollections();
    if (selected.size() != 1)
        return;
    // The cast gives null for any other kind of collection, which then ends quietly without a
    // sheet.
    if (auto collection = std::dynamic_pointer_cast<OGTagCollection>(selected.first()))
        OGEditTagCollectionWindowController::beginEditTagCollectionSheetForTagCollection(collection);
}

void OGMainWindowController::collectionListDoubleClicked()
{
    // Checked before editTagCollection() so that double-clicking another kind of collection
    // commits nothing and cannot beep.
    const auto selected = m_collectionsArrayController->selectedCollections();
    if (selected.size() == 1 && std::dynamic_pointer_cast<OGTagCollection>(selected.first()))
        editTagCollection();
}
