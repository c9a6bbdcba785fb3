/*
 * Judges drags over the table's viewport and carries out the drops. eventFilter() works out a row
 * and position from the pointer and passes them to validateDrop(), which holds the rules;
 * acceptDrop() asks it again before it changes anything. Labels and tags are put on the item under
 * the pointer, while other data goes to m_dropHandler together with the selected collections. That
 * handler exists only after makeDropHandler() has run with a context in the list; until then
 * nothing but labels and tags is taken.
 */
#include "mainwindow/items/OGItemsDropTarget.h"

#include "mainwindow/ListDragAnswer.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/items/OGItemsContentSource.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "interchange/OGItemDropHandler.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGTag.h"
#include "model/OGTagManager.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QDropEvent>

#include <algorithm>

using namespace objectstore;

OGItemsDropTarget::OGItemsDropTarget(OGItemsArrayController& list) : m_list(list) {}

OGItemsDropTarget::~OGItemsDropTarget()
{
    if (m_table)
        m_table->viewport()->removeEventFilter(this);
}

void OGItemsDropTarget::attachTable(OGExtendedTableView* table)
{
    m_table = table;
    table->setAcceptDrops(true);
    table->viewport()->setAcceptDrops(true);
    table->viewport()->installEventFilter(this);
}

void OGItemsDropTarget::makeDropHandler()
{
    // Calling this again is harmless: a handler once made is kept, along with the context it was
    // made with. Without a context nothing is made, and a later call can try again.
    if (!m_dropHandler && m_list.managedObjectContext())
        m_dropHandler = std::make_unique<OGItemDropHandler>(m_list.managedObjectContext(), true);
}

Qt::DropAction OGItemsDropTarget::validateDrop(const DropInfo& info, int& row, DropPosition& position)
{
    if (!info.mimeData)
        return Qt::IgnoreAction;
    // OGItemsDragSource starts its drags from the viewport, so comparing with the table alone
    // would miss them.
    const bool fromThisTable = info.source && m_table && (info.source == m_table || info.source == m_table->viewport());
    if (fromThisTable)
        return Qt::IgnoreAction;
    const bool labelOrTags = info.mimeData->hasFormat(OGLabelPboardType) || info.mimeData->hasFormat(OGTagsPboardType);
    if (labelOrTags) {
        // Only onto an item.
        if (row < 0 || row >= m_list.arrangedCount() || position != DropOn)
            return Qt::IgnoreAction;
        return Qt::LinkAction;
    }
    // Anything else goes to the selected collections, as a drop on the list.
    row = -1;
    position = DropOn;
    if (!m_dropHandler)
        return Qt::IgnoreAction;
    // Qt names a source only for drags begun in this program, so the second value tells those from
    // drags of other programs.
    const OGItemDropHandler::DraggingInfo dragging{info.mimeData, info.source != nullptr, info.modifiers};
    return m_dropHandler->canAcceptDrop(dragging, m_list.contentSource().selectedCollectionObjects())
               ? Qt::CopyAction
               : Qt::IgnoreAction;
}

bool OGItemsDropTarget::acceptDrop(const DropInfo& info, int row, DropPosition position)
{
    // validateDrop() writes to the row and position it is given. It works on copies here, so that
    // the row the caller named is still there for finding the item.
    int validatedRow = row;
    DropPosition validatedPosition = position;
    if (validateDrop(info, validatedRow, validatedPosition) == Qt::IgnoreAction)
        return false;
    ManagedObjectContext* context = m_list.managedObjectContext();
    if (!context)
        return false;
    // Data that carries both a label and tags sets only the label, as this branch returns first.
    // The validation above has made sure that the row lies within the list.
    if (info.mimeData->hasFormat(OGLabelPboardType)) {
        auto item = std::dynamic_pointer_cast<OGItem>(m_list.arrangedObjectAt(row));
        const auto label =
            item ? OGLabelManager::sharedManager().labelFromPasteboard(info.mimeData, item->context()) : nullptr;
        if (!label)
            return false;
        item->setLabel(label);
        context->processPendingChanges();
        return true;
    }
    if (info.mimeData->hasFormat(OGTagsPboardType)) {
        auto item = std::dynamic_pointer_cast<OGItem>(m_list.arrangedObjectAt(row));
        const auto tags =
            item ? OGTagManager::sharedManager().tagsFromPasteboard(info.mimeData, item->context()) : std::nullopt;
        // Tags that cannot be read and an empty set of them both count as a refused drop, and the
        // item stays as it was.
        if (!tags || tags->isEmpty())
            return false;
        ObjectSet set;
        for (const auto& tag : *tags)
            set.insert(tag);
        item->addTags(set);
        context->processPendingChanges();
        return true;
    }
    const OGItemDropHandler::DraggingInfo dragging{info.mimeData, info.source != nullptr, info.modifiers};
    return m_dropHandler && m_dropHandler->acceptDrop(dragging, m_list.contentSource().selectedCollectionObjects());
}

bool OGItemsDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!m_table || watched != m_table->viewport()
        || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
        return QObject::eventFilter(watched, event);
    // Enter, move and drop events all derive from QDropEvent, so one cast serves the three. A
    // leave event does not, and the test above lets it through to the table.
    auto* drop = static_cast<QDropEvent*>(event);
    const QPoint pos = drop->position().toPoint();
    int row = m_table->rowAt(pos.y());
    DropPosition position = DropOn;
    if (row >= 0) {
        // The edges of a row count as between rows.
        const QRect rect = m_table->visualRect(m_table->model()->index(row, 0));
        // A quarter of the row at either edge, but at least 2 pixels. In a row 24 high the margin
        // is 6: offsets 0 to 5 and 18 to 23 count as between rows, 6 to 17 as on the row. Both
        // edges keep the row's own number.
        const int margin = std::max(2, rect.height() / 4);
        if (pos.y() < rect.top() + margin || pos.y() > rect.bottom() - margin)
            position = DropAbove;
    }
    const DropInfo info{drop->mimeData(), drop->source(), drop->modifiers()};
    // Kept because validateDrop() may turn the row into -1, while acceptDrop() has to start from
    // the place the pointer was at.
    const int proposedRow = row;
    const DropPosition proposedPosition = position;
    const Qt::DropAction action = validateDrop(info, row, position);
    if (type == QEvent::Drop) {
        if (action != Qt::IgnoreAction && acceptDrop(info, proposedRow, proposedPosition)) {
            // The action is set explicitly so that the drag's source hears what was done, which
            // may differ from what it proposed.
            drop->setDropAction(action);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    answerListDrag(drop, type == QEvent::DragEnter, action);
    return true;
}
