#pragma once

#include <QObject>

// One entry of the downloads list. Its state goes 0 (made) -> 1
// (downloading) -> 3 (complete) or 4 (failed, or the item went away); a
// cancel moves a downloading task to 2. Every change reaches the download
// manager, which tells the downloads window. Main thread only.
class OGDownloadTask : public QObject
{
    Q_OBJECT

public:
    enum TaskState {
        NewState = 0,
        DownloadingState = 1,
        CanceledState = 2,
        CompleteState = 3,
        FailedState = 4,
    };

    explicit OGDownloadTask(QObject* parent = nullptr);

    int taskState() const { return m_taskState; }
    // Does nothing for the current state; otherwise stores it and tells the
    // shared download manager.
    void setTaskState(int state);
    bool isFinished() const { return m_taskState >= CanceledState; }

    virtual void startDownloading() = 0;
    virtual void cancelDownloading() = 0;
    // From 0 to 1.
    virtual double estimatedProgress() const = 0;

signals:
    void taskStateChanged(int state);

private:
    int m_taskState = NewState;
};
