#pragma once

#include "platform/ui/DeferredCall.h"
#include "platform/ui/ValidatedItem.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class QAction;
class QMenu;
class QWidget;

namespace ui {

class ResponderChain;

// Carries named actions to the responder chain and keeps their states
// current: menus are validated as they open, and the actions of toolbars and
// shortcuts once per event-loop turn after input, focus or activation
// changes, and again just before a key could fire a shortcut. It also keeps
// track of the main window. One per application, created on first use.
class ActionRouter : public QObject
{
    Q_OBJECT

public:
    static ActionRouter* instance();

    void registerAction(QAction* action);
    bool sendAction(const QString& name, QObject* sender);
    bool validate(QAction* action);
    void validateShownActions();
    void validateMenu(QMenu* menu);
    // At most one pending validation; it runs at the next turn of the loop.
    void scheduleValidation();
    bool isValidationPending() const { return m_validation.isPending(); }

    QWidget* mainWindow() const;

signals:
    // After every validation of the toolbar and shortcut actions, so that
    // items validated by other rules (a toolbar item's delegate) keep step.
    void shownActionsValidated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ActionRouter(QObject* parent);
    void noteActivated(QWidget* window);
    void watchMenu(QMenu* menu, bool validateNow);
    void validateShortcutActions();
    // Validates `actions` (those still alive) against one chain.
    void validateAll(const QList<QPointer<QAction>>& actions);
    void validate(QAction* action, const ResponderChain& chain);

    QSet<QAction*> m_actions;
    QPointer<QWidget> m_mainWindow;
    DeferredCall m_validation;
    // The shortcuts were validated for the key being pressed: its override
    // travels up the focus widget's parents and validates once.
    bool m_shortcutsValidated = false;
};

// The item a validation starts from: the action's name, tag, represented
// object, kind and current appearance.
ValidatedItem validatedItemFor(const QString& name, QObject* sender);

} // namespace ui
