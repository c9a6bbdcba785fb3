/*
 * Watches the mouse on the table's viewport and turns a left press on a row, followed by enough
 * movement, into a QDrag. eventFilter() follows the press and calls startDrag(), which has
 * dragDataForRows() build the data of the selected rows. Unless all of them are bookmarks, that
 * data also names a folder and declares a URI list, whose files are written only when a target
 * asks for them. The folders lie in one temporary directory, made on first need and shared by the
 * drags of this object.
 */
#include "mainwindow/items/OGItemsDragSource.h"

#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/items/OGItemsContentSource.h"
#include "mainwindow/items/OGItemsTableDelegate.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGItem.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QMouseEvent>
#include <QTemporaryDir>

using namespace objectstore;

OGItemsDragSource::OGItemsDragSource(OGItemsArrayController& list) : m_list(list) {}

OGItemsDragSource::~OGItemsDragSource()
{
    if (m_table)
        m_table->viewport()->removeEventFilter(this);
}

void OGItemsDragSource::attachTable(OGExtendedTableView* table)
{
    m_table = table;
    // Rows go out by this drag, not the view's own.
    table->setDragEnabled(false);
    table->viewport()->installEventFilter(this);
}

QString OGItemsDragSource::dragFilesFolder()
{
    // A directory that could not be made is kept as well, so it is not tried again on the next
    // drag. Callers then get an empty path.
    if (!m_dragFilesFolder) {
        m_dragFilesFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varnoth-drag-XXXXXX"));
        // Gone at quit even when the window outlives the event loop.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_dragFilesFolder.reset(); });
    }
    return m_dragFilesFolder->isValid() ? m_dragFilesFolder->path() : QString();
}

std::unique_ptr<OGItemsDragMimeData> OGItemsDragSource::dragDataForRows(const QList<int>& rows)
{
    ManagedObjectContext* context = m_list.managedObjectContext();
    const auto items = m_list.itemsAtRows(rows);
    if (!context || items.isEmpty())
        return nullptr;
    QList<ObjectRef> objects;
    QList<ManagedObjectID> ids;
    bool allBookmarks = true;
    for (const auto& item : items) {
        objects.append(item);
        ids.append(item->objectID());
        // One item of another kind is enough to clear this. Bookmarks go out as web addresses and
        // need no folder for files.
        allBookmarks = allBookmarks && item->kind() == OGItem::WebBookmarkKind;
    }
    const auto rep =
        OGItemsPasteboardRep::pasteboardRepWithItems(objects, m_list.contentSource().selectedCollectionObjects());
    if (!rep)
        return nullptr;
    // Every drag gets a folder of its own for its files, so that two drags
    // of items with the same names never share one.
    QString folder;
    if (!allBookmarks) {
        const QString root = dragFilesFolder();
        if (!root.isEmpty()) {
            // The counter is shared by all sources in the program, so a number is not given out
            // twice: the first drag gets the folder "1", the next "2". Only the path is made here;
            // the data creates the folder when it writes the files.
            static quint64 drags = 0;
            folder = QDir(root).filePath(QString::number(++drags));
        }
    }
    auto data = std::make_unique<OGItemsDragMimeData>(context, ids, folder);
    rep->writeToPasteboard(*data, context);
    if (!allBookmarks && !folder.isEmpty()) {
        QStringList types = data->declaredTypes();
        // Done after the rep has declared its own types. Removing the type before appending it
        // leaves it in the list once and at the end. It has to be declared, because
        // OGItemsDragMimeData::retrieveData() makes the file list only for a declared type.
        types.removeAll(WebURLsWithTitlesPasteboard::URIListType);
        types.append(WebURLsWithTitlesPasteboard::URIListType);
        data->declareTypes(types);
    }
    return data;
}

void OGItemsDragSource::startDrag()
{
    OGExtendedTableView* table = m_table;
    if (!table)
        return;
    const QList<int> rows = table->selectedRowIndexes();
    auto data = dragDataForRows(rows);
    if (!data)
        return;
    // QDrag takes over the mime data, and Qt deletes the drag object when the drag is over, so
    // neither is deleted here. The viewport as its source is what lets the drop target recognise
    // the list's own rows.
    auto* drag = new QDrag(table->viewport());
    drag->setMimeData(data.release());
    if (const auto items = m_list.itemsAtRows(rows); !items.isEmpty()) {
        const QPixmap icon = OGItemsTableDelegate::iconOfItem(*items.first()).pixmap(32, 32);
        if (!icon.isNull())
            drag->setPixmap(icon);
    }
    // Outside the program a drag only copies; inside, the target chooses.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

bool OGItemsDragSource::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_table || watched != m_table->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        const QPoint pos = press->position().toPoint();
        // Shift and Control presses change the selection instead of dragging it. The press is
        // still passed on below, so the table can select the row before startDrag() reads the
        // selection.
        m_dragCandidate = press->button() == Qt::LeftButton && m_table->rowAt(pos.y()) >= 0
                          && !(press->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        m_dragPressPosition = pos;
        break;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!m_dragCandidate || !(move->buttons() & Qt::LeftButton))
            break;
        // The distance is the sum of both directions: with a start distance of 10, a move of 6
        // across and 4 down begins the drag.
        if ((move->position().toPoint() - m_dragPressPosition).manhattanLength() < QApplication::startDragDistance())
            break;
        // Cleared before the drag because exec() returns only when it has ended, and the release
        // that ends it may not come through this filter. A candidate left standing would let a
        // later move start a second drag.
        m_dragCandidate = false;
        startDrag();
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragCandidate = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
