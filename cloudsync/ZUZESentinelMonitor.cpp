/*
 * Puts a marker file with a per-installation name into the shared folder, presents it to learn of
 * deletions, moves and changes, and polls until it stands there complete. The constructor settles
 * the path and looks for the file; a write or a found file creates the document, which registers
 * with the container and passes its reports to the monitor. The monitor turns these into queued
 * signals. A timer drives the upload check, which ends by handing the stored block to the work
 * queue. Two flags in the user defaults carry the written and recovery states from one run to the
 * next.
 */
#include "cloudsync/ZUZESentinelMonitor.h"

#include "cloudsync/ZUZESentinelLog.h"
#include "foundation/OGUUID.h"
#include "platform/core/UserDefaults.h"
#include "platform/ubiquity/FileCoordinator.h"
#include "platform/ubiquity/UbiquityContainer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// A date as the platform's date description writes it.
QString dateDescription(const QDateTime& date)
{
    // The offset is fixed text, so the conversion to UTC must come first: 14:30:00 at two hours
    // ahead of UTC is written as "12:30:00 +0000".
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

// Whether `name` is a name this installation could have made: "sentinel-"
// and a UUID. A stored name is outside input: anything else would let a
// damaged preferences file point the sentinel at another file or folder.
bool isSentinelName(const QString& name)
{
    if (!name.startsWith(ZUZESentinelMonitor::SentinelNamePrefix))
        return false;
    // The length is tested before the loop, so the dash positions are known to exist. A valid
    // stored name has 45 characters: 9 for the prefix and 36 for the UUID.
    const QString uuid = name.mid(ZUZESentinelMonitor::SentinelNamePrefix.size());
    if (uuid.size() != 36)
        return false;
    for (qsizetype i = 0; i < uuid.size(); ++i) {
        const QChar c = uuid.at(i);
        // Groups of 8, 4, 4, 4 and 12 hex digits put the dashes at 8, 13, 18 and 23. A dash
        // anywhere else, or a digit in one of these four places, fails the name; both letter cases
        // pass.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != QLatin1Char('-')
                 : !(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
                     || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

// ZUZESentinelDocument

ZUZESentinelDocument::ZUZESentinelDocument(UbiquityContainer& container, const QString& path, QObject* parent)
    : QObject(parent), m_container(&container), m_path(path)
{
    container.addFilePresenter(this);
}

ZUZESentinelDocument::~ZUZESentinelDocument()
{
    // The guarded pointer turns null when the container is destroyed first; there is then no
    // presenter list left to leave.
    if (m_container)
        m_container->removeFilePresenter(this);
}

QByteArray ZUZESentinelDocument::dataOfType(const QString&) const
{
    return m_contents.toUtf8();
}

bool ZUZESentinelDocument::readFromData(const QByteArray&, const QString&)
{
    return true;
}

void ZUZESentinelDocument::accommodatePresentedItemDeletion()
{
    OGLog(lcCloudSync(), QStringLiteral("Our uuid file has been deleted"));
    if (m_delegate)
        m_delegate->sentinelDocumentWasDeleted(this);
}

void ZUZESentinelDocument::presentedItemDidMove(const QString& newPath)
{
    OGLog(lcCloudSync(), QStringLiteral("Our uuid file has moved to %1"), newPath);
    if (m_delegate)
        m_delegate->sentinelDocumentDidMove(this, newPath);
}

void ZUZESentinelDocument::presentedItemDidChange()
{
    OGLog(lcCloudSync(), QStringLiteral("Our uuid file has changed"));
    if (m_delegate)
        m_delegate->sentinelDocumentDidChange(this);
}

// ZUZESentinelMonitor

ZUZESentinelMonitor::ZUZESentinelMonitor(UbiquityContainer& container, UserDefaults& defaults,
                                         std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_container(container), m_defaults(defaults), m_clock(std::move(clock))
{
    m_baseURL = container.containerURL();
    // Without a folder both URLs stay empty for this monitor's whole life, as the container is
    // asked for its root just here. A later write then reports failure and the upload check finds
    // no path.
    if (m_baseURL.isEmpty())
        return;
    const QString root = QDir(m_baseURL.toLocalFile()).absolutePath();
    // This may make and store a new name, so merely creating a monitor can write to the user
    // defaults.
    m_sentinelURL = QUrl::fromLocalFile(root + QLatin1Char('/') + iCloudFilename());
    const QFileInfo info(m_sentinelURL.toLocalFile());
    // exists() follows a link and is false for one whose target is gone. The second test counts
    // such a link as present, so it does not start a recovery.
    if (info.exists() || info.isSymLink()) {
        setupSentinelDocument();
    } else if (sentinelFileWritten()) {
        // Written once, gone now: the folder's data were deleted while
        // nothing of ours ran.
        m_foundMissing = true;
        ZUZESentinelLog(QStringLiteral("Sentinel %1 is missing: recovering from its deletion at the next connection"),
                        m_sentinelURL.toLocalFile());
        m_defaults.setBool(RecoverFromSentinelDeletionKey, true);
        m_defaults.synchronize();
    }
}

ZUZESentinelMonitor::~ZUZESentinelMonitor()
{
    // The queue is joined before anything is torn down, because a running block may still read the
    // monitor. The document goes while the container reference is still usable, so that it can
    // deregister.
    m_blockQueue.shutdown();
    stopSentinelUploadMonitorTimer();
    m_document.reset();
    m_uploadCompleteBlock = nullptr;
}

QString ZUZESentinelMonitor::iCloudFilename()
{
    m_defaults.synchronize();
    const QString stored = m_defaults.stringForKey(LocalUUIDKey);
    // A missing name and a malformed one take the same way out: both are replaced by a fresh name,
    // which is stored at once so that the next run finds the same file.
    if (isSentinelName(stored)) {
        ZUZESentinelLog(QStringLiteral("Using existing UUID from defaults: %1"), stored);
        return stored;
    }
    return createNewiCloudFilename();
}

QString ZUZESentinelMonitor::createNewiCloudFilename()
{
    const QString name = SentinelNamePrefix + OGUUID::UUIDString();
    ZUZESentinelLog(QStringLiteral("new UUID generated: %1"), name);
    m_defaults.setString(LocalUUIDKey, name);
    m_defaults.synchronize();
    return name;
}

void ZUZESentinelMonitor::setupSentinelDocument()
{
    // On a repeated write the new document is built and registered before the old one is destroyed
    // and deregistered. A document made at startup has empty contents, since the file's text is
    // not loaded into it.
    m_document = std::make_unique<ZUZESentinelDocument>(m_container, sentinelFilePath());
    m_document->setDelegate(this);
}

void ZUZESentinelMonitor::writeUbiquitousUUIDFile(const std::function<void(bool)>& completion)
{
    // Each way out of the write calls this once, and an empty completion is allowed. Capturing by
    // reference is fine because it is not kept beyond this call.
    auto finish = [&](bool ok) {
        if (completion)
            completion(ok);
    };
    if (m_sentinelURL.isEmpty()) {
        // Signed out, or no folder: there is nowhere to put it.
        ZUZESentinelLog(QStringLiteral("Encountered error while moving uuid file to iCloud container: %1"),
                        QStringLiteral("no shared folder"));
        finish(false);
        return;
    }
    const QString text =
        QStringLiteral("Written %1, for great justice").arg(dateDescription(m_clock->currentDateTimeUtc()));
    // Written beside its place under a temporary name and renamed over it, so
    // a reader (or the sync tool) never sees a part of it. A folder that
    // cannot be written is left as it is.
    const auto written = FileCoordinator::write(sentinelFilePath(), text.toUtf8());
    if (!written) {
        ZUZESentinelLog(QStringLiteral("Encountered error while moving uuid file to iCloud container: %1"),
                        written.error().localizedDescription());
        finish(false);
        return;
    }
    // Done after the write succeeded, so a failed write leaves an earlier document presenting as
    // before.
    setupSentinelDocument();
    m_document->setContents(text);
    // Set on success alone: were it set after a failed write, the next monitor would take the
    // absent file for a deletion and ask for a recovery.
    m_defaults.setBool(SentinelFileWrittenKey, true);
    m_defaults.synchronize();
    finish(true);
}

void ZUZESentinelMonitor::setStartupSentinelUploadCompleteBlock(std::function<void()> block)
{
    m_uploadCompleteBlock = std::move(block);
}

void ZUZESentinelMonitor::start()
{
    startSentinelUploadMonitorTimer();
}

void ZUZESentinelMonitor::startSentinelUploadMonitorTimer()
{
    // A second start leaves the running timer as it is, so there are never two checks going side
    // by side.
    if (m_uploadTimer)
        return;
    m_uploadTimer = m_clock->createTimer(Clock::TimerKind::Repeating, this, [this] { checkOnSentinelUpload(); });
    m_uploadTimer->start(UploadCheckIntervalMs);
}

void ZUZESentinelMonitor::stopSentinelUploadMonitorTimer()
{
    if (!m_uploadTimer)
        return;
    m_uploadTimer->stop();
    // The null pointer is also what isWaitingForUpload() reads, and it lets a later start create a
    // new timer.
    m_uploadTimer.reset();
}

void ZUZESentinelMonitor::checkOnSentinelUpload()
{
    const QString path = sentinelFilePath();
    bool uploaded = false;
    if (path.isEmpty()) {
        ZUZESentinelLog(QStringLiteral("Error coordinating read for sentinel location: %1"),
                        QStringLiteral("no shared folder"));
    } else {
        // Complete means no writer holds it; only then a coordinated read
        // (which would wait for a writer, and this is the main thread).
        if (FileCoordinator::isUploaded(path)) {
            const auto read = FileCoordinator::read(path, 64 * 1024);
            if (!read)
                ZUZESentinelLog(QStringLiteral("Error coordinating read for sentinel location: %1"),
                                read.error().localizedDescription());
            // Both the completeness test and the read must succeed. A failed read leaves this
            // false, so the timer keeps running and the next tick tries again.
            uploaded = read.has_value();
        }
    }
    if (uploaded) {
        ZUZESentinelLog(QStringLiteral("Our sentinel file has been uploaded to iCloud."));
        // Polling ends here even when no block was set; a block set afterwards waits for another
        // check to find the sentinel complete.
        stopSentinelUploadMonitorTimer();
        runSentinelUploadCompleteBlock();
        return;
    }
    ZUZESentinelLog(QStringLiteral("Our sentinel file has not yet been uploaded."));
    // What follows serves the log alone, so its file lookups are skipped while the log is off.
    if (!ZUZESentinelLogEnabled())
        return;
    if (path.isEmpty()) {
        ZUZESentinelLog(
            QStringLiteral("Sentinel hasn't been uploaded yet, and we got an error trying to figure out why: %1"),
            QStringLiteral("no shared folder"));
        return;
    }
    const QFileInfo info(path);
    const bool present = info.isFile() && !info.isSymLink();
    // Asked afresh, so it can differ from the answer above if the file was completed in between. A
    // file present but not complete is logged as uploading YES and uploaded NO.
    const bool complete = FileCoordinator::isUploaded(path);
    ZUZESentinelLog(QStringLiteral("Sentinel hasn't been uploaded yet, here's some more resource values:"));
    ZUZESentinelLog(QStringLiteral("\t NSURLIsUbiquitousItemKey: %1"), yesNo(present));
    ZUZESentinelLog(QStringLiteral("\t NSURLUbiquitousItemHasUnresolvedConflictsKey: %1"), yesNo(false));
    ZUZESentinelLog(QStringLiteral("\t NSURLUbiquitousItemIsDownloadedKey: %1"), yesNo(complete));
    ZUZESentinelLog(QStringLiteral("\t NSURLUbiquitousItemIsDownloadingKey: %1"), yesNo(false));
    ZUZESentinelLog(QStringLiteral("\t NSURLUbiquitousItemIsUploadedKey: %1"), yesNo(complete));
    ZUZESentinelLog(QStringLiteral("\t NSURLUbiquitousItemIsUploadingKey: %1"), yesNo(present && !complete));
}

void ZUZESentinelMonitor::runSentinelUploadCompleteBlock()
{
    std::function<void()> block = std::move(m_uploadCompleteBlock);
    // A moved-from std::function has no specified state, so it is emptied explicitly. That keeps
    // the block to one run and makes hasStartupSentinelUploadCompleteBlock() answer false from
    // here on.
    m_uploadCompleteBlock = nullptr;
    if (block)
        m_blockQueue.async(std::move(block));
}

void ZUZESentinelMonitor::waitForUploadCompleteBlock()
{
    // The empty job is queued behind a block handed over earlier, so its return means that block
    // has finished.
    m_blockQueue.sync([] {});
}

bool ZUZESentinelMonitor::sentinelFileWritten() const
{
    return m_defaults.boolForKey(SentinelFileWrittenKey);
}

bool ZUZESentinelMonitor::recoverFromSentinelDeletion() const
{
    return m_defaults.boolForKey(RecoverFromSentinelDeletionKey);
}

void ZUZESentinelMonitor::clearRecoverFromSentinelDeletion()
{
    m_defaults.setBool(RecoverFromSentinelDeletionKey, false);
    m_defaults.synchronize();
}

void ZUZESentinelMonitor::sentinelDocumentWasDeleted(ZUZESentinelDocument*)
{
    // Stored before the signal is queued, so the recovery is still remembered if the monitor is
    // destroyed before the signal is delivered.
    m_defaults.setBool(RecoverFromSentinelDeletionKey, true);
    m_defaults.synchronize();
    // The container is still telling its presenters; a receiver may drop
    // this monitor and its document, so it hears of it later.
    QMetaObject::invokeMethod(this, &ZUZESentinelMonitor::sentinelDeleted, Qt::QueuedConnection);
}

void ZUZESentinelMonitor::sentinelDocumentDidMove(ZUZESentinelDocument*, const QString& newPath)
{
    // The path is captured by value because the caller's string may be gone when the queued call
    // runs. With the monitor as context object, Qt drops the call if the monitor has been
    // destroyed by then.
    QMetaObject::invokeMethod(
        this, [this, newPath] { emit sentinelMoved(newPath); }, Qt::QueuedConnection);
}

void ZUZESentinelMonitor::sentinelDocumentDidChange(ZUZESentinelDocument*)
{
    QMetaObject::invokeMethod(this, &ZUZESentinelMonitor::sentinelChanged, Qt::QueuedConnection);
}
