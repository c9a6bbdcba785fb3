/*
 * Wraps the platform's handling of a divider in calls to the split view. A left press raises the
 * drag flag, each move during the drag is enclosed in the two resize signals, and the release ends
 * the drag with one save.
 */
#include "appkit/views/OGSplitViewDivider.h"

#include "appkit/views/OGSplitView.h"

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
    // The first painter has to be closed by now, since the platform's painting opens its own on
    // this handle.
    if (drawnByPlatform)
        QSplitterHandle::paintEvent(event);
}

void OGSplitViewDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_splitView->setHandlingMouseDownEvent(true);
    QSplitterHandle::mousePressEvent(event);
}

void OGSplitViewDivider::mouseMoveEvent(QMouseEvent* event)
{
    // A move event reports no single button, so the held ones are asked.
    const bool dragging = event->buttons().testFlag(Qt::LeftButton);
    if (dragging)
        emit m_splitView->willResizeSubviews();
    QSplitterHandle::mouseMoveEvent(event);
    if (dragging)
        emit m_splitView->didResizeSubviews();
}

void OGSplitViewDivider::mouseReleaseEvent(QMouseEvent* event)
{
    const bool dragging = event->button() == Qt::LeftButton;
    if (dragging)
        emit m_splitView->willResizeSubviews();
    QSplitterHandle::mouseReleaseEvent(event);
    if (dragging)
        emit m_splitView->didResizeSubviews();
    // The flag drops after the base class has handled the release, so a last movement there does
    // not save separately.
    if (event->button() == Qt::LeftButton) {
        m_splitView->setHandlingMouseDownEvent(false);
        m_splitView->saveDividerPositions();
    }
}
