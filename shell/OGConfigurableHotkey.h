#pragma once

#include "platform/ui/DeferredCall.h"
#include "shell/OGHotkeyManager.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

class QAction;

namespace ui {
class Responder;
}

// One named global hot key the user configures: kept in the user defaults as
// "OGHotkey <autosave name>" (a dictionary of "keyCode", "modifierFlags" and
// "enabled"), registered again whenever it changes, and shown as the shortcut
// of its menu items (which never fire it: the session's hot key does).
//
// Changes made in one turn of the event loop give one write to the defaults
// and one registration, on the next turn. Values read from the defaults are
// never written back.
class OGConfigurableHotkey : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(quint64 modifierFlags READ modifierFlags WRITE setModifierFlags NOTIFY modifierFlagsChanged)
    Q_PROPERTY(uint keyCode READ keyCode WRITE setKeyCode NOTIFY keyCodeChanged)
    Q_PROPERTY(bool hasConflict READ hasConflict WRITE setHasConflict NOTIFY hasConflictChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString shortcutString READ shortcutString NOTIFY shortcutStringChanged)
    Q_PROPERTY(QString autosaveName READ autosaveName WRITE setAutosaveName NOTIFY autosaveNameChanged)
    Q_PROPERTY(bool shouldDisplayConflictBadge READ shouldDisplayConflictBadge NOTIFY shouldDisplayConflictBadgeChanged)

public:
    static constexpr quint32 NoKeyCode = OGHotkeyManager::NoKeyCode;
    static inline const QString KeyCodeKey = QStringLiteral("keyCode");
    static inline const QString ModifierFlagsKey = QStringLiteral("modifierFlags");
    static inline const QString EnabledKey = QStringLiteral("enabled");

    explicit OGConfigurableHotkey(QObject* parent = nullptr);
    ~OGConfigurableHotkey() override;

    // "OGHotkey <name>".
    static QString userDefaultsKey(const QString& autosaveName);
    // The stored form of a hot key when `value` is one: a dictionary with a
    // whole-number "keyCode" from 0 to 65535, a whole-number "modifierFlags"
    // of 0 or more and a boolean "enabled" (a number is read as one). Anything
    // else has none, and counts as unset.
    static std::optional<QVariantMap> validatedDictionary(const QVariant& value);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    quint64 modifierFlags() const { return m_modifierFlags; }
    void setModifierFlags(quint64 modifierFlags);
    uint keyCode() const { return m_keyCode; }
    void setKeyCode(uint keyCode);
    bool hasConflict() const { return m_hasConflict; }
    void setHasConflict(bool hasConflict);
    bool shouldDisplayConflictBadge() const { return m_enabled && m_hasConflict; }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    // The combination as the user reads it, kept until the key or the
    // modifiers change.
    QString shortcutString();

    QString autosaveName() const { return m_autosaveName; }
    // Follows "OGHotkey <name>" in the standard user defaults from now on
    // (the stored value, else the registered one); empty: follows nothing.
    void setAutosaveName(const QString& name);
    QVariantMap userDefaultsDictionary() const { return m_userDefaultsDictionary; }

    // The menu items that show the hot key as their shortcut; the first one
    // set also gives the hot key its action.
    void addMenuItem(QAction* item);
    QAction* menuItem() const;
    QList<QAction*> menuItems() const;

    ui::Responder* target() const { return m_target; }
    void setTarget(ui::Responder* target) { m_target = target; }
    QString action() const { return m_action; }
    void setAction(const QString& action) { m_action = action; }

    // The current registration with the hot-key manager; none while the hot
    // key is off, has no key, or hot keys are switched off for this launch.
    const OGHotkeyManager::HotKey* registration() const { return m_registration; }

    // Runs the pending write and registration now (for those who cannot wait
    // for the next turn, and for tests).
    void flushPendingChanges();

signals:
    void enabledChanged();
    void modifierFlagsChanged();
    void keyCodeChanged();
    void hasConflictChanged();
    void titleChanged();
    void shortcutStringChanged();
    void autosaveNameChanged();
    void shouldDisplayConflictBadgeChanged();
    // The hot key was registered again (or dropped).
    void installed();

private:
    void hotkeyParametersChanged();
    void installHotkey();
    void writeToUserDefaults();
    void readUserDefaults();
    void setUserDefaultsDictionary(const QVariantMap& dictionary);
    void clearShortcutString();
    void uninstall();

    bool m_enabled = false;
    quint64 m_modifierFlags = 0;
    uint m_keyCode = NoKeyCode;
    bool m_hasConflict = false;
    QString m_title;
    std::optional<QString> m_shortcutString;
    QString m_autosaveName;
    QVariantMap m_userDefaultsDictionary;
    bool m_loadingFromDefaults = false;
    QList<QPointer<QAction>> m_menuItems;
    ui::Responder* m_target = nullptr;
    QString m_action;
    OGHotkeyManager::HotKey* m_registration = nullptr;
    QMetaObject::Connection m_defaultsConnection;
    ui::DeferredCall m_write;
    ui::DeferredCall m_install;
};
