#include "platform/ui/ActionRouter.h"

#include "platform/core/OGException.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ResponderChain.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UiLogging.h"
#include "platform/ui/WindowClosing.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <exception>

namespace ui {

namespace {

const char* const watchedMenuProperty = "ui_menuValidated";
const char* const mixedStateProperty = "ui_mixedState";

// Panels, sheets and modal dialogs take the keyboard for a while; the window
// they serve stays the main window.
bool canBecomeMain(const QWidget* window)
{
    const Qt::WindowType type = window->windowType();
    return (type == Qt::Window || type == Qt::Dialog) && window->windowModality() == Qt::NonModal;
}

// A menu reached from the menu bar, through any depth of submenus.
bool isInMenuBar(const QMenu* menu, int depth = 0)
{
    if (!menu || depth > 16)
        return false;
    const QList<QObject*> holders = menu->menuAction()->associatedObjects();
    for (QObject* holder : holders) {
        if (qobject_cast<QMenuBar*>(holder) || isInMenuBar(qobject_cast<QMenu*>(holder), depth + 1))
            return true;
    }
    return false;
}

void applyState(QAction* action, Qt::CheckState state)
{
    if (actionState(action) == state)
        return;
    if (state != Qt::Unchecked && !action->isCheckable())
        action->setCheckable(true);
    action->setProperty(mixedStateProperty, state == Qt::PartiallyChecked);
    if (action->isCheckable())
        action->setChecked(state == Qt::Checked);
}

// Copies what the chain decided onto the action. Nobody answering disables it
// and leaves its looks alone.
void apply(QAction* action, const ValidatedItem& item, bool answered)
{
    const bool enabled = answered && item.enabled;
    if (action->isEnabled() != enabled)
        action->setEnabled(enabled);
    if (!answered)
        return;
    // The same title without the mnemonic its menu gave it is no change.
    if (item.text != action->text() && item.text != MenuMnemonics::withoutMnemonic(action->text()))
        action->setText(item.text);
    if (item.icon.cacheKey() != action->icon().cacheKey())
        action->setIcon(item.icon);
    applyState(action, item.state);
}

bool isShownOutsideMenus(const QAction* action)
{
    const QList<QObject*> holders = action->associatedObjects();
    for (QObject* holder : holders) {
        auto* widget = qobject_cast<QWidget*>(holder);
        if (widget && !qobject_cast<QMenu*>(widget) && widget->isVisible())
            return true;
    }
    return false;
}

// A command that raised is a fault of the program, not of what the person
// did: it is logged and told as an alert on the window it was sent to, so
// that the person knows it did not happen, and the program goes on.
void reportRaised(const QString& action, const std::exception_ptr& raised)
{
    QString name;
    QString reason;
    try {
        std::rethrow_exception(raised);
    } catch (const OGException& exception) {
        name = exception.name();
        reason = exception.reason();
    } catch (const std::exception& exception) {
        name = QStringLiteral("std::exception");
        reason = QString::fromLocal8Bit(exception.what());
    } catch (...) {
        name = QStringLiteral("an unknown exception");
    }
    qCCritical(lcUi).noquote() << "the action" << action << "raised" << name << ":" << reason;
    QWidget* key = QApplication::activeWindow();
    QWidget* window = key && !isPanel(key) ? key : mainWindow();
    presentError(Error::withDescription(Error::CocoaDomain, 0,
                                        localizedString(QStringLiteral("The command could not be completed.")), reason),
                 window);
}

// The close key, or Escape in a panel, that no widget of the front window took.
bool closesFrontWindow(QObject* watched, const QKeyEvent* event)
{
    // A key travels from the focus widget up to its window; it reaches the
    // window itself only when no widget took it and no shortcut (a menu bar's
    // Close Window) fired. The window is found by address: the watched object
    // may be any object, some of them half destroyed, and is never cast.
    QWidget* front = QApplication::activeWindow();
    if (!front)
        return false;
    // Sheets and modal dialogs answer their own keys (Escape cancels them).
    if (front->windowModality() != Qt::NonModal || front->windowType() == Qt::Popup)
        return false;
    const bool closeKey = event->matches(QKeySequence::Close);
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool atWindow = watched == static_cast<QObject*>(front);
    // The close key is taken before the focus widget sees it: some widgets
    // (a web page, a text view) accept every key, and no widget of ours has a
    // use for Ctrl+W. It arrives here only when no shortcut (a menu bar's
    // Close Window) took it. Escape stays with the widgets until they decline it.
    QWidget* focus = QApplication::focusWidget();
    const bool atFocus = !atWindow && focus && watched == static_cast<QObject*>(focus) && focus->window() == front;
    // Quit, likewise, from a window with no menu bar of its own (the
    // preferences, the movie, a panel): the application's responder answers.
    const bool quitKey = event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier;
    if (quitKey && (atWindow || atFocus)) {
        const ResponderChain chain(front);
        ValidatedItem item;
        item.action = QStringLiteral("terminate:");
        Responder* target = chain.validate(item);
        if (!target || !item.enabled)
            return false;
        target->performAction(item.action, front);
        return true;
    }
    if (!(closeKey && (atWindow || atFocus)) && !(escape && atWindow && closesOnEscape(front)))
        return false;
    performClose(front);
    return true;
}

} // namespace

ValidatedItem validatedItemFor(const QString& name, QObject* sender)
{
    ValidatedItem item;
    item.action = name;
    item.tag = actionTag(sender);
    item.representedObject = representedObject(sender);
    auto* action = qobject_cast<QAction*>(sender);
    if (!action)
        return item;
    item.item = action;
    item.enabled = true;
    item.state = actionState(action);
    item.text = action->text();
    item.icon = action->icon();
    const QList<QObject*> holders = action->associatedObjects();
    for (QObject* holder : holders) {
        if (auto* menu = qobject_cast<QMenu*>(holder)) {
            item.kind = ValidatedItem::Kind::MenuItem;
            item.inMainMenu = item.inMainMenu || isInMenuBar(menu);
        } else if ((qobject_cast<QToolBar*>(holder) || qobject_cast<QToolButton*>(holder))
                   && item.kind == ValidatedItem::Kind::Other) {
            item.kind = ValidatedItem::Kind::ToolbarItem;
        }
    }
    return item;
}

ActionRouter* ActionRouter::instance()
{
    static QPointer<ActionRouter> router;
    if (!router && QCoreApplication::instance())
        router = new ActionRouter(QCoreApplication::instance());
    return router;
}

ActionRouter::ActionRouter(QObject* parent) : QObject(parent), m_validation(this, [this] { validateShownActions(); })
{
    QCoreApplication::instance()->installEventFilter(this);
    if (QWidget* active = QApplication::activeWindow())
        noteActivated(active);
}

void ActionRouter::registerAction(QAction* action)
{
    if (m_actions.contains(action))
        return;
    m_actions.insert(action);
    connect(action, &QObject::destroyed, this, [this, action] { m_actions.remove(action); });
    connect(action, &QAction::triggered, this, [this, action] { sendAction(actionName(action), action); });
    scheduleValidation();
}

bool ActionRouter::sendAction(const QString& name, QObject* sender)
{
    // Whatever the item showed, the chain is asked again now: the state may
    // have changed since the last validation.
    const ResponderChain chain = ResponderChain::current();
    ValidatedItem item = validatedItemFor(name, sender);
    Responder* target = chain.validate(item);
    auto* action = qobject_cast<QAction*>(sender);
    if (action && m_actions.contains(action) && actionName(action) == name)
        apply(action, item, target != nullptr);
    bool performed = false;
    bool raised = false;
    if (target && item.enabled) {
        try {
            performed = target->performAction(name, sender);
        } catch (...) {
            raised = true;
            reportRaised(name, std::current_exception());
        }
    }
    // An alert told why a command that raised did not happen; a beep would
    // only repeat it.
    if (!performed && !raised)
        beep();
    scheduleValidation();
    return performed;
}

bool ActionRouter::validate(QAction* action)
{
    validate(action, ResponderChain::current());
    return action->isEnabled();
}

void ActionRouter::validate(QAction* action, const ResponderChain& chain)
{
    ValidatedItem item = validatedItemFor(actionName(action), action);
    const bool answered = chain.validate(item) != nullptr;
    apply(action, item, answered);
}

void ActionRouter::validateAll(const QList<QPointer<QAction>>& actions)
{
    const ResponderChain chain = ResponderChain::current();
    for (const QPointer<QAction>& action : actions) {
        // A validation may close a window and take its actions with it.
        if (action)
            validate(action, chain);
    }
}

void ActionRouter::validateShownActions()
{
    m_validation.cancel();
    m_shortcutsValidated = false;
    QList<QPointer<QAction>> shown;
    for (QAction* action : std::as_const(m_actions)) {
        if (!action->shortcuts().isEmpty() || isShownOutsideMenus(action))
            shown.append(action);
    }
    validateAll(shown);
    emit shownActionsValidated();
}

void ActionRouter::validateShortcutActions()
{
    QList<QPointer<QAction>> withShortcuts;
    for (QAction* action : std::as_const(m_actions)) {
        if (!action->shortcuts().isEmpty())
            withShortcuts.append(action);
    }
    validateAll(withShortcuts);
}

void ActionRouter::validateMenu(QMenu* menu)
{
    QList<QPointer<QAction>> named;
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        if (m_actions.contains(action))
            named.append(action);
    }
    validateAll(named);
}

void ActionRouter::scheduleValidation()
{
    m_validation.schedule();
}

QWidget* ActionRouter::mainWindow() const
{
    if (m_mainWindow && m_mainWindow->isVisible())
        return m_mainWindow;
    return nullptr;
}

void ActionRouter::noteActivated(QWidget* window)
{
    if (window->isWindow() && canBecomeMain(window))
        m_mainWindow = window;
}

void ActionRouter::watchMenu(QMenu* menu, bool validateNow)
{
    if (menu->property(watchedMenuProperty).toBool())
        return;
    menu->setProperty(watchedMenuProperty, true);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    // A menu first seen as it shows has already announced that it is about to.
    if (validateNow)
        validateMenu(menu);
}

bool ActionRouter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The shortcut map looks for an enabled action right after the focus
        // widget has declined the key, so the states must be current now.
        if (!m_shortcutsValidated) {
            m_shortcutsValidated = true;
            validateShortcutActions();
        }
        break;
    }
    case QEvent::Shortcut:
        m_shortcutsValidated = false;
        break;
    case QEvent::WindowActivate:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
            noteActivated(widget);
        scheduleValidation();
        break;
    case QEvent::ActionAdded:
    case QEvent::Polish:
    case QEvent::Show:
        if (auto* menu = qobject_cast<QMenu*>(watched))
            watchMenu(menu, event->type() == QEvent::Show);
        // A toolbar that gains an action, or a window that appears, shows
        // actions whose state may be stale.
        else if (event->type() == QEvent::ActionAdded
                 || (event->type() == QEvent::Show && watched->isWidgetType()
                     && static_cast<QWidget*>(watched)->isWindow()))
            scheduleValidation();
        break;
    case QEvent::KeyPress:
        m_shortcutsValidated = false;
        scheduleValidation();
        if (closesFrontWindow(watched, static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::KeyRelease:
        m_shortcutsValidated = false;
        scheduleValidation();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
    case QEvent::ApplicationStateChange:
        scheduleValidation();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ui
