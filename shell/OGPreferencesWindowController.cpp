/*
 * Runs a preferences window that shows one pane at a time under a toolbar of pane buttons. The
 * constructor loads the modules from their configuration, builds a button for each from that list
 * and installs a first pane while the window is still hidden. Requests to change pane end in
 * showPreferenceModuleWithIdentifier, which swaps the views at once or starts an animation that
 * finishSwitch completes. The two share m_animation and m_switch, and a running switch must be
 * finished before another starts, the window closes or the modules are deleted. Size limits are
 * lifted for a switch and set again after it.
 */
#include "shell/OGPreferencesWindowController.h"

#include "shell/OGAppearancePreferenceModule.h"
#include "shell/OGDockPreferenceModule.h"
#include "shell/OGHotkeyPreferenceModule.h"
#include "shell/OGSecurityPreferenceModule.h"

#include "cloudsync/ui/OGCloudPreferenceModule.h"
#include "cloudsync/ui/OGDravikSyncPreferenceModule.h"
#include "devicesync/ui/OGDeviceSyncPreferenceModule.h"

#include "appkit/windows/OGPreferenceModule.h"
#include "interchange/ui/OGWebsiteExporterPreferenceModule.h"
#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/ui/WindowPlacement.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShortcut>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

namespace {

constinit SharedInstance<OGPreferencesWindowController> sharedInstance;

// Matched as text in declareActions, performAction and validateItem, so it is written in one
// place.
const QString SwitchAction = QStringLiteral("switchPreferenceModule:");

QString paneTitle(const OGPreferenceModule* module)
{
    return ui::localizedString(module->name(), QStringLiteral("OGPreferences"));
}

// A widget counts as inside itself; a null on either side gives false, so callers may pass the
// focus widget unchecked.
bool isInside(const QWidget* widget, const QWidget* ancestor)
{
    return widget && ancestor && (widget == ancestor || ancestor->isAncestorOf(widget));
}

} // namespace

// The window tells its controller when it is about to close.
class OGPreferencesWindowController::Window : public QWidget
{
public:
    explicit Window(OGPreferencesWindowController* controller) : m_controller(controller) {}

protected:
    // The base class decides first, and the controller hears of the close only when the event
    // stays accepted.
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (event->isAccepted())
            m_controller->windowWillClose();
    }

private:
    // Not owned. The controller owns this window and destroys it in its own destructor, so the
    // pointer holds for the window's lifetime.
    OGPreferencesWindowController* m_controller;
};

// Belongs before the first use of the shared controller: modules are loaded once, in its
// constructor, so a class registered later adds no pane to a controller that already exists.
void OGPreferencesWindowController::registerPreferenceModuleClasses()
{
    OGAppearancePreferenceModule::registerModuleClass();
    OGSecurityPreferenceModule::registerModuleClass();
    OGDockPreferenceModule::registerModuleClass();
    OGHotkeyPreferenceModule::registerModuleClass();
    OGDravikSyncPreferenceModule::registerModuleClass();
    OGCloudPreferenceModule::registerModuleClass();
    OGDeviceSyncPreferenceModule::registerModuleClass();
    OGWebsiteExporterPreferenceModule::registerModuleClass();
}

// The first call runs the whole constructor: toolbar and first pane are ready afterwards, but the
// window stays hidden until showWindow.
OGPreferencesWindowController& OGPreferencesWindowController::sharedPreferencesWindowController()
{
    return *sharedInstance.get([] { return std::make_unique<OGPreferencesWindowController>(); });
}

void OGPreferencesWindowController::resetShared()
{
    sharedInstance.reset();
}

void OGPreferencesWindowController::showPreferencesWindow()
{
    sharedPreferencesWindowController().showWindow();
}

// A visible window comes to the front and animates to the pane. A hidden one changes pane first,
// without animation, so that it appears with the right pane in place. An unknown identifier still
// shows the window, with the pane it had.
void OGPreferencesWindowController::showPreferenceWindowWithActiveModule(const QString& identifier)
{
    OGPreferencesWindowController& controller = sharedPreferencesWindowController();
    if (controller.window()->isVisible()) {
        controller.showWindow();
        controller.showPreferenceModuleWithIdentifier(identifier, true);
    } else {
        controller.showPreferenceModuleWithIdentifier(identifier, false);
        controller.showWindow();
    }
}

OGPreferencesWindowController::OGPreferencesWindowController() : m_window(std::make_unique<Window>(this))
{
    m_window->setObjectName(QStringLiteral("preferencesWindow"));
    m_window->setWindowTitle(ui::localizedString(QStringLiteral("Preferences"), QStringLiteral("OGPreferences")));
    ui::setResponder(m_window.get(), this);
    declareActions({SwitchAction, QStringLiteral("cancel:"), QStringLiteral("cancelOperation:")});
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new QToolBar(m_window.get());
    layout->addWidget(m_toolbar);
    m_container = new QWidget(m_window.get());
    m_container->setObjectName(QStringLiteral("moduleContainer"));
    layout->addWidget(m_container, 1);
    // eventFilter uses the container's resize events to keep a resizable pane filling it.
    m_container->installEventFilter(this);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_window.get());
    connect(escape, &QShortcut::activated, this, &OGPreferencesWindowController::cancel);

    // The order matters: setupToolbar makes its buttons from the loaded modules, and
    // minimumContentWidth below measures the finished toolbar.
    loadModules();
    setupToolbar();
    m_window->resize(minimumContentWidth(), m_toolbar->sizeHint().height() + MinimumContentHeight);
    // Lays the hidden window out now, so that the first switch measures real container sizes.
    layout->activate();

    const QString stored = UserDefaults::standardUserDefaults().stringForKey(SelectedModuleIdentifierKey);
    // A stored pane that is no longer loaded falls back to the first button's. With no modules at
    // all the identifier is empty and the window stays without a pane.
    const QString first = m_modules.contains(stored) ? stored : m_toolbarIdentifiers.value(0);
    if (!first.isEmpty())
        showPreferenceModuleWithIdentifier(first, false);

    // Centred, unless a saved place wins; the size stays the pane's.
    const QSize paneSize = m_window->size();
    m_window->setGeometry(ui::centredFrameOnScreen(m_window.get(), paneSize));
    auto* autosave = new ui::WindowFrameAutosave(m_window.get(), FrameAutosaveName);
    Q_UNUSED(autosave);
    // If the size is no longer the pane's after the saved frame was applied, the limits have to be
    // lifted before resizing, since a pane that cannot grow has fixed the window's size; they are
    // then set again.
    if (m_window->size() != paneSize) {
        m_window->setMinimumSize(0, 0);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_window->resize(paneSize);
        applyWindowSizeLimits();
    }
}

OGPreferencesWindowController::~OGPreferencesWindowController()
{
    // finishSwitch calls both modules and touches their views, so it has to run while window and
    // modules still exist.
    if (m_animation) {
        m_animation->stop();
        finishSwitch();
    }
    // The window takes the shown pane's view with it; the other views are
    // their modules' own.
    m_window.reset();
    qDeleteAll(m_modules);
}

// Fills m_modules, which owns the modules through raw pointers until the destructor, and
// m_toolbarIdentifiers, which keeps the configuration's order for the buttons. Disabled entries
// and those that yield no module are skipped.
void OGPreferencesWindowController::loadModules()
{
    for (const QVariant& value : OGPreferenceModule::readModulesConfiguration()) {
        const QVariantMap entry = value.toMap();
        if (UserDefaults::boolValue(entry.value(OGPreferenceModule::DisabledKey)).value_or(false))
            continue;
        std::unique_ptr<OGPreferenceModule> module =
            OGPreferenceModule::preferenceModuleWithConfigurationDictionary(entry);
        if (!module)
            continue;
        const QString identifier = module->identifier();
        // The first entry with an identifier wins; a later duplicate is destroyed here with its
        // unique_ptr.
        if (m_modules.contains(identifier))
            continue;
        m_modules.insert(identifier, module.release());
        m_toolbarIdentifiers.append(identifier);
    }
}

void OGPreferencesWindowController::setupToolbar()
{
    m_toolbar->setObjectName(ToolbarIdentifier);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // Together with the context menu policy below, this leaves the user no menu entry that hides
    // the toolbar.
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_toolbarActions = new QActionGroup(m_toolbar);
    m_toolbarActions->setExclusive(true);
    for (const QString& identifier : std::as_const(m_toolbarIdentifiers)) {
        OGPreferenceModule* module = m_modules.value(identifier);
        QAction* action = m_toolbar->addAction(module->image(), paneTitle(module));
        action->setObjectName(identifier);
        action->setData(identifier);
        action->setCheckable(true);
        m_toolbarActions->addAction(action);
        // triggered comes from the user's click, not from setChecked, so
        // showPreferenceModuleWithIdentifier can check the button without starting another switch.
        connect(action, &QAction::triggered, this, [this, action] { performAction(SwitchAction, action); });
    }
}

int OGPreferencesWindowController::minimumContentWidth() const
{
    // Every pane's button shows at once: the toolbar never folds its last
    // buttons behind a "»". Narrower panes sit centred in that width.
    return std::max(MinimumContentWidth, m_toolbar->sizeHint().width());
}

QAction* OGPreferencesWindowController::toolbarAction(const QString& identifier) const
{
    for (QAction* action : m_toolbarActions->actions()) {
        if (action->data().toString() == identifier)
            return action;
    }
    return nullptr;
}

OGPreferenceModule* OGPreferencesWindowController::module(const QString& identifier) const
{
    return m_modules.value(identifier);
}

void OGPreferencesWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OGPreferencesWindowController::cancel()
{
    m_window->close();
}

// Swaps the shown pane and resizes the window around it, keeping its top left corner unless
// frameOnScreen moves it. Nothing happens for an unknown identifier or the pane already current.
// It does not show the window.
void OGPreferencesWindowController::showPreferenceModuleWithIdentifier(const QString& identifier, bool animate)
{
    OGPreferenceModule* newModule = m_modules.value(identifier);
    if (!newModule || newModule == m_currentModule)
        return;
    // A switch still running ends before the next begins.
    if (m_animation) {
        // stop() halfway does not emit finished, so finishSwitch is called by hand. Afterwards
        // m_currentModule, set when that switch began, is the pane really shown and serves as the
        // old one below.
        m_animation->stop();
        finishSwitch();
    }
    OGPreferenceModule* oldModule = m_currentModule;
    QWidget* oldView = oldModule ? oldModule->view() : nullptr;
    QWidget* newView = newModule->view();

    m_window->layout()->activate();
    const QSize container = m_container->size();
    // The pane area is never smaller than the minimum, and a smaller view is centred in it. With a
    // container of 600x400, a view of 500x300 and a minimum of 600x200, the area is 600x300, dw is
    // 0, dh is -100 and the origin is (50, 0). An odd remainder rounds up.
    const QSize paneSize = newView->size().expandedTo(QSize(minimumContentWidth(), MinimumContentHeight));
    const int dw = paneSize.width() - container.width();
    const int dh = paneSize.height() - container.height();
    const QPoint origin(int(std::ceil((container.width() - newView->width() + dw) * 0.5)),
                        int(std::ceil((container.height() - newView->height() + dh) * 0.5)));
    // Desktop coordinates grow downwards: keeping the top edge keeps y.
    const QRect current = m_window->geometry();
    const QRect newFrame =
        ui::frameOnScreen(m_window.get(), QRect(current.topLeft(), QSize(current.width() + dw, current.height() + dh)));
    // The limits of the previous pane, perhaps a fixed size, would otherwise clamp the new
    // geometry.
    m_window->setMinimumSize(0, 0);
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    if (!animate || !oldModule) {
        if (oldModule) {
            oldModule->moduleWillRemoveView();
            oldView->hide();
            // Takes the view out of the window, which would otherwise delete it along with its
            // other children.
            oldView->setParent(nullptr);
            oldModule->moduleDidRemoveView();
        }
        // Without a current module, eventFilter ignores the resize that follows; it would
        // otherwise stretch the view just removed.
        m_currentModule = nullptr;
        m_window->setGeometry(newFrame);
        m_window->layout()->activate();
        newModule->moduleWillInstallView();
        newView->setParent(m_container);
        newView->move(origin);
        newView->show();
        newModule->moduleDidInstallView();
    } else {
        const QWidget* focus = QApplication::focusWidget();
        // Records what finishSwitch needs. Focus moves to the new pane only if it was in the old
        // one, on the window itself, outside the window or nowhere; focus on a toolbar button,
        // say, stays there.
        m_switch =
            Switch{oldModule, newModule, oldView->pos(), origin,
                   !focus || focus == m_window.get() || !isInside(focus, m_window.get()) || isInside(focus, oldView)};
        // Only the first half of the installation: moduleDidInstallView and both removal calls for
        // the old module follow in finishSwitch, as both views stay in the container during the
        // fade.
        newModule->moduleWillInstallView();
        newView->setParent(m_container);
        newView->move(origin);
        auto* fadeOut = new QGraphicsOpacityEffect(oldView);
        fadeOut->setOpacity(1.0);
        oldView->setGraphicsEffect(fadeOut);
        auto* fadeIn = new QGraphicsOpacityEffect(newView);
        fadeIn->setOpacity(0.0);
        newView->setGraphicsEffect(fadeIn);
        newView->show();

        auto* group = new QParallelAnimationGroup(this);
        // Must stay the first animation in the group: finishSwitch reads the final frame from
        // animationAt(0).
        auto* resize = new QPropertyAnimation(m_window.get(), "geometry", group);
        resize->setStartValue(current);
        resize->setEndValue(newFrame);
        resize->setDuration(SwitchAnimationMilliseconds);
        auto* out = new QPropertyAnimation(fadeOut, "opacity", group);
        out->setStartValue(1.0);
        out->setEndValue(0.0);
        out->setDuration(SwitchAnimationMilliseconds);
        auto* in = new QPropertyAnimation(fadeIn, "opacity", group);
        in->setStartValue(0.0);
        in->setEndValue(1.0);
        in->setDuration(SwitchAnimationMilliseconds);
        m_animation = group;
        connect(group, &QAbstractAnimation::finished, this, &OGPreferencesWindowController::finishSwitch);
        group->start();
    }

    // Set as soon as an animated switch starts, so undoManager and a repeated request already
    // refer to the new pane.
    m_currentModule = newModule;
    m_window->setWindowTitle(paneTitle(newModule));
    if (QAction* action = toolbarAction(identifier))
        action->setChecked(true);
    UserDefaults::standardUserDefaults().setString(SelectedModuleIdentifierKey, identifier);
    // During an animation the limits wait for finishSwitch; a fixed size now would block the
    // resizing.
    if (!m_animation)
        applyWindowSizeLimits();
}

// Completes an animated switch, whether it ran out or was stopped early. Without a running switch
// it does nothing, so a second call is harmless.
void OGPreferencesWindowController::finishSwitch()
{
    QParallelAnimationGroup* group = m_animation;
    if (!group)
        return;
    m_animation = nullptr;
    group->disconnect(this);
    // Where the animation stopped halfway, the window takes its final frame.
    if (auto* resize = qobject_cast<QPropertyAnimation*>(group->animationAt(0)))
        m_window->setGeometry(resize->endValue().toRect());
    // Deleted later because this method may be running from the group's own finished signal.
    group->deleteLater();

    const Switch ended = std::exchange(m_switch, Switch{});
    if (OGPreferenceModule* oldModule = ended.oldModule) {
        QWidget* oldView = oldModule->view();
        oldView->move(ended.oldOrigin);
        oldModule->moduleWillRemoveView();
        // Removing the effect also deletes it, as the widget owns its graphics effect.
        oldView->setGraphicsEffect(nullptr);
        oldView->hide();
        oldView->setParent(nullptr);
        oldModule->moduleDidRemoveView();
    }
    if (OGPreferenceModule* newModule = ended.newModule) {
        QWidget* newView = newModule->view();
        newView->move(ended.newOrigin);
        newView->setGraphicsEffect(nullptr);
        newView->show();
        newModule->moduleDidInstallView();
        if (ended.focusWasInOldPane) {
            // The first control of the new pane that takes focus, else the window.
            QWidget* next = newView->nextInFocusChain();
            QWidget* target = nullptr;
            // The focus chain is a ring through the whole window, so widgets outside the new view
            // are passed over and the walk ends back at the view, or after 1000 steps. Controls
            // that take focus by click alone do not count.
            for (int guard = 0; next && next != newView && guard < 1000; ++guard, next = next->nextInFocusChain()) {
                if (isInside(next, newView) && next->isEnabled() && next->isVisibleTo(newView)
                    && (next->focusPolicy() & Qt::TabFocus)) {
                    target = next;
                    break;
                }
            }
            if (target)
                target->setFocus(Qt::TabFocusReason);
            else
                m_window->setFocus(Qt::OtherFocusReason);
        }
    }
    applyWindowSizeLimits();
}

// Expects the earlier limits to be lifted already: it sets no maximum for a resizable pane without
// one, so an old fixed size would remain in force.
void OGPreferencesWindowController::applyWindowSizeLimits()
{
    // A pane that cannot grow keeps the window at its size.
    if (m_currentModule && m_currentModule->isResizeable()) {
        // What the window needs beyond the pane area. With a window of 640x520 and a container of
        // 640x440 it is 0x80, so a pane minimum of 600x300 becomes a window minimum of 600x380, if
        // the general minimum is no larger.
        const QSize chrome = m_window->size() - m_container->size();
        const QSizeF minimum = m_currentModule->minSize();
        const QSizeF maximum = m_currentModule->maxSize();
        m_window->setMinimumSize(chrome
                                 + minimum.toSize().expandedTo(QSize(minimumContentWidth(), MinimumContentHeight)));
        if (maximum.isValid() && !maximum.isEmpty())
            m_window->setMaximumSize(chrome + maximum.toSize());
        return;
    }
    m_window->setFixedSize(m_window->size());
}

// Left out during an animation, when the views keep their own size and origin while the window
// changes. The event is passed on in either case.
bool OGPreferencesWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_container && event->type() == QEvent::Resize && !m_animation && m_currentModule
        && m_currentModule->isResizeable() && m_currentModule->isViewLoaded())
        m_currentModule->view()->setGeometry(m_container->rect());
    return QObject::eventFilter(watched, event);
}

// Closing merely hides the window, and the same one is shown again later, so a switch is completed
// here rather than left between two panes.
void OGPreferencesWindowController::windowWillClose()
{
    if (m_animation) {
        m_animation->stop();
        finishSwitch();
    }
}

bool OGPreferencesWindowController::performAction(const QString& action, QObject* sender)
{
    if (action == SwitchAction) {
        if (auto* item = qobject_cast<QAction*>(sender))
            showPreferenceModuleWithIdentifier(item->data().toString(), true);
        // Counts as handled even when the sender is no QAction and no pane could be chosen.
        return true;
    }
    if (action == QLatin1String("cancel:") || action == QLatin1String("cancelOperation:")) {
        cancel();
        return true;
    }
    return ui::Responder::performAction(action, sender);
}

bool OGPreferencesWindowController::validateItem(ui::ValidatedItem& item)
{
    if (item.action == SwitchAction || item.action == QLatin1String("cancel:")
        || item.action == QLatin1String("cancelOperation:")) {
        item.enabled = true;
        return true;
    }
    return ui::Responder::validateItem(item);
}

// Follows the current pane; null when no pane is loaded.
objectstore::UndoManager* OGPreferencesWindowController::undoManager() const
{
    return m_currentModule ? m_currentModule->undoManager() : nullptr;
}
