#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

// Sizes of a top-level window with and without the frame the window manager
// draws around it (nothing before the window is shown and framed).
QSize frameSizeForContentSize(const QWidget* window, const QSize& contentSize);
QSize contentSizeForFrameSize(const QWidget* window, const QSize& frameSize);

// Where a new window of `size` (its own area, without the frame) opens:
// cascaded down and to the right of `reference` when one is shown, else
// centred on the screen, its size first bounded to a little less than that
// screen's available area, and always there whole, title bar and borders included.
// (The window is made on the platform here, so that its frame is known.)
QRect initialWindowGeometry(QWidget* window, const QSize& size, const QWidget* reference);
// How far a window opens below and to the right of the one it cascades from.
inline constexpr int WindowCascadeOffset = 24;

// Moves `window` so that its frame sits in a corner of the available area of
// the primary screen, `inset` pixels from the two edges, whole (made on the
// platform here, as above).
void moveWindowToScreenCorner(QWidget* window, Qt::Corner corner, int inset = 0);

// Tab and Shift+Tab between the parts of a window: `stops` in order, each a
// control or a pane of several. Within a pane Tab walks its controls as Qt
// does; past its last one (or from a control) it goes to the next stop that
// can take the focus, the last stop wrapping round to the first. False when
// the focus is in none of the stops (Qt's own order then applies).
bool moveFocusAmongStops(QWidget* window, const QList<QWidget*>& stops, bool next);
