/*
 * Stores a task's new state before announcing it, so signal listeners and then the shared manager
 * read the current value.
 */
#include "interchange/OGDownloadTask.h"

#include "interchange/OGDownloadManager.h"

OGDownloadTask::OGDownloadTask(QObject* parent) : QObject(parent) {}

void OGDownloadTask::setTaskState(int state)
{
    if (state == m_taskState)
        return;
    m_taskState = state;
    emit taskStateChanged(state);
    OGDownloadManager::sharedManager().downloadTaskDidChangeState(this, state);
}
