/*
 * Collects the selected items or collections, as chosen at construction, and passes them to the
 * pasteboard writer in one list. Validation looks only at whether something is selected, while
 * performing checks the objects themselves.
 */
#include "mainwindow/commands/OGCopyLinksCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "editors/OGWriteObjectURIRepresentationsToPasteboard.h"
#include "model/OGCollection.h"
#include "platform/ui/ValidatedItem.h"

using namespace objectstore;

void OGCopyLinksCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = m_of == Of::Items ? !context.selectedItemIDs().isEmpty() : !context.selectedCollections().isEmpty();
}

OGCommand::Outcome OGCopyLinksCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    QList<ObjectRef> objects;
    if (m_of == Of::Items) {
        // Unnamed items keep their links: the writer gives them an empty title.
        objects = context.selectedItems();
    } else {
        for (const auto& collection : context.selectedCollections())
            objects.append(collection);
    }
    // Null entries are dropped before the emptiness test, so a selection that yields nothing but
    // nulls is refused and the writer is not called.
    objects.removeAll(nullptr);
    if (objects.isEmpty())
        return Outcome::Refused;
    OGWriteObjectURIRepresentationsToPasteboard(objects);
    return Outcome::Done;
}
