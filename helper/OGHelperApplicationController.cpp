/*
 * Builds the helper's menu out of named actions, offers it as the context menu of the panel's
 * window, and registers itself as the application's responder with the panel's controller next in
 * the chain. Choosing an item leads to performAction, and its title and enabled state come from
 * validateItem. The panel is not owned and may be null or vanish, so it is checked before use, and
 * the destructor undoes what the constructor did to the window.
 */
#include "helper/OGHelperApplicationController.h"

#include "helper/OGQuickInputHelperDefaults.h"
#include "helper/OGQuickInputPanel.h"
#include "helper/OGQuickInputWindowController.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace helperapplication {

// Connects no slot: the action name is what links the item to the code that answers it. The title
// doubles as the key for the localized text.
QAction* addItem(QMenu* menu, const char* title, const QString& action)
{
    QAction* item = menu->addAction(ui::localizedString(QString::fromUtf8(title)));
    ui::setActionName(item, action);
    return item;
}

} // namespace helperapplication

OGHelperApplicationController::OGHelperApplicationController(OGQuickInputWindowController* panel, QObject* parent)
    : QObject(parent), m_panel(panel), m_menu(std::make_unique<QMenu>())
{
    using helperapplication::addItem;
    m_menu->setObjectName(QStringLiteral("helperMenu"));
    // This title is only the starting one; validateItem rewrites it according to whether the panel
    // is showing.
    m_toggleQuickInputPanelMenuItem = addItem(m_menu.get(), "Show Quick Input Panel", ToggleQuickInputPanelShownAction);
    // Read from the helper's own preferences, never the application's.
    if (OGQuickInputHelperDefaults::shared().boolForKey(IncludeDebugMenuKey)) {
        m_menu->addSeparator();
        // The submenu belongs to m_menu, so the plain pointer kept here needs no deletion.
        m_debugMenu = m_menu->addMenu(ui::localizedString(QStringLiteral("Debug")));
        m_debugMenu->setObjectName(QStringLiteral("debugMenu"));
        addItem(m_debugMenu, "Toggle Autofill Controls",
                OGQuickInputWindowController::ToggleAutofillControlsShownAction);
        addItem(m_debugMenu, "Toggle Autofill Controls Animated",
                OGQuickInputWindowController::ToggleAutofillControlsShownAnimatedAction);
    }
    m_menu->addSeparator();
    m_quitMenuItem = addItem(m_menu.get(), "Quit Varnoth Helper", TerminateAction);
    // Ctrl+Q on every desktop, whatever key scheme the platform theme reports.
    m_quitMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitMenuItem->setMenuRole(QAction::QuitRole);

    if (m_panel) {
        QWidget* window = m_panel->window();
        // The key works while the menu is closed too.
        window->addAction(m_quitMenuItem);
        // This policy makes Qt emit the signal connected below, whose position is relative to the
        // window and has to be mapped to the screen for popup().
        window->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(window, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
            if (m_panel)
                m_menu->popup(m_panel->window()->mapToGlobal(position));
        });
    }
    ui::setApplicationResponder(this);
    // The panel's debug actions answer even while another window has the keyboard.
    if (m_panel)
        setNextResponder(m_panel.data());
}

OGHelperApplicationController::~OGHelperApplicationController()
{
    // Withdraws only its own registration; another responder may have taken the place since.
    if (ui::applicationResponder() == this)
        ui::setApplicationResponder(nullptr);
    // The window can outlive this controller. Left with the custom policy, it would answer a right
    // click with a signal that is no longer connected to this menu.
    if (m_panel && m_panel->window()) {
        m_panel->window()->removeAction(m_quitMenuItem);
        m_panel->window()->setContextMenuPolicy(Qt::DefaultContextMenu);
    }
}

bool OGHelperApplicationController::validateItem(ui::ValidatedItem& item)
{
    if (item.action == ToggleQuickInputPanelShownAction) {
        // A fading panel still counts as shown: the item then hides it again.
        item.text =
            ui::localizedString(m_panel && m_panel->isWindowVisible() ? QStringLiteral("Hide Quick Input Panel")
                                                                      : QStringLiteral("Show Quick Input Panel"));
        // Matches performAction, which returns false for this action when there is no panel.
        item.enabled = m_panel != nullptr;
        return true;
    }
    if (item.action == TerminateAction)
        return true;
    return Responder::validateItem(item);
}

bool OGHelperApplicationController::performAction(const QString& action, QObject* sender)
{
    if (action == ToggleQuickInputPanelShownAction) {
        if (!m_panel)
            return false;
        // The same test that chooses the title in validateItem, so the command does what the item
        // says.
        if (m_panel->isWindowVisible())
            m_panel->close();
        else
            m_panel->showWindow();
        return true;
    }
    if (action == TerminateAction) {
        // Only announces the wish to quit; ending the process is up to whoever is connected to the
        // signal.
        emit terminateRequested();
        return true;
    }
    return Responder::performAction(action, sender);
}
