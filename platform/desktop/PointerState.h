#pragma once

#include <QPoint>
#include <optional>

namespace desktop {

// Where the pointer is and whether its left button is down, wherever it is
// on the screen, also over other programs' windows.
struct PointerState
{
    QPoint position; // global, device-independent
    bool leftButtonDown = false;

    // The pointer now. Only an X11 session answers for the whole screen
    // (xcb_query_pointer); elsewhere a program learns of the pointer only
    // over its own windows, so there is no answer.
    static std::optional<PointerState> query();
    // Whether query() answers in this session.
    static bool isAvailable();
};

} // namespace desktop
