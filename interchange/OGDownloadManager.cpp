/*
 * Keeps the list of download tasks, announces its changes on the default NotificationCenter and
 * starts web archive downloads. A request to startDownload() moves to the application's thread if
 * needed, becomes a task, is listed by addTask() and only then started; state changes come back
 * through downloadTaskDidChangeState(). The window hooks and the reveal handler are kept outside
 * the manager, so they can be installed before it exists and stay in place after
 * resetSharedManager().
 */
#include "interchange/OGDownloadManager.h"

#include "interchange/OGDownloadTask.h"
#include "interchange/OGWebArchiveDownloadTask.h"
#include "platform/core/SharedInstance.h"

#include "model/OGWebArchive.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QThread>

namespace {
constinit SharedInstance<OGDownloadManager> sharedInstance;
OGDownloadManager::WindowHooks windowHooks;
OGDownloadManager::RevealHandler revealHandler;
} // namespace

void OGDownloadManager::setWindowHooks(WindowHooks hooks)
{
    windowHooks = std::move(hooks);
}

void OGDownloadManager::setRevealHandler(RevealHandler handler)
{
    revealHandler = std::move(handler);
}

void OGDownloadManager::revealItems(const QList<objectstore::ManagedObjectID>& ids)
{
    if (revealHandler)
        revealHandler(ids);
}

OGDownloadManager& OGDownloadManager::sharedManager()
{
    // The constructor is private, so std::make_unique could not call it; a lambda inside this
    // member can.
    return *sharedInstance.get([] { return std::unique_ptr<OGDownloadManager>(new OGDownloadManager); });
}

void OGDownloadManager::resetSharedManager()
{
    sharedInstance.reset();
}

OGDownloadManager::~OGDownloadManager()
{
    // The list is emptied before the tasks die, so code reached from a task's destructor finds no
    // dangling pointers in it. Deleting a task also takes it off this object's children, so
    // ~QObject does not delete it again.
    const auto tasks = m_tasks;
    m_tasks.clear();
    qDeleteAll(tasks);
}

void OGDownloadManager::startDownload(const QUrl& url, const objectstore::ManagedObjectID& webArchiveID)
{
    // Both arguments are captured by value because a queued call runs after the caller's
    // references may be gone.
    auto start = [url, webArchiveID] { sharedManager().startWebArchiveDownload(url, webArchiveID); };
    // Importers save and start downloads on their own threads.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread())
        QMetaObject::invokeMethod(application, start, Qt::QueuedConnection);
    else
        start();
}

bool OGDownloadManager::windowIsVisible()
{
    return windowHooks.isWindowVisible && windowHooks.isWindowVisible();
}

void OGDownloadManager::showWindow()
{
    if (windowHooks.showWindow)
        windowHooks.showWindow();
}

void OGDownloadManager::startWebArchiveDownload(const QUrl& url, const objectstore::ManagedObjectID& webArchiveID)
{
    auto task = OGWebArchiveDownloadTask::create(url, webArchiveID);
    if (!task)
        return;
    // addTask() takes ownership, so the raw pointer stays usable here. Listing comes before
    // starting: a task that changes state at once is already in tasks() when observers hear of it.
    OGWebArchiveDownloadTask* added = task.release();
    addTask(added);
    added->startDownloading();
}

bool OGDownloadManager::isDownloadInProgressForWebArchiveID(const objectstore::ManagedObjectID& webArchiveID) const
{
    // Any task decides, not only the first: after a failed download the user
    // tries again, and the finished first task must not hide the new one.
    for (OGDownloadTask* task : m_tasks) {
        auto* archiveTask = qobject_cast<OGWebArchiveDownloadTask*>(task);
        if (archiveTask && archiveTask->webArchiveID() == webArchiveID
            && task->taskState() == OGDownloadTask::DownloadingState)
            return true;
    }
    return false;
}

void OGDownloadManager::addTask(OGDownloadTask* task)
{
    // A task listed twice would be deleted twice by the destructor.
    if (!task || m_tasks.contains(task))
        return;
    const bool active = windowHooks.isApplicationActive && windowHooks.isApplicationActive();
    if (!windowIsVisible() && UserDefaults::standardUserDefaults().boolForKey(OpenWindowAutomaticallyDefaultsKey)
        && active)
        showWindow();
    // Observers of this notification still see the list without the task; those of the one after
    // the append see it included.
    NotificationCenter::defaultCenter().post(WillAddDownloadTaskNotification, this);
    task->setParent(this);
    m_tasks.append(task);
    NotificationCenter::defaultCenter().post(DidAddDownloadTaskNotification, this);
}

void OGDownloadManager::clearCompletedTasks()
{
    // Collected first, because removing from m_tasks inside the loop over it would invalidate the
    // iterators. With nothing finished, both notifications are still posted.
    QList<OGDownloadTask*> finished;
    for (OGDownloadTask* task : m_tasks)
        if (task->isFinished())
            finished.append(task);
    NotificationCenter::defaultCenter().post(WillRemoveDownloadTaskNotification, this);
    for (OGDownloadTask* task : finished)
        m_tasks.removeOne(task);
    NotificationCenter::defaultCenter().post(DidRemoveDownloadTaskNotification, this);
    // Later, so that a row that asked for the clear is not destroyed under it.
    for (OGDownloadTask* task : finished)
        task->deleteLater();
}

void OGDownloadManager::downloadTaskDidChangeState(OGDownloadTask* task, int state)
{
    postNotificationForDownloadTask(TaskDidChangeStateNotification, task);
    // A failure shows its row whatever the user chose for new downloads.
    if (state == OGDownloadTask::FailedState && !windowIsVisible())
        showWindow();
}

void OGDownloadManager::postNotificationForDownloadTask(const QString& name, OGDownloadTask* task)
{
    NotificationCenter::defaultCenter().post(name, this,
                                             {{DownloadTaskKey, QVariant::fromValue(static_cast<QObject*>(task))}});
}
