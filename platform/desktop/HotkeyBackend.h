#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace desktop {

// One global hot key as a backend takes it. The key is a Linux evdev code;
// the modifiers are the program's masks (Shift 0x20000, Meta 0x40000,
// Alt 0x80000, Ctrl 0x100000).
struct HotkeyRegistration
{
    quint32 id = 0;
    // A stable name (the hot key's autosave name) and what it does, for
    // backends that show the user a list (the shortcuts portal).
    QString name;
    QString description;
    uint32_t keyCode = 0;
    unsigned modifierFlags = 0;
};

// What registers global hot keys with the session: key grabs on X11, the
// GlobalShortcuts portal on Wayland. One per process, owned by the hot-key
// manager; main thread only.
class HotkeyBackend : public QObject
{
    Q_OBJECT
public:
    enum class Result {
        Registered,
        // Another program holds the combination.
        Refused,
        // The session could not take it (no key for it in the layout, no connection).
        Failed,
    };

    using QObject::QObject;
    ~HotkeyBackend() override = default;

    virtual Result registerHotkey(const HotkeyRegistration& registration) = 0;
    virtual void unregisterHotkey(quint32 id) = 0;
    // Whether another program holds the combination: the stand-in for the
    // system's own shortcuts, which Linux keeps no list of. A combination this
    // backend holds itself is not held elsewhere.
    virtual bool isHeldElsewhere(uint32_t keyCode, unsigned modifierFlags)
    {
        Q_UNUSED(keyCode);
        Q_UNUSED(modifierFlags);
        return false;
    }

signals:
    // A registered hot key was pressed; `timestamp` is the session's time of
    // the key event (the X server time), 0 when the session gives none.
    void activated(quint32 id, quint32 timestamp);
};

// The kind of desktop session, from the session's own variables
// (XDG_SESSION_TYPE, then WAYLAND_DISPLAY, then DISPLAY), not from the Qt
// platform plugin: under XWayland an X key grab sees keys only while one of
// our windows has the focus.
enum class SessionKind { X11, Wayland, Other };
SessionKind sessionKind(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The backend for this session: key grabs on an X11 session with an X
// connection; on Wayland the portal's when a maker is installed
// (setWaylandHotkeyBackendMaker) and it answers one; else none, and nothing is
// registered.
std::unique_ptr<HotkeyBackend> makeHotkeyBackend();

// How a Wayland session's backend is made (the shortcuts portal client); the
// maker answers none when the session bus offers no portal. Empty: none.
using HotkeyBackendMaker = std::function<std::unique_ptr<HotkeyBackend>()>;
void setWaylandHotkeyBackendMaker(HotkeyBackendMaker maker);

} // namespace desktop
