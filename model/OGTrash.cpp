/*
 * Picks the trash's icon by whether it holds items, and deletes its contents as one undoable step.
 * Both icon methods know two sizes and answer a null image for others; iconForSize falls back on
 * classIconForSize while the trash is empty. emptyTrash keeps a fixed order in the trash's own
 * context: commit open edits, process them, delete, process again, name the action.
 */
#include "model/OGTrash.h"

#include "model/ModelLogging.h"
#include "model/OGInterfaceServices.h"

#include "foundation/OGLog.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QCoreApplication>

using namespace objectstore;

QImage OGTrash::classIconForSize(int size) const
{
    if (size == SmallIconSize)
        return namedImage(QStringLiteral("TrashIcon_small"), pixelSizeForIconSize(size));
    if (size == LargeIconSize)
        return namedImage(QStringLiteral("TrashIcon"), pixelSizeForIconSize(size));
    return {};
}

QImage OGTrash::iconForSize(int size) const
{
    if (size != SmallIconSize && size != LargeIconSize)
        return {};
    // Asked at every repaint of the collections list: counted, not fetched.
    if (itemCount() == 0)
        return classIconForSize(size);
    return namedImage(size == SmallIconSize ? QStringLiteral("FullTrashIcon_small") : QStringLiteral("FullTrashIcon"),
                      pixelSizeForIconSize(size));
}

void OGTrash::emptyTrash()
{
    ManagedObjectContext* own = context();
    if (!own || items().isEmpty())
        return;
    // Comes after the empty check, so an empty trash forces no commit of open edits.
    if (!OGInterfaceServices::commitEditing(*own)) {
        OGLog(lcModel(), QStringLiteral("Couldn't commit editing before emptying the trash."));
        return;
    }
    // Earlier changes are processed here, ahead of the deletions, to keep the two apart.
    own->processPendingChanges();
    // The set changes as the items go; delete from a copy.
    const ObjectSet trashed = items();
    for (const ObjectRef& item : trashed)
        own->deleteObject(item);
    own->processPendingChanges();
    if (UndoManager* undo = own->undoManager())
        undo->setActionName(QCoreApplication::translate("OGTrash", "Empty Trash"));
}
