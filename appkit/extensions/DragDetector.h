#pragma once

#include <QPointF>

class QMouseEvent;

// Tells a click from the start of a drag, from the press and the move and
// release events the widget receives, without an event loop of its own: a
// left-button press starts tracking; a release first means a click; a move of
// 4 points or more in x or in y from the press means a drag.
class DragDetector
{
public:
    static constexpr qreal DragDistance = 4;

    enum class Decision { Undecided, Click, Drag };

    // Starts tracking on a left-button press; answers whether it did. Any
    // other press stops tracking.
    bool mousePress(const QMouseEvent* event);
    // Drag once the pointer is far enough from the press; Undecided before,
    // and when nothing is tracked. The decision ends tracking.
    Decision mouseMove(const QMouseEvent* event);
    // Click when a tracked press is released before a drag.
    Decision mouseRelease(const QMouseEvent* event);

    // The same decisions from widget positions, for callers that have no events.
    bool press(const QPointF& position);
    Decision move(const QPointF& position);
    Decision release();

    bool isTracking() const { return m_tracking; }
    // Of the last Drag: the x distance and the y distance from the press,
    // positive y upward (the other way from widget coordinates).
    QPointF offset() const { return m_offset; }

private:
    QPointF m_start;
    QPointF m_offset;
    bool m_tracking = false;
};
