/*
 * Asks the X server, in one blocking round trip, where the pointer is and which buttons it holds,
 * and turns the reply into Qt's coordinates; without an X connection or root window there is no
 * answer.
 */
#include "platform/desktop/PointerState.h"

#include "platform/desktop/X11Session.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <xcb/xcb.h>

namespace desktop {

std::optional<PointerState> PointerState::query()
{
    xcb_connection_t* c = x11::connection();
    const uint32_t root = x11::rootWindow();
    if (!c || !root)
        return std::nullopt;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (!reply)
        return std::nullopt;
    PointerState state;
    // The server counts device pixels; Qt's global coordinates divide them
    // by the screen's scale.
    QPoint native(reply->root_x, reply->root_y);
    state.leftButtonDown = (reply->mask & XCB_BUTTON_MASK_1) != 0;
    std::free(reply);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1;
    // With a ratio of 2, native 301,200 becomes 151,100; with no primary screen the ratio is 1 and
    // the position stays native.
    state.position = ratio > 0 && ratio != 1 ? QPoint(qRound(native.x() / ratio), qRound(native.y() / ratio)) : native;
    return state;
}

bool PointerState::isAvailable()
{
    return x11::connection() != nullptr;
}

} // namespace desktop
