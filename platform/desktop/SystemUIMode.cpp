/*
 * Follows two X properties, the root's active window and that window's state, and derives the mode
 * from them. The constructor asks for property events on the root and reads the first mode; from
 * then on the event filter picks the changes that matter and has both properties read again. Each
 * read also moves the watch to the window now active. An override hides the session's mode without
 * stopping the tracking, and modeChanged goes out only when the effective mode differs.
 */
#include "platform/desktop/SystemUIMode.h"

#include "platform/desktop/X11Session.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

namespace desktop {

namespace {

SystemUIMode* sharedInstance = nullptr;

// _NET_WM_STATE holds a handful of atoms; more than this is no real state.
constexpr uint32_t StateAtomLimit = 64;

// The handle is tested first because winId() would create the native window of a QWindow that has
// none yet.
bool isOwnWindow(uint32_t id)
{
    const auto windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [id](const QWindow* window) { return window->handle() && uint32_t(window->winId()) == id; });
}

} // namespace

SystemUIMode* SystemUIMode::shared()
{
    if (!sharedInstance)
        sharedInstance = new SystemUIMode(qGuiApp);
    return sharedInstance;
}

void SystemUIMode::resetShared()
{
    delete sharedInstance;
    sharedInstance = nullptr;
}

int SystemUIMode::modeFor(bool hasActiveWindow, bool activeIsOwnWindow, bool activeIsFullScreen)
{
    return hasActiveWindow && !activeIsOwnWindow && activeIsFullScreen ? AllHidden : Normal;
}

SystemUIMode::SystemUIMode(QObject* parent) : QObject(parent)
{
    xcb_connection_t* c = x11::connection();
    const uint32_t root = x11::rootWindow();
    if (c && root) {
        m_x11 = true;
        // Add property changes to what Qt already listens for on the root.
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
        // The request below replaces this client's whole mask on the root, so the bits already
        // selected are read first and kept.
        uint32_t mask = attributes ? attributes->your_event_mask : 0;
        std::free(attributes);
        mask |= XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        if (qGuiApp)
            qGuiApp->installNativeEventFilter(this);
        m_sessionMode = readSessionMode();
    }
}

SystemUIMode::~SystemUIMode()
{
    if (m_x11 && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    // Deletion through the parent application bypasses resetShared(), so the pointer is cleared
    // here too.
    if (sharedInstance == this)
        sharedInstance = nullptr;
}

int SystemUIMode::mode() const
{
    return m_override.value_or(m_sessionMode);
}

void SystemUIMode::setOverrideMode(std::optional<int> mode)
{
    const int before = this->mode();
    m_override = mode;
    if (this->mode() != before)
        Q_EMIT modeChanged(this->mode());
}

void SystemUIMode::refresh()
{
    update();
}

void SystemUIMode::update()
{
    if (!m_x11)
        return;
    // With an override of 0, a session going from 0 to 3 is stored but not announced; lifting the
    // override then announces 3.
    const int before = mode();
    m_sessionMode = readSessionMode();
    if (mode() != before)
        Q_EMIT modeChanged(mode());
}

int SystemUIMode::readSessionMode()
{
    const uint32_t root = x11::rootWindow();
    const auto active = x11::property32(root, x11::atom("_NET_ACTIVE_WINDOW"), 1);
    const uint32_t window = active && !active->empty() ? active->front() : 0;
    // Watched before its state is read: a change that falls between the two then still arrives as
    // an event. Window 0 ends the watch.
    watchWindow(window);
    if (!window)
        return modeFor(false, false, false);
    const uint32_t fullScreen = x11::atom("_NET_WM_STATE_FULLSCREEN");
    const auto state = x11::property32(window, x11::atom("_NET_WM_STATE"), StateAtomLimit);
    const bool isFullScreen = state && std::find(state->cbegin(), state->cend(), fullScreen) != state->cend();
    return modeFor(true, isOwnWindow(window), isFullScreen);
}

void SystemUIMode::watchWindow(uint32_t window)
{
    if (window == m_watchedWindow)
        return;
    xcb_connection_t* c = x11::connection();
    // Another program's window: listening to its properties changes nothing
    // for it (event masks are per client). Our own windows Qt listens to.
    if (c && window && !isOwnWindow(window)) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }
    // The mask on the window watched before stays; its events no longer match m_watchedWindow and
    // the filter passes over them.
    m_watchedWindow = window;
}

bool SystemUIMode::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent with SendEvent, so it is left out of the type.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    const bool activeChanged = notify->window == x11::rootWindow() && notify->atom == x11::atom("_NET_ACTIVE_WINDOW");
    const bool stateChanged =
        m_watchedWindow && notify->window == m_watchedWindow && notify->atom == x11::atom("_NET_WM_STATE");
    if (activeChanged || stateChanged)
        update();
    return false;
}

} // namespace desktop
