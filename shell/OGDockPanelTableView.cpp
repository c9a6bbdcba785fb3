#include "shell/OGDockPanelTableView.h"

#include "shell/OGDockWindowController.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

OGDockPanelTableView::OGDockPanelTableView(OGDockWindowController* controller, QWidget* parent)
    : OGSourceListTableView(parent), m_controller(controller)
{
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setShowGrid(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent"));
}

void OGDockPanelTableView::dragEnterEvent(QDragEnterEvent* event)
{
    if (OGDockWindowController::holdsOwnItems(event->mimeData())) {
        event->ignore();
        return;
    }
    m_controller->autoOpenForDrag();
    event->acceptProposedAction();
}

void OGDockPanelTableView::dragMoveEvent(QDragMoveEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const qsizetype row = index.isValid() ? index.row() : -1;
    if (row >= 0 && m_controller->canAcceptDrop(OGDockWindowController::draggingInfo(event), row)) {
        event->acceptProposedAction();
        event->accept(visualRect(index));
        setDropTargetRow(int(row));
    } else {
        event->ignore();
        setDropTargetRow(-1);
    }
}

void OGDockPanelTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTargetRow(-1);
    m_controller->autoCloseForDrag();
    event->accept();
}

void OGDockPanelTableView::setDropTargetRow(int row)
{
    if (row == m_dropTargetRow)
        return;
    m_dropTargetRow = row;
    viewport()->update();
}

void OGDockPanelTableView::paintEvent(QPaintEvent* event)
{
    OGSourceListTableView::paintEvent(event);
    if (m_dropTargetRow < 0 || !model() || m_dropTargetRow >= model()->rowCount())
        return;
    // The drop goes onto the whole row: outline it, as a source list shows
    // the collection a drag would land in.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(visualRect(model()->index(m_dropTargetRow, 0))).adjusted(1, 1, -1, -1);
    QPainterPath outline;
    outline.addRoundedRect(row, 5, 5);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawPath(outline);
}

void OGDockPanelTableView::dropEvent(QDropEvent* event)
{
    setDropTargetRow(-1);
    m_controller->autoCloseForDrag();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || !m_controller->acceptDrop(OGDockWindowController::draggingInfo(event), index.row())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void OGDockPanelTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    OGSourceListTableView::mouseDoubleClickEvent(event);
    if (indexAt(event->position().toPoint()).isValid())
        m_controller->handleDoubleClickInTableView();
}
