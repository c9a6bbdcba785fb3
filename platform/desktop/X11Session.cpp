/*
 * Gives access to Qt's own X connection and wraps the few blocking requests made on it. Each call
 * asks for the connection again, and without one it returns null, 0 or no value, so callers need
 * no check of the platform first. Only atoms are remembered between calls.
 */
#include "platform/desktop/X11Session.h"

#include <QGuiApplication>
#include <QHash>
#include <QMutex>

#include <cstdlib>
#include <xcb/xcb.h>

namespace desktop::x11 {

xcb_connection_t* connection()
{
    // A program without a GUI (a test, a command-line start) has no X connection.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return nullptr;
    auto* native = application->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

uint32_t rootWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem > 0 ? it.data->root : 0;
}

// An atom the server does not know yet is created. A failed request gives 0 and is not stored, so
// the next call asks again.
uint32_t atom(const QByteArray& name)
{
    static QMutex mutex;
    static QHash<QByteArray, uint32_t> atoms;
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    QMutexLocker locker(&mutex);
    if (const auto found = atoms.constFind(name); found != atoms.cend())
        return *found;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    const uint32_t value = reply ? reply->atom : 0;
    std::free(reply);
    if (value)
        atoms.insert(name, value);
    return value;
}

// The limit counts 32-bit values. A missing property or one of another format gives no value; an
// existing empty one gives an empty vector.
std::optional<std::vector<uint32_t>> property32(uint32_t window, uint32_t property, uint32_t limit)
{
    xcb_connection_t* c = connection();
    if (!c || !window || !property)
        return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, limit), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<std::vector<uint32_t>> values;
    if (reply->format == 32 && reply->type != XCB_NONE) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply) / 4;
        values.emplace(data, data + std::min<int>(std::max(length, 0), int(limit)));
    }
    std::free(reply);
    return values;
}

} // namespace desktop::x11
