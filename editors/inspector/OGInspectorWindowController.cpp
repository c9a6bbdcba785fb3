/*
 * Follows the application's main window and shows the objects it offers in a floating panel, using
 * the first registered pane that suits them or an empty view. Window activations, hides and change
 * signals arrive through an event filter and connections. Most set a flag and schedule a deferred
 * refresh(), which picks the target window and then rereads its objects; a closing target is
 * replaced at once. From there setTargetObjects() chooses the pane and installView() fits the
 * panel to its limits. The target, its objects and the installed pane are kept even while no panel
 * has been built.
 */
#include "editors/inspector/OGInspectorWindowController.h"

#include "editors/inspector/OGInspectorTarget.h"
#include "editors/inspector/OGInspectorViewController.h"
#include "platform/core/SharedInstance.h"

#include "appkit/extensions/WindowExtensions.h"
#include "platform/ui/Actions.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowFrameAutosave.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSizeGrip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace objectstore;

namespace {

constinit SharedInstance<OGInspectorWindowController> sharedController;

OGInspectorWindowController::ApplicationActiveQuery& applicationActiveQuery()
{
    static OGInspectorWindowController::ApplicationActiveQuery query;
    return query;
}

// Gives a null rectangle when there is no screen; setContentSize() tests for that before it
// compares edges.
QRect firstScreenVisibleFrame()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? QRect() : screens.first()->availableGeometry();
}

int toWidgetExtent(double extent)
{
    // Tested before rounding, because std::lround() has no defined result for a value out of its
    // range. The largest double, infinity and NaN all become QWIDGETSIZE_MAX, which Qt takes as no
    // limit; 250.5 becomes 251 and -3 becomes 0.
    if (!std::isfinite(extent) || extent >= double(QWIDGETSIZE_MAX))
        return QWIDGETSIZE_MAX;
    return std::max(0, int(std::lround(extent)));
}

QSize toWidgetSize(const QSizeF& size)
{
    return QSize(toWidgetExtent(size.width()), toWidgetExtent(size.height()));
}

} // namespace

// The panel itself: a tool window that lays its one view over its whole
// area and commits the pane's editing as it closes.
class OGInspectorWindowController::Panel : public QWidget
{
public:
    explicit Panel(OGInspectorWindowController* controller) : QWidget(nullptr, Qt::Tool), m_controller(controller)
    {
        setObjectName(FrameAutosaveName);
        // Showing the panel must not take the activation away from the window it inspects.
        setAttribute(Qt::WA_ShowWithoutActivating);
        // A closed panel is merely hidden, so that showWindow() can bring the same widget back
        // with its installed view.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The result of the commit is not looked at: the panel closes even when the pane could not
        // commit its editing.
        if (m_controller && m_controller->m_installedPane)
            m_controller->m_installedPane->commitEditing();
        QWidget::closeEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_controller)
            m_controller->layoutContent();
    }

private:
    QPointer<OGInspectorWindowController> m_controller;
};

OGInspectorWindowController* OGInspectorWindowController::sharedInspectorController()
{
    return sharedController.get(
        [] { return std::unique_ptr<OGInspectorWindowController>(new OGInspectorWindowController); });
}

bool OGInspectorWindowController::sharedInspectorControllerExists()
{
    return sharedController.existing() != nullptr;
}

void OGInspectorWindowController::destroySharedInspectorController()
{
    sharedController.reset();
}

OGInspectorWindowController::OGInspectorWindowController()
    : QObject(QCoreApplication::instance()), m_refresh(std::make_unique<ui::DeferredCall>(this, [this] { refresh(); }))
{
    // The panes arrive without an owner from the registry; taking them as children ties their
    // lifetime to this controller.
    for (OGInspectorViewController* pane : OGInspectorViewController::loadRegisteredViewControllers()) {
        pane->setParent(this);
        m_panes.append(pane);
    }
    // Activations are watched from the start, so that the order of the
    // windows is known when the followed one closes.
    qApp->installEventFilter(this);
    // This window became active before the filter was installed, so its event has been missed and
    // it is entered by hand.
    if (QWidget* active = QApplication::activeWindow())
        noteActivated(active);
    // The filter schedules nothing for activations while the application is inactive, so the main
    // window is looked up again on return.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            scheduleRefresh(FollowMainWindow);
    });
}

OGInspectorWindowController::~OGInspectorWindowController()
{
    // Taken down in this order so that nothing calls back midway: first the filter, which would
    // see the panel's own events, then the pending refresh, then the pane's objects, and the panel
    // last, once it no longer names this controller as its responder.
    qApp->removeEventFilter(this);
    m_refresh->cancel();
    if (m_installedPane)
        m_installedPane->setInspectedObjects({});
    if (m_window) {
        ui::setResponder(m_window, nullptr);
        delete m_window.data();
    }
}

QList<OGInspectorViewController*> OGInspectorWindowController::inspectorViewControllers() const
{
    QList<OGInspectorViewController*> panes;
    for (const auto& pane : m_panes) {
        if (pane)
            panes.append(pane);
    }
    return panes;
}

QWidget* OGInspectorWindowController::window()
{
    if (!m_window)
        loadWindow();
    return m_window;
}

// Builds the panel once, on the first call of window(). The panel pointer, the empty view and the
// size grip must all be set before installNoInspectorView() runs, because installView() uses all
// three.
void OGInspectorWindowController::loadWindow()
{
    auto* panel = new Panel(this);
    m_window = panel;
    ui::setResponder(panel, this);

    auto* empty = new QWidget(panel);
    empty->setObjectName(QStringLiteral("noInspectorView"));
    auto* layout = new QVBoxLayout(empty);
    auto* message = new QLabel(ui::localizedString(QStringLiteral("Nothing to Inspect")), empty);
    message->setAlignment(Qt::AlignCenter);
    message->setEnabled(false);
    layout->addWidget(message);
    empty->hide();
    m_noInspectorView = empty;

    m_sizeGrip = new QSizeGrip(panel);
    m_sizeGrip->hide();

    // Asked before the autosave object exists, so that the answer tells of an earlier frame and
    // not of one stored from here on. The default corner is taken after the empty view has given
    // the panel its size, and the autosave is attached last.
    const bool saved = ui::WindowFrameAutosave::hasSavedFrame(FrameAutosaveName);
    installNoInspectorView();
    if (!saved) {
        // Out of the way of the windows: the top right of the first screen.
        moveWindowToScreenCorner(panel, Qt::TopRightCorner, 10);
    }
    new ui::WindowFrameAutosave(panel, FrameAutosaveName);
}

bool OGInspectorWindowController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

void OGInspectorWindowController::showWindow()
{
    window();
    // The refresh is run at once instead of at the next turn, so that it is done before the panel
    // appears. Flags already waiting are kept and handled along with it.
    m_refresh->cancel();
    m_refreshFlags |= FollowMainWindow;
    refresh();
    // Repeated here because setTargetWindow() may have run before there was a panel, and it
    // returns early for a window it already follows.
    floatAboveTargetWindow();
    m_window->show();
    m_window->raise();
}

void OGInspectorWindowController::close()
{
    if (m_window)
        m_window->close();
}

// ---- Following the main window

void OGInspectorWindowController::setApplicationActiveQuery(ApplicationActiveQuery query)
{
    applicationActiveQuery() = std::move(query);
}

bool OGInspectorWindowController::isApplicationActive() const
{
    // A query that has been set replaces the platform's answer entirely; setting an empty one
    // brings the platform's answer back.
    if (applicationActiveQuery())
        return applicationActiveQuery()();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void OGInspectorWindowController::scheduleRefresh(unsigned flags)
{
    // Flags add up until the next refresh, so a window change and an object change in the same
    // turn are handled together.
    m_refreshFlags |= flags;
    m_refresh->schedule();
}

bool OGInspectorWindowController::isRefreshScheduled() const
{
    return m_refresh->isPending();
}

void OGInspectorWindowController::refresh()
{
    // The flags are taken and the pending call cancelled before the work starts. A request made
    // during the work, for instance by a pane committing its editing, then schedules a new refresh
    // instead of being wiped out at the end.
    const unsigned flags = m_refreshFlags;
    m_refreshFlags = 0;
    m_refresh->cancel();
    ++m_refreshCount;
    // No main window (the last one went, or none is shown yet) leaves the
    // panel where it is: the closing window has chosen its successor.
    if (flags & FollowMainWindow) {
        if (QWidget* main = ui::mainWindow())
            setTargetWindow(main);
    }
    if (flags & RereadTargetObjects) {
        // Done after following, so that it reads the new target. When setTargetWindow() has just
        // read the same objects, setTargetObjects() finds the list equal and returns.
        OGInspectorTarget* target = inspectorTargetOf(m_targetWindow);
        setTargetObjects(target ? target->objectsForInspector() : QList<ObjectRef>());
    }
}

OGInspectorTarget* OGInspectorWindowController::inspectorTargetOf(QWidget* window)
{
    if (!window)
        return nullptr;
    return dynamic_cast<OGInspectorTarget*>(ui::responder(window));
}

void OGInspectorWindowController::setTargetWindow(QWidget* window)
{
    // A null window is not enough to return early: a destroyed target window can leave its
    // controller behind, which must still be disconnected and its objects dropped.
    if (window == m_targetWindow && (window || !m_targetController))
        return;
    // Drops both connections made below, the change signal and the destruction handler, so that a
    // former target cannot alter the panel.
    if (m_targetController)
        disconnect(m_targetController, nullptr, this, nullptr);
    m_targetController = nullptr;
    OGInspectorTarget* target = inspectorTargetOf(window);
    // The interface is no QObject itself, so the connections need this cross-cast. A window
    // without a target, or with one that is no QObject, empties the panel.
    auto* controller = dynamic_cast<QObject*>(target);
    if (!target || !controller) {
        m_targetWindow = nullptr;
        setTargetObjects({});
        return;
    }
    m_targetWindow = window;
    m_targetController = controller;
    floatAboveTargetWindow();
    // Connected by name, because the signal belongs to the adopting class and the interface holds
    // just a virtual function. A wrong spelling would show at run time and not when compiling.
    connect(controller, SIGNAL(objectsForInspectorChanged()), this, SLOT(targetObjectsDidChange()));
    // A controller that goes before its window takes its objects with it.
    connect(controller, &QObject::destroyed, this, [this] {
        m_targetWindow = nullptr;
        setTargetObjects({});
    });
    setTargetObjects(target->objectsForInspector());
}

void OGInspectorWindowController::floatAboveTargetWindow()
{
    if (!m_window || !m_targetWindow || m_targetWindow == m_window)
        return;
    // Asking for the window id forces the native window into being; until then windowHandle() may
    // be null and no transient parent could be set.
    m_window->winId();
    m_targetWindow->winId();
    if (QWindow* panel = m_window->windowHandle())
        panel->setTransientParent(m_targetWindow->windowHandle());
}

void OGInspectorWindowController::targetObjectsDidChange()
{
    scheduleRefresh(RereadTargetObjects);
}

void OGInspectorWindowController::targetWindowWillClose(QWidget* window)
{
    // With no successor this passes null, which disconnects the controller and empties the panel.
    setTargetWindow(windowAfter(window));
}

void OGInspectorWindowController::noteActivated(QWidget* window)
{
    if (!window || !window->isWindow() || ui::isPanel(window) || window == m_window)
        return;
    // Entries of destroyed windows are dropped first, then the window moves to the front without a
    // duplicate: with A, B, C in the list, activating C gives C, A, B.
    m_windowOrder.removeAll(nullptr);
    m_windowOrder.removeAll(window);
    m_windowOrder.prepend(window);
}

// The next shown window after `window`, front to back: the windows in the
// order they were last active, then those never active since the panel
// came, none of them a panel.
QWidget* OGInspectorWindowController::windowAfter(QWidget* window) const
{
    QList<QWidget*> order;
    for (const auto& known : m_windowOrder) {
        if (known)
            order.append(known);
    }
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (QWidget* other : topLevels) {
        if (!order.contains(other) && other != window && other != m_window && !ui::isPanel(other))
            order.append(other);
    }
    // A window that was never noted gives -1, so the search starts at the front of the list.
    // Otherwise it looks just behind the window: in A, B, C, closing B can lead to C but not to A.
    const qsizetype start = order.indexOf(window);
    for (qsizetype index = start + 1; index < order.size(); ++index) {
        QWidget* candidate = order.at(index);
        if (candidate != window && candidate->isVisible() && candidate->windowModality() == Qt::NonModal)
            return candidate;
    }
    return nullptr;
}

bool OGInspectorWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Only these two matter, and the type is asked first: the filter sees
    // every event of the application, some sent to objects still being built
    // or taken down (the browser view's items), whose type must not be asked.
    if (event->type() != QEvent::WindowActivate && event->type() != QEvent::Hide)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Child widgets receive these events along with their window; without this test each of them
    // would be handled too.
    if (!widget || !widget->isWindow())
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        noteActivated(widget);
        // The router notes the new main window in the same event: the
        // refresh reads it at the next turn.
        if (isApplicationActive())
            scheduleRefresh(FollowMainWindow);
        break;
    case QEvent::Hide:
        // A minimised window is hidden but still shown; a closed one is gone.
        if (widget == m_targetWindow && !event->spontaneous())
            targetWindowWillClose(widget);
        break;
    default:
        break;
    }
    return false;
}

// ---- The objects and their pane

void OGInspectorWindowController::setTargetObjects(const QList<ObjectRef>& objects)
{
    // An equal list is skipped only when something is already installed. The first empty list
    // equals the empty start value, but it must still go on to install the empty view.
    if (objects == m_targetObjects && (m_installedPane || m_installedView == m_noInspectorView))
        return;
    if (m_installedPane)
        m_installedPane->setInspectedObjects({});
    m_targetObjects.clear();

    OGInspectorViewController* chosen = nullptr;
    if (!objects.isEmpty()) {
        // The first pane that takes the last object's class, and only when
        // it takes every other object's class as well.
        for (OGInspectorViewController* pane : inspectorViewControllers()) {
            // The search ends at the first pane that takes the last object, even if that pane then
            // refuses another one. A later pane that would take them all is not tried, so the
            // order of the registry matters.
            if (pane->canInspectObject(objects.last())) {
                chosen = pane;
                break;
            }
        }
        if (chosen && !std::all_of(objects.cbegin(), objects.cend(), [chosen](const ObjectRef& object) {
                return chosen->canInspectObject(object);
            }))
            chosen = nullptr;
    }
    if (!chosen) {
        installNoInspectorView();
        return;
    }
    // The pane already installed keeps its view and the panel its size; just the objects are
    // exchanged.
    if (chosen != m_installedPane) {
        detachInstalledPane();
        m_installedPane = chosen;
        // The view first: its limits are known once it exists.
        QWidget* view = chosen->view();
        installView(view, chosen->viewMinSize(), chosen->viewMaxSize());
    }
    // Stored before the pane gets them, so that a nested call with the same list returns early.
    m_targetObjects = objects;
    chosen->setInspectedObjects(objects);
}

void OGInspectorWindowController::detachInstalledPane()
{
    if (!m_installedPane)
        return;
    // Committed before the objects are taken away, since the pane's undo manager and array content
    // go with them. The view itself stays in the panel until installView() replaces it.
    m_installedPane->commitEditing();
    m_installedPane->setInspectedObjects({});
    m_installedPane = nullptr;
}

void OGInspectorWindowController::installNoInspectorView()
{
    detachInstalledPane();
    // Done even without a panel, so that the state matches what a panel built later will show.
    m_targetObjects.clear();
    if (!m_window)
        return;
    installView(m_noInspectorView, NoInspectorViewMinSize,
                QSizeF(std::numeric_limits<double>::max(), std::numeric_limits<double>::max()));
    m_window->setWindowTitle(ui::localizedString(QStringLiteral("Inspector")));
}

void OGInspectorWindowController::installView(QWidget* view, QSizeF minimum, QSizeF maximum)
{
    if (!m_window || !view || view == m_installedView)
        return;
    if (m_installedView) {
        m_installedView->hide();
        // Views of panes go back to their controllers; the empty view stays ours.
        m_installedView->setParent(m_installedView == m_noInspectorView ? m_window.data() : nullptr);
        // A view without a parent counts as a top-level widget, which windowAfter() lists; being
        // hidden, it is passed over there.
        m_installedView->hide();
    }
    const QSizeF current = m_window->size();
    QSizeF content;
    // Equal limits mean a fixed size, taken from the view. Otherwise the present size is kept as
    // far as the limits allow: 200 by 500 within 250 by 300 and 400 by 450 becomes 250 by 450.
    // std::clamp() needs a minimum no larger than the maximum in both directions.
    if (minimum == maximum) {
        content = view->size();
    } else {
        content = QSizeF(std::clamp(current.width(), minimum.width(), maximum.width()),
                         std::clamp(current.height(), minimum.height(), maximum.height()));
    }
    const bool resizable = minimum != maximum;
    // The limits of the former view are lifted first, because they would restrict the new size;
    // the new ones are set once the size is in place.
    m_window->setMinimumSize(QSize(0, 0));
    m_window->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    setContentSize(content);
    m_window->setMinimumSize(toWidgetSize(resizable ? minimum : content));
    m_window->setMaximumSize(toWidgetSize(resizable ? maximum : content));
    m_resizable = resizable;
    m_sizeGrip->setVisible(resizable);

    m_installedView = view;
    view->setParent(m_window);
    view->setGeometry(m_window->rect());
    view->show();
    // The view just added lies above its older siblings and would cover the grip.
    m_sizeGrip->raise();
    layoutContent();
}

// The panel's content changes size keeping its top edge, and its right edge
// when it stood at (or beyond) the right edge of the first screen.
void OGInspectorWindowController::setContentSize(const QSizeF& size)
{
    const QSize target = toWidgetSize(size);
    const QRect frame = m_window->geometry();
    QPoint topLeft = frame.topLeft();
    const QRect visible = firstScreenVisibleFrame();
    // Without window margins: a frame 300 wide at x 1620 ends at 1919, the last column of a screen
    // 1920 wide. Growing to 400 moves it left by 100, to x 1520; shrinking moves it right in the
    // same way.
    if (!visible.isEmpty() && m_window->frameGeometry().right() >= visible.right())
        topLeft.rx() -= target.width() - frame.width();
    // Grown, it stays whole on the screen.
    m_window->setGeometry(
        ui::WindowFrameAutosave::fittedFrame(QRect(topLeft, target), ui::WindowFrameAutosave::availableScreens(),
                                             ui::WindowFrameAutosave::expectedFrameMargins(m_window)));
}

void OGInspectorWindowController::layoutContent()
{
    if (!m_window)
        return;
    if (m_installedView)
        m_installedView->setGeometry(m_window->rect());
    // The grip sits in the bottom right corner over the view: one of 16 by 16 in a panel of 300 by
    // 200 goes to 284, 184.
    if (m_sizeGrip) {
        const QSize grip = m_sizeGrip->sizeHint();
        m_sizeGrip->setGeometry(m_window->width() - grip.width(), m_window->height() - grip.height(), grip.width(),
                                grip.height());
    }
}

bool OGInspectorWindowController::isResizeIndicatorShown() const
{
    return m_resizable;
}

QSizeF OGInspectorWindowController::standardContentSize() const
{
    if (m_installedPane) {
        // A minimum of 250 by 300 gives a standard size of 300 by 450; zoom() then holds it within
        // the panel's limits.
        const QSizeF minimum = m_installedPane->viewMinSize();
        return QSizeF(minimum.width() * 1.2, minimum.height() * 1.5);
    }
    if (m_installedView && m_installedView == m_noInspectorView)
        return NoInspectorViewZoomedSize;
    return m_window ? QSizeF(m_window->size()) : QSizeF();
}

void OGInspectorWindowController::zoom()
{
    if (!m_window)
        return;
    const QSize minimum = m_window->minimumSize();
    const QSize maximum = m_window->maximumSize();
    // A pane of fixed size has equal limits, so the result is the size it already has and zooming
    // changes nothing. The top left corner stays, and a second zoom does not go back to the former
    // size.
    const QSize wanted = toWidgetSize(standardContentSize()).expandedTo(minimum).boundedTo(maximum);
    const QRect frame = m_window->geometry();
    m_window->setGeometry(QRect(frame.topLeft(), wanted));
}

UndoManager* OGInspectorWindowController::undoManager() const
{
    // Null while the empty view is installed, as well as when the pane's last object has no
    // context.
    return m_installedPane ? m_installedPane->undoManager() : nullptr;
}
