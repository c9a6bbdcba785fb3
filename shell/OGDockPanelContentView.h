#pragma once

#include "interchange/OGItemDropHandler.h"

#include <QWidget>
#include <memory>

class OGDockWindowController;
class QScrollArea;

// What the Drop Dock shows: the tab with its vertical label against the
// screen edge, the translucent background and the list beside it. A click on
// the tab opens or closes the dock; a drag over the tab opens it.
class OGDockPanelContentView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MarginWidth = 4;
    // The corners of the list's background that are rounded at a position:
    // those away from the screen's edges (RectCornerMask bits).
    static unsigned backgroundCornerMask(int position);

    OGDockPanelContentView(OGDockWindowController* controller, QWidget* parent = nullptr);
    ~OGDockPanelContentView() override;

    QString labelText() const { return m_labelText; }
    QSize tabSize() const { return m_tabSize; }
    int tabWidth() const { return m_tabSize.width(); }
    int minimumTabHeight() const { return m_tabSize.height() + 10; }
    int marginWidth() const { return MarginWidth; }
    int dockPosition() const { return m_dockPosition; }
    // A left dock's tab sticks out to the right.
    bool tabFacesEast() const;
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    bool isTabPressed() const { return m_tabPressed; }
    void setTabPressed(bool pressed);

    // The list's place for a position; the list is the last child.
    void retileForDockPosition(int position);
    void setListWidget(QWidget* list);
    QRect tabRect() const;
    // The drawn shape: the tab and the background (the window mask without a
    // compositing manager).
    QRegion shape() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QRect tabColumn() const;
    QRect backgroundRect() const;
    void updateMask();

    OGDockWindowController* m_controller;
    QWidget* m_list = nullptr;
    QString m_labelText;
    QSize m_tabSize;
    int m_dockPosition = 32;
    double m_opacity = 0.8;
    bool m_tabPressed = false;
    bool m_tracking = false;
    bool m_dragWillOpen = false;
    std::unique_ptr<OGItemDropHandler> m_dropHandler;
};
