/*
 * Keeps an action's name, tag and mixed state as dynamic properties on the QAction itself, and
 * forwards sending, validating and main-window questions to the one ActionRouter. Naming an action
 * also registers it there, which is what connects its trigger to the responder chain. Without an
 * application object there is no router, and the forwarding functions then answer false or null,
 * or do nothing.
 */
#include "platform/ui/Actions.h"

#include "platform/ui/ActionRouter.h"

#include <QAction>
#include <QWidget>

namespace ui {

namespace {
const char* const nameProperty = "ui_actionName";
const char* const tagProperty = "ui_actionTag";
// ActionRouter.cpp writes this property under its own copy of the string; the two must stay equal.
const char* const mixedStateProperty = "ui_mixedState";
} // namespace

void setActionName(QAction* action, const QString& name)
{
    if (!action)
        return;
    action->setProperty(nameProperty, name);
    // Renaming connects nothing twice: the router skips an action it already holds and reads the
    // name at each trigger.
    if (ActionRouter* router = ActionRouter::instance())
        router->registerAction(action);
}

QString actionName(const QObject* action)
{
    return action ? action->property(nameProperty).toString() : QString();
}

void setActionTag(QAction* action, int tag)
{
    if (action)
        action->setProperty(tagProperty, tag);
}

int actionTag(const QObject* sender)
{
    return sender ? sender->property(tagProperty).toInt() : 0;
}

QVariant representedObject(const QObject* sender)
{
    if (const auto* action = qobject_cast<const QAction*>(sender))
        return action->data();
    return {};
}

Qt::CheckState actionState(const QAction* action)
{
    // Asked first because the router unchecks a mixed action, so isChecked() alone would report
    // Qt::Unchecked.
    if (action->property(mixedStateProperty).toBool())
        return Qt::PartiallyChecked;
    return action->isChecked() ? Qt::Checked : Qt::Unchecked;
}

bool sendAction(const QString& action, QObject* sender)
{
    ActionRouter* router = ActionRouter::instance();
    return router && router->sendAction(action, sender);
}

bool validateAction(QAction* action)
{
    ActionRouter* router = ActionRouter::instance();
    return router && action && router->validate(action);
}

void validateActions()
{
    if (ActionRouter* router = ActionRouter::instance())
        router->validateShownActions();
}

QWidget* mainWindow()
{
    ActionRouter* router = ActionRouter::instance();
    return router ? router->mainWindow() : nullptr;
}

bool isPanel(const QWidget* window)
{
    return window && window->windowType() == Qt::Tool;
}

} // namespace ui
