/*
 * Follows one left-button press at a time and settles it as a click or a drag. The event methods
 * filter by button and pass the position to press, move and release, which hold the state. Either
 * decision ends tracking, so what follows answers Undecided until the next press.
 */
#include "appkit/extensions/DragDetector.h"

#include <QMouseEvent>
#include <cmath>

bool DragDetector::mousePress(const QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        m_tracking = false;
        return false;
    }
    return press(event->position());
}

DragDetector::Decision DragDetector::mouseMove(const QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return Decision::Undecided;
    return move(event->position());
}

DragDetector::Decision DragDetector::mouseRelease(const QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return Decision::Undecided;
    return release();
}

bool DragDetector::press(const QPointF& position)
{
    m_start = position;
    m_offset = {};
    m_tracking = true;
    return true;
}

DragDetector::Decision DragDetector::move(const QPointF& position)
{
    if (!m_tracking)
        return Decision::Undecided;
    const QPointF distance = position - m_start;
    // Each axis is tested alone: (3, 3) stays undecided though it is about 4.2 long, while (4, 0)
    // is a drag.
    if (std::abs(distance.x()) < DragDistance && std::abs(distance.y()) < DragDistance)
        return Decision::Undecided;
    m_tracking = false;
    m_offset = {distance.x(), -distance.y()};
    return Decision::Drag;
}

DragDetector::Decision DragDetector::release()
{
    if (!m_tracking)
        return Decision::Undecided;
    m_tracking = false;
    return Decision::Click;
}
