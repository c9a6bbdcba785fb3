/*
 * Keeps one global hot key in step with its stored value in the user defaults, its registration
 * with OGHotkeyManager and the shortcut its menu items show. The setters for key, modifiers and
 * enabled state end in hotkeyParametersChanged, which asks for a conflict check and schedules a
 * write and a reinstallation. Values loaded from the defaults pass through the same setters, with
 * a flag raised so that they are not written back.
 */
#include "shell/OGConfigurableHotkey.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "shell/OGConfigurableHotkeyController.h"

#include <QAction>
#include <QEvent>

namespace configurablehotkey {

// Keeps a menu item's shortcut from firing: the item shows the hot key, but
// the session's hot key is what runs it, so a press is never acted on twice
// (and not at all while hot keys are off).
class MenuShortcutGuard : public QObject
{
public:
    using QObject::QObject;
    // Returning true swallows the event before the action sees it. Choosing the entry from the
    // open menu sends no Shortcut event, so that still works.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Shortcut)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

// Accepts the listed integer types only; a bool, a double or a string gives nothing. The sign is
// tested before the cast, since -1 would otherwise turn into 18446744073709551615.
std::optional<quint64> wholeNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        if (value.toLongLong() < 0)
            return std::nullopt;
        return quint64(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return value.toULongLong();
    default:
        return std::nullopt;
    }
}

} // namespace configurablehotkey

using namespace configurablehotkey;

OGConfigurableHotkey::OGConfigurableHotkey(QObject* parent)
    : QObject(parent), m_write(this, [this] { writeToUserDefaults(); }), m_install(this, [this] { installHotkey(); })
{
}

OGConfigurableHotkey::~OGConfigurableHotkey()
{
    disconnect(m_defaultsConnection);
    // The manager holds the registration, which would otherwise outlive this object.
    uninstall();
}

QString OGConfigurableHotkey::userDefaultsKey(const QString& autosaveName)
{
    return QStringLiteral("OGHotkey %1").arg(autosaveName);
}

// All three entries must be usable or the whole value is refused. The result holds just these keys
// in fixed types, so an enabled entry stored as the number 1 comes back as true.
std::optional<QVariantMap> OGConfigurableHotkey::validatedDictionary(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap dictionary = value.toMap();
    const auto keyCode = wholeNumber(dictionary.value(KeyCodeKey));
    const auto modifierFlags = wholeNumber(dictionary.value(ModifierFlagsKey));
    const QVariant enabled = dictionary.value(EnabledKey);
    std::optional<bool> isEnabled;
    if (enabled.typeId() == QMetaType::Bool)
        isEnabled = enabled.toBool();
    else if (const auto number = wholeNumber(enabled))
        isEnabled = *number != 0;
    // NoKeyCode itself passes, so a stored hot key may have no key. A missing entry reads as an
    // invalid variant and is refused here.
    if (!keyCode || *keyCode > NoKeyCode || !modifierFlags || !isEnabled)
        return std::nullopt;
    return QVariantMap{
        {KeyCodeKey, qint64(*keyCode)}, {ModifierFlagsKey, qint64(*modifierFlags)}, {EnabledKey, *isEnabled}};
}

void OGConfigurableHotkey::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    // The badge is derived from other state, so it is compared before and after the change and
    // announced only if it differs.
    const bool badge = shouldDisplayConflictBadge();
    m_enabled = enabled;
    emit enabledChanged();
    if (badge != shouldDisplayConflictBadge())
        emit shouldDisplayConflictBadgeChanged();
    hotkeyParametersChanged();
}

void OGConfigurableHotkey::setModifierFlags(quint64 modifierFlags)
{
    if (m_modifierFlags == modifierFlags)
        return;
    m_modifierFlags = modifierFlags;
    // Drops the cached text before the signals go out, so a listener that asks for
    // shortcutString() gets the new one.
    clearShortcutString();
    emit modifierFlagsChanged();
    hotkeyParametersChanged();
}

void OGConfigurableHotkey::setKeyCode(uint keyCode)
{
    // A key beyond the 16 bits of a key code is no key.
    if (keyCode > NoKeyCode)
        keyCode = NoKeyCode;
    // The comparison follows the clamping: 70000 becomes NoKeyCode, and a hot key already without
    // a key then reports no change.
    if (m_keyCode == keyCode)
        return;
    m_keyCode = keyCode;
    clearShortcutString();
    emit keyCodeChanged();
    hotkeyParametersChanged();
}

// Does not go through hotkeyParametersChanged: the conflict flag is not stored, and each change of
// it would ask for yet another conflict check.
void OGConfigurableHotkey::setHasConflict(bool hasConflict)
{
    if (m_hasConflict == hasConflict)
        return;
    const bool badge = shouldDisplayConflictBadge();
    m_hasConflict = hasConflict;
    emit hasConflictChanged();
    if (badge != shouldDisplayConflictBadge())
        emit shouldDisplayConflictBadgeChanged();
}

void OGConfigurableHotkey::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

QString OGConfigurableHotkey::shortcutString()
{
    if (!m_shortcutString)
        m_shortcutString = OGHotkeyManager::sharedManager().hotkeyDisplayStringForKeyCode(m_keyCode, m_modifierFlags);
    return *m_shortcutString;
}

void OGConfigurableHotkey::clearShortcutString()
{
    m_shortcutString.reset();
    emit shortcutStringChanged();
}

void OGConfigurableHotkey::setAutosaveName(const QString& name)
{
    // An unchanged name is ignored only while its connection exists. An empty name leaves the hot
    // key detached, neither reading nor writing defaults.
    if (m_autosaveName == name && m_defaultsConnection)
        return;
    disconnect(m_defaultsConnection);
    m_autosaveName = name;
    emit autosaveNameChanged();
    if (name.isEmpty())
        return;
    const QString key = userDefaultsKey(name);
    m_defaultsConnection = connect(&UserDefaults::standardUserDefaults(), &UserDefaults::valueChanged, this,
                                   [this, key](const QString& changed) {
                                       if (changed == key)
                                           readUserDefaults();
                                   });
    readUserDefaults();
}

void OGConfigurableHotkey::readUserDefaults()
{
    if (m_autosaveName.isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString key = userDefaultsKey(m_autosaveName);
    // A stored value of another form is as good as none: the registered one
    // answers, and failing that the hot key has no key and is off.
    std::optional<QVariantMap> dictionary = validatedDictionary(defaults.objectForKey(key));
    if (!dictionary)
        dictionary = validatedDictionary(defaults.registeredDefaults().value(key));
    if (!dictionary)
        dictionary = QVariantMap{{KeyCodeKey, qint64(NoKeyCode)}, {ModifierFlagsKey, qint64(0)}, {EnabledKey, false}};
    setUserDefaultsDictionary(*dictionary);
}

void OGConfigurableHotkey::setUserDefaultsDictionary(const QVariantMap& dictionary)
{
    // Ends the echo of our own write: writeToUserDefaults records the dictionary before storing
    // it, so the change notice finds an equal one here.
    if (dictionary == m_userDefaultsDictionary)
        return;
    m_userDefaultsDictionary = dictionary;
    m_loadingFromDefaults = true;
    // A waiting write has nothing left to save, as the members are about to take the loaded
    // values.
    m_write.cancel();
    struct ClearFlag
    {
        bool& flag;
        ~ClearFlag() { flag = false; }
    } clear{m_loadingFromDefaults};
    setKeyCode(uint(dictionary.value(KeyCodeKey).toULongLong()));
    setModifierFlags(dictionary.value(ModifierFlagsKey).toULongLong());
    setEnabled(dictionary.value(EnabledKey).toBool());
    // The setters skip scheduling while the flag is up, so the installation is asked for once
    // here.
    m_install.schedule();
}

void OGConfigurableHotkey::hotkeyParametersChanged()
{
    // Runs for loaded values too, since a key from the defaults can collide just as one set by the
    // user.
    OGConfigurableHotkeyController::sharedHotkeyController().scheduleHotkeyConflictCheck();
    if (m_loadingFromDefaults)
        return;
    m_write.schedule();
    m_install.schedule();
}

void OGConfigurableHotkey::writeToUserDefaults()
{
    if (m_autosaveName.isEmpty())
        return;
    const QVariantMap dictionary{
        {KeyCodeKey, qint64(m_keyCode)}, {ModifierFlagsKey, qint64(m_modifierFlags)}, {EnabledKey, m_enabled}};
    // What we write is what we hold: reading it back changes nothing.
    m_userDefaultsDictionary = dictionary;
    UserDefaults::standardUserDefaults().setObject(userDefaultsKey(m_autosaveName), dictionary);
}

void OGConfigurableHotkey::uninstall()
{
    if (m_registration) {
        OGHotkeyManager::sharedManager().unregisterHotkey(m_registration);
        m_registration = nullptr;
    }
}

void OGConfigurableHotkey::installHotkey()
{
    // The old combination has to go first, or it would stay registered beside the new one.
    uninstall();
    OGHotkeyManager& manager = OGHotkeyManager::sharedManager();
    // A hot key without a key is never registered (and shows no shortcut).
    if (OGDebugRuntime::sharedRuntime().hotkeysEnabled() && m_enabled && !m_action.isEmpty()
        && m_keyCode != NoKeyCode) {
        m_registration =
            manager.registerHotkey(m_modifierFlags, m_keyCode, m_target, m_action, false, m_autosaveName, m_title);
    }
    // Menu items show the key even when nothing was registered, for instance while the hot key is
    // disabled; MenuShortcutGuard keeps it from firing. Items destroyed meanwhile read as null and
    // are passed over.
    const QKeySequence shortcut = manager.keySequenceForKeyCode(m_keyCode, m_modifierFlags);
    for (const QPointer<QAction>& item : std::as_const(m_menuItems)) {
        if (item)
            item->setShortcut(shortcut);
    }
    emit installed();
}

void OGConfigurableHotkey::flushPendingChanges()
{
    m_write.flush();
    m_install.flush();
}

void OGConfigurableHotkey::addMenuItem(QAction* item)
{
    if (!item)
        return;
    // Clears out destroyed items first, so that the emptiness test below counts only living ones.
    m_menuItems.removeAll(nullptr);
    if (m_menuItems.contains(item))
        return;
    // With no command set yet, the first item lends its action name, and registerHotkey later gets
    // a null target.
    if (m_menuItems.isEmpty() && m_action.isEmpty()) {
        m_target = nullptr;
        m_action = ui::actionName(item);
    }
    m_menuItems.append(item);
    // The guard is the item's child and ends with it. The duplicate test above keeps an item from
    // getting a second one.
    auto* guard = new MenuShortcutGuard(item);
    item->installEventFilter(guard);
    // Shown at once, without waiting for the next installHotkey.
    item->setShortcut(OGHotkeyManager::sharedManager().keySequenceForKeyCode(m_keyCode, m_modifierFlags));
}

QAction* OGConfigurableHotkey::menuItem() const
{
    for (const QPointer<QAction>& item : m_menuItems) {
        if (item)
            return item;
    }
    return nullptr;
}

QList<QAction*> OGConfigurableHotkey::menuItems() const
{
    QList<QAction*> items;
    for (const QPointer<QAction>& item : m_menuItems) {
        if (item)
            items.append(item);
    }
    return items;
}
