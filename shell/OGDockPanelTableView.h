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

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    OGDockWindowController* m_controller;
};
