/*
 * Grabs key combinations on the root window and turns the presses they deliver into activated
 * signals. A registration becomes an X key code and modifier mask, is grabbed once per lock state
 * and is kept in m_grabs under its id. The filter passes root key presses to keyPressed, which
 * strips the lock bits and looks for the matching entry. m_grabs is thus the one record of what is
 * held: the destructor and unregisterHotkey release from it, and both registering and probing
 * consult it before they grab.
 */
#include "platform/desktop/X11HotkeyGrabs.h"

#include "platform/desktop/X11Session.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QMetaObject>

#include <array>
#include <cstdlib>
#include <xcb/xcb.h>

namespace desktop {

namespace x11hotkeys {

// Caps Lock is Lock; Num Lock is Mod2 on every keymap the X server is given
// by the desktops we know.
constexpr uint16_t CapsLockMask = XCB_MOD_MASK_LOCK;
constexpr uint16_t NumLockMask = XCB_MOD_MASK_2;
// A passive grab matches the exact modifier state, so a combination without these variants would
// stop working while Caps Lock or Num Lock is on.
constexpr std::array<uint16_t, 4> LockStates{0, CapsLockMask, NumLockMask, CapsLockMask | NumLockMask};
constexpr uint32_t EvdevOffset = 8;

} // namespace x11hotkeys

using namespace x11hotkeys;

class X11HotkeyGrabs::Filter : public QAbstractNativeEventFilter
{
public:
    explicit Filter(X11HotkeyGrabs* owner) : m_owner(owner) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !message)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
            return false;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // A press from our grabs reports the root as its event window; keys typed into our own
        // windows report those windows and stay out of the hot keys.
        if (press->event != x11::rootWindow())
            return false;
        m_owner->keyPressed(press->detail, press->state, press->time);
        // Qt sees the event too: it takes the event's time as the time of the
        // latest user action, with which our window may then come forward.
        return false;
    }

private:
    X11HotkeyGrabs* m_owner;
};

std::unique_ptr<X11HotkeyGrabs> X11HotkeyGrabs::create()
{
    if (!x11::connection() || !x11::rootWindow())
        return nullptr;
    return std::unique_ptr<X11HotkeyGrabs>(new X11HotkeyGrabs);
}

X11HotkeyGrabs::X11HotkeyGrabs() : m_filter(std::make_unique<Filter>(this))
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->installNativeEventFilter(m_filter.get());
}

X11HotkeyGrabs::~X11HotkeyGrabs()
{
    // The filter goes first, so no press reaches an object being torn down.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->removeNativeEventFilter(m_filter.get());
    for (const Grab& held : std::as_const(m_grabs))
        ungrab(held);
    if (xcb_connection_t* c = x11::connection())
        xcb_flush(c);
}

// Flags outside these four bits are dropped. 0x120000 gives Shift and Control, 0x1 | 0x4 = 0x5.
uint16_t X11HotkeyGrabs::x11Modifiers(unsigned modifierFlags)
{
    uint16_t mask = 0;
    if (modifierFlags & 0x20000)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifierFlags & 0x40000)
        mask |= XCB_MOD_MASK_4;
    if (modifierFlags & 0x80000)
        mask |= XCB_MOD_MASK_1;
    if (modifierFlags & 0x100000)
        mask |= XCB_MOD_MASK_CONTROL;
    return mask;
}

bool X11HotkeyGrabs::grab(const Grab& wanted)
{
    xcb_connection_t* c = x11::connection();
    const uint32_t root = x11::rootWindow();
    if (!c || !root)
        return false;
    std::array<xcb_void_cookie_t, LockStates.size()> cookies{};
    // All requests are sent before the first answer is awaited, which spares a round trip per lock
    // state; below, every cookie is checked even after a refusal, so that no error is left
    // uncollected.
    for (size_t i = 0; i < LockStates.size(); ++i) {
        cookies[i] = xcb_grab_key_checked(c, 1, root, uint16_t(wanted.modifiers | LockStates[i]), wanted.keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    bool refused = false;
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    if (refused) {
        // Take back the lock states the server did give us, so that another
        // program's combination is not half ours.
        ungrab(wanted);
        xcb_flush(c);
    }
    return !refused;
}

void X11HotkeyGrabs::ungrab(const Grab& held)
{
    xcb_connection_t* c = x11::connection();
    const uint32_t root = x11::rootWindow();
    if (!c || !root)
        return;
    for (const uint16_t lock : LockStates)
        xcb_ungrab_key(c, held.keycode, root, uint16_t(held.modifiers | lock));
}

HotkeyBackend::Result X11HotkeyGrabs::registerHotkey(const HotkeyRegistration& registration)
{
    // The old grab of this id is given up first, so after a failure below the id holds nothing.
    unregisterHotkey(registration.id);
    // X key codes have 8 bits: evdev 30 becomes 38, 247 becomes 255 and still fits, 248 fails.
    if (registration.keyCode + EvdevOffset > 255)
        return Result::Failed;
    const Grab wanted{uint8_t(registration.keyCode + EvdevOffset), x11Modifiers(registration.modifierFlags)};
    // The server does not refuse a second grab by the same client, so a duplicate has to be found
    // here.
    for (const Grab& held : std::as_const(m_grabs)) {
        // Ours already (two hot keys on one combination): the first one fires.
        if (held.keycode == wanted.keycode && held.modifiers == wanted.modifiers)
            return Result::Failed;
    }
    if (!grab(wanted))
        return Result::Refused;
    m_grabs.insert(registration.id, wanted);
    xcb_flush(x11::connection());
    return Result::Registered;
}

void X11HotkeyGrabs::unregisterHotkey(quint32 id)
{
    const auto found = m_grabs.constFind(id);
    if (found == m_grabs.cend())
        return;
    const Grab held = *found;
    m_grabs.erase(found);
    ungrab(held);
    if (xcb_connection_t* c = x11::connection())
        xcb_flush(c);
}

bool X11HotkeyGrabs::isHeldElsewhere(uint32_t keyCode, unsigned modifierFlags)
{
    if (keyCode + EvdevOffset > 255)
        return false;
    const Grab probe{uint8_t(keyCode + EvdevOffset), x11Modifiers(modifierFlags)};
    // A combination of ours must not be probed: the server would grant it again, and the ungrab
    // after it would release the real hot key.
    for (const Grab& held : std::as_const(m_grabs)) {
        if (held.keycode == probe.keycode && held.modifiers == probe.modifiers)
            return false;
    }
    // Try it and give it straight back: a refusal is someone else's grab.
    if (!grab(probe))
        return true;
    ungrab(probe);
    xcb_flush(x11::connection());
    return false;
}

void X11HotkeyGrabs::keyPressed(uint8_t keycode, uint16_t state, uint32_t time)
{
    // Lock bits and mouse button bits go; Control with Num Lock on, 0x14, becomes 0x04 and equals
    // the mask stored at registration.
    const uint16_t modifiers = state & ~(CapsLockMask | NumLockMask)
                               & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
        if (it->keycode == keycode && it->modifiers == modifiers) {
            const quint32 id = it.key();
            // After Qt has taken the event's time (see the filter).
            QMetaObject::invokeMethod(
                this, [this, id, time] { emit activated(id, time); }, Qt::QueuedConnection);
            return;
        }
    }
}

} // namespace desktop
