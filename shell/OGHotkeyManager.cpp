/*
 * Keeps a list of global hot keys, installs them with a desktop backend, and runs each one's
 * action when the backend reports its id. Registering stores a HotKey and installs it at once,
 * unless hot keys are suspended; then the resume that ends the suspension installs it. The rest
 * translates between key events, key codes, keysyms, characters and display text, with the
 * keyboard layout object between key codes and keysyms. Key codes here are evdev codes, and
 * NoKeyCode marks a hot key that has no key assigned.
 */
#include "shell/OGHotkeyManager.h"

#include "foundation/OGLog.h"
#include "platform/core/SharedInstance.h"
#include "platform/desktop/HotkeyBackend.h"
#include "platform/desktop/KeyboardLayout.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "shell/ShellLogging.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <array>
#include <exception>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace hotkeymanager {

// Constant initialisation means other static objects can reach this holder during start-up without
// depending on the order of initialisation.
constinit SharedInstance<OGHotkeyManager> sharedManagerInstance;

// The factory sits outside the manager, so it outlives resetSharedManager() and serves the next
// instance too. An empty one means the desktop's own backend.
OGHotkeyManager::BackendFactory& backendFactory()
{
    static OGHotkeyManager::BackendFactory factory;
    return factory;
}

// One row of the tables below, which are searched in both directions, so a Qt key or a keysym must
// appear only once in a table for the two directions to agree.
struct KeyPair
{
    int qtKey;
    uint32_t keysym;
};

// Keys Qt names apart from their characters.
constexpr std::array<KeyPair, 22> SpecialKeys{{
    {Qt::Key_Escape, XKB_KEY_Escape},
    {Qt::Key_Tab, XKB_KEY_Tab},
    {Qt::Key_Backtab, XKB_KEY_ISO_Left_Tab},
    {Qt::Key_Backspace, XKB_KEY_BackSpace},
    {Qt::Key_Return, XKB_KEY_Return},
    {Qt::Key_Enter, XKB_KEY_KP_Enter},
    {Qt::Key_Insert, XKB_KEY_Insert},
    {Qt::Key_Delete, XKB_KEY_Delete},
    {Qt::Key_Pause, XKB_KEY_Pause},
    {Qt::Key_Print, XKB_KEY_Print},
    {Qt::Key_Clear, XKB_KEY_Clear},
    {Qt::Key_Home, XKB_KEY_Home},
    {Qt::Key_End, XKB_KEY_End},
    {Qt::Key_Left, XKB_KEY_Left},
    {Qt::Key_Up, XKB_KEY_Up},
    {Qt::Key_Right, XKB_KEY_Right},
    {Qt::Key_Down, XKB_KEY_Down},
    {Qt::Key_PageUp, XKB_KEY_Prior},
    {Qt::Key_PageDown, XKB_KEY_Next},
    {Qt::Key_Help, XKB_KEY_Help},
    {Qt::Key_Space, XKB_KEY_space},
    {Qt::Key_Menu, XKB_KEY_Menu},
}};

// The keypad's keys that type a character, with the key Qt gives them
// (together with Qt::KeypadModifier).
constexpr std::array<KeyPair, 16> KeypadKeys{{
    {Qt::Key_0, XKB_KEY_KP_0},
    {Qt::Key_1, XKB_KEY_KP_1},
    {Qt::Key_2, XKB_KEY_KP_2},
    {Qt::Key_3, XKB_KEY_KP_3},
    {Qt::Key_4, XKB_KEY_KP_4},
    {Qt::Key_5, XKB_KEY_KP_5},
    {Qt::Key_6, XKB_KEY_KP_6},
    {Qt::Key_7, XKB_KEY_KP_7},
    {Qt::Key_8, XKB_KEY_KP_8},
    {Qt::Key_9, XKB_KEY_KP_9},
    {Qt::Key_Asterisk, XKB_KEY_KP_Multiply},
    {Qt::Key_Plus, XKB_KEY_KP_Add},
    {Qt::Key_Minus, XKB_KEY_KP_Subtract},
    {Qt::Key_Period, XKB_KEY_KP_Decimal},
    {Qt::Key_Slash, XKB_KEY_KP_Divide},
    {Qt::Key_Equal, XKB_KEY_KP_Equal},
}};

// The range also takes in keypad keys that type no character, such as its arrows and Enter, so
// displayStringForKeyCode() checks the character as well before it adds brackets.
bool isKeypadKeysym(uint32_t keysym)
{
    return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal;
}

// Goes from the most specific match to the most general: function keys, keypad keys, named keys,
// then plain characters. Returns nothing when no keysym fits.
std::optional<uint32_t> keysymForQtKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Both runs of function keys are contiguous, so an offset is enough: Key_F5 is 4 past Key_F1
    // and gives XKB_KEY_F1 + 4, which is F5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + uint32_t(key - Qt::Key_F1);
    // Qt uses the same key for both places and tells them apart only by the modifier: Key_1 gives
    // KP_1 with it and the ordinary 1 without. Keypad Enter is not in this table and is found in
    // the next one.
    if (modifiers & Qt::KeypadModifier) {
        for (const KeyPair& pair : KeypadKeys) {
            if (pair.qtKey == key)
                return pair.keysym;
        }
    }
    for (const KeyPair& pair : SpecialKeys) {
        if (pair.qtKey == key)
            return pair.keysym;
    }
    // Qt numbers keys without a character from 0x01000000 up. Such a key that is not in the tables
    // has no character to look up.
    if (key <= 0 || key >= 0x01000000)
        return std::nullopt;
    // Qt names a letter by its upper case; the key types the lower.
    const char32_t typed = char32_t(key);
    // Key_A is 0x41 and becomes 0x61, the letter a. Lower-casing can yield several code points, of
    // which the first is taken; the typed character stands in if there are none.
    const char32_t character = QString::fromUcs4(&typed, 1).toLower().toUcs4().value(0, typed);
    const uint32_t keysym = desktop::KeyboardLayout::keysymForCharacter(character);
    return keysym ? std::optional<uint32_t>(keysym) : std::nullopt;
}

// Qt's key (and whether it is the keypad's) for a keysym; none for a keysym
// Qt has no key for.
std::optional<QKeyCombination> qtKeyForKeysym(uint32_t keysym)
{
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35)
        return QKeyCombination(Qt::Key(Qt::Key_F1 + int(keysym - XKB_KEY_F1)));
    // Keypad keysyms come back with KeypadModifier, so that a shortcut on keypad 5 stays distinct
    // from one on the 5 of the main rows.
    for (const KeyPair& pair : KeypadKeys) {
        if (pair.keysym == keysym)
            return QKeyCombination(Qt::KeypadModifier, Qt::Key(pair.qtKey));
    }
    for (const KeyPair& pair : SpecialKeys) {
        if (pair.keysym == keysym)
            return QKeyCombination(Qt::Key(pair.qtKey));
    }
    const uint32_t character = desktop::KeyboardLayout::characterForKeysym(keysym);
    // Space has already been matched in SpecialKeys, so this turns away only a missing character,
    // control characters and Delete's 0x7F.
    if (character <= 0x20 || character == 0x7F)
        return std::nullopt;
    const QString upper = QString::fromUcs4(reinterpret_cast<const char32_t*>(&character), 1).toUpper();
    const QList<uint> points = upper.toUcs4();
    // Upper-casing may lengthen the text: the German sharp s becomes SS, two code points, which no
    // single Qt key can stand for.
    if (points.size() != 1)
        return std::nullopt;
    return QKeyCombination(Qt::Key(points.first()));
}

// Qt's modifiers of the program's masks: Command is Ctrl, Option Alt, Control Meta.
Qt::KeyboardModifiers qtModifiersForFlags(quint64 modifiers)
{
    // This must stay the mirror of modifierFlagsForEvent(); otherwise a recorded combination would
    // be shown or matched with other modifiers. Bits outside the four masks are ignored.
    Qt::KeyboardModifiers qtModifiers;
    if (modifiers & OGHotkeyManager::ShiftKeyMask)
        qtModifiers |= Qt::ShiftModifier;
    if (modifiers & OGHotkeyManager::ControlKeyMask)
        qtModifiers |= Qt::MetaModifier;
    if (modifiers & OGHotkeyManager::AlternateKeyMask)
        qtModifiers |= Qt::AltModifier;
    if (modifiers & OGHotkeyManager::CommandKeyMask)
        qtModifiers |= Qt::ControlModifier;
    return qtModifiers;
}

// Goes through UCS-4 so that a character beyond U+FFFF becomes a proper surrogate pair instead of
// being cut to 16 bits.
QString fromCharacter(char32_t character)
{
    return QString::fromUcs4(&character, 1);
}

} // namespace hotkeymanager

using namespace hotkeymanager;

OGHotkeyManager& OGHotkeyManager::sharedManager()
{
    return *hotkeymanager::sharedManagerInstance.get(
        [] { return std::unique_ptr<OGHotkeyManager>(new OGHotkeyManager); });
}

void OGHotkeyManager::resetSharedManager()
{
    hotkeymanager::sharedManagerInstance.reset();
}

// Has to be called before the manager first needs its backend, because backend() reads the factory
// once and keeps what it got.
void OGHotkeyManager::setBackendFactory(BackendFactory factory)
{
    backendFactory() = std::move(factory);
}

OGHotkeyManager::OGHotkeyManager() = default;

// Releases the active hot keys while the backend member still exists. A manager that never needed
// a backend does not create one here.
OGHotkeyManager::~OGHotkeyManager()
{
    for (const auto& hotKey : m_hotKeys)
        uninstall(hotKey.get());
}

// Makes the backend on first use and may return null, which callers must check.
desktop::HotkeyBackend* OGHotkeyManager::backend()
{
    if (!m_backendMade) {
        // Set before the attempt, so a factory that yields null is not asked again on every call.
        m_backendMade = true;
        const BackendFactory& factory = backendFactory();
        m_backend = factory ? factory() : desktop::makeHotkeyBackend();
        if (m_backend) {
            // Passing this as the context object makes Qt drop the connection when the manager is
            // destroyed.
            connect(m_backend.get(), &desktop::HotkeyBackend::activated, this,
                    [this](quint32 id, quint32 timestamp) { activated(id, timestamp); });
        }
    }
    return m_backend.get();
}

// Returns a pointer the manager owns, valid until unregisterHotkey() or the manager's end, or null
// for an empty action. A non-null result does not mean that the key works: the backend may have
// refused it, which install() records in the HotKey.
OGHotkeyManager::HotKey* OGHotkeyManager::registerHotkey(quint64 modifiers, quint32 keyCode, ui::Responder* target,
                                                         const QString& action, bool worksWhenModal,
                                                         const QString& name, const QString& description)
{
    if (action.isEmpty())
        return nullptr;
    auto hotKey = std::make_unique<HotKey>();
    hotKey->m_modifiers = modifiers;
    hotKey->m_keyCode = keyCode;
    hotKey->m_target = target;
    hotKey->m_action = action;
    hotKey->m_worksWhenModal = worksWhenModal;
    // The id is what the backend hands back in activated(), so it must differ between the hot keys
    // held.
    hotKey->m_id = m_nextID++;
    hotKey->m_name = name;
    hotKey->m_description = description;
    HotKey* registered = hotKey.get();
    m_hotKeys.push_back(std::move(hotKey));
    if (!hotkeysSuspended())
        install(registered);
    emit registrationsChanged();
    return registered;
}

// The pointer is looked up by address before it is dereferenced, so null or a hot key already
// removed is ignored without a signal.
void OGHotkeyManager::unregisterHotkey(HotKey* hotKey)
{
    const auto found = std::find_if(m_hotKeys.begin(), m_hotKeys.end(),
                                    [hotKey](const std::unique_ptr<HotKey>& held) { return held.get() == hotKey; });
    if (!hotKey || found == m_hotKeys.end())
        return;
    // Must come before the erase, which destroys the HotKey whose id and state are needed here.
    uninstall(hotKey);
    m_hotKeys.erase(found);
    emit registrationsChanged();
}

// Lists the hot keys in order of registration, inactive ones included. The pointers do not own
// anything and must not be kept past an unregistration.
QList<const OGHotkeyManager::HotKey*> OGHotkeyManager::registeredHotkeys() const
{
    QList<const HotKey*> hotKeys;
    for (const auto& hotKey : m_hotKeys)
        hotKeys.append(hotKey.get());
    return hotKeys;
}

// Tries to register one hot key with the backend and records the outcome in m_active and
// m_refused. It does not look at the suspension count, so callers must do that.
void OGHotkeyManager::install(HotKey* hotKey)
{
    // Cleared first so that the early returns below leave no result from an earlier attempt.
    hotKey->m_active = false;
    hotKey->m_refused = false;
    if (hotKey->m_keyCode == NoKeyCode)
        return;
    desktop::HotkeyBackend* session = backend();
    if (!session)
        return;
    desktop::HotkeyRegistration registration;
    registration.id = hotKey->m_id;
    registration.name = hotKey->m_name;
    registration.description = hotKey->m_description;
    registration.keyCode = hotKey->m_keyCode;
    // Only the bits in HotkeyModifierMask reach the backend; isCombinationHeldElsewhere() applies
    // the same mask, so both ask about the same combination.
    registration.modifierFlags = unsigned(hotKey->m_modifiers & HotkeyModifierMask);
    const auto result = session->registerHotkey(registration);
    hotKey->m_active = result == desktop::HotkeyBackend::Result::Registered;
    hotKey->m_refused = result == desktop::HotkeyBackend::Result::Refused;
    // Any result but Registered is logged and the hot key stays in the list, so a later resume
    // tries it again.
    if (!hotKey->m_active) {
        OGLog(lcShell(), QStringLiteral("The hot key %1 could not be registered%2")
                             .arg(hotkeyDisplayStringForKeyCode(hotKey->m_keyCode, hotKey->m_modifiers),
                                  hotKey->m_refused ? QStringLiteral(": another program holds it") : QString()));
    }
}

// Uses m_backend rather than backend(), so removing a hot key never creates a backend. Calling it
// twice is harmless, as the first call clears m_active.
void OGHotkeyManager::uninstall(HotKey* hotKey)
{
    if (hotKey->m_active && m_backend)
        m_backend->unregisterHotkey(hotKey->m_id);
    hotKey->m_active = false;
}

// Suspensions nest, and only the first one releases the keys. After two suspends, one resume
// leaves the count at 1 and the keys still off; the second brings it to 0 and installs them.
void OGHotkeyManager::suspendHotkeys()
{
    if (m_suspensions++ > 0)
        return;
    for (const auto& hotKey : m_hotKeys)
        uninstall(hotKey.get());
}

void OGHotkeyManager::resumeHotkeys()
{
    // The test for zero comes first, so a resume without a matching suspend neither takes the
    // count below zero nor installs anything twice.
    if (m_suspensions == 0 || --m_suspensions > 0)
        return;
    for (const auto& hotKey : m_hotKeys)
        install(hotKey.get());
    // Installing again can change which hot keys are active or refused, for instance when another
    // program took a combination meanwhile.
    emit registrationsChanged();
}

// Answers false when there is no key or no backend, so false does not prove that a registration
// would succeed.
bool OGHotkeyManager::isCombinationHeldElsewhere(quint32 keyCode, quint64 modifiers)
{
    if (keyCode == NoKeyCode)
        return false;
    desktop::HotkeyBackend* session = backend();
    return session && session->isHeldElsewhere(keyCode, unsigned(modifiers & HotkeyModifierMask));
}

void OGHotkeyManager::activated(quint32 id, quint32 timestamp)
{
    Q_UNUSED(timestamp);
    // Ignores an activation that still arrives after the hot keys were suspended.
    if (hotkeysSuspended())
        return;
    for (const auto& hotKey : m_hotKeys) {
        if (hotKey->m_id == id && hotKey->m_active) {
            hotKey->perform();
            // Leaves at once, since the action may have registered or unregistered hot keys and so
            // changed the list being walked.
            return;
        }
    }
}

// A live target gets the action directly, unless a modal window is open and the hot key was not
// made for that. In that case, or without a live target, the action goes through ui::sendAction().
// Standard exceptions are caught and logged here so that they do not travel out through the signal
// delivery.
void OGHotkeyManager::HotKey::perform()
{
    OGHotkeyManager& manager = sharedManager();
    try {
        const bool targetAlive = m_target && ui::Responder::isAlive(m_target);
        if (targetAlive) {
            ui::ValidatedItem item;
            item.action = m_action;
            const bool answers = m_target->validateItem(item) && item.enabled;
            // With a modal window open, only a hot key made for it reaches its
            // target directly; the others go as a menu item's action would.
            if (!QApplication::activeModalWidget() || m_worksWhenModal) {
                // The action runs only if the target validated it. Both a failed validation and an
                // action that reports false end in a beep, not in a try at another responder.
                if (!answers || !m_target->performAction(m_action, &manager))
                    ui::beep();
                return;
            }
        }
        ui::sendAction(m_action, &manager);
    } catch (const std::exception& exception) {
        OGLog(lcShell(), QStringLiteral("Ignored excpetion while performing hotkey event. %1")
                             .arg(QString::fromUtf8(exception.what())));
    }
}

// Prefers the physical key the event reports, which does not depend on the layout, and falls back
// to looking the key up by its keysym.
std::optional<quint32> OGHotkeyManager::keyCodeForEvent(const QKeyEvent* event)
{
    if (!event)
        return std::nullopt;
    const QString platform = QGuiApplication::platformName();
    const bool evdevScanCodes = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    // On X11 and Wayland the native code is the evdev code plus 8: 38 for the A key gives 30. The
    // bounds keep the result between 1 and NoKeyCode - 1, so a real key is never taken for the
    // unassigned one.
    if (evdevScanCodes && event->nativeScanCode() > 8 && event->nativeScanCode() < 8 + NoKeyCode)
        return event->nativeScanCode() - 8;
    const auto keysym = keysymForQtKey(event->key(), event->modifiers());
    if (!keysym)
        return std::nullopt;
    if (auto code = m_keyboardInfo.keyCodeForKeysym(*keysym))
        return *code;
    return std::nullopt;
}

// Shift, Meta, Alt and Ctrl map to the program's masks; other Qt modifiers such as KeypadModifier
// are dropped. A null event gives 0.
quint64 OGHotkeyManager::modifierFlagsForEvent(const QKeyEvent* event)
{
    quint64 flags = 0;
    const Qt::KeyboardModifiers modifiers = event ? event->modifiers() : Qt::NoModifier;
    if (modifiers & Qt::ShiftModifier)
        flags |= ShiftKeyMask;
    if (modifiers & Qt::MetaModifier)
        flags |= ControlKeyMask;
    if (modifiers & Qt::AltModifier)
        flags |= AlternateKeyMask;
    if (modifiers & Qt::ControlModifier)
        flags |= CommandKeyMask;
    return flags;
}

// Gives the character that stands for a key which types none, or a control character for Escape,
// Return, Enter and Tab. Zero means the keysym is not one of these and the layout must be asked.
char32_t OGHotkeyManager::characterForFunctionKeysym(uint32_t keysym)
{
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35)
        return F1Character + (keysym - XKB_KEY_F1);
    switch (keysym) {
    case XKB_KEY_Up:
        return UpArrowCharacter;
    case XKB_KEY_Down:
        return DownArrowCharacter;
    case XKB_KEY_Left:
        return LeftArrowCharacter;
    case XKB_KEY_Right:
        return RightArrowCharacter;
    case XKB_KEY_Home:
        return HomeCharacter;
    case XKB_KEY_End:
        return EndCharacter;
    case XKB_KEY_Prior:
        return PageUpCharacter;
    case XKB_KEY_Next:
        return PageDownCharacter;
    case XKB_KEY_Delete:
        return DeleteCharacter;
    case XKB_KEY_BackSpace:
        return BackspaceCharacter;
    case XKB_KEY_Clear:
        return ClearCharacter;
    case XKB_KEY_Help:
        return HelpCharacter;
    case XKB_KEY_Escape:
        return 27;
    case XKB_KEY_Return:
        return 13;
    // Keypad Enter gets 3 and Return 13, which lets displayStringForKeyCode() show them
    // differently.
    case XKB_KEY_KP_Enter:
        return 3;
    case XKB_KEY_Tab:
    // Shift+Tab arrives as a keysym of its own but is the same key, so both give the tab
    // character.
    case XKB_KEY_ISO_Left_Tab:
        return 9;
    default:
        return 0;
    }
}

// Returns 0 when there is no key, no layout or nothing to show.
char32_t OGHotkeyManager::characterForKeyCode(quint32 keyCode)
{
    if (keyCode == NoKeyCode || !m_keyboardInfo.update())
        return 0;
    const uint32_t keysym = m_keyboardInfo.keysymForKeyCode(keyCode);
    if (!keysym)
        return 0;
    // Must precede the filter below, which would throw out Escape, Return, Enter and Tab as
    // control characters.
    if (const char32_t special = characterForFunctionKeysym(keysym))
        return special;
    const uint32_t character = desktop::KeyboardLayout::characterForKeysym(keysym);
    // Control characters other than the ones above name no key we can show.
    if (character < 0x20 || character == 0x7F || character > 0x10FFFF)
        return 0;
    return char32_t(character);
}

// Only key presses count; a release gives 0, and isValidHotkeyEvent() then turns it down.
char32_t OGHotkeyManager::characterForEvent(const QKeyEvent* event)
{
    if (!event || event->type() != QEvent::KeyPress)
        return 0;
    const auto keyCode = keyCodeForEvent(event);
    return keyCode ? characterForKeyCode(*keyCode) : 0;
}

// Decides whether a pressed combination may become a hot key. Function keys pass alone; other keys
// need Control or Command, so that ordinary typing is not captured. Shift+A is refused, while
// Command+A, character 97, passes.
bool OGHotkeyManager::isValidHotkeyEvent(const QKeyEvent* event)
{
    const char32_t character = characterForEvent(event);
    if (character >= F1Character && character <= F35Character)
        return true;
    const quint64 modifiers = modifierFlagsForEvent(event);
    if (!(modifiers & (ControlKeyMask | CommandKeyMask)))
        return false;
    if ((character >= 32 && character <= 255) || character == 3 || character == 9 || character == 13 || character == 27)
        return true;
    // Relies on the Left and Down constants lying between Up and Right; reordering them would shut
    // out arrow keys.
    if (character >= UpArrowCharacter && character <= RightArrowCharacter)
        return true;
    switch (character) {
    case DeleteCharacter:
    case HomeCharacter:
    case EndCharacter:
    case PageUpCharacter:
    case PageDownCharacter:
    case ClearCharacter:
    case BackspaceCharacter:
    case HelpCharacter:
        return true;
    default:
        return false;
    }
}

// Gives the raw character, not text for display: Return yields character 13 here but an arrow sign
// in displayStringForKeyCode().
QString OGHotkeyManager::keyEquivalentStringForKeyCode(quint32 keyCode)
{
    if (keyCode == NoKeyCode)
        return {};
    const char32_t character = characterForKeyCode(keyCode);
    return character ? fromCharacter(character) : QString();
}

QKeySequence OGHotkeyManager::keySequenceForKeyCode(quint32 keyCode, quint64 modifiers)
{
    if (keyCode == NoKeyCode || !m_keyboardInfo.update())
        return {};
    const uint32_t keysym = m_keyboardInfo.keysymForKeyCode(keyCode);
    const auto key = keysym ? qtKeyForKeysym(keysym) : std::nullopt;
    if (!key)
        return {};
    // The keypad flag from the key is kept beside the hot key's modifiers: keypad 5 with Command
    // becomes KeypadModifier and ControlModifier on Key_5.
    const Qt::KeyboardModifiers qtModifiers = key->keyboardModifiers() | qtModifiersForFlags(modifiers);
    return QKeySequence(QKeyCombination(qtModifiers, key->key()));
}

// Distinguishes an unassigned key, shown as "(none)", from a key with nothing to show, which gives
// an empty string.
QString OGHotkeyManager::displayStringForKeyCode(quint32 keyCode)
{
    if (keyCode == NoKeyCode)
        return ui::localizedString(QStringLiteral("(none)"));
    const char32_t character = characterForKeyCode(keyCode);
    if (!character)
        return {};
    // Comes after characterForKeyCode(), which has already updated the layout that this lookup
    // reads.
    const bool keypad = isKeypadKeysym(m_keyboardInfo.keysymForKeyCode(keyCode));
    switch (character) {
    case 3:
        return QStringLiteral("Enter");
    case 9:
        return QStringLiteral("Tab");
    case 13:
        return QStringLiteral("\u21A9");
    case 27:
        return QStringLiteral("\u238B");
    case 32:
        return QStringLiteral("Space");
    case UpArrowCharacter:
        return QStringLiteral("\u2191");
    case DownArrowCharacter:
        return QStringLiteral("\u2193");
    case LeftArrowCharacter:
        return QStringLiteral("\u2190");
    case RightArrowCharacter:
        return QStringLiteral("\u2192");
    case DeleteCharacter:
        return QStringLiteral("\u2326");
    case HomeCharacter:
        return QStringLiteral("\u2196");
    case EndCharacter:
        return QStringLiteral("\u2198");
    case PageUpCharacter:
        return QStringLiteral("\u21DE");
    case PageDownCharacter:
        return QStringLiteral("\u21DF");
    case ClearCharacter:
        return QStringLiteral("Clear");
    case BackspaceCharacter:
        return QStringLiteral("\u232B");
    case HelpCharacter:
        return QStringLiteral("Help");
    default:
        break;
    }
    // F12 lies 11 past F1Character, and adding 1 gives the number shown.
    if (character >= F1Character && character <= F35Character)
        return QStringLiteral("F%1").arg(int(character - F1Character) + 1);
    // The span from '-' to '9' covers minus, period, slash and the digits. Keypad 7 is thus shown
    // as [7] and the 7 of the main rows as 7.
    const bool keypadCharacter =
        character == '*' || character == '+' || (character >= '-' && character <= '9') || character == '=';
    if (keypad && keypadCharacter)
        return QStringLiteral("[%1]").arg(fromCharacter(character));
    if (character >= 'a' && character <= 'z')
        return fromCharacter(character).toUpper();
    return fromCharacter(character);
}

// Puts the modifiers before the key's own text, so Command and Shift with the a key can read
// Ctrl+Shift+A.
QString OGHotkeyManager::hotkeyDisplayStringForKeyCode(quint32 keyCode, quint64 modifiers)
{
    const Qt::KeyboardModifiers qtModifiers = qtModifiersForFlags(modifiers);
    // The desktop's own names of the modifiers, in the order its menus show them.
    QString prefix;
    for (const Qt::KeyboardModifier modifier :
         {Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier, Qt::MetaModifier}) {
        if (!(qtModifiers & modifier))
            continue;
        // Formats the modifier together with the letter A and cuts off that last letter, so
        // "Ctrl+A" leaves "Ctrl+" with the separator the platform uses.
        const QString withKey = QKeySequence(QKeyCombination(modifier, Qt::Key_A)).toString(QKeySequence::NativeText);
        prefix += withKey.left(withKey.size() - 1);
    }
    return prefix + displayStringForKeyCode(keyCode);
}
