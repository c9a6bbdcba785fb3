/*
 * Gives the optional parts of a selection context their defaults, which suit a sender without a
 * window: reveals and selections do nothing, and no search is highlighted.
 */
#include "mainwindow/commands/OGItemsSelectionContext.h"

void OGItemsSelectionContext::revealNewItem(const objectstore::ObjectRef&, bool) {}

void OGItemsSelectionContext::revealItems(const QList<objectstore::ManagedObjectID>&) {}

void OGItemsSelectionContext::selectItems(const QList<objectstore::ManagedObjectID>&) {}

void OGItemsSelectionContext::selectCollections(const QList<objectstore::ManagedObjectID>&, bool) {}

QString OGItemsSelectionContext::highlightedSearchString() const
{
    return {};
}

bool OGItemsSelectionContext::isListSelection() const
{
    return true;
}

OGItemsSelectionContext::ItemsRemoval OGItemsSelectionContext::itemsRemoval()
{
    // The change still runs, since the caller leaves it to this function.
    return [](const std::function<void()>& change) { change(); };
}

bool OGItemsSelectionContext::beginEditingName(Names)
{
    return false;
}
