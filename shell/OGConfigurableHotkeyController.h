#pragma once

#include "platform/ui/DeferredCall.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class OGConfigurableHotkey;
class QAction;
class QMenuBar;

// The four global hot keys of the program, in the order the user sees them:
// show the Quick Input panel, show the Drop Dock, find in the library, bring
// the program forward. Their default combinations are the resource
// "OGConfigurableHotkeys.plist" (a dictionary of "OGHotkey <name>" keys),
// registered as the defaults' registration domain.
//
// A combination another program holds (the X server refuses our grab) is
// marked as in conflict; it stays configured.
class OGConfigurableHotkeyController : public QObject
{
    Q_OBJECT
public:
    static inline const QString ShowQuickInputWindowName = QStringLiteral("OGShowQuickInputWindow");
    static inline const QString ShowDropDockName = QStringLiteral("OGShowDropDock");
    static inline const QString FindInLibraryName = QStringLiteral("OGFindInLibrary");
    static inline const QString BringApplicationToFrontName = QStringLiteral("OGBringApplicationToFront");
    static inline const QString ResourceName = QStringLiteral("OGConfigurableHotkeys");
    // The name of the value transformer that gives the conflict badge.
    static inline const QString HasConflictTransformerName = QStringLiteral("OGConfigurableHotkeyHasConflict");
    // The actions of the menu items that show the first two hot keys.
    static inline const QString ToggleQuickInputPanelAction = QStringLiteral("toggleQuickInputPanelShown:");
    static inline const QString ToggleDockPanelAction = QStringLiteral("toggleDockPanelShown:");
    static inline const QString FindInLibraryAction = QStringLiteral("findInLibraryHotkeyAction:");
    static inline const QString ActivateAction = QStringLiteral("activateVarnothHotkeyAction:");

    static OGConfigurableHotkeyController& sharedHotkeyController();
    // For tests: drops the hot keys (unregistering them) and the shared controller.
    static void resetSharedHotkeyController();

    ~OGConfigurableHotkeyController() override;

    // Once: registers the defaults, then makes the four hot keys, which read
    // their stored (or default) values and register themselves. Later calls
    // do nothing.
    void loadDefaultHotkeys();
    bool hotkeysLoaded() const { return m_loaded; }
    // Removes every key of the defaults resource from the user defaults; the
    // hot keys then take their defaults again.
    void resetToDefaults();
    QList<OGConfigurableHotkey*> hotkeys() const;
    OGConfigurableHotkey* hotkeyWithAutosaveName(const QString& name) const;

    // The menu items that show the Quick Input and Drop Dock hot keys: every
    // menu bar made gives its own.
    void addShowQuickInputPanelMenuItem(QAction* item);
    void addShowDropDockMenuItem(QAction* item);
    // Finds both items in a menu bar by their actions.
    void adoptMenuItems(QMenuBar* menuBar);

    // On the next turn (several requests give one check): marks each hot key
    // whose combination another program holds. Nothing before the hot keys
    // are loaded.
    void scheduleHotkeyConflictCheck();
    void performConflictCheck();

    // The defaults resource's dictionary (from the preference panes' resource
    // folder); empty when it cannot be read.
    static QVariantMap defaultHotkeysDictionary();

private:
    OGConfigurableHotkeyController();

    QList<QPointer<OGConfigurableHotkey>> m_hotkeys;
    QList<QPointer<QAction>> m_quickInputItems;
    QList<QPointer<QAction>> m_dropDockItems;
    bool m_loaded = false;
    ui::DeferredCall m_conflictCheck;
};
