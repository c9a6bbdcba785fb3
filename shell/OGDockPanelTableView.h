#pragma once

#include "appkit/tables/OGSourceListTableView.h"

class OGDockWindowController;

// The Drop Dock's list of collections. Drags over it keep the dock open and
// are offered to the row under the pointer; items of our own are refused.
class OGDockPanelTableView : public OGSourceListTableView
{
    Q_OBJECT

public:
    OGDockPanelTableView(OGDockWindowController* controller, QWidget* parent = nullptr);

    // The row a drag over the list would drop on, drawn outlined; -1 for none.
    int dropTargetRow() const { return m_dropTargetRow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setDropTargetRow(int row);

    OGDockWindowController* m_controller;
    int m_dropTargetRow = -1;
};
