#include "mainwindow/commands/OGItemsSelectionContext.h"

void OGItemsSelectionContext::revealNewItem(const objectstore::ObjectRef&, bool) {}

void OGItemsSelectionContext::revealItems(const QList<objectstore::ManagedObjectID>&) {}

void OGItemsSelectionContext::selectItems(const QList<objectstore::ManagedObjectID>&) {}

void OGItemsSelectionContext::selectCollections(const QList<objectstore::ManagedObjectID>&, bool) {}

QString OGItemsSelectionContext::highlightedSearchString() const
{
    return {};
}
