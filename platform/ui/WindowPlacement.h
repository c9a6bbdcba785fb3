#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

// Where windows open. Every window controller places its window through
// these before showing it, so that no window opens with its title bar,
// borders or bottom edge off its screen, or under a desktop's panels: the
// available area of a screen is what the desktop leaves to windows.
// Rectangles are a window's own area (as QWidget::geometry), in desktop
// coordinates; the frame the window manager draws goes around them.

// The available area of the screen a new window belongs on: that of
// `reference` when it is shown, else that of the main window when one is
// shown, else the primary screen's.
QRect availableAreaFor(const QWidget* reference = nullptr);

// `frame` shrunk where it is larger than `available` less `margins`, and
// moved so that with `margins` around it it lies inside `available`.
QRect frameInside(const QRect& frame, const QRect& available, const QMargins& margins);

// `frame` for `window`, inside the screen it overlaps most, frame included.
QRect frameOnScreen(const QWidget* window, const QRect& frame);

// A frame of `size` centred in the area availableAreaFor(reference) gives,
// shrunk and moved as frameInside() does.
QRect centredFrameOnScreen(QWidget* window, const QSize& size, const QWidget* reference = nullptr);

// Moves and shrinks `window` where it must, so that it lies whole, frame
// included, on the screen it overlaps most, whenever it is shown: at once,
// and again once the window manager has framed it (its frame is known only
// then). A window controller calls it once, when it makes its window; a
// window whose frame is kept (WindowFrameAutosave) is kept on screen already.
void keepWindowOnScreen(QWidget* window);

} // namespace ui
