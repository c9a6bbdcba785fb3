/*
 * Drives the shared downloads window with real downloads from a local test server and real mouse
 * events. start() saves a new archive, hands its ID and a URL to the shared download manager and
 * picks up the task made for it; the tests then watch the row that shows the task. init() opens a
 * new library and turns off the automatic opening of the window, so what brings it up is a failed
 * download or the test itself. cleanup() removes the window and the services before the library
 * under them. The server alone runs through all the tests.
 */
#include "model/LibraryStack.h"

#include "interchange/OGDownloadManager.h"
#include "interchange/OGWebArchiveDownloadTask.h"
#include "interchange/ui/OGDownloadsWindowController.h"
#include "interchange/ui/OGWebArchiveDownloadProgressView.h"

#include "appkit/controls/OGRolloverButton.h"
#include "appkit/views/OGStackView.h"

#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGWebArchive.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "support/InterchangeServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"
#include "support/web/WebTestServer.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

class OGDownloadsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowWithRunningCompleteAndFailedTasks();
    void zoomFollowsTheRows();
    void aFailureMakesTheWindowNoneHasMadeYet();

private:
    // The archive is saved before its ID is handed out. If the save fails, the caller gets a null
    // ID.
    ManagedObjectID newArchive(const QString& name)
    {
        auto archive = m_context->insertNewObject(QStringLiteral("WebArchive"));
        archive->setValue(u"name", name);
        return m_context->save() ? archive->objectID() : ManagedObjectID();
    }
    // Relies on the manager adding the new task at the end of its list before
    // startWebArchiveDownload() returns. The cast gives null for a task of another class.
    OGWebArchiveDownloadTask* start(const QString& path, const QString& name)
    {
        OGDownloadManager::sharedManager().startWebArchiveDownload(QUrl(m_server.url(path)), newArchive(name));
        return qobject_cast<OGWebArchiveDownloadTask*>(OGDownloadManager::sharedManager().tasks().last());
    }

    WebTestServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Optional, so that init() and cleanup() decide when it begins and ends rather than the life
    // of the test object.
    std::optional<InterchangeServices> m_interchange;
    std::optional<StartsAfresh<&OGDownloadsWindowController::resetShared>> m_downloadsWindow;
    TestServices m_services;
    QStringList m_errors;
};

void OGDownloadsWindowTest::initTestCase()
{
    QVERIFY(m_server.start());
}

void OGDownloadsWindowTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The stack has to be open before the context below is built on its coordinator.
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_interchange.emplace();
    m_downloadsWindow.emplace();
    UserDefaults::standardUserDefaults().setBool(OGDownloadManager::OpenWindowAutomaticallyDefaultsKey, false);
    m_services.install(&OGInterfaceServices::setErrorPresenter,
                       [this](const Error& e) { m_errors << e.localizedDescription(); });
    // As the program does: the window is the manager's, made when first shown.
    m_services.install(&OGDownloadManager::setWindowHooks, OGDownloadsWindowController::windowHooks());
}

void OGDownloadsWindowTest::cleanup()
{
    // The window goes first, while the services it was made with still exist.
    m_downloadsWindow.reset();
    m_interchange.reset();
    m_services.end();
    // Objects released with deleteLater() are destroyed only when this event reaches them. Sending
    // it here gets rid of them while the context still exists, and before the next test searches
    // the top-level widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The context was built on the stack's coordinator, so it goes before the stack closes.
    m_context.reset();
    m_stack.close();
}

void OGDownloadsWindowTest::windowWithRunningCompleteAndFailedTasks()
{
    auto& controller = OGDownloadsWindowController::sharedDownloadsWindowController();
    // Fetching the window does not show it, which the isVisible() check after the first download
    // relies on.
    QWidget* window = controller.window();
    // A saved frame would take the place of the default position checked next.
    QVERIFY(!ui::WindowFrameAutosave::hasSavedFrame(OGDownloadsWindowController::FrameAutosaveName));
    // First placed at the bottom right of the screen's available area.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(window->frameGeometry().right(), available.right());
    QCOMPARE(window->frameGeometry().bottom(), available.bottom());
    QCOMPARE(controller.statusTextField()->text(), QString());

    // The archive gets no name, so the title "Kiln Notes" expected in its row below cannot have
    // come from this test.
    auto* complete = start("/titled.html", QString());
    QVERIFY(waitFor([&] { return complete->isFinished(); }, 30000));
    // The user does not want the window for new downloads.
    QVERIFY(!window->isVisible());
    // This download has to be still running when the stop button is clicked much further down.
    auto* running = start("/slow.html?pause=1.0", QStringLiteral("Slow Page"));
    auto* failed = start("/status/404", QStringLiteral("Missing"));
    QVERIFY(waitFor([&] { return failed->isFinished(); }, 30000));
    // A failure brings it up all the same.
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Whole on the screen, its frame included.
    QVERIFY(available.contains(window->frameGeometry()));
    QCOMPARE(window->frameGeometry().bottomRight(), available.bottomRight());
    // The count covers every task, whether running, complete or failed.
    QCOMPARE(controller.statusTextField()->text(), QStringLiteral("3 Downloads"));

    const QList<QWidget*> rows = controller.stackView()->rows();
    QCOMPARE(rows.size(), 3);
    for (QWidget* row : rows)
        QCOMPARE(row->height(), 49);
    // The rows stand in the order in which the downloads were started.
    auto* completeRow = qobject_cast<OGWebArchiveDownloadProgressView*>(rows.at(0));
    auto* runningRow = qobject_cast<OGWebArchiveDownloadProgressView*>(rows.at(1));
    auto* failedRow = qobject_cast<OGWebArchiveDownloadProgressView*>(rows.at(2));
    QCOMPARE(runningRow->task(), running);
    QCOMPARE(completeRow->primaryStatusField()->text(), QStringLiteral("Kiln Notes"));
    QCOMPARE(completeRow->tertiaryStatusField()->text(), QStringLiteral("Complete"));
    // isHidden() asks whether this widget itself was hidden, whereas isVisible() also needs every
    // ancestor to be shown.
    QVERIFY(completeRow->cancelButton()->isHidden());
    QCOMPARE(failedRow->tertiaryStatusField()->text(), QStringLiteral("Error: 404 Not Found"));
    QVERIFY(failedRow->progressIndicator()->isHidden());
    QCOMPARE(runningRow->primaryStatusField()->text(), QStringLiteral("Slow Page"));
    QVERIFY(runningRow->progressIndicator()->isVisible());
    QVERIFY(runningRow->tertiaryStatusField()->isHidden());

    // Hovering the stop button of the running row: its URL line says what
    // the button does, and gets the URL back when the pointer leaves.
    const QString url = m_server.url("/slow.html?pause=1.0");
    QCOMPARE(runningRow->secondaryStatusField()->text(), url);
    OGRolloverButton* stop = runningRow->cancelButton();
    QVERIFY(stop->isVisible());
    // mouseMove() takes a position inside the widget it is given, so the button's centre is first
    // mapped to the window.
    QTest::mouseMove(window, stop->mapTo(window, stop->rect().center()));
    QVERIFY(stop->isMouseInside());
    QCOMPARE(runningRow->secondaryStatusField()->text(), QStringLiteral("Stop downloading"));
    Screenshot::write(window, QStringLiteral("downloads-window"));
    // Moving onto another widget of the same row is what makes the pointer leave the button.
    QTest::mouseMove(window, runningRow->primaryStatusField()->mapTo(window, QPoint(5, 5)));
    QVERIFY(!stop->isMouseInside());
    QCOMPARE(runningRow->secondaryStatusField()->text(), url);

    // Over the reveal button of the failed row the shown outcome line takes it.
    OGRolloverButton* reveal = failedRow->revealButton();
    QTest::mouseMove(window, reveal->mapTo(window, reveal->rect().center()));
    QCOMPARE(failedRow->tertiaryStatusField()->text(), QStringLiteral("Show in Main Window"));
    QList<ManagedObjectID> revealed;
    {
        // The handler holds a reference to a local variable, so it is installed through an object
        // of this inner block and not through m_services, which lasts until cleanup().
        TestServices reveals;
        reveals.install(&OGDownloadManager::setRevealHandler,
                        [&](const QList<ManagedObjectID>& ids) { revealed = ids; });
        QTest::mouseClick(reveal, Qt::LeftButton);
        QCOMPARE(revealed, QList<ManagedObjectID>{failed->webArchiveID()});
    }
    QTest::mouseMove(window, QPoint(2, 2));
    QCOMPARE(failedRow->tertiaryStatusField()->text(), QStringLiteral("Error: 404 Not Found"));

    // Clear takes the finished ones away; the running one stays.
    QTest::mouseClick(controller.clearButton(), Qt::LeftButton);
    // Comparing pointers shows that the running row is the same widget as before and not a new
    // one. The other two row pointers must not be used from here on.
    QCOMPARE(controller.stackView()->rows(), QList<QWidget*>{runningRow});
    QCOMPARE(controller.statusTextField()->text(), QStringLiteral("1 Download"));

    // The stop button stops it; a second click has nothing to stop.
    QTest::mouseClick(stop, Qt::LeftButton);
    // The task's state changes within the click itself, whereas the row's text may follow later
    // and is waited for.
    QCOMPARE(running->taskState(), int(OGDownloadTask::CanceledState));
    QVERIFY(waitFor([&] { return runningRow->tertiaryStatusField()->text() == QStringLiteral("Canceled"); }, 20000));
    QVERIFY(stop->isHidden());
    QVERIFY(!running->cancelDownload());
    // Neither the 404 nor the cancelled download may reach the error presenter; the row is where
    // they are reported.
    QVERIFY(m_errors.isEmpty());

    // Its frame is kept for the next time.
    window->hide();
    QVERIFY(ui::WindowFrameAutosave::hasSavedFrame(OGDownloadsWindowController::FrameAutosaveName));
}

void OGDownloadsWindowTest::zoomFollowsTheRows()
{
    auto& controller = OGDownloadsWindowController::sharedDownloadsWindowController();
    // Shown explicitly, because a successful download would not open the window with the
    // preference off.
    controller.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    auto* one = start("/titled.html", QStringLiteral("One"));
    QVERIFY(waitFor([&] { return one->isFinished(); }, 30000));

    // The room inside the scroll area's frame: with a frame 1 pixel wide, an area of 287 by 100
    // gives 285 by 98.
    auto contentSize = [&] {
        QScrollArea* scroll = controller.scrollView();
        return scroll->size() - QSize(2 * scroll->frameWidth(), 2 * scroll->frameWidth());
    };
    controller.zoom();
    // One row is 49 high, yet 98 is expected, the height of two rows: zooming does not shrink the
    // list to a single row.
    QVERIFY(waitFor([&] { return contentSize().height() == 98; }, 5000));
    QCOMPARE(contentSize().width(), 285);

    // Three more downloads, each finished before the next begins, make four rows with the first
    // one, hence 4 * 49 = 196 below.
    for (int i = 0; i < 3; ++i) {
        auto* task = start("/titled.html", QStringLiteral("More"));
        QVERIFY(waitFor([&] { return task->isFinished(); }, 30000));
    }
    // Taken before the zoom: the window may grow to the right and downwards, but its top left
    // corner must stay.
    const QPoint topLeft = controller.window()->geometry().topLeft();
    controller.zoom();
    QVERIFY(waitFor([&] { return contentSize().height() == 4 * 49; }, 5000));
    QCOMPARE(controller.window()->geometry().topLeft(), topLeft);
}

// The program makes no downloads window at start: downloads that the user
// does not want shown leave it unmade, and the first failure makes it, with
// every task so far in its rows.
void OGDownloadsWindowTest::aFailureMakesTheWindowNoneHasMadeYet()
{
    // Searches the top-level widgets by object name instead of asking the shared controller, since
    // asking it for its window can itself bring one into being.
    const auto downloadsWindow = [] {
        QWidget* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("OGDownloadsWindow"))
                found = widget;
        }
        return found;
    };
    // Holds only if cleanup() destroyed the windows of the earlier tests.
    QVERIFY(!downloadsWindow());
    auto* complete = start("/titled.html", QStringLiteral("Fine"));
    QVERIFY(waitFor([&] { return complete->isFinished(); }, 30000));
    QVERIFY(!downloadsWindow());

    auto* failed = start("/status/404", QStringLiteral("Missing"));
    QVERIFY(waitFor([&] { return failed->isFinished(); }, 30000));
    QWidget* window = downloadsWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // The controller is asked only now, and must own the window that the failure made.
    auto& controller = OGDownloadsWindowController::sharedDownloadsWindowController();
    QCOMPARE(controller.window(), window);
    // The first download had finished before there was a window, and still gets its row.
    QCOMPARE(controller.stackView()->rows().size(), 2);
    QCOMPARE(controller.statusTextField()->text(), QStringLiteral("2 Downloads"));
}

VARNOTH_TEST_MAIN(OGDownloadsWindowTest)
#include "tst_OGDownloadsWindow.moc"
