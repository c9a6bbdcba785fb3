#pragma once

class QWindow;

namespace desktop {

// How a floating window that sits at the screen edge is placed: above other
// windows, never taking the keyboard (typing stays with the program that was
// active), shown without activating, on every workspace.
namespace DockWindowPlacement {

// The window flags for such a window: a frameless tool window that stays on
// top and does not accept focus.
void applyFlags(QWindow* window);
// Puts the window, once it exists on the server, on every workspace (X11:
// _NET_WM_DESKTOP 0xFFFFFFFF); elsewhere nothing: a window without a
// workspace is on the one shown. Answers whether the property was set.
bool showOnAllWorkspaces(QWindow* window);
// Whether the screen has a compositing manager, so a translucent window is
// drawn translucent (X11: _NET_WM_CM_S<n> has an owner). Off X11 it does.
bool hasCompositingManager();
// Whether the session is an X11 one (the placement above takes effect).
bool isX11Session();

} // namespace DockWindowPlacement

} // namespace desktop
