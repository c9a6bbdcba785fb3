/*
 * Builds and runs the main window: a collections list, an items list above an editor pane, and a
 * tag explorer. loadWindow() makes the views; windowDidLoad() then makes the array controllers,
 * links them to their tables and each other, and connects the signals that drive the rest. An item
 * selection goes through a deferred call to swapEditorView(), which picks, fills and fits the
 * editor, and collapsing or opening the pane gets there through setEditViewHidden(). Keyboard
 * focus decides which list feeds the inspector. Saving and revealing both commit open edits before
 * they go on.
 */
#include "mainwindow/OGMainWindowController.h"

#include "mainwindow/commands/OGCommandSupport.h"

#include "mainwindow/OGCollectionInspectorViewController.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindow.h"
#include "mainwindow/OGMainWindowCommandObjects.h"
#include "mainwindow/OGTagExplorerController.h"
#include "mainwindow/items/OGItemsContentSource.h"

#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "appkit/tables/OGSourceListTableView.h"
#include "appkit/views/OGSplitView.h"
#include "editors/OGEditViewController.h"
#include "editors/OGFormEditViewController.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGTrash.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/ui/WindowPlacement.h"
#include "store/OGPersistentStoreManager.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitterHandle>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

using namespace objectstore;

namespace {

// Made by createSharedMainWindowController() and cleared by the destructor, so it is null both
// before the first and after the last controller.
OGMainWindowController* sharedController = nullptr;
// Kept outside the controller, so it can be set before a controller exists and read by the alert's
// answer without capturing one.
OGMainWindowController::QuickStartMovie quickStartMovie;

const QSize DefaultWindowSize(1000, 660);
const int DefaultCollectionsWidth = 190;

// Wraps a widget in a plain container without margins, so the split views size the container and
// the content fills it. A null content gives an empty pane whose layout is filled later, as
// swapEditorView() does with the editor pane.
QWidget* paneWith(QWidget* content, const QString& name)
{
    auto* pane = new QWidget;
    pane->setObjectName(name);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    return pane;
}

// Puts the larger side in a set, so the test takes one lookup per id instead of a scan of the
// list. An empty ids is a subset of anything, and repeated ids do no harm.
bool isSubsetOf(const QList<ManagedObjectID>& ids, const QList<ManagedObjectID>& of)
{
    const QSet<ManagedObjectID> set(of.cbegin(), of.cend());
    return std::all_of(ids.cbegin(), ids.cend(), [&](const ManagedObjectID& id) { return set.contains(id); });
}

} // namespace

// Climbs the parent chain from the widget itself, so a widget is within itself, and a cell editor
// or viewport counts as within its table. Null on either side gives false.
bool OGMainWindowController::isWithin(const QWidget* widget, const QWidget* ancestor)
{
    for (; widget && ancestor; widget = widget->parentWidget()) {
        if (widget == ancestor)
            return true;
    }
    return false;
}

// ---- The shared controller

OGMainWindowController* OGMainWindowController::sharedMainWindowController()
{
    return sharedController;
}

// Later calls return the existing controller and ignore the context they are given: the first
// context stays for the controller's lifetime.
OGMainWindowController*
OGMainWindowController::createSharedMainWindowController(objectstore::ManagedObjectContext* context)
{
    if (sharedController)
        return sharedController;
    sharedController = new OGMainWindowController(context);
    return sharedController;
}

// Asks without creating: with no controller yet the answer is simply false.
bool OGMainWindowController::sharedWindowIsMain()
{
    return sharedController && sharedController->isMainWindow();
}

void OGMainWindowController::revealInSharedWindow(const QList<ManagedObjectID>& ids)
{
    if (sharedController)
        sharedController->revealItemsWithObjectIDs(ids);
}

// The destructor already clears the pointer when it belongs to the deleted object; clearing it
// here as well keeps the two ways of ending a controller alike.
void OGMainWindowController::destroySharedMainWindowController()
{
    delete sharedController;
    sharedController = nullptr;
}

// Registered defaults answer for keys that have no stored value and do not overwrite the user's
// settings, so the constructor can run this for each controller made.
void OGMainWindowController::registerDefaults()
{
    UserDefaults::standardUserDefaults().registerDefaults({
        {AssignNewItemsToSelectedCollectionKey, true},
        {TagExplorerHiddenKey, true},
    });
}

// Both deferred calls are bound to this object up front; the signal handlers merely schedule them.
// No window is made here: that waits for loadWindow().
OGMainWindowController::OGMainWindowController(objectstore::ManagedObjectContext* context, QObject* parent)
    : OGToolbarWindowController(parent), m_context(context),
      m_itemsSelectionDidChange(std::make_unique<ui::DeferredCall>(this, [this] { itemsSelectionDidChange(); })),
      m_firstRunActions(std::make_unique<ui::DeferredCall>(this, [this] { performFirstRunActions(); }))
{
    registerDefaults();
    // The inspector's collection pane lives here, where collections are listed.
    OGCollectionInspectorViewController::registerClass();
    registerCommands();
    registerTagExplorerCommands();
}

OGMainWindowController::~OGMainWindowController()
{
    // Cleared first, so that the static functions find no shared controller while this one is
    // being taken apart.
    if (sharedController == this)
        sharedController = nullptr;
    // The application object may be gone before the controller. While it lives, its focus changes
    // must stop here, since deleting the views below moves the focus.
    if (qApp)
        disconnect(qApp, nullptr, this, nullptr);
    // Deleting a list can change its selection or content; without the disconnect those signals
    // would run title and editor updates on a half destroyed controller.
    if (m_itemsArrayController)
        disconnect(m_itemsArrayController, nullptr, this, nullptr);
    if (m_collectionsArrayController)
        disconnect(m_collectionsArrayController, nullptr, this, nullptr);
    // The split views and their divider report to this controller while it
    // lives; their destruction must not reach it half destroyed.
    for (OGSplitView* splitView : {m_verticalSplitView.data(), m_horizontalSplitView.data()}) {
        // The pointer is null if the window was never loaded or its views are already gone.
        if (!splitView)
            continue;
        splitView->removeEventFilter(this);
        for (int index = 0; index < splitView->count(); ++index)
            splitView->handle(index)->removeEventFilter(this);
    }
    // The tag explorer follows the lists: it goes before them.
    delete m_tagExplorerController;
    m_tagExplorerController = nullptr;
    // The editors let go of their items before the lists and the window go;
    // the shown editor's view is the window's and goes with it.
    setNextResponder(nullptr);
    // The pointers clear themselves if an editor was deleted elsewhere, and deleting null does
    // nothing, so no check is needed.
    for (const QPointer<OGEditViewController>& editor : std::as_const(m_editorControllers))
        delete editor.data();
    m_editorControllers.clear();
    // The lists go first, then the window with the tables that showed them.
    delete m_itemsArrayController;
    delete m_collectionsArrayController;
    if (m_window) {
        // The window's own last events must not come back to this object either.
        m_window->removeEventFilter(this);
        delete m_window.data();
    }
}

QString OGMainWindowController::toolbarConfigurationName() const
{
    return ToolbarConfigurationName;
}

// ---- The window

OGMainWindow* OGMainWindowController::mainWindow()
{
    // The cast holds because loadWindow() creates an OGMainWindow and nothing else.
    return static_cast<OGMainWindow*>(window());
}

// Makes the window, its views and the search field controller, but no lists: those are made and
// linked to the search field in windowDidLoad(). m_window is set before the views are built, so
// code reached from there can already use it.
QMainWindow* OGMainWindowController::loadWindow()
{
    auto* window = new OGMainWindow;
    m_window = window;
    buildViews(window);
    // Made with the window: the toolbar shows its field before windowDidLoad().
    m_searchFieldController = new OGItemSearchFieldController(this);
    connect(window, &OGMainWindow::closeRequested, this, &OGMainWindowController::windowCloseRequested);
    connect(window, &OGMainWindow::didBecomeMain, this, &OGMainWindowController::windowDidBecomeMain);
    connect(window, &OGMainWindow::didResignMain, this, &OGMainWindowController::windowDidResignMain);
    return window;
}

// Nests two split views: the outer one holds, from left to right, the collections, the inner split
// view and the tag explorer; the inner one holds the items list above the editor. The pane indexes
// used elsewhere in sizes(), widget() and handle() depend on this order of adding.
void OGMainWindowController::buildViews(OGMainWindow* window)
{
    m_itemsTableView = new OGItemsListTableView;
    m_itemsTableView->setObjectName(QStringLiteral("itemsTableView"));
    m_collectionsTableView = new OGSourceListTableView;
    m_collectionsTableView->setObjectName(QStringLiteral("collectionsTableView"));

    m_collectionsView = paneWith(m_collectionsTableView, QStringLiteral("collectionsView"));
    m_listView = paneWith(m_itemsTableView, QStringLiteral("listView"));
    auto* collectionsContainer = paneWith(m_collectionsView, QStringLiteral("collectionsViewSplitViewContainer"));
    auto* listContainer = paneWith(m_listView, QStringLiteral("listViewSplitViewContainer"));
    m_tagExplorerContainer = paneWith(nullptr, QStringLiteral("tagExplorerSplitViewContainer"));
    m_editViewContainer = paneWith(nullptr, QStringLiteral("editViewSplitViewContainter"));

    // The name follows the direction of the divider line, while Qt's orientation is the direction
    // in which panes are stacked. A horizontal divider therefore needs Qt::Vertical, and the outer
    // split view is the reverse.
    m_horizontalSplitView = new OGSplitView(Qt::Vertical);
    m_horizontalSplitView->setObjectName(QStringLiteral("horizontalSplitView"));
    m_horizontalSplitView->addWidget(listContainer);
    m_horizontalSplitView->addWidget(m_editViewContainer);
    // Only the editor pane collapses; growing the window grows the editor.
    m_horizontalSplitView->setCollapsible(0, false);
    m_horizontalSplitView->setCollapsible(1, true);
    m_horizontalSplitView->setStretchFactor(0, 0);
    m_horizontalSplitView->setStretchFactor(1, 1);
    listContainer->setMinimumHeight(MinimumListHeight);
    // MinimumEditorHeight includes the divider, as in maximumPositionOfDivider(), which measures
    // from the divider's position to the bottom edge. The pane itself is smaller by the handle's
    // width, and never negative, which a widget would not accept.
    m_editViewContainer->setMinimumHeight(std::max(0, MinimumEditorHeight - int(m_horizontalSplitView->handleWidth())));

    m_verticalSplitView = new OGSplitView(Qt::Horizontal);
    m_verticalSplitView->setObjectName(QStringLiteral("verticalSplitView"));
    m_verticalSplitView->addWidget(collectionsContainer);
    m_verticalSplitView->addWidget(m_horizontalSplitView);
    m_verticalSplitView->addWidget(m_tagExplorerContainer);
    // The collections and the tag explorer keep their widths; the list takes
    // what the window gains or loses. Nothing collapses by dragging: the tag
    // explorer is hidden and shown as a whole.
    for (int pane = 0; pane < 3; ++pane)
        m_verticalSplitView->setCollapsible(pane, false);
    m_verticalSplitView->setStretchFactor(0, 0);
    m_verticalSplitView->setStretchFactor(1, 1);
    m_verticalSplitView->setStretchFactor(2, 0);
    collectionsContainer->setMinimumWidth(MinimumCollectionsWidth);
    m_horizontalSplitView->setMinimumWidth(MinimumListWidth);
    const int thickness = m_verticalSplitView->handleWidth();
    // As with the editor, the explorer's limits count its divider, so the container gets each
    // limit less the handle's width. The divider positions computed from the same constants then
    // agree with the pane's own sizes.
    m_tagExplorerContainer->setMinimumWidth(MinimumTagExplorerWidth - thickness);
    m_tagExplorerContainer->setMaximumWidth(MaximumTagExplorerWidth - thickness);
    m_verticalSplitView->installEventFilter(this);
    m_horizontalSplitView->installEventFilter(this);
    // Double-clicks arrive at the divider's handle, not at the split view, so it needs its own
    // filter. Handle 1 is the one between panes 0 and 1; a splitter's handle 0 is hidden.
    m_horizontalSplitView->handle(1)->installEventFilter(this);
    // Told of the list's first paint, and of its first paint with rows when
    // the start is timed.
    m_logsFirstRowsPainted = OGDebugRuntime::sharedRuntime().logStartupTiming();
    m_listViewport = m_itemsTableView->viewport();
    m_listViewport->installEventFilter(this);
    // QSplitter emits this when a handle is moved, not from setSizes(). From the first drag on,
    // fitEditorPaneToForm() leaves the height to the user; the second call notes whether the drag
    // collapsed or reopened the pane.
    connect(m_horizontalSplitView, &QSplitter::splitterMoved, this, [this] {
        m_editorPaneSizedByUser = true;
        splitViewDidResizeSubviews(m_horizontalSplitView);
    });

    window->setCentralWidget(m_verticalSplitView);
    window->resize(DefaultWindowSize);
    // Gives 190 to the collections, 810 to the list and nothing yet to the tag explorer, which
    // prepareTagExplorer() sets up later.
    m_verticalSplitView->setSizes({DefaultCollectionsWidth, DefaultWindowSize.width() - DefaultCollectionsWidth, 0});
    // The list gets most of the height; the editor below it the rest.
    const int listHeight = DefaultWindowSize.height() * 3 / 5;
    m_horizontalSplitView->setSizes({listHeight, DefaultWindowSize.height() - listHeight});
}

// The order matters here. The controllers are made first, then given their context, tables and
// each other, then woken; the saved layout is applied after that, and the signals are connected
// last, so that setting up does not trigger a run of editor and inspector updates.
void OGMainWindowController::windowDidLoad()
{
    QWidget* window = m_window;
    // Centred the first time, whole on the screen; a saved frame replaces that.
    window->setGeometry(ui::centredFrameOnScreen(window, window->size()));
    new ui::WindowFrameAutosave(window, FrameAutosaveName);

    m_collectionsArrayController = new OGCollectionsArrayController(this);
    m_itemsArrayController = new OGItemsArrayController(this);
    m_itemsArrayController->setManagedObjectContext(m_context);
    m_itemsArrayController->setTableView(m_itemsTableView);
    m_itemsArrayController->setCollectionsArrayController(m_collectionsArrayController);
    m_searchFieldController->setCollectionsArrayController(m_collectionsArrayController);
    m_searchFieldController->setItemsArrayController(m_itemsArrayController);
    m_itemsArrayController->setSearchFieldController(m_searchFieldController);
    // Comes after the items controller knows the collections controller, because the first fetch
    // restores a selection that the items list has to follow.
    configureCollectionsList();
    m_itemsArrayController->awakeFromNib();
    m_searchFieldController->awakeFromNib();
    connectCommandTargets();
    m_itemsTableView->setAutosaveName(ItemsTableAutosaveName);
    m_itemsTableView->setAutosaveTableColumns(true);

    m_verticalSplitView->setAutosaveName(CollectionsSplitterAutosaveName);
    // A stored divider position counts as the user's own choice, so the pane is not refitted to
    // forms in later launches.
    m_editorPaneSizedByUser = UserDefaults::standardUserDefaults()
                                  .objectForKey(OGSplitView::autosaveKey(ItemsSplitterAutosaveName))
                                  .isValid();
    m_horizontalSplitView->setAutosaveName(ItemsSplitterAutosaveName);
    m_horizontalSplitView->setDrawsDividerUsingGradient(true);
    prepareTagExplorer();
    // Sets the width limit for the size the window has now; eventFilter() sets it again at each
    // resize of the split view.
    applySplitLimits();

    // Done by hand once, since the restored selection came before selectionChanged was connected
    // and would otherwise show no editor.
    loadEditors();

    connect(m_itemsArrayController, &ui::ArrayController::selectionChanged, this,
            &OGMainWindowController::itemsSelectionChanged);
    connect(m_collectionsArrayController, &ui::ArrayController::selectionChanged, this,
            &OGMainWindowController::collectionsSelectionChanged);
    // Both signals have the same type, so one loop connects them: the title shows a count that
    // changes with the content as well as with its arrangement.
    for (auto signal : {&ui::ArrayController::arrangedObjectsChanged, &ui::ArrayController::contentChanged})
        connect(m_itemsArrayController, signal, this, &OGMainWindowController::updateWindowTitle);
    connect(m_itemsArrayController, &OGItemsArrayController::contentBindingTargetChanged, this,
            &OGMainWindowController::updateWindowTitle);
    connect(m_itemsArrayController, &OGItemsArrayController::filterTagsChanged, this,
            &OGMainWindowController::updateWindowTitle);
    // A selected collection may get a new name.
    connect(m_context, &ManagedObjectContext::objectsDidChange, this, &OGMainWindowController::updateWindowTitle);
    // The signal is the whole application's, so focusDidChange() sorts out the widgets of other
    // windows.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusDidChange(now); });
    // Passed as a function, so the toolbar's search field is looked up when the stops are needed
    // and not fixed at this moment.
    mainWindow()->setFocusStops([this] {
        return QList<QWidget*>{m_collectionsTableView, m_itemsTableView, toolbarSearchField(), m_editViewContainer,
                               m_tagExplorerContainer};
    });
    updateWindowTitle();
    observeForToolbar();
}

// The collections list sets itself up in awakeFromNib() from its tables and
// context; its first fetch restores the selection of the last launch.
void OGMainWindowController::configureCollectionsList()
{
    OGCollectionsArrayController* collections = m_collectionsArrayController;
    collections->setManagedObjectContext(m_context);
    collections->setTableView(m_collectionsTableView);
    collections->setItemsTableView(m_itemsTableView);
    collections->awakeFromNib();
    // A failed fetch is logged and the window still opens, with whatever the list holds.
    if (auto fetched = collections->fetch(); !fetched)
        OGLog(QStringLiteral("Error fetching the collections: %1"), fetched.error().debugDescription());
}

void OGMainWindowController::setMenuBar(QMenuBar* menuBar)
{
    // Asking for window() first has the window loaded, which makes the array controllers used
    // below.
    window()->setMenuBar(menuBar);
    // View > Columns and View > Sort By follow the items list.
    m_itemsArrayController->attachViewMenus(menuBar);
    m_collectionsArrayController->addSmartCollectionsMenu(
        menuBar->findChild<QMenu*>(QStringLiteral("smartCollectionsMenu")));
}

void OGMainWindowController::showWindow()
{
    QWidget* shown = window();
    shown->show();
    shown->raise();
    // Showing alone does not bring a window forward if it is already visible behind others, so it
    // is also raised and activated.
    shown->activateWindow();
}

bool OGMainWindowController::isMainWindow() const
{
    // Asks m_window and not window(), so that the question does not load a window.
    return m_window && m_window->isVisible() && m_window->isMain();
}

// ---- Split views

int OGMainWindowController::minimumPositionOfDivider(const OGSplitView* splitView, int divider) const
{
    // Positions are measured from the left edge. Divider 0 ends the collections pane, so its least
    // position is that pane's least width.
    if (splitView == m_verticalSplitView) {
        if (divider == 0)
            return MinimumCollectionsWidth;
        const int collections = splitView->sizes().value(0);
        // Divider 1 has two lower bounds and the larger wins: the tag explorer must not exceed its
        // maximum, and the list needs its minimum beyond the collections. At a width of 1000 with
        // collections of 190, that is the larger of 1000 less MaximumTagExplorerWidth and 190 plus
        // MinimumListWidth.
        return std::max(splitView->width() - MaximumTagExplorerWidth, collections + MinimumListWidth);
    }
    if (splitView == m_horizontalSplitView && divider == 0)
        return MinimumListHeight;
    return 0;
}

int OGMainWindowController::maximumPositionOfDivider(const OGSplitView* splitView, int divider) const
{
    if (splitView == m_verticalSplitView) {
        const int width = splitView->width();
        if (divider == 0) {
            const int thickness = int(splitView->handleWidth());
            // Leaves room for the list, the tag explorer and both dividers at their least, and in
            // no case gives the collections more than half: at a width of 1000 the limit is 500 or
            // less. The explorer's room is kept back even while it is hidden.
            return std::min(width - MinimumListWidth - MinimumTagExplorerWidth - 2 * thickness, width / 2);
        }
        // While the explorer slides in or out, its divider may go all the way to the right edge;
        // otherwise the explorer keeps its minimum width.
        return isTagExplorerAnimating() ? width : width - MinimumTagExplorerWidth;
    }
    if (splitView == m_horizontalSplitView && divider == 0)
        return splitView->height() - MinimumEditorHeight;
    return 0;
}

// The limits that depend on the window's width become the widest the
// collections pane may be; the fixed ones are the panes' own minimum and
// maximum sizes, which the split view keeps while dragging and resizing.
void OGMainWindowController::applySplitLimits()
{
    if (!m_verticalSplitView)
        return;
    QWidget* collections = m_verticalSplitView->widget(0);
    // In a narrow window the computed limit can fall below the pane's minimum, or below zero. The
    // minimum then wins, so that the pane's maximum is not set under its minimum.
    const int maximum = std::max(MinimumCollectionsWidth, maximumPositionOfDivider(m_verticalSplitView, 0));
    if (collections->maximumWidth() != maximum)
        collections->setMaximumWidth(maximum);
}

void OGMainWindowController::splitViewDidResizeSubviews(OGSplitView* splitView)
{
    if (splitView != m_horizontalSplitView)
        return;
    // A pane of size 0 is a collapsed one. The flag follows the actual sizes, so dragging,
    // double-clicking and setEditViewCollapsed() all come to the same state.
    const bool collapsed = m_horizontalSplitView->sizes().value(1) == 0;
    if (collapsed != m_editViewHidden)
        setEditViewHidden(collapsed);
}

// Collapsing gives the list the whole height. Opening acts on a collapsed pane alone and leaves
// the height of an open one as it is.
void OGMainWindowController::setEditViewCollapsed(bool collapsed)
{
    if (!m_horizontalSplitView)
        return;
    const QList<int> sizes = m_horizontalSplitView->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (collapsed) {
        m_horizontalSplitView->setSizes({total, 0});
    } else if (sizes.value(1) == 0) {
        // Aims at half: a total of 660 gives 330 each if both minimums allow it. The inner max
        // keeps the upper bound from falling below the lower one in a short window, which
        // std::clamp does not permit.
        const int list =
            std::clamp(total / 2, MinimumListHeight, std::max(MinimumListHeight, total - MinimumEditorHeight));
        m_horizontalSplitView->setSizes({list, total - list});
    }
    // setSizes() does not emit splitterMoved, so the hidden flag and the editor are brought up to
    // date here. For the same reason this does not count as sizing by the user.
    splitViewDidResizeSubviews(m_horizontalSplitView);
}

bool OGMainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared, never followed: the list may be going when its last events come.
    if (event->type() == QEvent::Paint && watched == m_listViewport && m_itemsTableView) {
        // An empty list paints too, so the timing waits for a paint with rows in the model.
        if (m_logsFirstRowsPainted && m_itemsTableView->model() && m_itemsTableView->model()->rowCount() > 0) {
            // Measured start-up ends when the Library's rows are on screen:
            // just after this paint, before what waits for it.
            m_logsFirstRowsPainted = false;
            QTimer::singleShot(0, [] { OGDebugRuntime::logStartupMilestone("first-window-painted"); });
        }
        // Posted instead of called, so that the work starts after this paint has finished and
        // cannot delay it.
        if (!m_listPainted) {
            m_listPainted = true;
            QTimer::singleShot(0, this, &OGMainWindowController::listFirstPainted);
        }
        // The filter stays until both one-time events have happened: if the start is timed and the
        // list is still empty, the first paint is not yet the end.
        if (!m_logsFirstRowsPainted)
            watched->removeEventFilter(this);
    }
    // Nothing below watches the list, whose events still come while the
    // window is taken apart.
    if (watched == m_listViewport)
        return OGToolbarWindowController::eventFilter(watched, event);
    // The event is consumed, so the handle does not also take the double-click as the start of a
    // drag.
    if (m_horizontalSplitView && watched == m_horizontalSplitView->handle(1)
        && event->type() == QEvent::MouseButtonDblClick) {
        setEditViewCollapsed(true);
        return true;
    }
    if (watched == m_verticalSplitView && event->type() == QEvent::Resize)
        applySplitLimits();
    // A filter sees the event before the split view does, so the fitting is queued until the show
    // has been handled; fitEditorPaneToForm() does nothing for a split view that is not visible.
    if (watched == m_horizontalSplitView && event->type() == QEvent::Show)
        QMetaObject::invokeMethod(
            this, [this] { fitEditorPaneToForm(); }, Qt::QueuedConnection);
    if (watched == m_horizontalSplitView && event->type() == QEvent::Resize && m_editViewHidden) {
        // A collapsed editor pane stays collapsed at any height.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Tested again because the pane may have been opened, or the split view deleted,
                // between the resize and this queued call.
                if (m_editViewHidden && m_horizontalSplitView && m_horizontalSplitView->sizes().value(1) != 0)
                    setEditViewCollapsed(true);
            },
            Qt::QueuedConnection);
    }
    return OGToolbarWindowController::eventFilter(watched, event);
}

// ---- The editor pane and the selection

void OGMainWindowController::setEditViewHidden(bool hidden)
{
    if (hidden == m_editViewHidden)
        return;
    // Set before the swap, because swapEditorView() reads it to decide whether the pane needs an
    // editor for the selection.
    m_editViewHidden = hidden;
    swapEditorView();
}

QList<OGEditViewController*> OGMainWindowController::editorControllers() const
{
    QList<OGEditViewController*> editors;
    for (const QPointer<OGEditViewController>& editor : m_editorControllers)
        if (editor)
            editors.append(editor);
    return editors;
}

OGEditViewController* OGMainWindowController::currentEditor() const
{
    // Null when the pane has no editor to show.
    return m_currentEditor;
}

OGTextFinderTarget* OGMainWindowController::textFinderTarget() const
{
    return m_currentEditor ? m_currentEditor->textFinderTarget() : nullptr;
}

void OGMainWindowController::loadEditors()
{
    swapEditorView();
}

// Returns the editor already made for a kind, or makes one and keeps it for the controller's
// lifetime. Null means the pane stays empty, either because there is no kind or because no editor
// could be made for it.
OGEditViewController* OGMainWindowController::editorOfKind(const QString& kind)
{
    if (kind.isEmpty())
        return nullptr;
    for (const QPointer<OGEditViewController>& candidate : std::as_const(m_editorControllers)) {
        if (candidate && candidate->kind() == kind)
            return candidate;
    }
    // Each kind's editor is made the first time the pane shows an item of it:
    // a start makes only the one it shows, and the browser engine behind
    // the web archive editor loads only when a saved page is selected.
    OGEditViewController* editor = OGEditViewController::editViewControllerWithKind(kind);
    if (!editor)
        return nullptr;
    editor->setParent(this);
    editor->setIsEmbeddedEditor(true);
    // The context is set before the editor gets any content, since swapEditorView() fills it right
    // after this returns.
    if (editor->objectController())
        editor->objectController()->setManagedObjectContext(m_context);
    m_editorControllers.append(editor);
    return editor;
}

// Brings the pane in line with the selection in three steps: find the kind and its editor,
// exchange views and responders if the editor differs, then set the content. It can be called at
// any time; with the same editor it merely refreshes the content.
void OGMainWindowController::swapEditorView()
{
    // Counts every call, including those that return early or keep the same editor.
    ++m_editorSwapCount;
    if (!m_itemsArrayController)
        return;
    // Only what the editor shows is made: one selected item, or two of a
    // larger selection to name its kind, never the whole selection.
    const QList<ManagedObjectID> ids = m_itemsArrayController->selectedObjectIDs();
    // Objects are made here for a single selection only. With 500 items selected this list stays
    // empty, and the first two ids below stand for the whole.
    const QList<ObjectRef> selected = ids.size() == 1 ? m_itemsArrayController->selectedObjects() : QList<ObjectRef>();
    QList<ObjectRef> objects;
    if (!m_editViewHidden)
        objects = ids.size() > 1
                      ? QList<ObjectRef>{m_context->objectWithID(ids.at(0)), m_context->objectWithID(ids.at(1))}
                      : selected;
    const QString kind = OGEditViewController::editViewControllerKindForObjects(objects);
    OGEditViewController* editor = editorOfKind(kind);

    if (editor != m_currentEditor) {
        if (OGEditViewController* old = m_currentEditor) {
            // The old editor lets go of its item before its view leaves, so that an editor out of
            // sight does not hold on to one.
            old->setControllerContent(nullptr);
            // The view is taken off the pane but not deleted, because editorOfKind() hands the
            // same editor out again. An editor whose view was not loaded has nothing to remove.
            if (QWidget* view = old->isViewLoaded() ? old->view() : nullptr) {
                view->hide();
                m_editViewContainer->layout()->removeWidget(view);
                view->setParent(nullptr);
            }
            // Takes the editor out of the responder chain: controller, editor, rest becomes
            // controller, rest. The editor's next responder must be read before it is cleared, or
            // the rest of the chain would be lost.
            setNextResponder(old->nextResponder());
            old->setNextResponder(nullptr);
        }
        m_currentEditor = editor;
        if (editor) {
            QWidget* view = editor->view();
            view->setGeometry(m_editViewContainer->rect());
            m_editViewContainer->layout()->addWidget(view);
            view->show();
            // Editor commands come right after the window controller's.
            editor->setNextResponder(nextResponder());
            setNextResponder(editor);
        }
    }

    if (OGEditViewController* current = m_currentEditor) {
        // The selection is read even while the pane is collapsed.
        if (selected.size() == 1) {
            current->setControllerContent(selected.first());
            // Editors are reused, so marks from an earlier search would remain on the new item if
            // they were not cleared when no content search is on.
            if (m_searchFieldController && m_searchFieldController->isSearchingContent())
                current->highlightSearchTermsFromSearchString(m_searchFieldController->searchString());
            else
                current->clearHighlightedSearchTermsAction();
        } else {
            // With several items, or none, the editor stays in place without content.
            current->setControllerContent(nullptr);
        }
    }
    fitEditorPaneToForm();
    // The content of items no longer shown may go.
    if (auto* listener = OGManagedObjectContextListener::managedObjectContextListenerForManagedObjectContext(m_context))
        listener->faultUnreferencedBLOBs();
}

// Grows the editor pane until the form fits, taking the height from the list. It never shrinks the
// pane, and leaves it alone once the user has sized it, while it is collapsed, and before it is
// visible, when its sizes mean little.
void OGMainWindowController::fitEditorPaneToForm()
{
    auto* form = qobject_cast<OGFormEditViewController*>(m_currentEditor.data());
    if (m_editorPaneSizedByUser || m_editViewHidden || !form || !form->isViewLoaded() || !m_horizontalSplitView
        || !m_horizontalSplitView->isVisible())
        return;
    const auto* frame = qobject_cast<const QFrame*>(form->view());
    // Rounded up so that no fraction of the form is cut off, plus the frame's line at the top and
    // at the bottom.
    const int needed = int(std::ceil(form->idealFrameSize().height())) + (frame ? 2 * frame->frameWidth() : 0);
    const QList<int> sizes = m_horizontalSplitView->sizes();
    if (sizes.size() < 2 || sizes.at(1) >= needed)
        return;
    const int total = sizes.at(0) + sizes.at(1);
    // With a list of 396, an editor of 264 and a form that needs 300, the total is 660 and the
    // list becomes 360, unless MinimumListHeight is greater; the form then gets what is left.
    const int list = std::max(MinimumListHeight, total - needed);
    // A list already at its minimum, or below the new height, has nothing to give: going on would
    // make the editor smaller.
    if (list >= sizes.at(0))
        return;
    m_horizontalSplitView->setSizes({list, total - list});
}

void OGMainWindowController::itemsSelectionDidChange()
{
    swapEditorView();
}

void OGMainWindowController::itemsSelectionChanged()
{
    // The inspector is told at once, if it follows this list; the editor, which costs more to
    // change, waits for the deferred call.
    if (m_inspectorObjectsSource == m_itemsArrayController)
        setObjectsForInspector(m_itemsArrayController->selectedObjects());
    // A burst of selection changes in one turn swaps the editor once.
    m_itemsSelectionDidChange->cancel();
    m_itemsSelectionDidChange->schedule();
}

void OGMainWindowController::collectionsSelectionChanged()
{
    if (m_inspectorObjectsSource == m_collectionsArrayController)
        setObjectsForInspector(m_collectionsArrayController->selectedObjects());
    updateWindowTitle();
}

void OGMainWindowController::focusDidChange(QWidget* now)
{
    // Focus that goes to another window, or nowhere, leaves the inspector on its present list, so
    // that using a separate inspector window does not empty it.
    if (!m_window || !now || now->window() != m_window)
        return;
    // Any other focus (an editor, a search field) leaves the inspector on the
    // list that had it last.
    if (isWithin(now, m_collectionsTableView))
        setInspectorObjectsSource(m_collectionsArrayController);
    else if (isWithin(now, m_itemsTableView))
        setInspectorObjectsSource(m_itemsArrayController);
}

void OGMainWindowController::setInspectorObjectsSource(ui::ArrayController* source)
{
    if (source == m_inspectorObjectsSource)
        return;
    m_inspectorObjectsSource = source;
    // The new list's selection is taken over at once, since that list may not change its selection
    // for a long time. No source means no objects.
    setObjectsForInspector(source ? source->selectedObjects() : QList<ObjectRef>());
}

void OGMainWindowController::setObjectsForInspector(const QList<ObjectRef>& objects)
{
    // Moving between lists or selecting the same objects again sends no signal, so the inspector
    // is not rebuilt for nothing.
    if (objects == m_inspectorObjects)
        return;
    m_inspectorObjects = objects;
    emit objectsForInspectorChanged();
}

// ---- Title

void OGMainWindowController::updateWindowTitle()
{
    // The signals that lead here can come while the window or one of the lists is missing.
    if (!m_window || !m_collectionsArrayController || !m_itemsArrayController)
        return;
    QString title = ui::localizedString(QStringLiteral("Varnoth"));
    const QList<ObjectRef> selected = m_collectionsArrayController->selectedObjects();
    const QString dash(QChar(0x2014));
    if (selected.size() == 1) {
        title =
            ui::localizedFormat(QStringLiteral("%@ %C %@"), title, dash, selected.first()->value(u"name").toString());
    } else if (selected.size() > 1) {
        title = ui::localizedFormat(QStringLiteral("%@ %C %@"), title, dash,
                                    ui::localizedFormat(QStringLiteral("%u Collections Selected"), selected.size()));
    }
    const qsizetype count = m_itemsArrayController->arrangedCount();
    // A search or tag filter always shows its count, even "0 matching items", because an empty
    // result is an answer; an empty list without one shows no count.
    if (m_itemsArrayController->isBoundToSearchResults() || !m_itemsArrayController->filterTags().isEmpty()) {
        const QString matching = ui::localizedFormat(
            count == 1 ? QStringLiteral("%u matching item") : QStringLiteral("%u matching items"), count);
        title = ui::localizedFormat(QStringLiteral("%@ (%@)"), title, matching);
    } else if (count > 0 && !m_itemsArrayController->contentSource().isFetchingRest()) {
        // The first rows of a large list are not its count: that comes with the rest.
        title = ui::localizedFormat(QStringLiteral("%@ (%lu %@)"), title, count,
                                    ui::localizedString(count == 1 ? QStringLiteral("item") : QStringLiteral("items")));
    }
    // Many unrelated changes lead here, as any change in the context does, so the window is
    // touched only if the text differs.
    if (m_window->windowTitle() != title)
        m_window->setWindowTitle(title);
}

// ---- Saving

bool OGMainWindowController::commitEditingAndProcessChanges()
{
    // Fails when an open editor will not give up its value. Callers must then stop: going on would
    // save or move the selection without what the user typed.
    if (!ui::commitEditingAndRestoreFirstResponder(*m_context))
        return false;
    m_context->processPendingChanges();
    return true;
}

std::expected<void, Error> OGMainWindowController::save()
{
    if (!commitEditingAndProcessChanges())
        return std::unexpected(Error::withDescription(
            OGErrorDomain, 1000,
            ui::localizedString(QStringLiteral("An unknown error occurred while committing pending edits."))));
    // By now the fields' values are in the context, so the save includes text that was still being
    // edited.
    return m_context->save();
}

bool OGMainWindowController::saveAndPresentError()
{
    auto saved = save();
    if (saved)
        return true;
    Error error = saved.error();
    // Logged before the replacement below, so that the log keeps the error as it came.
    OGLog(QStringLiteral("Error saving: %1"), error.debugDescription());
    // An error without a domain gives the user nothing to go by, so one from the Cocoa domain is
    // shown instead.
    if (error.domain().isEmpty())
        error = Error(Error::CocoaDomain, 512);
    ui::presentError(error, window());
    return false;
}

bool OGMainWindowController::canSave() const
{
    // Text still in a field has not reached the context as a change, but save() would commit it,
    // so open editing counts as something to save.
    return m_context->isEditing() || m_context->hasChanges();
}

// ---- Becoming and leaving the main window

void OGMainWindowController::windowDidBecomeMain()
{
    if (m_hasPerformedFirstRunActions)
        return;
    // Set before the call is scheduled, so that the window becoming main again in the meantime
    // does not schedule a second one.
    m_hasPerformedFirstRunActions = true;
    m_firstRunActions->schedule();
}

void OGMainWindowController::windowDidResignMain()
{
    // A sheet on the window can itself take the main state away; that is not leaving the window,
    // so nothing is saved.
    if (m_window && ui::Sheet::attachedSheet(m_window))
        return;
    auto& storeManager = OGPersistentStoreManager::sharedManager();
    if (storeManager.isPersistenceStackConfigured()) {
        saveAndPresentError();
        return;
    }
    // Before the library is ready, once it is: one save for any number of
    // departures meanwhile.
    if (m_saveWaitsForStack)
        return;
    m_saveWaitsForStack = true;
    OGPersistentStoreManager::performWhenPersistenceStackConfigured(
        [this] {
            // Cleared before saving, so that a departure during or after the save is handled
            // afresh.
            m_saveWaitsForStack = false;
            saveAndPresentError();
        },
        this);
}

void OGMainWindowController::setQuickStartMovie(QuickStartMovie movie)
{
    quickStartMovie = std::move(movie);
}

void OGMainWindowController::performFirstRunActions()
{
    // Offered once per library: the library records that it was, whatever
    // the answer, and whether or not the movie could be offered.
    auto& storeManager = OGPersistentStoreManager::sharedManager();
    // The mark is kept in the library's metadata, not in the user defaults, so another library
    // makes the offer again.
    if (storeManager.primaryStoreMetadataAttributeForKey(OGHasShownQuickStartPromptKey).toBool())
        return;
    // Both functions must be set before canOffer is asked; an empty std::function would throw when
    // called.
    const bool offer = quickStartMovie.canOffer && quickStartMovie.show && quickStartMovie.canOffer();
    // Written before the sheet appears, so the offer is not repeated if the sheet is left
    // unanswered.
    storeManager.setPrimaryStoreMetadataAttribute(true, OGHasShownQuickStartPromptKey);
    if (!offer)
        return;
    const ui::Alert alert = ui::Alert::defaultAlternateOther(
        ui::localizedString(QStringLiteral("Welcome to Varnoth")), ui::localizedString(QStringLiteral("Watch Now")),
        ui::localizedString(QStringLiteral("Later")), {},
        ui::localizedString(QStringLiteral(
            "Would you like to watch a short movie demonstrating some of Varnoth's features? You may also "
            "watch this movie later by choosing “How-to Videos” from the Help menu.")));
    // The answer comes later, when the movie may have been replaced, so show is tested again. The
    // lambda uses the file's own variable and does not depend on this controller.
    ui::beginAlertSheet(alert, window(), [](const ui::AlertReply& reply) {
        if (reply.code == ui::Alert::DefaultReturn && quickStartMovie.show)
            quickStartMovie.show();
    });
}

// ---- Revealing

void OGMainWindowController::selectLibraryOrTrashFor(const QList<ManagedObjectID>& itemIDs)
{
    const auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context);
    const auto trash = OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context);
    const EntityDescription* items = m_context->coordinator()->model()->entity(u"Item");
    // Counts how many of the items are in the trash; a count is enough to choose the collections,
    // so no items are fetched.
    auto trashed = m_context->count(
        FetchRequest(items, Predicate::andPredicate({OGPredicateForObjectIDs(itemIDs),
                                                     Predicate::fromFormat(QStringLiteral("inTrash == YES"))})));
    // A failed count is taken as none in the trash, which leads to the library.
    const qint64 inTrash = trashed ? *trashed : 0;
    QList<ManagedObjectID> collections;
    // Both tests can hold: of three items with one in the trash, 1 is less than 3 and more than 0,
    // so the library and the trash are both selected and all three can be shown. With all three in
    // the trash, only the trash is.
    if (inTrash < itemIDs.size() && library)
        collections.append(library->objectID());
    if (inTrash > 0 && trash)
        collections.append(trash->objectID());
    m_collectionsArrayController->setSelectedObjectIDs(collections);
}

// Shows and selects items, changing as little as needed: first the tag filter goes, then the
// search results, and last the selected collections. Each step is taken only if some item is still
// not in the list. False means nothing was revealed.
bool OGMainWindowController::revealItemsWithObjectIDs(const QList<ManagedObjectID>& ids)
{
    if (ids.isEmpty())
        return false;
    // Called to have the window loaded: m_window and the controllers used below are set while it
    // loads.
    window();
    // A sheet must be answered first, and an edit that cannot be committed must not lose its item
    // to the new selection.
    if (ui::Sheet::attachedSheet(m_window) || !commitEditingAndProcessChanges())
        return false;
    const EntityDescription* items = m_context->coordinator()->model()->entity(u"Item");
    // Fetching drops ids that no longer belong to an item, so the tests below do not wait for rows
    // that cannot appear.
    auto fetched = m_context->fetchObjectIDs(FetchRequest(items, OGPredicateForObjectIDs(ids)));
    if (!fetched) {
        OGLog(QStringLiteral("Error fetching items in -revealItemsWithObjectIDs: - %1"),
              fetched.error().debugDescription());
        return false;
    }
    const QList<ManagedObjectID> found = *fetched;
    // Looks at the list anew at each call, because every step below can change what it shows.
    auto allShown = [&] {
        return std::all_of(found.cbegin(), found.cend(), [&](const ManagedObjectID& id) {
            return m_itemsArrayController->arrangedIndexOfObjectID(id) >= 0;
        });
    };
    if (!allShown() && !m_itemsArrayController->filterTags().isEmpty())
        clearTagExplorerFilterTags();
    if (!allShown()) {
        // Items the search ran over are shown by the selected collections
        // themselves once the list leaves the results.
        const bool searchedOver = m_itemsArrayController->isBoundToSearchResults() && m_searchFieldController
                                  && isSubsetOf(found, m_searchFieldController->targetObjects());
        m_itemsArrayController->setContentBindingTarget(
            OGItemsArrayController::SelectedCollectionsContentBindingTarget);
        // If the search ran over these items, the selected collections already contain them, and
        // the user's choice of collections is kept even if the list has not caught up yet.
        if (!searchedOver && !allShown())
            selectLibraryOrTrashFor(found);
    }
    // Selecting comes after the list's content is settled, since rows are selected and scrolled to
    // among those it shows.
    m_itemsArrayController->setSelectedObjectIDs(found);
    scrollToSelection(*m_itemsArrayController, *m_itemsTableView);
    showWindow();
    // The focus goes to the table after the window is active; focusDidChange() then puts the
    // inspector on the items list.
    m_itemsTableView->setFocus(Qt::OtherFocusReason);
    return true;
}

// The counterpart for collections. It needs no steps to bring rows into view, because neither the
// tag filter nor the item search is consulted for the collections list.
bool OGMainWindowController::revealCollectionsWithObjectIDs(const QList<ManagedObjectID>& ids)
{
    if (ids.isEmpty())
        return false;
    window();
    if (ui::Sheet::attachedSheet(m_window) || !commitEditingAndProcessChanges())
        return false;
    const EntityDescription* collections = m_context->coordinator()->model()->entity(u"Collection");
    auto fetched = m_context->fetchObjectIDs(FetchRequest(collections, OGPredicateForObjectIDs(ids)));
    if (!fetched) {
        OGLog(QStringLiteral("Error fetching items in -revealCollectionsWithObjectIDs: - %1"),
              fetched.error().debugDescription());
        return false;
    }
    // Selecting collections also changes what the items list shows, which is why open edits were
    // committed above.
    m_collectionsArrayController->setSelectedObjectIDs(*fetched);
    scrollToSelection(*m_collectionsArrayController, *m_collectionsTableView);
    showWindow();
    // Moves the inspector to the collections list as well, through focusDidChange().
    m_collectionsTableView->setFocus(Qt::OtherFocusReason);
    return true;
}
