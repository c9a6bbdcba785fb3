#pragma once

#include "platform/ui/Responder.h"

#include <QObject>
#include <QPointer>
#include <memory>

class OGQuickInputWindowController;
class QAction;
class QMenu;

// The helper's own commands. A background helper on Linux has no menu bar,
// so they sit in the panel's context menu (a right click anywhere on the
// panel but its text fields, which keep their editing menus): Show or Hide
// Quick Input Panel and Quit Varnoth Helper (Ctrl+Q), and, when the helper's
// own preference "IncludeDebugMenu" is YES, a Debug submenu with the panel's
// debug actions. Every item is a named action answered through the
// responder chain: this controller is the application's responder, and the
// panel's controller (attached to its window) answers the debug actions.
class OGHelperApplicationController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    static inline const QString IncludeDebugMenuKey = QStringLiteral("IncludeDebugMenu");
    static inline const QString ToggleQuickInputPanelShownAction = QStringLiteral("toggleQuickInputPanelShown:");
    static inline const QString TerminateAction = QStringLiteral("terminate:");

    explicit OGHelperApplicationController(OGQuickInputWindowController* panel, QObject* parent = nullptr);
    ~OGHelperApplicationController() override;

    // The panel's context menu.
    QMenu* menu() const { return m_menu.get(); }
    // The Debug submenu; null unless the helper's defaults asked for it.
    QMenu* debugMenu() const { return m_debugMenu; }
    QAction* toggleQuickInputPanelMenuItem() const { return m_toggleQuickInputPanelMenuItem; }
    QAction* quitMenuItem() const { return m_quitMenuItem; }

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

signals:
    // Quit was chosen: the helper ends at once (nothing of its own to save).
    void terminateRequested();

private:
    QPointer<OGQuickInputWindowController> m_panel;
    std::unique_ptr<QMenu> m_menu;
    QMenu* m_debugMenu = nullptr;
    QAction* m_toggleQuickInputPanelMenuItem = nullptr;
    QAction* m_quitMenuItem = nullptr;
};
