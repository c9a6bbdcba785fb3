#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace desktop::x11 {

// Qt's own connection to the X server when the application runs on the xcb
// platform; none elsewhere (Wayland, offscreen).
xcb_connection_t* connection();
// The root window of the default screen; 0 without a connection.
uint32_t rootWindow();
// The atom of `name`, interned once; 0 without a connection.
uint32_t atom(const QByteArray& name);
// A property of 32-bit values (windows, atoms, cardinals), at most `limit` of
// them; none when the window has no such property or the server refuses.
std::optional<std::vector<uint32_t>> property32(uint32_t window, uint32_t property, uint32_t limit);

} // namespace desktop::x11
