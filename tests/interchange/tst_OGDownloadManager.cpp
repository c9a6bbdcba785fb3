/*
 * Runs web archive downloads through the shared OGDownloadManager against a local web server and a
 * library store in a temporary directory. The usual path is to save an item, hand its ID and a URL
 * to the manager, wait until the resulting task has finished, and then compare the task's row
 * texts with the item read back from the store. The tests, the manager's tasks and the contexts
 * meet at one coordinator, so a rename or deletion saved by one context can reach a running
 * download. Window requests and error alerts go to hooks that record them instead of showing
 * anything. The store has to be open before a context is made, and the contexts have to go before
 * it is closed.
 */
#include "model/LibraryStack.h"

#include "interchange/OGDownloadManager.h"
#include "interchange/OGWebArchiveDownloadTask.h"

#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/webarchive/PageCapture.h"
#include "support/CoreServices.h"
#include "support/InterchangeServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/web/WebTestServer.h"

#include <QFile>
#include <QMimeData>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace objectstore;

// The web server is started once for the whole run, while the library, the services and the
// recorded hook calls are set up anew before each test function and each data row. A test can
// therefore count on an empty task list and an m_windowShown of 0 at its start.
class OGDownloadManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void completeDownloadFillsTheItem();
    void namingFromTheTitle_data();
    void namingFromTheTitle();
    void failuresLeaveTheItemUntouched_data();
    void failuresLeaveTheItemUntouched();
    void fileURLCompletes();
    void cancelInTheMiddle();
    void itemRenamedWhileLoading();
    void itemDeletedByAnyContextEndsTheTask();
    void inProgressLooksAtEveryTaskOfTheItem();
    void rolloverTexts();
    void clearingAndTheWindow();
    void noTaskForAnIDThatIsNoWebArchive();
    void starterOfTheWebArchiveKind();

private:
    // Saves at once, so that the item is in the store and its ID can be looked up by contexts
    // other than m_context. A null name leaves the attribute as the insertion made it, which is
    // the "no name" case of the naming tests. A failed save gives back a null ID.
    ManagedObjectID newArchive(const QString& name)
    {
        auto archive =
            std::dynamic_pointer_cast<OGWebArchive>(m_context->insertNewObject(QStringLiteral("WebArchive")));
        if (!name.isNull())
            archive->setName(name);
        if (!m_context->save())
            return {};
        return archive->objectID();
    }
    // The item as stored now, read by a context of its own.
    std::shared_ptr<OGWebArchive> stored(const ManagedObjectID& id)
    {
        // Replaces the context of the previous call, so use a returned item before calling
        // stored() again. A new context has no earlier copy of the object, which is what makes the
        // values those of the store and not of some pending change.
        m_fresh = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        auto object = m_fresh->existingObjectWithID(id);
        // Null stands for an item that is gone as well as for an object of another class; the
        // deletion test relies on the first.
        return object ? std::dynamic_pointer_cast<OGWebArchive>(*object) : nullptr;
    }
    // Relies on the manager appending new tasks, as it picks the last one of the list. An empty
    // list after the call means that no task was made, and gives null.
    OGWebArchiveDownloadTask* start(const QString& url, const ManagedObjectID& id)
    {
        OGDownloadManager::sharedManager().startWebArchiveDownload(QUrl(url), id);
        const auto& tasks = OGDownloadManager::sharedManager().tasks();
        return tasks.isEmpty() ? nullptr : qobject_cast<OGWebArchiveDownloadTask*>(tasks.last());
    }
    static bool waitUntilFinished(OGWebArchiveDownloadTask* task)
    {
        return waitFor([task] { return task->isFinished(); }, 60000);
    }

    WebTestServer m_server;
    // Declared before m_stack, so that on destruction the directory with the store file outlives
    // the stack that uses it.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContext> m_fresh;
    // Filled by the presenter that init installs. Most tests want it empty: a load that fails is
    // told in the task's row and not by an alert.
    QStringList m_presentedErrors;
    // Counts requests to show the window, not whether it is open; m_windowVisible holds that.
    int m_windowShown = 0;
    bool m_windowVisible = false;

private:
    // Optional, so that init can build the services for a test and cleanup can end them while the
    // test object itself lives on.
    std::optional<CoreServices> m_core;
    std::optional<InterchangeServices> m_interchange;
    TestServices m_services;
};

void OGDownloadManagerTest::initTestCase()
{
    QVERIFY(m_server.start());
}

void OGDownloadManagerTest::init()
{
    // The core services come first and are the last of the service objects to go in cleanup.
    m_core.emplace();
    m_interchange.emplace();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_presentedErrors.clear();
    m_windowShown = 0;
    m_windowVisible = false;
    // The show hook also sets the flag that the visibility hook reads. Once shown, the window
    // counts as open for the rest of the test, and a later reason to show it leaves m_windowShown
    // at 1.
    m_services
        .install(&OGInterfaceServices::setErrorPresenter,
                 [this](const Error& e) { m_presentedErrors << e.localizedDescription(); })
        .install(&OGDownloadManager::setWindowHooks, OGDownloadManager::WindowHooks{[this] { return m_windowVisible; },
                                                                                    [this] {
                                                                                        ++m_windowShown;
                                                                                        m_windowVisible = true;
                                                                                    },
                                                                                    [] { return true; }});
    // With the default off, starting a download does not ask for the window, so a count above 0
    // must have another cause, such as a failure.
    UserDefaults::standardUserDefaults().setBool(OGDownloadManager::OpenWindowAutomaticallyDefaultsKey, false);
}

void OGDownloadManagerTest::cleanup()
{
    // Posted deletions are carried out below while the store is still open, so objects waiting for
    // deleteLater are gone before the contexts and the stack are taken down.
    m_interchange.reset();
    m_services.end();
    m_core.reset();
    // Captures let go of later are deleted on the next turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Both contexts were made on the stack's coordinator and so are dropped before it closes.
    m_fresh.reset();
    m_context.reset();
    m_stack.close();
}

void OGDownloadManagerTest::completeDownloadFillsTheItem()
{
    QStringList posted;
    QList<int> states;
    int progressPosts = 0;
    // The empty first argument leaves the name open, so every notification the manager posts
    // arrives here. Progress posts are counted apart, because their number depends on how the page
    // arrives and would upset the fixed positions checked in posted.
    const auto observation = NotificationCenter::defaultCenter().addObserver(
        {}, &OGDownloadManager::sharedManager(), [&](const Notification& n) {
            if (n.name == OGDownloadManager::TaskDidChangeEstimatedProgressNotification) {
                ++progressPosts;
                return;
            }
            posted << n.name;
            if (n.name == OGDownloadManager::TaskDidChangeStateNotification)
                states << qobject_cast<OGDownloadTask*>(
                              n.userInfo.value(OGDownloadManager::DownloadTaskKey).value<QObject*>())
                              ->taskState();
        });

    const ManagedObjectID id = newArchive({});
    auto* task = start(m_server.url("/page.html"), id);
    QVERIFY(task);
    QCOMPARE(task->taskState(), int(OGDownloadTask::DownloadingState));
    // Nothing has waited since start, so these checks describe the row before any part of the page
    // is in: a placeholder for the missing name, the URL below it, and a bar without a known
    // length.
    QCOMPARE(task->status().primaryText, QStringLiteral("untitled"));
    QCOMPARE(task->status().secondaryText, m_server.url("/page.html"));
    QVERIFY(task->status().progressIndeterminate);
    QVERIFY(task->status().tertiaryHidden);
    QVERIFY(OGDownloadManager::sharedManager().isDownloadInProgressForWebArchiveID(id));
    QVERIFY(waitUntilFinished(task));

    QCOMPARE(task->taskState(), int(OGDownloadTask::CompleteState));
    // Each state is read while its notification is being delivered, so the list shows what an
    // observer would see at that moment. Two entries also mean two posts: announcing the same
    // state twice would add a third entry and fail here.
    QCOMPARE(states, (QList<int>{1, 3}));
    // The first two entries being the add pair also proves that no state change is announced
    // before observers have heard of the task.
    QCOMPARE(posted.first(), OGDownloadManager::WillAddDownloadTaskNotification);
    QCOMPARE(posted.at(1), OGDownloadManager::DidAddDownloadTaskNotification);
    QVERIFY(progressPosts > 0);
    QCOMPARE(task->estimatedProgress(), 1.0);
    QCOMPARE(task->status().primaryText, QStringLiteral("Capture Test Page"));
    QCOMPARE(task->status().tertiaryText, QStringLiteral("Complete"));
    QVERIFY(!task->status().tertiaryHidden);
    QVERIFY(task->status().stopButtonHidden);
    QVERIFY(task->status().progressHidden);
    QVERIFY(!OGDownloadManager::sharedManager().isDownloadInProgressForWebArchiveID(id));
    QVERIFY(m_presentedErrors.isEmpty());
    QCOMPARE(m_windowShown, 0);

    // Read through a context of its own, the item shows that the download was saved and did not
    // just change an object in memory.
    auto item = stored(id);
    QCOMPARE(item->name(), QStringLiteral("Capture Test Page"));
    QCOMPARE(item->sourceURLString(), m_server.url("/page.html"));
    const auto archive = item->webArchive();
    QVERIFY(archive);
    // Both counts describe the test server's /page.html and have to follow any change to that
    // page.
    QCOMPARE(archive->subresources().size(), 12);
    QCOMPARE(archive->subframeArchives().size(), 1);
}

void OGDownloadManagerTest::namingFromTheTitle_data()
{
    // The value of shownWhileLoading is compared with the row's primary text once the task has
    // finished, and expected with the stored name. They differ in the last row, where the row
    // still says "untitled" but the stored name is empty.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shownWhileLoading");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no name") << QString() << "/titled.html"
                             << "Kiln Notes"
                             << "Kiln Notes";
    // The placeholder name is recognised whatever its case, so the page title replaces it just as
    // it replaces a missing name.
    QTest::newRow("UNTITLED") << "UNTITLED"
                              << "/titled.html"
                              << "Kiln Notes"
                              << "Kiln Notes";
    QTest::newRow("own name") << "Pottery"
                              << "/titled.html"
                              << "Pottery"
                              << "Pottery";
    // A page without a title clears an untitled name.
    QTest::newRow("untitled, no title") << "untitled"
                                        << "/image.png"
                                        << "untitled"
                                        << "";
}

void OGDownloadManagerTest::namingFromTheTitle()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, shownWhileLoading);
    QFETCH(QString, expected);

    const ManagedObjectID id = newArchive(name);
    auto* task = start(m_server.url(path), id);
    QVERIFY(waitUntilFinished(task));
    QCOMPARE(task->taskState(), int(OGDownloadTask::CompleteState));
    QCOMPARE(task->status().primaryText, shownWhileLoading);
    QCOMPARE(stored(id)->name(), expected);
}

// An empty text marks a failure whose wording is not pinned down; the test then checks the form of
// the message only.
void OGDownloadManagerTest::failuresLeaveTheItemUntouched_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");

    QTest::newRow("404") << "/status/404"
                         << "Error: 404 Not Found";
    QTest::newRow("500") << "/status/500"
                         << "Error: 500 Internal Server Error";
    QTest::newRow("redirect loop") << "/loop"
                                   << "";
    // The page holds back for 10 seconds while the test allows a stall of 400 ms, so the timeout
    // comes long before the page would.
    QTest::newRow("stalled") << "/stall.html?seconds=10"
                             << "Error: The request timed out.";
    QTest::newRow("refused") << "refused"
                             << "";
}

void OGDownloadManagerTest::failuresLeaveTheItemUntouched()
{
    QFETCH(QString, path);
    QFETCH(QString, text);

    // Starts from the current limits and changes the stall time alone. It has to be installed
    // before the download starts, so that the load runs under the short limit.
    auto limits = PageCapture::limits();
    limits.stallTimeoutMs = 400;
    m_services.install(&PageCapture::setLimits, limits);
    QString url = m_server.url(path);
    // This entry is a marker and not a path, so the URL built above is replaced. Listening briefly
    // obtains a free port from the system; the server closes at the end of the block, and the
    // later connection finds nobody on that port. The port must be read while the server is still
    // listening.
    if (path == "refused") {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        url = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    }
    const ManagedObjectID id = newArchive(QStringLiteral("Kept"));
    // Taken from the store before the start. An equal date at the end shows that the failed
    // download did not even save an unchanged item.
    const QDateTime modified = stored(id)->dateModified();
    auto* task = start(url, id);
    QVERIFY(waitUntilFinished(task));
    QCOMPARE(task->taskState(), int(OGDownloadTask::FailedState));
    // The prefix "Error: " has 7 characters, so a size above 8 asks for at least two characters of
    // actual message after it.
    if (text.isEmpty())
        QVERIFY(task->status().tertiaryText.startsWith("Error: ") && task->status().tertiaryText.size() > 8);
    else
        QCOMPARE(task->status().tertiaryText, text);
    QVERIFY(task->status().stopButtonHidden);
    // The failure brings the window up, although new downloads do not.
    QCOMPARE(m_windowShown, 1);
    QVERIFY(m_presentedErrors.isEmpty());

    auto item = stored(id);
    QCOMPARE(item->name(), QStringLiteral("Kept"));
    QVERIFY(!item->webArchive());
    QCOMPARE(item->dateModified(), modified);
}

void OGDownloadManagerTest::fileURLCompletes()
{
    QTemporaryDir dir;
    QFile page(dir.filePath("note.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><head><title>On Disk</title></head><body>local</body></html>");
    // Closing flushes the buffered text to disk; the load reads the file by its path and could
    // otherwise find it empty.
    page.close();
    const ManagedObjectID id = newArchive({});
    auto* task = start(QUrl::fromLocalFile(page.fileName()).toString(), id);
    QVERIFY(waitUntilFinished(task));
    QCOMPARE(task->taskState(), int(OGDownloadTask::CompleteState));
    QCOMPARE(stored(id)->name(), QStringLiteral("On Disk"));
    QCOMPARE(stored(id)->webArchive()->mainResource().url(), QUrl::fromLocalFile(page.fileName()));
}

void OGDownloadManagerTest::cancelInTheMiddle()
{
    const ManagedObjectID id = newArchive(QStringLiteral("Kept"));
    auto* task = start(m_server.url("/slow.html?pause=0.3"), id);
    // A bar with a known length means that part of the page has arrived, so the cancel hits a load
    // that is truly under way and not one that has yet to begin.
    QVERIFY(waitFor([&] { return !task->status().progressIndeterminate; }, 20000));
    QVERIFY(task->cancelDownload());
    QCOMPARE(task->taskState(), int(OGDownloadTask::CanceledState));
    // The state changes within cancelDownload, but the row may settle later, hence the wait. The
    // state is then checked again, because the end of the stopped load must not turn Canceled into
    // Failed or Complete.
    QVERIFY(waitFor([&] { return task->status().progressHidden; }, 20000));
    QCOMPARE(task->taskState(), int(OGDownloadTask::CanceledState));
    QCOMPARE(task->status().tertiaryText, QStringLiteral("Canceled"));
    // Nothing left to stop: the row beeps.
    QVERIFY(!task->cancelDownload());
    // Unlike a failure, a cancel does not bring the window up.
    QCOMPARE(m_windowShown, 0);
    QVERIFY(!stored(id)->webArchive());
    QCOMPARE(stored(id)->name(), QStringLiteral("Kept"));
}

// The name is missing at the start and would be filled from the page at the end. A name saved in
// the meantime has to win, and the task's own save must go through without a conflict alert.
void OGDownloadManagerTest::itemRenamedWhileLoading()
{
    const ManagedObjectID id = newArchive({});
    auto* task = start(m_server.url("/slow.html?pause=0.1"), id);
    auto item = std::dynamic_pointer_cast<OGWebArchive>(*m_context->existingObjectWithID(id));
    item->setName(QStringLiteral("Renamed"));
    QVERIFY(m_context->save());
    // The row picks up the new name from the save made by another context, without any call to the
    // task.
    QVERIFY(waitFor([&] { return task->status().primaryText == QStringLiteral("Renamed"); }, 20000));
    QVERIFY(waitUntilFinished(task));
    QCOMPARE(task->taskState(), int(OGDownloadTask::CompleteState));
    QVERIFY(m_presentedErrors.isEmpty());
    QCOMPARE(stored(id)->name(), QStringLiteral("Renamed"));
    QVERIFY(stored(id)->webArchive());
}

// Sync's replay saves through plain contexts; a deletion there must end the
// download as well, or the late save into the deleted item fails with an
// alert the user did nothing to cause.
void OGDownloadManagerTest::itemDeletedByAnyContextEndsTheTask()
{
    // The first pass deletes through the plain base context, the second through the application's
    // own. Each pass needs a new item, as the previous one is gone, but recorded alerts add up
    // over both because init runs once for the whole function.
    for (const bool plain : {true, false}) {
        const ManagedObjectID id = newArchive(QStringLiteral("Doomed"));
        auto* task = start(m_server.url("/slow.html?pause=0.2"), id);
        std::unique_ptr<ManagedObjectContext> deleter =
            plain ? std::make_unique<ManagedObjectContext>(m_stack.coordinator)
                  : std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        deleter->deleteObject(*deleter->existingObjectWithID(id));
        QVERIFY(deleter->save());
        QVERIFY(waitUntilFinished(task));
        QCOMPARE(task->taskState(), int(OGDownloadTask::FailedState));
        QCOMPARE(task->status().tertiaryText, QStringLiteral("Deleted - This web archive has been deleted."));
        QVERIFY(!task->status().revealButtonEnabled);
        // The task lets go of the ID, so nothing can be revealed or saved through it any more.
        QVERIFY(task->webArchiveID().isNull());
        // The load is over: nothing comes later to save into the item. The
        // test server (a process of its own) goes on sending the slow page
        // in pieces for about a second and tells nobody when it is through.
        QTest::qWait(1200);
        // Checked a second time after the wait, so that a late end of the load cannot replace the
        // outcome unnoticed.
        QCOMPARE(task->taskState(), int(OGDownloadTask::FailedState));
        QCOMPARE(m_presentedErrors, QStringList());
        QVERIFY(!stored(id));
    }
}

// After a failed download the user tries again: the editor must see the new
// download although the failed one for the same item comes first.
void OGDownloadManagerTest::inProgressLooksAtEveryTaskOfTheItem()
{
    const ManagedObjectID id = newArchive({});
    auto* failed = start(m_server.url("/status/404"), id);
    QVERIFY(waitUntilFinished(failed));
    auto* again = start(m_server.url("/slow.html?pause=0.2"), id);
    QCOMPARE(again->taskState(), int(OGDownloadTask::DownloadingState));
    QVERIFY(OGDownloadManager::sharedManager().isDownloadInProgressForWebArchiveID(id));
    // An item without a task of its own is not in progress even while another download runs, which
    // shows that the answer depends on the ID.
    QVERIFY(!OGDownloadManager::sharedManager().isDownloadInProgressForWebArchiveID(newArchive({})));
    QVERIFY(waitUntilFinished(again));
    QVERIFY(!OGDownloadManager::sharedManager().isDownloadInProgressForWebArchiveID(id));
}

void OGDownloadManagerTest::rolloverTexts()
{
    const ManagedObjectID id = newArchive({});
    auto* task = start(m_server.url("/slow.html?pause=0.2"), id);
    const QString url = m_server.url("/slow.html?pause=0.2");
    QVERIFY(task->status().tertiaryHidden);

    // The tertiary line is hidden: the URL line takes the text.
    task->mouseEnteredRolloverButton(OGWebArchiveDownloadTask::StopButton);
    QCOMPARE(task->status().secondaryText, QStringLiteral("Stop downloading"));
    // The mouse goes straight from one button to the other with no exit in between. The newer text
    // takes over, and a single exit then restores the URL and not the text of the stop button.
    task->mouseEnteredRolloverButton(OGWebArchiveDownloadTask::RevealButton);
    QCOMPARE(task->status().secondaryText, QStringLiteral("Show in Main Window"));
    task->mouseExitedRolloverButton(OGWebArchiveDownloadTask::RevealButton);
    QCOMPARE(task->status().secondaryText, url);

    // The end of the load takes the text back and shows its own.
    task->mouseEnteredRolloverButton(OGWebArchiveDownloadTask::StopButton);
    QVERIFY(waitUntilFinished(task));
    QCOMPARE(task->status().secondaryText, url);
    QCOMPARE(task->status().tertiaryText, QStringLiteral("Complete"));
    // This exit comes after the end of the load has already taken the rollover text back. It must
    // leave "Complete" alone and not restore the line as it was when the mouse entered.
    task->mouseExitedRolloverButton(OGWebArchiveDownloadTask::StopButton);
    QCOMPARE(task->status().tertiaryText, QStringLiteral("Complete"));

    // Now the tertiary line is shown and takes the text.
    task->mouseEnteredRolloverButton(OGWebArchiveDownloadTask::RevealButton);
    QCOMPARE(task->status().tertiaryText, QStringLiteral("Show in Main Window"));
    QCOMPARE(task->status().secondaryText, url);
    task->mouseExitedRolloverButton(OGWebArchiveDownloadTask::RevealButton);
    QCOMPARE(task->status().tertiaryText, QStringLiteral("Complete"));

    // The handler receives a list of IDs, and a task reveals exactly one: the item it was started
    // for.
    QList<ManagedObjectID> revealed;
    m_services.install(&OGDownloadManager::setRevealHandler,
                       [&](const QList<ManagedObjectID>& ids) { revealed = ids; });
    task->revealItem();
    QCOMPARE(revealed, QList<ManagedObjectID>{id});
}

void OGDownloadManagerTest::clearingAndTheWindow()
{
    QStringList posted;
    const auto observation = NotificationCenter::defaultCenter().addObserver({}, &OGDownloadManager::sharedManager(),
                                                                             [&](const Notification& n) {
                                                                                 // Matches both the notification before a removal and
                                                                                 // the one after it, while the add, state and
                                                                                 // progress posts are left out.
                                                                                 if (n.name.contains("Remove"))
                                                                                     posted << n.name;
                                                                             });
    auto& manager = OGDownloadManager::sharedManager();
    auto* running = start(m_server.url("/slow.html?pause=0.2"), newArchive({}));
    QCOMPARE(m_windowShown, 0); // the default is off
    // The one task is still running, so it stays in the list, yet the pair of removal
    // notifications is posted all the same. Observers cannot take the pair as proof that something
    // was removed.
    manager.clearCompletedTasks();
    QCOMPARE(manager.tasks().size(), 1);
    QCOMPARE(posted, (QStringList{OGDownloadManager::WillRemoveDownloadTaskNotification,
                                  OGDownloadManager::DidRemoveDownloadTaskNotification}));

    UserDefaults::standardUserDefaults().setBool(OGDownloadManager::OpenWindowAutomaticallyDefaultsKey, true);
    // With the default on, the start itself asks for the window. The failure that follows would
    // ask as well, but finds it visible.
    auto* failed = start(m_server.url("/status/500"), newArchive({}));
    QCOMPARE(m_windowShown, 1);
    QVERIFY(waitUntilFinished(failed));
    QCOMPARE(m_windowShown, 1); // already visible
    QVERIFY(waitUntilFinished(running));
    // Failed tasks are cleared like complete ones. The pair is posted once per call and not per
    // task: 2 from the first call, which removed nothing, and 2 from this one, which removes two
    // tasks, make 4.
    manager.clearCompletedTasks();
    QVERIFY(manager.tasks().isEmpty());
    QCOMPARE(posted.size(), 4);
}

void OGDownloadManagerTest::noTaskForAnIDThatIsNoWebArchive()
{
    // Saved first, so that the ID belongs to an existing object and the refusal is due to its kind
    // and not to a missing item.
    auto note = m_context->insertNewObject(QStringLiteral("Note"));
    QVERIFY(m_context->save());
    auto& manager = OGDownloadManager::sharedManager();
    manager.startWebArchiveDownload(QUrl(m_server.url("/page.html")), note->objectID());
    manager.startWebArchiveDownload(QUrl(m_server.url("/page.html")), {});
    QVERIFY(manager.tasks().isEmpty());
    // The factory refuses by itself and returns null, so code that makes a task without the
    // manager has to check the result.
    QVERIFY(!OGWebArchiveDownloadTask::create(QUrl(m_server.url("/page.html")), note->objectID()));
}

void OGDownloadManagerTest::starterOfTheWebArchiveKind()
{
    // Inserting an archive from the pasteboard reaches the manager through this starter; the test
    // makes no start call of its own.
    m_services.install(&OGWebArchive::setDownloadStarter, &OGDownloadManager::startDownload);
    QMimeData mime;
    mime.setUrls({QUrl(m_server.url("/titled.html"))});
    auto archive = OGWebArchive::insertNewWebArchiveWithPasteboard(&mime, m_context.get());
    QVERIFY(archive);
    // Kept as a reference to the manager's own list, so the size checks further down see the
    // second task without asking again.
    const auto& tasks = OGDownloadManager::sharedManager().tasks();
    QCOMPARE(tasks.size(), 1);
    auto* task = qobject_cast<OGWebArchiveDownloadTask*>(tasks.first());
    QCOMPARE(task->webArchiveID(), archive->objectID());
    QVERIFY(waitUntilFinished(task));
    QCOMPARE(stored(archive->objectID())->name(), QStringLiteral("Kiln Notes"));

    // An importer saves on a thread of its own; the task is made on the main thread.
    ManagedObjectID fromThread;
    // The context is made and used within the thread. The ID is handed out through a captured
    // variable, which is read only after wait() has returned and the thread is over.
    QThread* thread = QThread::create([&] {
        OGManagedObjectContext context(m_stack.coordinator);
        QMimeData data;
        data.setUrls({QUrl(m_server.url("/titled.html"))});
        if (auto made = OGWebArchive::insertNewWebArchiveWithPasteboard(&data, &context))
            fromThread = made->objectID();
    });
    thread->start();
    QVERIFY(thread->wait(20000));
    delete thread;
    QVERIFY(!fromThread.isNull());
    // The main thread has been blocked in wait(), so the request from the importer is still queued
    // and the count is still 1. The second task appears once waitFor lets the main thread handle
    // its events.
    QCOMPARE(tasks.size(), 1);
    QVERIFY(waitFor([&] { return tasks.size() == 2; }, 5000));
    auto* second = qobject_cast<OGWebArchiveDownloadTask*>(tasks.last());
    // A QObject belongs to the thread that creates it, so this shows where the task was really
    // made.
    QCOMPARE(second->thread(), QThread::currentThread());
    QCOMPARE(second->webArchiveID(), fromThread);
    QVERIFY(waitUntilFinished(second));
}

// The moc output is included below because the Q_OBJECT class is declared in a source file and not
// in a header.
VARNOTH_TEST_MAIN(OGDownloadManagerTest)
#include "tst_OGDownloadManager.moc"
