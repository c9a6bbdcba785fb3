#include "appkit/OGSplitViewDivider.h"

#include "appkit/OGSplitView.h"

#include <QMouseEvent>
#include <QPainter>

OGSplitViewDivider::OGSplitViewDivider(Qt::Orientation orientation, OGSplitView* parent)
    : QSplitterHandle(orientation, parent), m_splitView(parent)
{
}

void OGSplitViewDivider::paintEvent(QPaintEvent* event)
{
    bool drawnByPlatform = false;
    {
        QPainter painter(this);
        // A thin divider's handle reaches past it on both sides, to be easy to
        // grab; the divider itself is the handle's contents.
        m_splitView->drawDividerInRect(painter, contentsRect(), drawnByPlatform);
    }
    if (drawnByPlatform)
        QSplitterHandle::paintEvent(event);
}

void OGSplitViewDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_splitView->setHandlingMouseDownEvent(true);
    QSplitterHandle::mousePressEvent(event);
}

void OGSplitViewDivider::mouseReleaseEvent(QMouseEvent* event)
{
    QSplitterHandle::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_splitView->setHandlingMouseDownEvent(false);
        m_splitView->saveDividerPositions();
    }
}
