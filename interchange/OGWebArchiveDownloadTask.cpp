/*
 * Runs one page capture for a stored web archive and keeps the row status that a view draws.
 * Capture signals move the task from its new state through downloading to complete, canceled or
 * failed, and the fetched archive is saved through the task's own context only at the end. A save
 * observer brings in renames and deletions made through other contexts, handing them to the main
 * thread. The ending paths first set the finished look, then the closing text, and then let the
 * capture go, except that deletion lets go of capture and item before the text is set.
 */
#include "interchange/OGWebArchiveDownloadTask.h"

#include "interchange/OGDownloadManager.h"

#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGModelStoreServices.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"

#include "platform/webarchive/PageCapture.h"

#include <QCoreApplication>
#include <QTimer>

using objectstore::ManagedObjectContext;
using objectstore::ManagedObjectID;

QString OGWebArchiveDownloadTask::untitledString()
{
    return QCoreApplication::translate("OGWebArchiveDownloadTask", "untitled");
}

std::unique_ptr<OGWebArchiveDownloadTask> OGWebArchiveDownloadTask::create(const QUrl& url,
                                                                           const ManagedObjectID& webArchiveID)
{
    // A null ID is turned away before a context is built for it. The constructor cannot return a
    // failure, so a missing or differently typed object shows as an empty m_webArchive, tested
    // below.
    if (webArchiveID.isNull())
        return nullptr;
    std::unique_ptr<OGWebArchiveDownloadTask> task(new OGWebArchiveDownloadTask(url, webArchiveID));
    if (!task->m_webArchive)
        return nullptr;
    return task;
}

OGWebArchiveDownloadTask::OGWebArchiveDownloadTask(const QUrl& url, const ManagedObjectID& webArchiveID)
    : m_url(url), m_context(std::make_unique<OGManagedObjectContext>(OGModelStoreServices::sharedCoordinator())),
      m_webArchiveID(webArchiveID), m_alive(std::make_shared<QPointer<OGWebArchiveDownloadTask>>(this))
{
    // The merge policy is set before the item is fetched, so it already holds for the save at the
    // end of the download.
    m_context->setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
    auto object = m_context->existingObjectWithID(webArchiveID);
    if (!object)
        return;
    m_webArchive = std::dynamic_pointer_cast<OGWebArchive>(*object);
    if (!m_webArchive)
        return;

    // Every context of the library counts, those of sync's replay included:
    // an item any of them deletes must not be written to afterwards.
    const void* ownContext = m_context.get();
    const auto* coordinator = m_context->coordinator().get();
    // Saves by the task's own context are skipped, since its final save would otherwise come back
    // as an outside change. The two captured raw pointers are only compared, never followed. The
    // observer does not touch the task itself, because a save may be reported on another thread.
    m_saveObserver = ManagedObjectContext::addDidSaveObserver(
        [alive = m_alive, webArchiveID, ownContext, coordinator](const objectstore::SaveNotificationRef& save) {
            if (!save || save->context == ownContext || save->coordinator != coordinator)
                return;
            const bool deleted = save->deletedIDs.contains(webArchiveID);
            const bool updated = save->updatedIDs.contains(webArchiveID);
            if (!deleted && !updated)
                return;
            QCoreApplication* application = QCoreApplication::instance();
            if (!application)
                return;
            // The queued call is aimed at the application object, not the task, because the task
            // may be destroyed before the call runs. The shared m_alive then yields null and the
            // call does nothing.
            QMetaObject::invokeMethod(
                application,
                [alive, deleted] {
                    OGWebArchiveDownloadTask* task = *alive;
                    // The item is also gone once a deletion has been handled, so an update still
                    // waiting in the queue is dropped here.
                    if (!task || !task->m_webArchive)
                        return;
                    // Deletion wins when a save lists the item as both deleted and updated, since
                    // there is nothing left to refresh.
                    if (deleted)
                        task->handleWebArchiveDeleted();
                    else
                        task->handleWebArchiveUpdated();
                },
                Qt::QueuedConnection);
        });

    const QString name = m_webArchive->name();
    m_status.primaryText = name.isEmpty() ? untitledString() : name;
}

OGWebArchiveDownloadTask::~OGWebArchiveDownloadTask()
{
    // The observer goes first so that it queues no further work, and then the shared pointer is
    // cleared for calls already queued, whose copies of m_alive outlive the task.
    m_saveObserver.reset();
    *m_alive = nullptr;
    releaseCapture();
}

void OGWebArchiveDownloadTask::changed()
{
    emit statusChanged();
}

double OGWebArchiveDownloadTask::estimatedProgress() const
{
    // Without a capture, which means before the start as well as after the end, the progress reads
    // as 1.0.
    return m_capture ? m_capture->estimatedProgress() : 1.0;
}

void OGWebArchiveDownloadTask::startDownloading()
{
    // A task runs once: a second call, or a call after a cancel, finds another state and returns.
    if (taskState() != NewState)
        return;
    m_capture = std::make_unique<PageCapture>(m_url);
    connect(m_capture.get(), &PageCapture::committed, this, &OGWebArchiveDownloadTask::captureCommitted);
    connect(m_capture.get(), &PageCapture::titleReceived, this, &OGWebArchiveDownloadTask::captureTitleReceived);
    connect(m_capture.get(), &PageCapture::progressChanged, this, &OGWebArchiveDownloadTask::captureProgressChanged);
    // The timer has the task as its context, so it does not fire into a destroyed task. The
    // capture can still be released during the delay, which captureFinished() checks for.
    connect(m_capture.get(), &PageCapture::finished, this, [this] {
        // As a browser reports the end of a load: on the next turn.
        QTimer::singleShot(0, this, &OGWebArchiveDownloadTask::captureFinished);
    });
    setTaskState(DownloadingState);
    setSecondaryText(m_url.toString());
    m_status.progressIndeterminate = true;
    m_status.progressAnimating = true;
    changed();
    // Started last, so that signals sent during the start find the connections, the state and the
    // row ready.
    m_capture->start();
}

void OGWebArchiveDownloadTask::cancelDownloading()
{
    // The state changes before the capture is told to stop, because downloadDidFailWithError()
    // treats the capture's cancel error as a plain cancel only when it finds CanceledState.
    setTaskState(CanceledState);
    if (m_capture)
        m_capture->cancel();
}

bool OGWebArchiveDownloadTask::cancelDownload()
{
    if (taskState() != DownloadingState)
        return false;
    cancelDownloading();
    return true;
}

void OGWebArchiveDownloadTask::revealItem()
{
    if (!m_webArchiveID.isNull())
        OGDownloadManager::revealItems({m_webArchiveID});
}

void OGWebArchiveDownloadTask::captureCommitted()
{
    m_status.progressAnimating = false;
    m_status.progressIndeterminate = false;
    changed();
}

bool OGWebArchiveDownloadTask::nameIsUntitled() const
{
    const QString name = m_webArchive ? m_webArchive->name() : QString();
    return name.isEmpty() || name.compare(untitledString(), Qt::CaseInsensitive) == 0;
}

void OGWebArchiveDownloadTask::captureTitleReceived(const QString& title)
{
    m_webArchiveTitle = title;
    // Only the row takes the title now. The item itself is named in downloadDidFinish(), so a load
    // that fails leaves its name alone.
    if (!title.isEmpty() && m_webArchive && nameIsUntitled()) {
        m_status.primaryText = title;
        changed();
    }
}

void OGWebArchiveDownloadTask::captureProgressChanged()
{
    if (!m_capture)
        return;
    m_status.progressValue = m_capture->estimatedProgress();
    changed();
    OGDownloadManager::sharedManager().postNotificationForDownloadTask(
        OGDownloadManager::TaskDidChangeEstimatedProgressNotification, this);
}

void OGWebArchiveDownloadTask::captureFinished()
{
    // The capture may have been released between its signal and this delayed call, for example by
    // a deletion of the item.
    if (!m_capture || !m_capture->isFinished())
        return;
    if (const auto& error = m_capture->error()) {
        downloadDidFailWithError(*error);
        return;
    }
    // Only 0 and 200 count as success. A 404 becomes an error with code 404, its text starting
    // with the number and the page URL attached, and nothing is stored.
    const int status = m_capture->httpStatus();
    if (status != 0 && status != 200) {
        Error error = Error::withDescription(
            ErrorDomain, status, QStringLiteral("%1 %2").arg(status).arg(PageCapture::reasonPhrase(status)));
        downloadDidFailWithError(error.withUserInfoValue(Error::URLKey, m_url.toString()));
        return;
    }
    downloadDidFinish();
}

void OGWebArchiveDownloadTask::downloadDidFinish()
{
    // A cancel that came too late to make the capture fail keeps its state: the row says
    // "Canceled", yet the archive that was fetched is still stored below.
    if (taskState() != CanceledState)
        setTaskState(CompleteState);
    // Must come before setTertiaryText(), because it empties the third line.
    showCompletedLook();
    setTertiaryText(taskState() == CanceledState ? QCoreApplication::translate("OGWebArchiveDownloadTask", "Canceled")
                                                 : QCoreApplication::translate("OGWebArchiveDownloadTask", "Complete"));
    changed();
    if (m_webArchive && m_capture && m_capture->archive()) {
        if (auto blob = m_webArchive->webArchiveBlob()) {
            if (auto stored = blob->setWebArchive(*m_capture->archive()); !stored)
                OGInterfaceServices::presentError(stored.error());
        }
        // A name other than an empty or "untitled" one stays, including one that arrived through a
        // rename during the download.
        if (nameIsUntitled())
            m_webArchive->setName(m_webArchiveTitle);
        if (auto saved = m_context->save(); !saved)
            OGInterfaceServices::presentError(saved.error());
    }
    releaseCapture();
}

void OGWebArchiveDownloadTask::downloadDidFailWithError(const Error& error)
{
    // A stop before the page came in is the user's choice, not a failure:
    // the row says so and the window stays as it is.
    if (taskState() == CanceledState && error.is(PageCapture::ErrorDomain, PageCapture::CanceledError)) {
        showCompletedLook();
        setTertiaryText(QCoreApplication::translate("OGWebArchiveDownloadTask", "Canceled"));
        changed();
        releaseCapture();
        return;
    }
    setTaskState(FailedState);
    showCompletedLook();
    setTertiaryText(
        QCoreApplication::translate("OGWebArchiveDownloadTask", "Error: %1").arg(error.localizedDescription()));
    changed();
    releaseCapture();
}

void OGWebArchiveDownloadTask::handleWebArchiveUpdated()
{
    // The rename was saved through another context, so this context's copy is refreshed before its
    // name is read.
    m_context->refresh(m_webArchive, true);
    const QString name = m_webArchive->name();
    m_status.primaryText = name.isEmpty() ? untitledString() : name;
    changed();
}

void OGWebArchiveDownloadTask::handleWebArchiveDeleted()
{
    setTaskState(FailedState);
    showCompletedLook();
    // The capture is disconnected before the item is dropped, so no late finish can store
    // anything. With the ID cleared as well, revealItem() does nothing from here on.
    releaseCapture();
    releaseWebArchive();
    setTertiaryText(
        QCoreApplication::translate("OGWebArchiveDownloadTask", "Deleted - This web archive has been deleted."));
    m_status.revealButtonEnabled = false;
    changed();
}

void OGWebArchiveDownloadTask::showCompletedLook()
{
    // Any hover text is taken back before the third line is shown. Otherwise "Stop downloading"
    // could stay in the second line in place of the page URL.
    restoreRolloverText();
    m_status.tertiaryHidden = false;
    m_status.tertiaryText.clear();
    m_status.stopButtonHidden = true;
    m_status.progressHidden = true;
    m_status.progressAnimating = false;
}

void OGWebArchiveDownloadTask::releaseCapture()
{
    if (!m_capture)
        return;
    // Disconnected before the cancel, so that the capture's answer to it does not come back into
    // this task.
    m_capture->disconnect(this);
    m_capture->cancel();
    // Not from inside one of its own signals.
    m_capture.release()->deleteLater();
}

void OGWebArchiveDownloadTask::releaseWebArchive()
{
    m_webArchiveID = {};
    // The task lets go of its object before the context that manages it is reset.
    m_webArchive.reset();
    m_webArchiveTitle.clear();
    m_context->reset();
}

void OGWebArchiveDownloadTask::setSecondaryText(const QString& text)
{
    // A new text makes the saved one stale. Forgetting it keeps a later restoreRolloverText() from
    // putting the old text back over the new.
    if (m_savedRolloverField == Field::Secondary) {
        m_savedRolloverField = Field::None;
        m_savedRolloverText.clear();
    }
    m_status.secondaryText = text;
}

void OGWebArchiveDownloadTask::setTertiaryText(const QString& text)
{
    if (m_savedRolloverField == Field::Tertiary) {
        m_savedRolloverField = Field::None;
        m_savedRolloverText.clear();
    }
    m_status.tertiaryText = text;
}

void OGWebArchiveDownloadTask::mouseEnteredRolloverButton(RolloverButton button)
{
    // When the pointer enters a second button before leaving the first, the real text must return
    // first, or the first button's hint would be saved as the original.
    restoreRolloverText();
    const QString text = button == StopButton
                             ? QCoreApplication::translate("OGWebArchiveDownloadTask", "Stop downloading")
                             : QCoreApplication::translate("OGWebArchiveDownloadTask", "Show in Main Window");
    // The hint borrows whichever line is the lowest visible: the URL line while loading, the
    // result line after the end.
    if (m_status.tertiaryHidden) {
        m_savedRolloverField = Field::Secondary;
        m_savedRolloverText = m_status.secondaryText;
        m_status.secondaryText = text;
    } else {
        m_savedRolloverField = Field::Tertiary;
        m_savedRolloverText = m_status.tertiaryText;
        m_status.tertiaryText = text;
    }
    changed();
}

void OGWebArchiveDownloadTask::mouseExitedRolloverButton(RolloverButton)
{
    restoreRolloverText();
    changed();
}

void OGWebArchiveDownloadTask::restoreRolloverText()
{
    if (m_savedRolloverField == Field::Secondary)
        m_status.secondaryText = m_savedRolloverText;
    else if (m_savedRolloverField == Field::Tertiary)
        m_status.tertiaryText = m_savedRolloverText;
    // Clearing the marker makes a repeated call harmless, so an exit without a matching enter
    // changes no text.
    m_savedRolloverField = Field::None;
    m_savedRolloverText.clear();
}
