#pragma once

#include "shell/OGKeyboardInfo.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace desktop {
class HotkeyBackend;
}
namespace ui {
class Responder;
}

// Global hot keys: registers key combinations with the session (through a
// desktop::HotkeyBackend: key grabs on X11, the shortcuts portal on Wayland,
// none elsewhere), sends a pressed one's action, and names keys through the
// current keyboard layout.
//
// A hot key's key is a Linux evdev code (linux/input-event-codes.h); 65535
// means no key. Modifier flags are the program's masks: Shift 0x20000,
// Control (Meta) 0x40000, Option (Alt) 0x80000, Command (Ctrl) 0x100000.
// Characters are Unicode, with the function keys, arrows and the like in the
// private range the program's keys have always used (F1 is 0xF704).
//
// Main thread only.
class OGHotkeyManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 NoKeyCode = 0xFFFF;
    static constexpr quint64 ShiftKeyMask = 0x20000;
    static constexpr quint64 ControlKeyMask = 0x40000;
    static constexpr quint64 AlternateKeyMask = 0x80000;
    static constexpr quint64 CommandKeyMask = 0x100000;
    static constexpr quint64 HotkeyModifierMask = 0x1E0000;

    // Characters of special keys.
    enum SpecialCharacter : char32_t {
        UpArrowCharacter = 0xF700,
        DownArrowCharacter = 0xF701,
        LeftArrowCharacter = 0xF702,
        RightArrowCharacter = 0xF703,
        F1Character = 0xF704,
        F35Character = 0xF726,
        DeleteCharacter = 0xF728,
        HomeCharacter = 0xF729,
        EndCharacter = 0xF72B,
        PageUpCharacter = 0xF72C,
        PageDownCharacter = 0xF72D,
        ClearCharacter = 0xF739,
        BackspaceCharacter = 0xF73E,
        HelpCharacter = 0xF746,
    };

    // One registered combination.
    class HotKey
    {
    public:
        quint64 modifiers() const { return m_modifiers; }
        quint32 keyCode() const { return m_keyCode; }
        QString action() const { return m_action; }
        bool worksWhenModal() const { return m_worksWhenModal; }
        quint32 hotKeyID() const { return m_id; }
        // Whether the session took the combination.
        bool isActive() const { return m_active; }
        // Whether the session refused it because another program holds it.
        bool isRefused() const { return m_refused; }
        // Sends the action: straight to the target when a modal window is
        // open and the hot key works when modal and the target answers,
        // else along the responder chain (or to the target) as a menu would.
        void perform();

    private:
        friend class OGHotkeyManager;
        quint64 m_modifiers = 0;
        quint32 m_keyCode = NoKeyCode;
        ui::Responder* m_target = nullptr;
        QString m_action;
        bool m_worksWhenModal = false;
        quint32 m_id = 0;
        QString m_name;
        QString m_description;
        bool m_active = false;
        bool m_refused = false;
    };

    using BackendFactory = std::function<std::unique_ptr<desktop::HotkeyBackend>()>;

    static OGHotkeyManager& sharedManager();
    // For tests: unregisters everything and forgets the shared manager.
    static void resetSharedManager();
    // How the manager makes its backend (default desktop::makeHotkeyBackend);
    // for tests. Empty puts the default back.
    static void setBackendFactory(BackendFactory factory);

    ~OGHotkeyManager() override;

    // None on a session where hot keys cannot be registered.
    desktop::HotkeyBackend* backend();

    // Registers a combination; none without an action. The registration is
    // kept (and returned) also when the session refuses it, so that it can be
    // asked why; it fires only while isActive(). `name` and `description` are
    // for backends that show the user a list.
    HotKey* registerHotkey(quint64 modifiers, quint32 keyCode, ui::Responder* target, const QString& action,
                           bool worksWhenModal = false, const QString& name = {}, const QString& description = {});
    // Unregisters `hotKey` when it is one of ours; anything else is ignored.
    void unregisterHotkey(HotKey* hotKey);
    QList<const HotKey*> registeredHotkeys() const;

    // While suspended (a shortcut cell records a combination), no hot key is
    // held, so pressing one reaches the focused window; each suspension needs
    // its own resume.
    void suspendHotkeys();
    void resumeHotkeys();
    bool hotkeysSuspended() const { return m_suspensions > 0; }

    // Whether another program holds the combination (see
    // desktop::HotkeyBackend::isHeldElsewhere); false without a backend.
    bool isCombinationHeldElsewhere(quint32 keyCode, quint64 modifiers);

    OGKeyboardInfo& keyboardInfo() { return m_keyboardInfo; }

    // A key press that may become a hot key: F1 to F35 with any modifiers, or
    // with Command or Control held a printing character, Enter, Tab, Return,
    // Escape, an arrow or one of the editing keys.
    bool isValidHotkeyEvent(const QKeyEvent* event);
    // The evdev code of the key of `event`: from the native scan code where
    // the platform gives one, else through the layout from Qt's key.
    std::optional<quint32> keyCodeForEvent(const QKeyEvent* event);
    static quint64 modifierFlagsForEvent(const QKeyEvent* event);
    char32_t characterForEvent(const QKeyEvent* event);
    char32_t characterForKeyCode(quint32 keyCode);
    static char32_t characterForFunctionKeysym(uint32_t keysym);
    // The key as a menu item's key equivalent; empty for no key.
    QString keyEquivalentStringForKeyCode(quint32 keyCode);
    // The combination as a menu item's shortcut; empty for no key.
    QKeySequence keySequenceForKeyCode(quint32 keyCode, quint64 modifiers);
    // "(none)" for no key, "F5", "Space", "↩", "[0]" for the keypad's 0...;
    // a null string for a key without a character.
    QString displayStringForKeyCode(quint32 keyCode);
    // The desktop's names of the modifiers ("Ctrl+Alt+Shift+Meta+") and the key.
    QString hotkeyDisplayStringForKeyCode(quint32 keyCode, quint64 modifiers);

signals:
    // The session took or refused a combination: who shows conflicts should look again.
    void registrationsChanged();

private:
    OGHotkeyManager();
    void activate(HotKey* hotKey);
    void activated(quint32 id, quint32 timestamp);
    void install(HotKey* hotKey);
    void uninstall(HotKey* hotKey);

    OGKeyboardInfo m_keyboardInfo;
    std::unique_ptr<desktop::HotkeyBackend> m_backend;
    bool m_backendMade = false;
    std::vector<std::unique_ptr<HotKey>> m_hotKeys;
    quint32 m_nextID = 0;
    int m_suspensions = 0;
};
