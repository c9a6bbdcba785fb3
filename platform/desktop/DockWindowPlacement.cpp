/*
 * Sets up a window that floats above others on every workspace, and answers what the session can
 * do for it. Everything but the flags depends on x11::connection(): without one,
 * showOnAllWorkspaces() changes nothing and hasCompositingManager() answers true.
 */
#include "platform/desktop/DockWindowPlacement.h"

#include "platform/desktop/X11Session.h"

#include <QWindow>

#include <cstdlib>
#include <xcb/xcb.h>

namespace desktop::DockWindowPlacement {

void applyFlags(QWindow* window)
{
    if (!window)
        return;
    // setFlags() replaces the whole set, so flags the window had before are lost.
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
}

bool showOnAllWorkspaces(QWindow* window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return false;
    const uint32_t property = x11::atom("_NET_WM_DESKTOP");
    const uint32_t root = x11::rootWindow();
    if (!property || !root)
        return false;
    // winId() creates the native window if there is none yet.
    const auto id = uint32_t(window->winId());
    const uint32_t allDesktops = 0xFFFFFFFF;
    // Before mapping the property is read by the window manager; after it,
    // the window manager listens for a client message on the root.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = property;
    message.data.data32[0] = allDesktops;
    message.data.data32[1] = 1; // from a normal application
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    // Requests wait in the connection's buffer until they are flushed. The answer below means they
    // were sent, not that the window manager followed them.
    xcb_flush(c);
    return true;
}

bool hasCompositingManager()
{
    xcb_connection_t* c = x11::connection();
    if (!c)
        return true;
    const uint32_t selection = x11::atom("_NET_WM_CM_S0");
    if (!selection)
        return false;
    // Waits for the server's answer, so each call costs a round trip.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

bool isX11Session()
{
    return x11::connection() != nullptr;
}

} // namespace desktop::DockWindowPlacement
