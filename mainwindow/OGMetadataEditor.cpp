/*
 * Shares table set-up and row dragging among the metadata window's modules. A module passes its
 * viewport's mouse events to trackRowDrag(), where a press arms the drag detector, moves ask it
 * whether a drag has begun, and a release ends the gesture. The subclass supplies the dragged data
 * through writeRowsToMimeData(), and without any no drag starts.
 */
#include "mainwindow/OGMetadataEditor.h"

#include "appkit/extensions/DragDetector.h"
#include "appkit/tables/OGExtendedTableView.h"

#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>

OGMetadataEditor::OGMetadataEditor(const QString& nibName, QObject* parent)
    : OGViewController(parent), m_dragDetector(std::make_unique<DragDetector>()), m_nibName(nibName)
{
}

OGMetadataEditor::~OGMetadataEditor() = default;

void OGMetadataEditor::setUpNameTable(OGExtendedTableView* table, QAbstractItemModel* model)
{
    table->setModel(model);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table->setShowGrid(false);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setPreferredColumnIdentifierForReturnKeyEdit(QStringLiteral("name"));
}

bool OGMetadataEditor::trackRowDrag(OGExtendedTableView* table, QEvent* event, int excludedColumn)
{
    if (!table)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = table->indexAt(mouse->position().toPoint());
        // With the default of -1 no column is excluded, as a valid index has a column of 0 or
        // more. The press is reported as unused, so the table can still select with it.
        if (index.isValid() && index.column() != excludedColumn)
            m_dragDetector->mousePress(mouse);
        return false;
    }
    case QEvent::MouseMove: {
        if (m_dragDetector->mouseMove(static_cast<QMouseEvent*>(event)) != DragDetector::Decision::Drag)
            return false;
        const QList<int> rows = table->selectedRowIndexes();
        if (rows.isEmpty())
            return false;
        auto* mimeData = new QMimeData;
        if (!writeRowsToMimeData(rows, mimeData)) {
            // The data belongs to this method until setMimeData() hands it to the drag, so a
            // refusal has to delete it.
            delete mimeData;
            return false;
        }
        auto* drag = new QDrag(table->viewport());
        drag->setMimeData(mimeData);
        // Blocks until the drop or cancellation. A move is proposed unless the user or target
        // picks another action.
        drag->exec(Qt::MoveAction | Qt::LinkAction | Qt::CopyAction, Qt::MoveAction);
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragDetector->mouseRelease(static_cast<QMouseEvent*>(event));
        return false;
    default:
        return false;
    }
}
