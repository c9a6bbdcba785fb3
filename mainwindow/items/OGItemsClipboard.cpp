/*
 * Builds a pasteboard representation from the list's selected items and collections, either to see
 * what it could offer or to write it out. Both methods need a selection and an object context, and
 * `copy` does not consult `canCopy`.
 */
#include "mainwindow/items/OGItemsClipboard.h"

#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/items/OGItemsContentSource.h"

#include "interchange/OGItemsMimeData.h"
#include "interchange/OGItemsPasteboardRep.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace objectstore;

bool OGItemsClipboard::canCopy() const
{
    const QList<ObjectRef> items = m_list.selectedObjects();
    if (items.isEmpty() || !m_list.managedObjectContext())
        return false;
    const auto rep =
        OGItemsPasteboardRep::pasteboardRepWithItems(items, m_list.contentSource().selectedCollectionObjects());
    // The program's own format accounts for one type, so a count of 1 answers false and 2 answers
    // true.
    return rep && rep->writablePasteboardTypesInManagedObjectContext(m_list.managedObjectContext()).size() > 1;
}

void OGItemsClipboard::copy()
{
    const QList<ObjectRef> items = m_list.selectedObjects();
    if (items.isEmpty() || !m_list.managedObjectContext())
        return;
    const auto rep =
        OGItemsPasteboardRep::pasteboardRepWithItems(items, m_list.contentSource().selectedCollectionObjects());
    if (!rep)
        return;
    auto* data = new OGItemsMimeData;
    rep->writeToPasteboard(*data, m_list.managedObjectContext());
    // The clipboard takes ownership of the data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}
