#pragma once

#include "platform/desktop/HotkeyBackend.h"

#include <QHash>

#include <memory>

namespace desktop {

// Global hot keys on an X11 session: a passive grab of the key on the root
// window for every state of Caps Lock and Num Lock, heard through a native
// event filter on Qt's own connection. A grab the server refuses with
// BadAccess means another program holds the combination.
class X11HotkeyGrabs : public HotkeyBackend
{
    Q_OBJECT
public:
    // None without an X connection.
    static std::unique_ptr<X11HotkeyGrabs> create();
    ~X11HotkeyGrabs() override;

    Result registerHotkey(const HotkeyRegistration& registration) override;
    void unregisterHotkey(quint32 id) override;
    bool isHeldElsewhere(uint32_t keyCode, unsigned modifierFlags) override;

    // The X modifier mask of the program's masks: Shift, Control for Ctrl,
    // Mod1 for Alt, Mod4 for Meta.
    static uint16_t x11Modifiers(unsigned modifierFlags);

private:
    X11HotkeyGrabs();
    class Filter;
    struct Grab
    {
        uint8_t keycode = 0;
        uint16_t modifiers = 0;
    };
    bool grab(const Grab& grab);
    void ungrab(const Grab& grab);
    void keyPressed(uint8_t keycode, uint16_t state, uint32_t time);

    QHash<quint32, Grab> m_grabs;
    std::unique_ptr<Filter> m_filter;
    uint16_t m_numLockMask = 0;
};

} // namespace desktop
