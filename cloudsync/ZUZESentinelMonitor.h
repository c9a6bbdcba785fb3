#pragma once

#include "platform/core/Clock.h"
#include "platform/core/SerialWorkQueue.h"
#include "platform/ubiquity/FilePresenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class UbiquityContainer;
class UserDefaults;
class ZUZESentinelDocument;

// Told by a sentinel document of what happened to its file. Every call comes
// on the main thread, after the document logged its own line.
class ZUZESentinelDocumentDelegate
{
public:
    virtual ~ZUZESentinelDocumentDelegate() = default;
    virtual void sentinelDocumentWasDeleted(ZUZESentinelDocument* document) { (void)document; }
    virtual void sentinelDocumentDidMove(ZUZESentinelDocument* document, const QString& newPath)
    {
        (void)document;
        (void)newPath;
    }
    virtual void sentinelDocumentDidChange(ZUZESentinelDocument* document) { (void)document; }
};

// The document that presents this installation's sentinel file in the shared
// folder. It registers itself as a presenter of the file with the container
// while it exists, and logs what the folder does to the file (always, not
// only with the sentinel log): "Our uuid file has been deleted", "Our uuid
// file has moved to <path>", "Our uuid file has changed". Its data is
// `contents` in UTF-8; reading its file succeeds without reading anything.
// Main thread only.
class ZUZESentinelDocument : public QObject, public FilePresenter
{
    Q_OBJECT

public:
    ZUZESentinelDocument(UbiquityContainer& container, const QString& path, QObject* parent = nullptr);
    ~ZUZESentinelDocument() override;

    // Not owned; may be null.
    ZUZESentinelDocumentDelegate* delegate() const { return m_delegate; }
    void setDelegate(ZUZESentinelDocumentDelegate* delegate) { m_delegate = delegate; }

    QString contents() const { return m_contents; }
    void setContents(const QString& contents) { m_contents = contents; }

    QString filePath() const { return m_path; }
    QUrl fileURL() const { return QUrl::fromLocalFile(m_path); }

    // The document's data for any type: `contents` in UTF-8.
    QByteArray dataOfType(const QString& typeName = {}) const;
    // Reading succeeds without reading anything.
    bool readFromData(const QByteArray& data, const QString& typeName = {});

    // FilePresenter
    QString presentedItemPath() const override { return m_path; }
    void accommodatePresentedItemDeletion() override;
    void presentedItemDidMove(const QString& newPath) override;
    void presentedItemDidChange() override;

private:
    QPointer<UbiquityContainer> m_container;
    QString m_path;
    QString m_contents;
    ZUZESentinelDocumentDelegate* m_delegate = nullptr;
};

// Places this installation's sentinel file at the root of the shared folder
// and waits until it stands there complete ("uploaded"), then runs the
// upload-complete block once. As long as the sentinel is there the folder is
// the one this computer has been syncing with: when the folder's data are
// deleted the sentinel goes with them, and when the identity file goes (the
// user signed out) it counts as moved away.
//
// The sentinel is "sentinel-<UUID>", its name made once per user account and
// kept in the user default "BPXLiCloudContainerLocalUUID". It is written as a
// temporary file in the folder and renamed (FileCoordinator::write), never
// through any other folder; a folder that cannot be written gets no sentinel
// (logged) and the completion hears NO.
//
// Main thread only: create, start, write and destroy it there. The
// upload-complete block runs on a work queue of the monitor's own, which the
// monitor joins when it goes: the block never outlives it.
class ZUZESentinelMonitor : public QObject, public ZUZESentinelDocumentDelegate
{
    Q_OBJECT

public:
    static inline const QString LocalUUIDKey = QStringLiteral("BPXLiCloudContainerLocalUUID");
    static inline const QString SentinelFileWrittenKey = QStringLiteral("OGDatabaseSentinelFileWritten");
    static inline const QString RecoverFromSentinelDeletionKey =
        QStringLiteral("OGDatabaseRecoverFromSentinelDeletion");
    static inline const QString SentinelNamePrefix = QStringLiteral("sentinel-");
    static constexpr qint64 UploadCheckIntervalMs = 1000;

    // Looks for the sentinel in the container now: when its file is there,
    // sentinelDocument() presents it; otherwise it is null.
    ZUZESentinelMonitor(UbiquityContainer& container, UserDefaults& defaults,
                        std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~ZUZESentinelMonitor() override;

    // The container's root (empty while signed out or without a folder).
    QUrl iCloudBaseURL() const { return m_baseURL; }
    // The sentinel's place: the container root plus the sentinel's name
    // (empty when there is no container).
    QUrl sentinelFileURL() const { return m_sentinelURL; }
    QString sentinelFilePath() const { return m_sentinelURL.toLocalFile(); }
    // Null exactly when the sentinel was not in the container at creation
    // and has not been written since.
    ZUZESentinelDocument* sentinelDocument() const { return m_document.get(); }

    // This installation's sentinel name, made and stored when first needed.
    QString iCloudFilename();

    // Writes "Written <date>, for great justice" to the sentinel's place and
    // then presents it. `completion` hears whether it worked, at once, on
    // this thread.
    void writeUbiquitousUUIDFile(const std::function<void(bool)>& completion);

    // Runs once, on the monitor's work queue, when the sentinel is seen
    // complete in the folder; replaced by a later call.
    void setStartupSentinelUploadCompleteBlock(std::function<void()> block);
    bool hasStartupSentinelUploadCompleteBlock() const { return bool(m_uploadCompleteBlock); }
    // Waits until a block handed to the work queue has run.
    void waitForUploadCompleteBlock();

    // Checks every second (on the clock) until the sentinel is uploaded.
    void start();
    bool isWaitingForUpload() const { return m_uploadTimer != nullptr; }

    // One look at the sentinel: what the timer calls.
    void checkOnSentinelUpload();

    // The two flags of this installation's sentinel, kept in the user
    // defaults. "OGDatabaseSentinelFileWritten" is set once a write
    // succeeded. "OGDatabaseRecoverFromSentinelDeletion" is set when the
    // sentinel was written once but is missing when a monitor is created
    // (the folder's data were deleted while nothing ran), and when it is
    // deleted while the monitor exists; the next connection then rebuilds
    // the local cloud store from the folder, and clears it once that
    // connection succeeded (clearRecoverFromSentinelDeletion).
    bool sentinelFileWritten() const;
    bool recoverFromSentinelDeletion() const;
    void clearRecoverFromSentinelDeletion();
    // Whether this monitor found the sentinel written before but gone.
    bool foundSentinelMissing() const { return m_foundMissing; }

    // ZUZESentinelDocumentDelegate
    void sentinelDocumentWasDeleted(ZUZESentinelDocument* document) override;
    void sentinelDocumentDidMove(ZUZESentinelDocument* document, const QString& newPath) override;
    void sentinelDocumentDidChange(ZUZESentinelDocument* document) override;

signals:
    // What the folder did to the sentinel, on the main thread, each at a
    // later turn of the event loop than the folder's report (so a receiver
    // may destroy the monitor). After sentinelDeleted the recovery flag is
    // already set. `newPath` is empty when the user signed out.
    void sentinelDeleted();
    void sentinelMoved(const QString& newPath);
    void sentinelChanged();

private:
    QString createNewiCloudFilename();
    void setupSentinelDocument();
    void startSentinelUploadMonitorTimer();
    void stopSentinelUploadMonitorTimer();
    void runSentinelUploadCompleteBlock();

    UbiquityContainer& m_container;
    UserDefaults& m_defaults;
    std::shared_ptr<Clock> m_clock;
    QUrl m_baseURL;
    QUrl m_sentinelURL;
    std::unique_ptr<ZUZESentinelDocument> m_document;
    std::function<void()> m_uploadCompleteBlock;
    std::unique_ptr<Timer> m_uploadTimer;
    bool m_foundMissing = false;
    // Last: joined first, while everything the block may read still stands.
    SerialWorkQueue m_blockQueue{QStringLiteral("com.orlenwick.varnoth.sentinel")};
};
