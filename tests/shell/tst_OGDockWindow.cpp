// The Drop Dock offscreen, with real widgets and QTest input: the tab, drags
// that open and close it, the collections it lists and the system UI mode.
#include "mainwindow/OGCollectionInspectorViewController.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "shell/OGDockLayout.h"
#include "shell/OGDockPanel.h"
#include "shell/OGDockPanelContentView.h"
#include "shell/OGDockPanelTableView.h"
#include "shell/OGDockPreferenceModule.h"
#include "shell/OGDockWindowController.h"
#include "shell/OGPreferencesWindowController.h"

#include "interchange/OGItemsPasteboardRep.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGSmartCollection.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"
#include "platform/core/ManualClock.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/SystemUIMode.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/ArrayController.h"
#include "store/OGPersistentStoreManager.h"
#include "support/CoreServices.h"
#include "support/DebugRuntimeServices.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/PreferencesServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/InterfaceAnswers.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// A file that exists, as a file manager drags it.
std::unique_ptr<QMimeData> fileDrag(const QString& path)
{
    // The local QFile closes when the function returns, so the text is on disk before the caller
    // sends the drag. The caller's temporary directory has to outlive the test's use of the drag.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("quarterly figures\n");
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path)});
    return data;
}

// The data carries plain text beside the program's own type. Text alone is a welcome drop that
// makes a note, so a refusal of this drag shows that the own type was looked at first.
std::unique_ptr<QMimeData> ownItemsDrag()
{
    auto data = std::make_unique<QMimeData>();
    data->setData(OGItemsPboardType, QByteArray("<plist/>"));
    data->setText(QStringLiteral("an item"));
    return data;
}

// A drag from another program entering, moving over, leaving or dropping on
// `widget` at `pos`; answers whether the widget accepted it.
bool sendDragEnter(QWidget* widget, QPoint pos, const QMimeData* data)
{
    // A Qt drop event starts out ignored, so the answer is true only if a handler accepted it. The
    // data is passed by pointer and stays the caller's.
    QDragEnterEvent event(pos, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

bool sendDragMove(QWidget* widget, QPoint pos, const QMimeData* data)
{
    // Qt hands a move to the widget that accepted the latest enter, not simply to the receiver
    // named here, so a test sends an accepted enter before it.
    QDragMoveEvent event(pos, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

void sendDragLeave(QWidget* widget)
{
    // A leave carries neither position nor data, so the receiver has to remember what the enter
    // told it.
    QDragLeaveEvent event;
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Every case runs against its own home directory, library and preferences, set up by init() and
// taken down by cleanup(). A typical case inserts collections, calls enableDock(), then drives the
// widgets with synthetic events. Two calls replace waiting: flushDelayedCalls() runs the pending
// opening or closing, and finishAnimations() brings the panel to its target frame.
class tst_OGDockWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tabClickTogglesTheDock();
    void pressReleasedOutsideTheTabDoesNotToggle();
    void dragOpensAndClosesAfterTheDelay();
    void leavingAndComingBackChangesNoFrame();
    void tabOpenedDockStaysOpenAfterAnUnrelatedDrag();
    void ownItemsNeitherOpenNorDrop();
    void flagAddsAndRemovesTheRowAtOnce();
    void fullScreenModeHidesTheDock();
    void doubleClickRevealsTheCollection();
    void manyCollectionsShrinkTheRows();
    void preferencesMoveAndResizeTheDock();
    void paneRegistersTheFiveDefaults();
    void menuRowFollowsTheThreeConditions();
    void dropsOnRows_data();
    void dropsOnRows();
    void openingAndDroppingReadsNoCollectionsItems();
    void inspectorCheckBoxAddsTheRowAndSurvivesARestart();
    void paneFollowsAndWritesThePreferences();
    void paneRestoresItsDefaults();
    void bothSidesOpenAndClosed_data();
    void bothSidesOpenAndClosed();
    void iconChangeDrawsTheRowAgain();
    void followsScreensAddedRemovedAndResized();
    void backgroundRoundsOnlyCornersAwayFromTheEdges_data();
    void backgroundRoundsOnlyCornersAwayFromTheEdges();

private:
    // Inserts a folder collection into the case's context, makes the insertion known to observers
    // and saves it. It may be called before or after the dock exists.
    std::shared_ptr<OGCollection> insertFolder(const QString& name, bool inDock);
    // Has to come before the first use of m_dock, except where a case builds its own controller.
    void enableDock();
    QPoint tabCenter() const;

    // The user defaults read again from the file, as a new launch reads them.
    DefaultsServices m_defaults;
    // The system UI mode as a launch finds it, after each case.
    StartsAfresh<&desktop::SystemUIMode::resetShared> m_uiMode;
    // Optional so that init() and cleanup() decide when the services start and end, once for each
    // case, instead of the test object's own lifetime.
    std::optional<LibraryServices> m_library;
    std::optional<PreferencesServices> m_preferences;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Handed to the dock controller as its source of time. No case moves it forward; delayed calls
    // are run by hand, which keeps the results independent of the machine's speed.
    std::shared_ptr<ManualClock> m_clock;
    // Holds a plain pointer to m_context, so it must be gone before the context is reset or
    // replaced.
    std::unique_ptr<OGDockWindowController> m_dock;
    // The toolkit's answers as the application installs them: real icons.
    TestServices m_interface;
};

void tst_OGDockWindow::init()
{
    m_library.emplace();
    // Assigning the new directory destroys the one of the case before, and its files with it.
    m_home = std::make_unique<QTemporaryDir>();
    // The home is moved before the preferences services start and before the store is first asked
    // for, so both find the fresh directory.
    QVERIFY(moveToFreshHome(*m_home));
    m_preferences.emplace();
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // The built-in collections must exist before the context looks up the Library below; the check
    // there proves that the context really sees them.
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    m_context = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    QVERIFY(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get()));
    m_clock = std::make_shared<ManualClock>();
    // Mode 0 is the state in which the panel may show. Setting it explicitly keeps the cases from
    // depending on the desktop they run on.
    desktop::SystemUIMode::shared()->setOverrideMode(0);
    installInterfaceAnswers(m_interface);
}

void tst_OGDockWindow::cleanup()
{
    // The dock goes first because it watches the context, the preferences and the system UI mode,
    // all of which are taken down after it.
    m_dock.reset();
    m_interface.end();
    m_uiMode.restart();
    // The context is released before the library it reads from is closed.
    m_context.reset();
    m_library->closeLibrary();
    // The file has to be removed while the preferences services still stand, since the path comes
    // from the standard defaults. Left behind, it would carry one case's settings on.
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_preferences.reset();
    m_library.reset();
}

std::shared_ptr<OGCollection> tst_OGDockWindow::insertFolder(const QString& name, bool inDock)
{
    auto folder = std::dynamic_pointer_cast<OGCollection>(m_context->insertNewObject(OGFolderCollection::EntityName));
    folder->setName(name);
    folder->setAppearsInDropDock(inDock);
    // Pending changes are processed before saving so that a dock that already exists gets its new
    // row without a new fetch.
    m_context->processPendingChanges();
    (void)m_context->save();
    return folder;
}

void tst_OGDockWindow::enableDock()
{
    m_dock = std::make_unique<OGDockWindowController>(m_context.get(), nullptr, m_clock);
    // Building the controller creates no window. The panel comes with the preference, so a user
    // who leaves the dock off does not pay for it.
    QVERIFY(!m_dock->isWindowLoaded());
    // No call to the controller follows: it observes the defaults, and the checks below need the
    // panel to be up as soon as this returns.
    UserDefaults::standardUserDefaults().setBool(OGDockKeys::Enabled, true);
    QVERIFY(m_dock->isDockEnabled());
    QVERIFY(m_dock->panel());
    QVERIFY(m_dock->panel()->isVisible());
    QVERIFY(!m_dock->isDockOpen());
    QCOMPARE(m_dock->panel()->windowTitle(), QStringLiteral("Varnoth Drop Dock"));
    // Refusing focus lets the user click the tab without taking the keyboard from the program in
    // front, and staying on top keeps the tab reachable over other windows.
    QVERIFY(m_dock->panel()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(m_dock->panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

QPoint tst_OGDockWindow::tabCenter() const
{
    // Read afresh at each use, because the tab's place within the view depends on the dock's side
    // and on whether it is open. The point is in the content view's coordinates.
    return m_dock->contentView()->tabRect().center();
}

void tst_OGDockWindow::tabClickTogglesTheDock()
{
    insertFolder(QStringLiteral("Receipts"), true);
    enableDock();
    const int tab = m_dock->contentView()->tabWidth();
    // The target frame is the layout's answer for the current state. While closed it is as wide as
    // the tab alone.
    QCOMPARE(m_dock->targetFrame().width(), tab);
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-right-closed"));

    QTest::mouseClick(m_dock->contentView(), Qt::LeftButton, {}, tabCenter());
    QVERIFY(m_dock->isDockOpen());
    // The state and the target frame change with the click, but the panel's real geometry follows
    // in an animation; without this call the comparison could catch it halfway.
    m_dock->finishAnimations();
    QCOMPARE(m_dock->panel()->geometry(), m_dock->targetFrame());
    // No width is stored, so the list takes the default 150 beside the tab.
    QCOMPARE(m_dock->targetFrame().width(), tab + 150);
    QCOMPARE(m_dock->rowHeight(), 34);
    QCOMPARE(m_dock->tableView()->rowHeight(0), 34);
    // Opening the dock must not leave a row selected, since the list is there to receive drops and
    // double clicks.
    QVERIFY(m_dock->arrayController()->selectionIndexes().isEmpty());
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-right-open"));

    QTest::mouseClick(m_dock->contentView(), Qt::LeftButton, {}, tabCenter());
    QVERIFY(!m_dock->isDockOpen());
    m_dock->finishAnimations();
    QCOMPARE(m_dock->panel()->geometry().width(), tab);
    // A closed dock is narrowed, not hidden; otherwise there would be no tab left to open it with.
    QVERIFY(m_dock->panel()->isVisible());
}

void tst_OGDockWindow::pressReleasedOutsideTheTabDoesNotToggle()
{
    enableDock();
    OGDockPanelContentView* view = m_dock->contentView();
    QTest::mousePress(view, Qt::LeftButton, {}, tabCenter());
    QVERIFY(view->isTabPressed());
    // Five points below the tab and in the same column, so it is the vertical position that takes
    // the pointer off it.
    const QPoint outside(tabCenter().x(), view->tabRect().bottom() + 5);
    QTest::mouseMove(view, outside);
    // A move built by hand, since it must report the left button as held. For a move Qt expects no
    // button as the cause and the held ones in the second argument, so LeftButton stands there.
    QMouseEvent move(QEvent::MouseMove, QPointF(outside), view->mapToGlobal(QPointF(outside)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    // The pressed look ends as soon as the pointer leaves, before the release; the release outside
    // then toggles nothing, as with an ordinary push button.
    QVERIFY(!view->isTabPressed());
    QTest::mouseRelease(view, Qt::LeftButton, {}, outside);
    QVERIFY(!m_dock->isDockOpen());
}

void tst_OGDockWindow::dragOpensAndClosesAfterTheDelay()
{
    QTemporaryDir dir;
    const auto drag = fileDrag(dir.filePath(QStringLiteral("report.txt")));
    enableDock();
    OGDockPanelContentView* view = m_dock->contentView();

    // The tab takes the enter (so that it hears of the leave) and refuses moves.
    QVERIFY(sendDragEnter(view, tabCenter(), drag.get()));
    QVERIFY(!sendDragMove(view, tabCenter(), drag.get()));
    // The enter merely schedules the opening, so a drag that passes over the tab on its way
    // elsewhere does not unfold the dock.
    QVERIFY(m_dock->isAutoOpenPending());
    QVERIFY(!m_dock->isDockOpen());
    m_dock->flushDelayedCalls();
    QVERIFY(m_dock->isDockOpen());
    // This mark records that the drag, not the user's click, opened the dock, and it is what
    // allows a later leave to close it again.
    QVERIFY(m_dock->autoOpenedForDrag());

    sendDragLeave(view);
    // Leaving is delayed as well: the dock is still open here and closes when the pending call
    // runs.
    QVERIFY(m_dock->isAutoClosePending());
    QVERIFY(m_dock->isDockOpen());
    m_dock->flushDelayedCalls();
    QVERIFY(!m_dock->isDockOpen());
    // Closing clears the mark, so a dock opened next by its tab is not taken for one a drag
    // opened.
    QVERIFY(!m_dock->autoOpenedForDrag());
}

void tst_OGDockWindow::leavingAndComingBackChangesNoFrame()
{
    QTemporaryDir dir;
    const auto drag = fileDrag(dir.filePath(QStringLiteral("report.txt")));
    insertFolder(QStringLiteral("Inbox"), true);
    enableDock();
    QVERIFY(sendDragEnter(m_dock->contentView(), tabCenter(), drag.get()));
    m_dock->flushDelayedCalls();
    QVERIFY(m_dock->isDockOpen());
    // The opening must be finished before the count is taken, or its own frame changes could be
    // blamed on the drag.
    m_dock->finishAnimations();

    const int frames = m_dock->frameChangeCount();
    QWidget* list = m_dock->tableView()->viewport();
    // The drag goes from the tab into the list without a leave of its own. Entering and leaving
    // the list must count for the dock just as the tab's events do.
    QVERIFY(sendDragEnter(list, QPoint(10, 10), drag.get()));
    sendDragLeave(list);
    QVERIFY(m_dock->isAutoClosePending());
    QVERIFY(sendDragEnter(list, QPoint(10, 10), drag.get()));
    // Coming back cancels the scheduled closing. Were it merely followed by a new opening, the
    // flush below would close the dock or change its frame.
    QVERIFY(!m_dock->isAutoClosePending());
    m_dock->flushDelayedCalls();
    QVERIFY(m_dock->isDockOpen());
    // An equal count is a stronger check than an open dock: a close followed by a reopening would
    // end open too, but would flicker.
    QCOMPARE(m_dock->frameChangeCount(), frames);
}

void tst_OGDockWindow::tabOpenedDockStaysOpenAfterAnUnrelatedDrag()
{
    QTemporaryDir dir;
    const auto drag = fileDrag(dir.filePath(QStringLiteral("report.txt")));
    enableDock();
    // Opened by a click, so the mark for drags is not set, and the leave further down has nothing
    // to undo.
    QTest::mouseClick(m_dock->contentView(), Qt::LeftButton, {}, tabCenter());
    QVERIFY(m_dock->isDockOpen());
    QWidget* list = m_dock->tableView()->viewport();
    QVERIFY(sendDragEnter(list, QPoint(10, 10), drag.get()));
    QVERIFY(sendDragMove(list, QPoint(10, 10), drag.get()));
    // Row 0 is the one under the point (10, 10); −1 means that no row is marked as the drop
    // target.
    QCOMPARE(m_dock->tableView()->dropTargetRow(), 0);
    sendDragLeave(list);
    QCOMPARE(m_dock->tableView()->dropTargetRow(), -1);
    // Runs whatever the leave may have scheduled. Without it the next check would pass even if a
    // closing were still waiting.
    m_dock->flushDelayedCalls();
    QVERIFY(m_dock->isDockOpen());
}

void tst_OGDockWindow::ownItemsNeitherOpenNorDrop()
{
    insertFolder(QStringLiteral("Inbox"), true);
    enableDock();
    const auto drag = ownItemsDrag();
    // Unlike a file, the drag is refused at the tab already, so no opening is scheduled for it.
    QVERIFY(!sendDragEnter(m_dock->contentView(), tabCenter(), drag.get()));
    QVERIFY(!m_dock->isAutoOpenPending());
    // Opened directly, because this drag cannot open it and the list has to be tested as well.
    m_dock->openDock();
    QVERIFY(!sendDragEnter(m_dock->tableView()->viewport(), QPoint(10, 10), drag.get()));
    QVERIFY(!sendDragMove(m_dock->tableView()->viewport(), QPoint(10, 10), drag.get()));
    QCOMPARE(m_dock->tableView()->dropTargetRow(), -1);
    QVERIFY(!m_dock->isAutoOpenPending());
    // Asks the controller itself, past the widgets' own handling, so that the refusal is known to
    // hold for every listed collection and for the drop as well as for the hovering.
    OGItemDropHandler::DraggingInfo info;
    info.mimeData = drag.get();
    for (qsizetype row = 0; row < m_dock->arrayController()->arrangedCount(); ++row)
        QVERIFY(!m_dock->canAcceptDrop(info, row));
    QVERIFY(!m_dock->acceptDrop(info, 0));
}

void tst_OGDockWindow::flagAddsAndRemovesTheRowAtOnce()
{
    auto folder = insertFolder(QStringLiteral("Projects"), false);
    enableDock();
    ui::ArrayController* list = m_dock->arrayController();
    // The built-in collections are listed too, so the count is compared with its earlier value
    // rather than with a fixed number.
    const qsizetype before = list->arrangedCount();
    QCOMPARE(list->arrangedIndexOfObjectID(folder->objectID()), -1);

    folder->setAppearsInDropDock(true);
    // Changes to an object are gathered until this call, and then sent to observers. The dock has
    // to take its row from that, since nothing is saved here.
    m_context->processPendingChanges();
    QVERIFY(list->arrangedIndexOfObjectID(folder->objectID()) >= 0);
    QCOMPARE(list->arrangedCount(), before + 1);
    // The layout takes its height from this count, so it has to follow the list in the same step.
    QCOMPARE(m_dock->collectionsCount(), before + 1);

    folder->setAppearsInDropDock(false);
    m_context->processPendingChanges();
    // The reverse must work as directly; −1 stands for an object that is not listed.
    QCOMPARE(list->arrangedIndexOfObjectID(folder->objectID()), -1);
}

void tst_OGDockWindow::manyCollectionsShrinkTheRows()
{
    // Forty rows of 34 points would need 1360 points, more than the test's screen has, so the
    // layout changes to the small rows. The built-in collections come on top of the forty.
    for (int i = 1; i <= 40; ++i)
        insertFolder(QStringLiteral("Folder %1").arg(i), true);
    enableDock();
    m_dock->openDock();
    m_dock->finishAnimations();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(m_dock->rowHeight(), 18);
    // The row height is checked twice, in the controller that computes it and in the table that
    // shows it.
    QCOMPARE(m_dock->tableView()->rowHeight(0), 18);
    QVERIFY(m_dock->panel()->height() <= available.height());
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-right-open-small-rows"));

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The position changes while the dock is open with small rows, so the move to the other side
    // has to work without closing it first.
    defaults.setObject(OGDockKeys::Position, OGDockPositions::LeftMiddle);
    defaults.setObject(OGDockKeys::Transparency, 0.0);
    m_dock->finishAnimations();
    // Transparency 0 means opacity 1 − 0 = 1.
    QCOMPARE(m_dock->contentView()->opacity(), 1.0);
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-left-open-opaque-small-rows"));
    m_dock->closeDock();
    m_dock->finishAnimations();
    QCOMPARE(m_dock->panel()->width(), m_dock->contentView()->tabWidth());
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-left-closed"));
}

void tst_OGDockWindow::doubleClickRevealsTheCollection()
{
    auto folder = insertFolder(QStringLiteral("Receipts"), true);
    OGMainWindowController* main = OGMainWindowController::createSharedMainWindowController(m_context.get());
    // The guard destroys the shared window when the case returns, early or not. That is before
    // cleanup() resets the context the window was created with.
    const auto closeMain = qScopeGuard([] { OGMainWindowController::destroySharedMainWindowController(); });
    enableDock();
    m_dock->openDock();
    m_dock->finishAnimations();
    const qsizetype row = m_dock->arrayController()->arrangedIndexOfObjectID(folder->objectID());
    QVERIFY(row >= 0);
    QTableView* table = m_dock->tableView();
    // Taken after the animation, when the row has its final place. The rectangle is in the
    // viewport's coordinates, hence the clicks go to the viewport and not to the table.
    const QPoint point = table->visualRect(table->model()->index(int(row), 0)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, point);

    QVERIFY(main->window()->isVisible());
    // The whole selection is compared, so the folder has to be selected alone and not added to
    // what was selected before.
    QCOMPARE(main->collectionsArrayController()->selectedObjectIDs(), QList<ManagedObjectID>{folder->objectID()});
    QVERIFY(!m_dock->isDockOpen());
    // Without clearing, the row would still be highlighted when the dock is opened the next time.
    QVERIFY(m_dock->arrayController()->selectionIndexes().isEmpty());
}

void tst_OGDockWindow::fullScreenModeHidesTheDock()
{
    enableDock();
    // Setting the mode informs the dock directly, so the panel is gone without an event loop turn.
    desktop::SystemUIMode::shared()->setOverrideMode(3);
    QVERIFY(!m_dock->panel()->isVisible());
    QVERIFY(!m_dock->canAutoOpenForCurrentSystemUIMode());
    // A drag cannot open it meanwhile.
    m_dock->autoOpenForDrag();
    // Runs an opening that might have been scheduled in spite of the mode, so the next check
    // cannot pass just because the delay has not ended.
    m_dock->flushDelayedCalls();
    QVERIFY(!m_dock->isDockOpen());
    desktop::SystemUIMode::shared()->setOverrideMode(0);
    // The panel comes back by itself when the mode ends; the preference was on all the time and
    // need not be set again.
    QVERIFY(m_dock->panel()->isVisible());
}

void tst_OGDockWindow::preferencesMoveAndResizeTheDock()
{
    enableDock();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(OGDockKeys::Position, OGDockPositions::LeftTop);
    m_dock->openDock();
    m_dock->finishAnimations();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The panel starts one point outside the screen, as the layout prescribes for the left side.
    QCOMPARE(m_dock->panel()->geometry().left(), screen.left() - 1);
    QCOMPARE(m_dock->panel()->geometry().top(), screen.top());
    // At the left edge the tab lies on the list's right, towards the middle of the screen, and so
    // it faces east.
    QVERIFY(m_dock->contentView()->tabFacesEast());
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-left-open"));

    // A width that is no number counts as unset; a small one is raised to 54.
    defaults.setObject(OGDockKeys::Width, QStringLiteral("wide"));
    // Nothing usable is stored, so the default of 150 applies; the stored text itself is left as
    // it is.
    QCOMPARE(m_dock->dockWidth(), 150.0);
    defaults.setObject(OGDockKeys::Width, 20);
    QCOMPARE(m_dock->dockWidth(), 54.0);
    defaults.setObject(OGDockKeys::Transparency, 1.0);
    // Full transparency is held at an opacity of 0.1, so the dock cannot be made invisible and
    // impossible to find.
    QCOMPARE(m_dock->dockOpacity(), 0.1);
    QCOMPARE(m_dock->contentView()->opacity(), 0.1);

    // An unknown position lays the dock out at right middle.
    defaults.setObject(OGDockKeys::Position, 5);
    // The value 5 is 1 + 4, two left positions at once. Although both bits belong to the left
    // side, the dock goes to the right.
    m_dock->finishAnimations();
    QVERIFY(!m_dock->contentView()->tabFacesEast());
    QCOMPARE(m_dock->panel()->geometry().right(), screen.right());
}

void tst_OGDockWindow::inspectorCheckBoxAddsTheRowAndSurvivesARestart()
{
    auto folder = insertFolder(QStringLiteral("Travel"), false);
    // Copied now, because after the restart the folder's old context is gone and the uuid is what
    // identifies the collection in the new one.
    const QString uuid = folder->uuid();
    enableDock();
    ui::ArrayController* list = m_dock->arrayController();
    QCOMPARE(list->arrangedIndexOfObjectID(folder->objectID()), -1);

    OGCollectionInspectorViewController inspector;
    QVERIFY(inspector.view());
    inspector.setInspectedObjects({folder});
    QCheckBox* box = inspector.dropDockCheckBox();
    QVERIFY(box);
    QVERIFY(box->isEnabled());
    QCOMPARE(box->checkState(), Qt::Unchecked);
    // The click goes to x = 5, on the box itself. The widget may be wider than its text, and its
    // centre might then lie where a click does nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(folder->appearsInDropDock());
    // The row appears before any save: inspector and dock share the context, and the inspector has
    // the change processed itself.
    QVERIFY(list->arrangedIndexOfObjectID(folder->objectID()) >= 0);
    QCOMPARE(box->checkState(), Qt::Checked);

    // The Library always appears: its box cannot change it.
    auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get());
    inspector.setInspectedObjects({library});
    QVERIFY(!box->isEnabled());
    // One collection whose flag is fixed is enough to disable the box for the whole selection,
    // even though the folder alone could be changed.
    inspector.setInspectedObjects({library, folder});
    QVERIFY(!box->isEnabled());

    // Saved, the choice is in the user defaults a new launch reads.
    QVERIFY(m_context->save().has_value());
    // A restart is imitated in order: the dock goes, the defaults are read again, the old context
    // is replaced, and then a new dock is built on the new context.
    m_dock.reset();
    m_defaults.relaunch();
    m_context = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    m_dock = std::make_unique<OGDockWindowController>(m_context.get(), nullptr, m_clock);
    // Nothing sets the preference this time, so a true answer shows that it was stored and that
    // the controller reads it when it is built.
    QVERIFY(m_dock->isDockEnabled());
    bool listed = false;
    // Compares uuids because the rows are new objects of the new context, which the old folder
    // pointer cannot equal.
    for (const ObjectRef& row : m_dock->arrayController()->arrangedObjects())
        listed = listed || std::dynamic_pointer_cast<OGCollection>(row)->uuid() == uuid;
    QVERIFY(listed);
}

void tst_OGDockWindow::menuRowFollowsTheThreeConditions()
{
    // These locals are destroyed in reverse order: first the environment variable is removed, then
    // the shared dock, then the run-time services. A variable left set would reach later cases,
    // since the environment belongs to the whole process.
    DebugRuntimeServices runtime;
    StartsAfresh<&OGDockWindowController::resetSharedDockWindowController> sharedDock;
    const auto forget = qScopeGuard([] { qunsetenv("OGDockEnabled"); });
    // Asked before the shared controller exists: the query must answer false in that state too.
    QVERIFY(!OGDockWindowController::canToggleSharedDock());
    OGDockWindowController* dock = OGDockWindowController::sharedDockWindowController();
    // The title is available and says Show even while the dock is switched off and its menu row
    // disabled.
    QCOMPARE(QString::fromLatin1(OGDockWindowController::sharedDockMenuTitle()), QStringLiteral("Show Drop Dock"));
    // Switched off in the preferences.
    QVERIFY(!OGDockWindowController::canToggleSharedDock());
    UserDefaults::standardUserDefaults().setBool(OGDockKeys::Enabled, true);
    // All conditions now hold. From here on one is changed at a time, so each later refusal has a
    // single cause.
    QVERIFY(OGDockWindowController::canToggleSharedDock());

    // The system UI mode: content suppressed (1) still lets it open, all hidden (3) does not.
    desktop::SystemUIMode::shared()->setOverrideMode(1);
    QVERIFY(OGDockWindowController::canToggleSharedDock());
    desktop::SystemUIMode::shared()->setOverrideMode(3);
    QVERIFY(!OGDockWindowController::canToggleSharedDock());
    desktop::SystemUIMode::shared()->setOverrideMode(0);

    dock->openDock();
    // The title names what the command would do next, not the present state, so it says Hide while
    // the dock is open.
    QCOMPARE(QString::fromLatin1(OGDockWindowController::sharedDockMenuTitle()), QStringLiteral("Hide Drop Dock"));
    dock->closeDock();
    QCOMPARE(QString::fromLatin1(OGDockWindowController::sharedDockMenuTitle()), QStringLiteral("Show Drop Dock"));

    // The run-time switch turns the dock off for the whole launch.
    qputenv("OGDockEnabled", "0");
    // The switch is looked up again because of this relaunch; setting the variable alone would
    // leave the earlier answer in force.
    runtime.relaunch();
    // The preference is still on and the mode is back at 0, so the refusal comes from the run-time
    // switch alone.
    QVERIFY(!OGDockWindowController::canToggleSharedDock());
}

void tst_OGDockWindow::dropsOnRows_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("payload");
    // What the drop makes; empty: whatever the file importer makes of it.
    QTest::addColumn<QString>("entity");
    // Each pair is a payload and the entity expected for it. dropsOnRows() chooses its branch by
    // the payload's text, including the beginning "url" and the ending "Ctrl", so these strings
    // cannot be reworded freely.
    const QList<std::pair<const char*, const char*>> payloads{
        {"file", ""},
        {"text", "Note"},
        {"png", "ImageArchive"},
        // A link makes a bookmark, as the URL preference says by default;
        // Ctrl held reverses the preference for this drop: a web archive.
        {"url", "WebBookmark"},
        {"url with Ctrl", "WebArchive"}};
    // Four targets times five payloads make 20 rows, with names such as "file on Travel";
    // dropsOnRows() compares the current name with that one to decide on its picture.
    for (const char* target : {"Library", "Travel", "Tag B", "Flagged Items"})
        for (const auto& [payload, entity] : payloads)
            QTest::addRow("%s on %s", payload, target) << target << payload << entity;
}

void tst_OGDockWindow::dropsOnRows()
{
    QFETCH(QString, target);
    QFETCH(QString, payload);
    QFETCH(QString, entity);
    insertFolder(QStringLiteral("Travel"), true);
    // The tag has to exist before the lookup by name further down, which puts it into the tag
    // collection.
    QVERIFY(OGTagManager::sharedManager().createTagsForNames({QStringLiteral("red")}).has_value());
    auto tag = std::dynamic_pointer_cast<OGTagCollection>(m_context->insertNewObject(OGTagCollection::EntityName));
    tag->setName(QStringLiteral("Tag B"));
    tag->addTagsObject(OGTagManager::sharedManager().tagForName(QStringLiteral("red"), m_context.get()));
    tag->setAppearsInDropDock(true);
    m_context->processPendingChanges();
    QCOMPARE(tag->tags().size(), 1);
    QVERIFY(m_context->save().has_value());
    enableDock();
    m_dock->openDock();
    m_dock->finishAnimations();

    // Events refer to this object by pointer, so it lives in the test function until the drop has
    // been handled.
    QMimeData mimeData;
    if (payload == QStringLiteral("file")) {
        // As file managers send it: CRLF lines of file URLs.
        const QString path = m_home->filePath(QStringLiteral("dropped note.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("A note from the file manager.\n");
        file.close();
        // The bytes are written by hand instead of with setUrls(), so that the reader of the list
        // has to cope with the percent-encoded, CRLF-ended form.
        mimeData.setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(path).toEncoded() + "\r\n");
    } else if (payload == QStringLiteral("text")) {
        mimeData.setText(QStringLiteral("A line of text from an editor"));
    } else if (payload.startsWith(QStringLiteral("url"))) {
        // As a browser drags a link: the URL list, its text beside it.
        mimeData.setData(QStringLiteral("text/uri-list"), "http://127.0.0.1:9/minutes.html\r\n");
        // Link and text are present together, so the drop has to prefer the link. Taking both, or
        // the text, fails the checks on the number and the kind of items made.
        mimeData.setText(QStringLiteral("http://127.0.0.1:9/minutes.html"));
    } else {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // The picture is encoded in memory and offered as PNG bytes alone, without Qt's own image
        // form, which would be the easier way in.
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&buffer, "PNG"));
        mimeData.setData(QStringLiteral("image/png"), png);
    }

    ui::ArrayController* list = m_dock->arrayController();
    // Searched by name because the order of the rows is the list's affair. The −1 stands for not
    // found and stops the case before it is used as an index.
    qsizetype row = -1;
    for (qsizetype i = 0; i < list->arrangedCount(); ++i)
        if (std::dynamic_pointer_cast<OGCollection>(list->arrangedObjectAt(i))->name() == target)
            row = i;
    QVERIFY2(row >= 0, qPrintable(target));

    const FetchRequest allItems(m_context->coordinator()->model()->entity(u"Item"));
    // What was there before the drop; the new items are found at the end as the difference from
    // this list.
    const auto before = m_context->fetchObjectIDs(allItems);
    QVERIFY(before);
    // A file is imported after the drop has returned, whereas the other payloads are finished with
    // it. Starting at true for those lets the wait below end at once.
    bool finished = payload != QStringLiteral("file");
    m_dock->dropHandler()->setFileDropCompletion([&finished](bool) { finished = true; });
    // The callback writes to the local variable through a reference, so it is taken back before
    // that variable ends. The guard is declared after it and therefore runs first.
    const auto forget = qScopeGuard([this] { m_dock->dropHandler()->setFileDropCompletion({}); });

    QWidget* viewport = m_dock->tableView()->viewport();
    const QPoint point = m_dock->tableView()->visualRect(m_dock->tableView()->model()->index(int(row), 0)).center();
    QVERIFY(sendDragEnter(viewport, point, &mimeData));
    // The enter lets the list take the drag; the move is what marks the row, and the drop that
    // follows needs both to have been accepted.
    QVERIFY(sendDragMove(viewport, point, &mimeData));
    QCOMPARE(m_dock->tableView()->dropTargetRow(), int(row));
    if (QTest::currentDataTag() == QByteArrayLiteral("file on Travel"))
        Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-drop-target"));
    const Qt::KeyboardModifiers modifiers =
        payload.endsWith(QStringLiteral("Ctrl")) ? Qt::ControlModifier : Qt::NoModifier;
    // The modifiers travel with the event itself, so Ctrl applies to this one drop and no key
    // needs to be pressed for real.
    QDropEvent drop(point, Qt::CopyAction | Qt::LinkAction, &mimeData, Qt::LeftButton, modifiers);
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    // The mark on the row has to go with the drop, since no leave event follows one.
    QCOMPARE(m_dock->tableView()->dropTargetRow(), -1);
    // The drop leaves the dock as a drag leaving it does.
    QVERIFY(m_dock->isAutoClosePending());
    // Keeps the event loop running until the import reports back or the time limit ends. The
    // callback's own flag is ignored; the checks on the created item decide.
    QTRY_VERIFY(finished);

    m_context->processPendingChanges();
    const auto after = m_context->fetchObjectIDs(allItems);
    QVERIFY(after);
    // The fetch names every kind of item, so a payload turned into two items, or into one of a
    // wrong kind, cannot go unnoticed.
    QList<std::shared_ptr<OGItem>> created;
    for (const ManagedObjectID& id : *after)
        if (!before->contains(id))
            created.append(std::dynamic_pointer_cast<OGItem>(m_context->objectWithID(id)));
    QCOMPARE(created.size(), 1);
    const auto& item = created.first();
    // A file's row has no expected entity, as the importer decides; for it, the single new item
    // and its target are what is checked.
    if (!entity.isEmpty())
        QCOMPARE(item->entity()->name(), entity);
    // Each target leaves its own trace: a folder takes the item in, a tag collection gives it its
    // one tag, and Flagged Items sets the flag. For the Library, being created is enough.
    if (target == QStringLiteral("Travel"))
        QCOMPARE(item->folderCollections().size(), 1);
    else if (target == QStringLiteral("Tag B"))
        QCOMPARE(item->tags().size(), 1);
    else if (target == QStringLiteral("Flagged Items"))
        QVERIFY(item->isFlagged());
}

void tst_OGDockWindow::openingAndDroppingReadsNoCollectionsItems()
{
    auto folder = insertFolder(QStringLiteral("Archive"), true);
    // Half of the 5000 notes, 2500, go into the folder. With so many, a dock that loaded a
    // collection's items to draw or to fill it would be noticeably slow.
    for (int i = 0; i < 5000; ++i) {
        ObjectRef note = m_context->insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QStringLiteral("Note %1").arg(i));
        if (i % 2 == 0)
            std::dynamic_pointer_cast<OGItem>(note)->addFolderCollectionsObject(folder);
    }
    m_context->processPendingChanges();
    QVERIFY(m_context->save().has_value());

    // The counter covers all collections and keeps running, so it is read after the setup, and the
    // later value is compared with this one.
    const quint64 before = OGCollection::itemsReadCount();
    enableDock();
    m_dock->openDock();
    m_dock->finishAnimations();
    // Grabbing paints the panel for real. Without it, reads made while drawing the names and icons
    // would escape the count.
    m_dock->panel()->grab();
    QMimeData text;
    text.setText(QStringLiteral("One more line"));
    ui::ArrayController* list = m_dock->arrayController();
    const qsizetype row = list->arrangedIndexOfObjectID(folder->objectID());
    QVERIFY(row >= 0);
    OGItemDropHandler::DraggingInfo info;
    info.mimeData = &text;
    QVERIFY(m_dock->canAcceptDrop(info, row));
    QVERIFY(m_dock->acceptDrop(info, row));
    // A second drop on the first row covers a collection other than the folder, again without
    // reading its items.
    QVERIFY(m_dock->acceptDrop(info, 0));
    QCOMPARE(OGCollection::itemsReadCount(), before);
}

void tst_OGDockWindow::paneRegistersTheFiveDefaults()
{
    // The class has to be registered before its defaults or its entry in the configuration can be
    // asked for.
    OGPreferencesWindowController::registerPreferenceModuleClasses();
    QVERIFY(OGPreferenceModule::isModuleClassRegistered(OGDockPreferenceModule::ClassName));
    const QVariantMap defaults =
        OGPreferenceModule::moduleDefaults(OGDockPreferenceModule::ClassName, QStringLiteral("DockPreferences"));
    QCOMPARE(defaults.value(OGDockKeys::Enabled).toBool(), false);
    // Position 32 is right middle, the same place the layout falls back to for an unknown value.
    QCOMPARE(defaults.value(OGDockKeys::Position).toInt(), 32);
    QCOMPARE(defaults.value(OGDockKeys::Width).toDouble(), 150.0);
    QCOMPARE(defaults.value(OGDockKeys::Transparency).toDouble(), 0.2);
    QCOMPARE(defaults.value(OGDockKeys::AutoOpenMode).toInt(), 1);
    // Being registered is not enough for a pane to be offered; it must also appear in the
    // configuration, matched here by its class name.
    bool listed = false;
    for (const QVariant& entry : OGPreferenceModule::modulesConfigurationArray())
        listed = listed || OGPreferenceModule::principalClassName(entry.toMap()) == OGDockPreferenceModule::ClassName;
    QVERIFY(listed);
}

void tst_OGDockWindow::paneFollowsAndWritesThePreferences()
{
    OGPreferencesWindowController::registerPreferenceModuleClasses();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The configuration has an identifier but names no defaults dictionary, so this case sees the
    // pane without defaults of its own.
    OGDockPreferenceModule pane({{QStringLiteral("Identifier"), QStringLiteral("DropDock")}});
    QWidget* view = pane.view();
    QVERIFY(view);
    QCOMPARE(pane.radioButtons().size(), 6);
    // Each tag is the very value stored for the position, one bit per place. The jump from 4 to 16
    // leaves out 8, which is no position.
    const QList<int> tags{1, 2, 4, 16, 32, 64};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(pane.radioButtons().at(i)->property("tag").toInt(), tags.at(i));

    // Off: controls and their texts dimmed.
    QVERIFY(!pane.enabledCheckBox()->isChecked());
    QVERIFY(!pane.widthSlider()->isEnabled());
    QVERIFY(!pane.staticTextFieldsEnabled());
    Screenshot::write(view, QStringLiteral("dock-pane-disabled"));

    QTest::mouseClick(pane.enabledCheckBox(), Qt::LeftButton, {}, QPoint(5, pane.enabledCheckBox()->height() / 2));
    // The click is stored without an Apply step, and the controls that were dimmed follow the
    // stored value at once.
    QVERIFY(defaults.boolForKey(OGDockKeys::Enabled));
    QVERIFY(pane.widthSlider()->isEnabled());
    QVERIFY(pane.staticTextFieldsEnabled());

    // Index 2 is the third button, with tag 4, so 4 is what the preference must hold afterwards.
    QRadioButton* leftBottom = pane.radioButtons().at(2);
    QTest::mouseClick(leftBottom, Qt::LeftButton, {}, QPoint(5, leftBottom->height() / 2));
    QCOMPARE(defaults.integerForKey(OGDockKeys::Position), 4);
    // Counts the checked buttons, so that a click that selects the new one without releasing the
    // old is caught.
    int checked = 0;
    for (const auto& button : pane.radioButtons())
        checked += button->isChecked() ? 1 : 0;
    QCOMPARE(checked, 1);
    QVERIFY(leftBottom->isChecked());

    // A value stored elsewhere re-selects; one that matches no button selects none.
    defaults.setInteger(OGDockKeys::Position, 16);
    QVERIFY(pane.radioButtons().at(3)->isChecked());
    // The value 7 is 1 + 2 + 4 and matches no tag. An exclusive group normally insists on one
    // checked button, so the pane has to see to it that none stays selected.
    defaults.setInteger(OGDockKeys::Position, 7);
    for (const auto& button : pane.radioButtons())
        QVERIFY(!button->isChecked());

    QTest::mouseClick(pane.autoOpenCheckBox(), Qt::LeftButton, {}, QPoint(5, pane.autoOpenCheckBox()->height() / 2));
    // The check box does not store a boolean: checked is mode 2 and unchecked is mode 1.
    QCOMPARE(defaults.integerForKey(OGDockKeys::AutoOpenMode), 2);
    QTest::mouseClick(pane.autoOpenCheckBox(), Qt::LeftButton, {}, QPoint(5, pane.autoOpenCheckBox()->height() / 2));
    QCOMPARE(defaults.integerForKey(OGDockKeys::AutoOpenMode), 1);

    pane.widthSlider()->setValue(220);
    QCOMPARE(defaults.doubleForKey(OGDockKeys::Width), 220.0);
    // The slider counts whole percent while the preference is a fraction: 50 is stored as 0.5. The
    // width needs no such conversion.
    pane.transparencySlider()->setValue(50);
    QCOMPARE(defaults.doubleForKey(OGDockKeys::Transparency), 0.5);
    // A stored width that is no number shows the registered one.
    defaults.registerDefaults({{OGDockKeys::Width, 150.0}});
    defaults.setObject(OGDockKeys::Width, QStringLiteral("wide"));
    // The slider stood at 220 a moment ago, so 150 shows both that the pane follows the outside
    // change and that the text was not read as 0.
    QCOMPARE(pane.widthSlider()->value(), 150);
    Screenshot::write(view, QStringLiteral("dock-pane-enabled"));
}

// The pane's Restore Defaults takes back every value of its defaults file,
// and the controls show the registered ones; other preferences stay.
void tst_OGDockWindow::paneRestoresItsDefaults()
{
    OGPreferencesWindowController::registerPreferenceModuleClasses();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The name of the defaults dictionary ties the pane to the set of keys that Restore Defaults
    // takes back.
    const QVariantMap configuration{{OGPreferenceModule::IdentifierKey, QStringLiteral("DropDock")},
                                    {OGPreferenceModule::PrincipalClassKey, OGDockPreferenceModule::ClassName},
                                    {OGPreferenceModule::DefaultsDictionaryNameKey, QStringLiteral("DockPreferences")}};
    // Registered first, so that the controls have values to fall back to once the stored ones are
    // gone.
    OGPreferenceModule::registerDefaults(
        OGPreferenceModule::moduleDefaults(OGDockPreferenceModule::ClassName, QStringLiteral("DockPreferences")));
    OGDockPreferenceModule pane(configuration);
    QWidget* view = pane.view();
    // All five values differ from the registered ones (off, 32, 150, 0.2 and 1), so a key that was
    // missed would show.
    defaults.setBool(OGDockKeys::Enabled, true);
    defaults.setInteger(OGDockKeys::Position, 1);
    defaults.setDouble(OGDockKeys::Width, 230);
    defaults.setDouble(OGDockKeys::Transparency, 0.6);
    defaults.setInteger(OGDockKeys::AutoOpenMode, 2);
    // A key outside the pane's set, to prove that restoring does not clear the whole domain.
    defaults.setString(QStringLiteral("SomebodyElsesKey"), QStringLiteral("kept"));
    QVERIFY(pane.radioButtons().at(0)->isChecked());

    auto* reset = view->findChild<QPushButton*>(QStringLiteral("resetButton"));
    QVERIFY(reset);
    QTest::mouseClick(reset, Qt::LeftButton);

    // The persistent domain holds stored values without the registered ones. A key's absence means
    // it was removed, not overwritten with a copy of its default, so a default changed later would
    // still take effect.
    for (const QString& key : {OGDockKeys::Enabled, OGDockKeys::Position, OGDockKeys::Width, OGDockKeys::Transparency,
                               OGDockKeys::AutoOpenMode})
        QVERIFY2(!defaults.persistentDomain().contains(key), qPrintable(key));
    QCOMPARE(defaults.stringForKey(QStringLiteral("SomebodyElsesKey")), QStringLiteral("kept"));
    QVERIFY(!pane.enabledCheckBox()->isChecked());
    // Index 4 carries tag 32, and the transparency of 0.2 shows as 20 on the slider.
    QVERIFY(pane.radioButtons().at(4)->isChecked());
    QCOMPARE(pane.widthSlider()->value(), 150);
    QCOMPARE(pane.transparencySlider()->value(), 20);
    QVERIFY(!pane.autoOpenCheckBox()->isChecked());
}

void tst_OGDockWindow::bothSidesOpenAndClosed_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("folders");
    QTest::addColumn<double>("transparency");
    QTest::addColumn<int>("rowHeight");
    // Two sides, two list lengths and two looks make eight rows. Their names also end up in the
    // names of the pictures, so they have to stay distinct.
    for (const auto& [side, position] :
         {std::pair{"left", OGDockPositions::LeftMiddle}, std::pair{"right", OGDockPositions::RightMiddle}})
        for (const auto& [rows, folders, height] : {std::tuple{"34", 1, 34}, std::tuple{"18", 40, 18}})
            for (const auto& [look, transparency] : {std::pair{"translucent", 0.2}, std::pair{"opaque", 0.0}})
                QTest::addRow("%s-%s-%s", side, rows, look) << position << folders << transparency << height;
}

// The dock as a person sees it, on each side, open and closed, with large
// and small rows, translucent and opaque; every row's icon is a real image
// (one the toolkit draws), never the model's placeholder.
void tst_OGDockWindow::bothSidesOpenAndClosed()
{
    QFETCH(int, position);
    QFETCH(int, folders);
    QFETCH(double, transparency);
    QFETCH(int, rowHeight);
    QStringList missing;
    // Passes each request on to the toolkit's answers and notes the names for which no image came
    // back. It is installed before the dock exists, so that no request is missed.
    m_interface.install(&OGCollection::setNamedImageProvider, [&missing](const QString& name, const QSize& size) {
        QImage image = OGInterfaceAnswers::namedImage(name, size);
        if (image.isNull())
            missing.append(name);
        return image;
    });
    for (int i = 1; i <= folders; ++i)
        insertFolder(QStringLiteral("Folder %1").arg(i), true);
    // Folder, tag and smart collections are all listed, so that each kind has its icon drawn at
    // least once.
    auto tags = std::dynamic_pointer_cast<OGCollection>(m_context->insertNewObject(OGTagCollection::EntityName));
    tags->setName(QStringLiteral("Tagged"));
    tags->setAppearsInDropDock(true);
    auto smart = std::dynamic_pointer_cast<OGCollection>(m_context->insertNewObject(OGSmartCollection::EntityName));
    smart->setName(QStringLiteral("Smart"));
    smart->setAppearsInDropDock(true);
    m_context->processPendingChanges();
    QVERIFY(m_context->save().has_value());

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Set before the dock is enabled, so this case covers preferences that are there at the start
    // rather than ones changed under a running dock.
    defaults.setObject(OGDockKeys::Position, position);
    defaults.setObject(OGDockKeys::Transparency, transparency);
    enableDock();
    const bool left = position == OGDockPositions::LeftMiddle;
    QCOMPARE(m_dock->contentView()->tabFacesEast(), left);
    QCOMPARE(m_dock->contentView()->opacity(), 1.0 - transparency);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    m_dock->openDock();
    m_dock->finishAnimations();
    const QRect open = m_dock->panel()->geometry();
    // The left side begins one point outside the screen; on the right the last column of the panel
    // is the last one of the screen.
    QVERIFY(left ? open.left() == screen.left() - 1 : open.right() == screen.right());
    QCOMPARE(m_dock->rowHeight(), rowHeight);
    QCOMPARE(m_dock->tableView()->rowHeight(0), rowHeight);
    // The four beyond the folders are Tagged and Smart from above and the built-in Library and
    // Flagged Items.
    QCOMPARE(m_dock->arrayController()->arrangedCount(), qsizetype(folders + 4));
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-%1-open").arg(name));
    // Looked at after the picture is written, since drawing the rows is what asks for the icons.
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", ")));

    m_dock->closeDock();
    m_dock->finishAnimations();
    const QRect closed = m_dock->panel()->geometry();
    // QRect's right() is left() + width() − 1, which is where the extra −1 in the left side's
    // check below comes from.
    QCOMPARE(closed.width(), m_dock->contentView()->tabWidth());
    // Only the tab is on the screen.
    QVERIFY(left ? closed.right() == screen.left() - 1 + m_dock->contentView()->tabWidth() - 1
                 : closed.left() == screen.right() + 1 - m_dock->contentView()->tabWidth());
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-%1-closed").arg(name));
}

void tst_OGDockWindow::iconChangeDrawsTheRowAgain()
{
    auto folder = insertFolder(QStringLiteral("Receipts"), true);
    auto other = insertFolder(QStringLiteral("Elsewhere"), false);
    enableDock();
    m_dock->openDock();
    m_dock->finishAnimations();
    const qsizetype row = m_dock->arrayController()->arrangedIndexOfObjectID(folder->objectID());
    QVERIFY(row >= 0);
    // Taken once the dock is open and at rest, so the redrawing caused by opening is not counted.
    const int before = m_dock->rowRedisplayCount();

    // Neither a change of another key nor one of a collection not listed.
    folder->setComments(QStringLiteral("kept for the tax year"));
    // The other folder is not in the dock, so its icon changes without a row to draw again.
    other->setCustomIcon(QImage(32, 32, QImage::Format_ARGB32));
    m_context->processPendingChanges();
    QCOMPARE(m_dock->rowRedisplayCount(), before);

    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    folder->setCustomIcon(red);
    m_context->processPendingChanges();
    // Exactly one more: the changed row is drawn once, neither the whole list nor the same row
    // twice.
    QCOMPARE(m_dock->rowRedisplayCount(), before + 1);

    // The row shows the new icon.
    QTableView* table = m_dock->tableView();
    const QRect rect = table->visualRect(table->model()->index(int(row), 0));
    // Grabs no more than the row's own rectangle, so a red point elsewhere cannot satisfy the
    // search.
    const QImage drawn = table->viewport()->grab(rect).toImage();
    // One point of pure red is enough, because where the icon sits in the row and how it is scaled
    // do not matter here. Both loops end as soon as it is found.
    bool redShown = false;
    for (int y = 0; y < drawn.height() && !redShown; ++y)
        for (int x = 0; x < drawn.width() && !redShown; ++x)
            redShown = drawn.pixelColor(x, y) == QColor(Qt::red);
    QVERIFY(redShown);
    Screenshot::writeWindow(m_dock->panel(), QStringLiteral("dock-custom-icon"));
}

void tst_OGDockWindow::followsScreensAddedRemovedAndResized()
{
    const OGDockScreen leftScreen{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770)};
    const OGDockScreen rightScreen{QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768)};
    QList<OGDockScreen> screens{leftScreen, rightScreen};
    TestServices services;
    // The provider returns the list as it stands at each call, so assigning to it changes the
    // dock's view of the screens. That alone tells the dock nothing; a signal has to follow. The
    // services are declared after the list and end before it.
    services.install(&setDockScreensProvider, [&screens] { return screens; });
    insertFolder(QStringLiteral("Inbox"), true);
    enableDock();
    QCOMPARE(m_dock->panel()->geometry().right(), rightScreen.frame.right());

    // The right screen unplugged: the dock goes to the one now at the right
    // edge once Qt has taken the screen out of its list.
    screens = {leftScreen};
    // The one real screen serves as the argument for the signals sent by hand; the frames come
    // from the provider and not from this object.
    QScreen* primary = QGuiApplication::primaryScreen();
    emit qGuiApp->screenRemoved(primary);
    // Waits, unlike the two cases below, because the move after a removal is put off to a later
    // turn of the event loop.
    QTRY_COMPARE(m_dock->panel()->geometry().right(), leftScreen.frame.right());

    // The screen resized.
    screens = {OGDockScreen{QRect(0, 0, 1600, 900), QRect(0, 0, 1600, 900)}};
    emit primary->geometryChanged(screens.first().frame);
    // A width of 1600 starting at 0 ends at 1599, and the panel is centred on 900 / 2 = 450.
    QCOMPARE(m_dock->panel()->geometry().right(), 1599);
    const int heightBefore = m_dock->panel()->geometry().height();
    QCOMPARE(m_dock->panel()->geometry().top(), 450 - heightBefore / 2);

    // A screen plugged in at the right.
    screens = {screens.first(), OGDockScreen{QRect(1600, 0, 800, 600), QRect(1600, 0, 800, 600)}};
    emit qGuiApp->screenAdded(primary);
    // The new screen covers 1600 to 1600 + 800 − 1 = 2399.
    QCOMPARE(m_dock->panel()->geometry().right(), 2399);
    // The hot rectangle has to move along; otherwise the pointer would be awaited at an edge the
    // dock has left.
    QCOMPARE(m_dock->dockHotRect().right(), 2399);
}

void tst_OGDockWindow::backgroundRoundsOnlyCornersAwayFromTheEdges_data()
{
    // The corners of the list's background in the order top left, top
    // right, bottom left, bottom right: whether each is rounded.
    QTest::addColumn<int>("position");
    QTest::addColumn<QList<bool>>("rounded");
    // This dock touches the left and the upper edge, which takes in three corners; the lower right
    // one alone lies free.
    QTest::addRow("left top") << OGDockPositions::LeftTop << QList<bool>{false, false, false, true};
    // In the middle one side touches the screen, so both corners on the other side are rounded.
    QTest::addRow("left middle") << OGDockPositions::LeftMiddle << QList<bool>{false, true, false, true};
    QTest::addRow("left bottom") << OGDockPositions::LeftBottom << QList<bool>{false, true, false, false};
    QTest::addRow("right top") << OGDockPositions::RightTop << QList<bool>{false, false, true, false};
    QTest::addRow("right middle") << OGDockPositions::RightMiddle << QList<bool>{true, false, true, false};
    QTest::addRow("right bottom") << OGDockPositions::RightBottom << QList<bool>{true, false, false, false};
}

// Against the screen's edges the background stays square, so no gap shows
// between it and the edge; the corners out in the screen are rounded.
void tst_OGDockWindow::backgroundRoundsOnlyCornersAwayFromTheEdges()
{
    QFETCH(int, position);
    QFETCH(QList<bool>, rounded);
    insertFolder(QStringLiteral("Inbox"), true);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(OGDockKeys::Position, position);
    // Drawn opaque, so that a transparent corner point can only come from the rounding and not
    // from the dock's own transparency.
    defaults.setObject(OGDockKeys::Transparency, 0.0);
    enableDock();
    m_dock->openDock();
    m_dock->finishAnimations();
    OGDockPanelContentView* view = m_dock->contentView();
    // What the view itself draws, over nothing.
    QImage drawn(view->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // With no render flags neither the window's background nor the child widgets are drawn, so the
    // table cannot cover the corners under test.
    view->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
    const int thickness = view->tabWidth();
    // Leaves out the tab, which lies on the right when it faces east and on the left otherwise.
    // The corners are those of the list's background, not of the view.
    const QRect background(view->tabFacesEast() ? 0 : thickness, 0, view->width() - thickness, view->height());
    const QList<QPoint> corners{background.topLeft(), background.topRight(), background.bottomLeft(),
                                background.bottomRight()};
    // A rounded corner leaves its outermost point unpainted, with alpha 0, while a square one
    // paints it. The index in the message follows the order given with the data.
    for (qsizetype i = 0; i < corners.size(); ++i)
        QVERIFY2((drawn.pixelColor(corners.at(i)).alpha() == 0) == rounded.at(i),
                 qPrintable(QStringLiteral("corner %1").arg(i)));
}

VARNOTH_TEST_MAIN(tst_OGDockWindow)
#include "tst_OGDockWindow.moc"
