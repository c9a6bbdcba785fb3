#pragma once

#include "platform/objectstore/ManagedObjectID.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class OGDownloadTask;

// The download tasks of the running application, in the order they were
// added, and the start of web archive downloads. Everything runs on the
// main thread; the starter installed on the web archive kind may be called
// from any thread and hands its work to the main thread.
class OGDownloadManager : public QObject
{
    Q_OBJECT

public:
    // Posted on the default NotificationCenter with the manager as sender.
    static inline const QString WillAddDownloadTaskNotification =
        QStringLiteral("OGDownloadManagerWillAddDownloadTaskNotification");
    static inline const QString DidAddDownloadTaskNotification =
        QStringLiteral("OGDownloadManagerDidAddDownloadTaskNotification");
    static inline const QString WillRemoveDownloadTaskNotification =
        QStringLiteral("OGDownloadManagerWillRemoveDownloadTaskNotification");
    static inline const QString DidRemoveDownloadTaskNotification =
        QStringLiteral("OGDownloadManagerDidRemoveDownloadTaskNotification");
    static inline const QString TaskDidChangeStateNotification = QStringLiteral("OGDownloadManagerTaskDidChangeState");
    static inline const QString TaskDidChangeEstimatedProgressNotification =
        QStringLiteral("OGDownloadManagerTaskDidChangeEstimatedProgress");
    // The task, as a QObject*, in the user information.
    static inline const QString DownloadTaskKey = QStringLiteral("OGDownloadManagerDownloadTaskKey");
    static inline const QString OpenWindowAutomaticallyDefaultsKey =
        QStringLiteral("OGOpenDownloadsWindowAutomatically");

    // What the manager needs of the downloads window above it; the window
    // installs them. Without them no window is shown.
    struct WindowHooks
    {
        std::function<bool()> isWindowVisible;
        std::function<void()> showWindow;
        std::function<bool()> isApplicationActive;
    };
    static void setWindowHooks(WindowHooks hooks);
    // Shows items in the main window (the main window installs it).
    using RevealHandler = std::function<void(const QList<objectstore::ManagedObjectID>& ids)>;
    static void setRevealHandler(RevealHandler handler);
    static void revealItems(const QList<objectstore::ManagedObjectID>& ids);

    static OGDownloadManager& sharedManager();
    // For tests: drops the shared manager and its tasks.
    static void resetSharedManager();
    // Starts the download of a web archive's page with the shared manager, on
    // the main thread: the web archive kind's download starter.
    static void startDownload(const QUrl& url, const objectstore::ManagedObjectID& webArchiveID);

    ~OGDownloadManager() override;

    // Starts filling a saved web archive item with the page at `url`; does
    // nothing when the ID names no web archive.
    void startWebArchiveDownload(const QUrl& url, const objectstore::ManagedObjectID& webArchiveID);
    // Whether any task for the item is downloading.
    bool isDownloadInProgressForWebArchiveID(const objectstore::ManagedObjectID& webArchiveID) const;
    const QList<OGDownloadTask*>& tasks() const { return m_tasks; }
    // Adds a task (owned by the manager from now on) without starting it.
    void addTask(OGDownloadTask* task);
    // Removes the canceled, complete and failed tasks; running ones stay.
    void clearCompletedTasks();

    // Called by every task whose state changes.
    void downloadTaskDidChangeState(OGDownloadTask* task, int state);
    void postNotificationForDownloadTask(const QString& name, OGDownloadTask* task);

private:
    OGDownloadManager() = default;
    static bool windowIsVisible();
    static void showWindow();

    QList<OGDownloadTask*> m_tasks;
};
