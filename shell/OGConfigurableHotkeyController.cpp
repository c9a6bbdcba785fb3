/*
 * Makes the program's configurable hot keys once, ties them to their menu items and keeps their
 * conflict marks current. Menu items can arrive before or after loading: each is kept in a list
 * that loadDefaultHotkeys hands to the new hot key, and is also passed on at once when that hot
 * key already exists. Loading, a change of registrations and the program becoming active all
 * request the same deferred check, which does nothing until loading has begun.
 */
#include "shell/OGConfigurableHotkeyController.h"

#include "appkit/transformers/OGBooleanToImageValueTransformer.h"
#include "appkit/windows/OGPreferenceModule.h"
#include "foundation/OGLog.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "shell/OGConfigurableHotkey.h"
#include "shell/OGHotkeyManager.h"
#include "shell/ShellLogging.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>

namespace hotkeycontroller {

// constinit makes the compiler insist on constant initialisation, so this object does not depend
// on the order in which other files' statics are set up.
constinit SharedInstance<OGConfigurableHotkeyController> sharedControllerInstance;

// Walks depth first, adding an entry before the contents of its submenu: File with Open and
// Recent, where Recent holds A, gives File, Open, Recent, A.
void collectActions(const QList<QAction*>& actions, QList<QAction*>& found)
{
    for (QAction* action : actions) {
        found.append(action);
        if (QMenu* menu = action->menu())
            collectActions(menu->actions(), found);
    }
}

} // namespace hotkeycontroller

using namespace hotkeycontroller;

OGConfigurableHotkeyController& OGConfigurableHotkeyController::sharedHotkeyController()
{
    // The constructor is private, so std::make_unique could not call it; a lambda written inside
    // this member function can.
    return *hotkeycontroller::sharedControllerInstance.get(
        [] { return std::unique_ptr<OGConfigurableHotkeyController>(new OGConfigurableHotkeyController); });
}

void OGConfigurableHotkeyController::resetSharedHotkeyController()
{
    hotkeycontroller::sharedControllerInstance.reset();
}

OGConfigurableHotkeyController::OGConfigurableHotkeyController()
    : m_conflictCheck(this, [this] { performConflictCheck(); })
{
    // Made with the menus, at start; the picture is looked up when the hot
    // keys' preferences first show it.
    ui::ValueTransformer::setValueTransformer(
        HasConflictTransformerName, OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImageName(
                                        QString(), QStringLiteral("AlertCautionIcon_small")));
    // Other programs can take or give up a combination while this one is in the background, so
    // coming to the front asks for a new check. With no application object, or one without a GUI,
    // the cast gives null and nothing is connected.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                scheduleHotkeyConflictCheck();
        });
    }
}

OGConfigurableHotkeyController::~OGConfigurableHotkeyController()
{
    // The hot keys are also children of this object, but ~QObject would delete them only after the
    // members here are gone. Deleting them now means a registration change signalled on the way
    // still finds m_conflictCheck alive. A hot key already destroyed reads as null, and deleting
    // null does nothing.
    for (const QPointer<OGConfigurableHotkey>& hotkey : std::as_const(m_hotkeys))
        delete hotkey.data();
}

QVariantMap OGConfigurableHotkeyController::defaultHotkeysDictionary()
{
    const QString path = QDir(OGPreferenceModule::resourceFolder()).filePath(ResourceName + QStringLiteral(".plist"));
    const auto read = PropertyList::readFile(path);
    // A file that reads but whose top level is no dictionary is treated like an unreadable one.
    // With the empty result, loading registers no default combinations and resetToDefaults removes
    // nothing.
    if (!read || read->typeId() != QMetaType::QVariantMap) {
        OGLog(lcShell(), QStringLiteral("Cannot read the default hot keys from %1").arg(path));
        return {};
    }
    return read->toMap();
}

void OGConfigurableHotkeyController::loadDefaultHotkeys()
{
    if (m_loaded)
        return;
    // Set before the work starts, so a call that comes back here while the hot keys are being made
    // returns at once.
    m_loaded = true;
    // Must come before setAutosaveName below, which falls back to the registered value when
    // nothing is stored.
    UserDefaults::standardUserDefaults().registerDefaults(defaultHotkeysDictionary());

    struct Made
    {
        QString name;
        const char* title;
        QString action;
    };
    const Made made[] = {
        {ShowQuickInputWindowName, "Show Quick Input Panel", ToggleQuickInputPanelAction},
        {ShowDropDockName, "Show Drop Dock", ToggleDockPanelAction},
        {FindInLibraryName, "Find in Library", FindInLibraryAction},
        {BringApplicationToFrontName, "Activate Varnoth", ActivateAction},
    };
    for (const Made& each : made) {
        auto* hotkey = new OGConfigurableHotkey(this);
        // The empty list is a temporary, so the whole conditional yields a temporary copy; the
        // const reference keeps it alive until the end of this pass.
        const QList<QPointer<QAction>>& items = each.name == ShowQuickInputWindowName ? m_quickInputItems
                                                : each.name == ShowDropDockName       ? m_dropDockItems
                                                                                      : QList<QPointer<QAction>>{};
        for (const QPointer<QAction>& item : items) {
            if (item)
                hotkey->addMenuItem(item);
        }
        // Menu items made later hand over the same action.
        if (hotkey->action().isEmpty())
            hotkey->setAction(each.action);
        hotkey->setTitle(ui::localizedString(QString::fromLatin1(each.title)));
        // Comes after the items, action and title, so the hot key is complete before its stored
        // values can lead to a registration.
        hotkey->setAutosaveName(each.name);
        m_hotkeys.append(hotkey);
    }
    connect(&OGHotkeyManager::sharedManager(), &OGHotkeyManager::registrationsChanged, this,
            &OGConfigurableHotkeyController::scheduleHotkeyConflictCheck, Qt::UniqueConnection);
    // Requested directly too, so the first check does not depend on the manager reporting a
    // change.
    scheduleHotkeyConflictCheck();
}

void OGConfigurableHotkeyController::resetToDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QVariantMap resource = defaultHotkeysDictionary();
    // Goes by the keys in the resource, not by the hot keys in memory, so it also works before
    // they are loaded.
    for (auto it = resource.cbegin(); it != resource.cend(); ++it)
        defaults.removeObject(it.key());
}

QList<OGConfigurableHotkey*> OGConfigurableHotkeyController::hotkeys() const
{
    QList<OGConfigurableHotkey*> list;
    for (const QPointer<OGConfigurableHotkey>& hotkey : m_hotkeys) {
        if (hotkey)
            list.append(hotkey);
    }
    return list;
}

OGConfigurableHotkey* OGConfigurableHotkeyController::hotkeyWithAutosaveName(const QString& name) const
{
    // The first match wins. Before loading the list is empty and the result is null, which the
    // methods adding menu items rely on.
    for (OGConfigurableHotkey* hotkey : hotkeys()) {
        if (hotkey->autosaveName() == name)
            return hotkey;
    }
    return nullptr;
}

void OGConfigurableHotkeyController::addShowQuickInputPanelMenuItem(QAction* item)
{
    if (!item)
        return;
    m_quickInputItems.append(item);
    if (OGConfigurableHotkey* hotkey = hotkeyWithAutosaveName(ShowQuickInputWindowName))
        hotkey->addMenuItem(item);
}

void OGConfigurableHotkeyController::addShowDropDockMenuItem(QAction* item)
{
    if (!item)
        return;
    m_dropDockItems.append(item);
    if (OGConfigurableHotkey* hotkey = hotkeyWithAutosaveName(ShowDropDockName))
        hotkey->addMenuItem(item);
}

void OGConfigurableHotkeyController::adoptMenuItems(QMenuBar* menuBar)
{
    if (!menuBar)
        return;
    QList<QAction*> actions;
    collectActions(menuBar->actions(), actions);
    for (QAction* action : std::as_const(actions)) {
        // Matching uses the action name attached to the item, so its title, language and place in
        // the menus do not matter.
        const QString name = ui::actionName(action);
        if (name == ToggleQuickInputPanelAction)
            addShowQuickInputPanelMenuItem(action);
        else if (name == ToggleDockPanelAction)
            addShowDropDockMenuItem(action);
    }
}

void OGConfigurableHotkeyController::scheduleHotkeyConflictCheck()
{
    m_conflictCheck.schedule();
}

void OGConfigurableHotkeyController::performConflictCheck()
{
    if (!m_loaded)
        return;
    OGHotkeyManager& manager = OGHotkeyManager::sharedManager();
    // hotkeys() returns a separate list, so whatever reacts to a changed mark cannot disturb this
    // loop.
    for (OGConfigurableHotkey* hotkey : hotkeys()) {
        // Only "no key" is skipped: every real key is checked, whatever its number.
        const bool held = hotkey->keyCode() != OGConfigurableHotkey::NoKeyCode
                          && manager.isCombinationHeldElsewhere(hotkey->keyCode(), hotkey->modifierFlags());
        // Set in both cases, so a mark disappears once the combination is free or the key is
        // cleared.
        hotkey->setHasConflict(held);
    }
}
