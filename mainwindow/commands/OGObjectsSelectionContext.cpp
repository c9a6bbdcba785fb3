/*
 * Answers a command's questions about the selection from a fixed list of items or collections, and
 * passes what it was not given on to a window context if there is one. Which constructor ran
 * decides this: `m_itemsFromWindow` sends item queries to the window, an unset `m_collections`
 * does the same for collections, and an unset `m_items` means the objects are still to be fetched
 * from `m_itemIDs`. The window and the object context are held as plain pointers, so both must
 * outlive this object.
 */
#include "mainwindow/commands/OGObjectsSelectionContext.h"

#include "foundation/OGLog.h"
#include "model/OGCollection.h"
#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/ErrorPresentation.h"

#include <QSet>

using namespace objectstore;

namespace {

// Null references are dropped, so the result can be shorter than the list given.
QList<ManagedObjectID> idsOf(const QList<ObjectRef>& objects)
{
    QList<ManagedObjectID> ids;
    ids.reserve(objects.size());
    for (const ObjectRef& object : objects) {
        if (object)
            ids.append(object->objectID());
    }
    return ids;
}

} // namespace

// Members are initialized in the order the class declares them, `m_itemIDs` before `m_items`.
// Declared the other way round, `idsOf` would read a list that has already been moved from.
OGObjectsSelectionContext::OGObjectsSelectionContext(ManagedObjectContext* context, QList<ObjectRef> items,
                                                     QList<std::shared_ptr<OGCollection>> collections)
    : m_context(context), m_itemIDs(idsOf(items)), m_items(std::move(items)), m_collections(std::move(collections))
{
}

// `m_items` stays unset here, which is what makes the first `selectedItems` call look the objects
// up.
OGObjectsSelectionContext::OGObjectsSelectionContext(ManagedObjectContext* context, QList<ManagedObjectID> itemIDs)
    : m_context(context), m_itemIDs(std::move(itemIDs)), m_collections(QList<std::shared_ptr<OGCollection>>())
{
}

OGObjectsSelectionContext::OGObjectsSelectionContext(OGItemsSelectionContext& window, QList<ObjectRef> items)
    : m_window(&window), m_context(window.managedObjectContext()), m_itemIDs(idsOf(items)), m_items(std::move(items))
{
}

OGObjectsSelectionContext::OGObjectsSelectionContext(OGItemsSelectionContext& window, QList<ManagedObjectID> itemIDs)
    : m_window(&window), m_context(window.managedObjectContext()), m_itemIDs(std::move(itemIDs))
{
}

OGObjectsSelectionContext::OGObjectsSelectionContext(OGItemsSelectionContext& window,
                                                     QList<std::shared_ptr<OGCollection>> collections)
    : m_window(&window), m_context(window.managedObjectContext()), m_itemsFromWindow(true),
      m_collections(std::move(collections))
{
}

QList<ManagedObjectID> OGObjectsSelectionContext::selectedItemIDs() const
{
    return m_itemsFromWindow ? m_window->selectedItemIDs() : m_itemIDs;
}

QList<ObjectRef> OGObjectsSelectionContext::selectedItems() const
{
    if (m_itemsFromWindow)
        return m_window->selectedItems();
    // The lookup runs once and its result is kept, so an item deleted afterwards is not dropped
    // from it. The IDs are not trimmed either: three IDs with one object gone give two items here,
    // while `selectedItemIDs` still gives three.
    if (!m_items) {
        QList<ObjectRef> items;
        items.reserve(m_itemIDs.size());
        for (const ManagedObjectID& id : m_itemIDs) {
            // An item deleted since it was named is left out.
            if (auto object = m_context->existingObjectWithID(id); object && *object)
                items.append(*object);
            else if (!object)
                OGLog(QStringLiteral("No object for a selected item: %1"), object.error().debugDescription());
        }
        m_items = std::move(items);
    }
    return *m_items;
}

QList<std::shared_ptr<OGCollection>> OGObjectsSelectionContext::selectedCollections() const
{
    // A list that is set but empty counts as named, and the window is not asked.
    if (m_collections)
        return *m_collections;
    return m_window ? m_window->selectedCollections() : QList<std::shared_ptr<OGCollection>>();
}

QWidget* OGObjectsSelectionContext::windowForSheets() const
{
    return m_window ? m_window->windowForSheets() : nullptr;
}

bool OGObjectsSelectionContext::commitEditing()
{
    return m_window ? m_window->commitEditing() : m_context->commitEditing();
}

bool OGObjectsSelectionContext::saveAndPresentError()
{
    if (m_window)
        return m_window->saveAndPresentError();
    // Editors are committed first, so that text still being typed is part of what gets saved. If
    // they refuse, nothing is saved and no error is presented here.
    if (!m_context->commitEditing())
        return false;
    m_context->processPendingChanges();
    auto saved = m_context->save();
    if (saved)
        return true;
    OGLog(QStringLiteral("Error saving: %1"), saved.error().debugDescription());
    ui::presentError(saved.error());
    return false;
}

void OGObjectsSelectionContext::revealNewItem(const ObjectRef& item, bool editName)
{
    if (m_window)
        m_window->revealNewItem(item, editName);
}

void OGObjectsSelectionContext::revealItems(const QList<ManagedObjectID>& ids)
{
    if (m_window)
        m_window->revealItems(ids);
}

void OGObjectsSelectionContext::selectItems(const QList<ManagedObjectID>& ids)
{
    if (m_window)
        m_window->selectItems(ids);
}

void OGObjectsSelectionContext::selectCollections(const QList<ManagedObjectID>& ids, bool editName)
{
    if (m_window)
        m_window->selectCollections(ids, editName);
}

QString OGObjectsSelectionContext::highlightedSearchString() const
{
    return m_window ? m_window->highlightedSearchString() : QString();
}

bool OGObjectsSelectionContext::isListSelection() const
{
    if (m_itemsFromWindow)
        return m_window->isListSelection();
    if (!m_window)
        return true;
    // Compared as sets, so order and duplicates do not matter: A, B matches a window selection of
    // B, A, but not one of A, B, C.
    const QList<ManagedObjectID> selected = m_window->selectedItemIDs();
    return QSet<ManagedObjectID>(m_itemIDs.cbegin(), m_itemIDs.cend())
           == QSet<ManagedObjectID>(selected.cbegin(), selected.cend());
}

OGItemsSelectionContext::ItemsRemoval OGObjectsSelectionContext::itemsRemoval()
{
    return m_window ? m_window->itemsRemoval() : OGItemsSelectionContext::itemsRemoval();
}

bool OGObjectsSelectionContext::beginEditingName(Names names)
{
    return m_window && m_window->beginEditingName(names);
}
