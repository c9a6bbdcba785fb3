#include "shell/OGDockPanelTableView.h"

#include "shell/OGDockWindowController.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>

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
    } else {
        event->ignore();
    }
}

void OGDockPanelTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_controller->autoCloseForDrag();
    event->accept();
}

void OGDockPanelTableView::dropEvent(QDropEvent* event)
{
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
