#pragma once

#include "store/search/OGEntityIndexingPolicy.h"
#include "store/search/OGSearchIndexEvent.h"
#include "store/search/OGSearchIndexQuery.h"

#include "store/OGSavePipeline.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/textindex/TextIndex.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

class Clock;
class OGDocumentObjectIDCache;
class OGLockFile;
class TextIndexSearch;

namespace objectstore {
class ManagedObject;
class ManagedObjectContext;
} // namespace objectstore

// The registry name of the application's content index.
inline const QString OGBlobStringRepSearchIndexIdentifier = QStringLiteral("OGBlobStringRepSearchIndexIdentifier");

// A full-text index of the objects of one entity of the library, kept in
// step with the library's saves by a worker thread of its own and rebuilt
// when it is missing or was built under another policy or for another
// library. Documents are keyed by the URI of their object's ID.
//
// Beside the index file "<name>.<ext>" live ".<name>.lock" (held while the
// index is open), ".<name>.queue" (the events still pending at close, read
// back at the next open) and ".<name>.version" (the policy hash and store
// identifiers the index was built for).
//
// Pending events live in memory until close, so an index whose lock a
// process that is gone left behind is rebuilt: it may lack the last saves,
// and may still hold the text of a note encrypted just before. The version
// file vouches for a complete index: it is written only once a rebuild's
// updates are applied, and removed when a change cannot be written for
// good. A change refused for a while (the disk full) keeps its events: the
// worker tries again after a pause that grows to a bound, or at once when a
// save brings new work, and close keeps them in the queue file. Backup
// exclusion of these files has no counterpart on Linux and is left out.
class OGManagedSearchIndex : private OGSavePipeline<OGSearchIndexEvent>::Handler
{
public:
    static inline const QString OverrideSearchIndexLockfileOption =
        QStringLiteral("OGOverrideSearchIndexLockfileOption");
    static inline const QString AutomaticallyRebuildIndexOption = QStringLiteral("OGAutomaticallyRebuildIndexOption");
    static inline const QString RebuildIndexInBackgroundOption = QStringLiteral("OGRebuildIndexInBackgroundOption");
    // Posted on the main thread with the index as sender.
    static inline const QString DidUpdateNotification = QStringLiteral("OGSearchIndexDidUpdateNotification");
    // A user default: recompute every text and rebuild at the next open.
    static inline const QString RebuildSearchIndexAtLaunchKey = QStringLiteral("RebuildSearchIndexAtLaunch");
    static inline const QString PolicyVersionHashKey = QStringLiteral("PolicyVersionHash");
    static inline const QString StoreIdentifiersKey = QStringLiteral("StoreIdenfitiers");
    // Key of the lock holder's description in a refused open's error.
    static inline const QString DissenterKey = QStringLiteral("dissenter");
    static inline const QString OSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");

    enum ErrorCode : qint64 {
        // A rebuild is needed and automatic rebuilding is off.
        RebuildNeededError = 4000,
        // The index file cannot be opened or created.
        CannotOpenIndexError = 4001,
    };
    static constexpr qint64 LockHeldError = 255;
    static constexpr qint64 CannotCreateSearchError = -108;
    // Matches are read in batches of this many.
    static constexpr int SearchBatchSize = 1024;

    // Reports a foreground rebuild's progress; answering false stops the step early.
    using ProgressHandler = std::function<bool(const QString& message, qint64 value, qint64 maximum)>;

    OGManagedSearchIndex();
    // Closes the index when it is still open, logging a failure.
    ~OGManagedSearchIndex() override;
    OGManagedSearchIndex(const OGManagedSearchIndex&) = delete;
    OGManagedSearchIndex& operator=(const OGManagedSearchIndex&) = delete;

    // The registry of open indexes, safe from any thread; null removes the entry.
    static std::shared_ptr<OGManagedSearchIndex> searchIndexForIdentifier(const QString& identifier);
    static void setSearchIndex(std::shared_ptr<OGManagedSearchIndex> index, const QString& identifier);

    // Settable only while the index is neither open nor being rebuilt
    // (NSGenericException otherwise); the file URL must be a file URL.
    const std::shared_ptr<objectstore::PersistentStoreCoordinator>& persistentStoreCoordinator() const
    {
        return m_coordinator;
    }
    void setPersistentStoreCoordinator(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator);
    const QUrl& fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& fileURL);
    const std::shared_ptr<OGEntityIndexingPolicy>& indexingPolicy() const { return m_policy; }
    void setIndexingPolicy(std::shared_ptr<OGEntityIndexingPolicy> policy);
    // What the pause before another try at a refused write waits on (the
    // system's clock by default); its timer is made on the thread that opens.
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    void setClock(std::shared_ptr<Clock> clock);
    const objectstore::EntityDescription* entity() const { return m_policy ? m_policy->entity() : nullptr; }

    QString filePath() const { return m_fileURL.toLocalFile(); }
    QString lockFilePath() const { return lockFilePathOfIndex(filePath()); }
    // The lock beside the index file at `indexPath`.
    static QString lockFilePathOfIndex(const QString& indexPath)
    {
        return sideFilePath(indexPath, QStringLiteral("lock"));
    }
    QString queueFilePath() const { return sideFilePath(QStringLiteral("queue")); }
    QString versionFilePath() const { return sideFilePath(QStringLiteral("version")); }

    static QVariantMap standardOpenOptions();
    std::expected<void, Error> open() { return openWithOptions(standardOpenOptions()); }
    std::expected<void, Error> openWithOptions(const QVariantMap& options);
    bool isOpen() const { return m_flags.load() & OpenFlag; }
    bool isRebuilding() const { return m_flags.load() & RebuildingFlag; }
    // Stops the worker after its current event and keeps what is still
    // queued for the next open. NSGenericException when not open.
    std::expected<void, Error> close();

    // The IDs of the objects whose documents match, read in batches; see
    // OGSearchIndexQueryOperation for a search that runs off the calling
    // thread and can be cancelled. NSGenericException when the index is not
    // open. A query the index cannot run gives error -108.
    std::expected<QSet<objectstore::ManagedObjectID>, Error> executeQuery(const OGSearchIndexQuery& query);
    // The same, handing each batch to `batch` as it is read, on the calling
    // thread; `search` receives the running search first, so that another
    // thread can cancel it. A cancelled search ends with its Cancelled error.
    // Batches hold SearchBatchSize matches; with an `interval`, a batch also
    // goes once that long has passed since the last and it holds any, so
    // that the first matches arrive before the search has gone through
    // every document.
    std::expected<void, Error> executeQuery(const OGSearchIndexQuery& query,
                                            const std::function<void(QSet<objectstore::ManagedObjectID>)>& batch,
                                            const std::function<void(std::shared_ptr<TextIndexSearch>)>& search = {},
                                            std::chrono::milliseconds interval = std::chrono::milliseconds(0));

    // Work still waiting for the worker, in queue order.
    QList<OGSearchIndexEvent> pendingEvents() const;
    // Holds the worker between two events (during a bulk change), or lets it go
    // on; closing still stops it at once.
    void suspendProcessing();
    void resumeProcessing();
    // True once every queued event has been handled (and flushed), within `timeoutMs`.
    bool waitUntilIdle(int timeoutMs);

    // Every flush of the worker leaves a segment that each search visits, so
    // the worker merges the index in bounded steps once its queue has run
    // dry: at once after many changes, else after this long without any
    // (3 s by default).
    void setIdleMergeDelay(std::chrono::milliseconds delay) { m_idleMergeDelay.store(delay); }
    // True once the queue is handled and the changes are merged, within `timeoutMs`.
    bool waitUntilMerged(int timeoutMs);

    static void setProgressHandler(ProgressHandler handler);

private:
    enum Flag { OpenFlag = 1, RebuildingFlag = 2 };
    using Pipeline = OGSavePipeline<OGSearchIndexEvent>;

    QString sideFilePath(const QString& suffix) const { return sideFilePath(filePath(), suffix); }
    static QString sideFilePath(const QString& indexPath, const QString& suffix);
    void requireConfigurable() const;
    QVariantMap currentVersionDictionary() const;
    std::expected<void, Error> writeVersionFile() const;
    // What the last session left pending.
    QList<OGSearchIndexEvent> loadQueueFile();
    std::expected<void, Error> rebuildNow(bool recomputeText);

    // The pipeline's handler, on the worker but for eventsForSave.
    QList<OGSearchIndexEvent> eventsForSave(const objectstore::SaveNotificationRef& note) override;
    void workerWillStart() override;
    void workerDidFinish() override;
    Pipeline::Outcome handleEvent(const OGSearchIndexEvent& event) override;
    Pipeline::Outcome eventDidEnd(const OGSearchIndexEvent& event, bool drained) override;
    std::optional<std::chrono::milliseconds> idleWorkDelay() override;
    void performIdleWork() override { mergeWhileIdle(); }
    // The pause before another try at a refused write, doubling up to a bound.
    std::chrono::milliseconds retryDelay() override;
    // A failure is a change the index could not write.
    std::expected<void, Error> handleEvent(const OGSearchIndexEvent& event, objectstore::ManagedObjectContext& context);
    // Merges step by step until done or until work arrives.
    void mergeWhileIdle();
    std::expected<void, Error> indexObjectAtURI(const QUrl& uri, objectstore::ManagedObjectContext& context);
    std::expected<void, Error> addObject(const objectstore::ManagedObject& object);
    // The worker's: `event` was handled and its change made, perhaps not durably yet.
    void noteHandled(const OGSearchIndexEvent& event);
    // The worker's: a write failed. When it may pass later, the changes since
    // the last flush (and `failed`) go back to the head of the queue and the
    // answer is true; otherwise the index is marked for a rebuild.
    bool keepForRetry(const char* method, const Error& error, const OGSearchIndexEvent* failed = nullptr);
    // The worker's: puts back what the index lost since the last flush.
    void requeueUnflushed(const OGSearchIndexEvent* failed = nullptr);
    // A change could not be written (a full disk): the index no longer shows
    // the library, so its version file goes and the next open rebuilds it.
    void markForRebuild(const char* method, const Error& error);
    void rebuildAll(objectstore::ManagedObjectContext& context);
    void releaseLock();
    // Hands each batch to `batch`, or gathers all into `all` when given.
    std::expected<void, Error> runQuery(const OGSearchIndexQuery& query,
                                        const std::function<void(QSet<objectstore::ManagedObjectID>)>& batch,
                                        const std::function<void(std::shared_ptr<TextIndexSearch>)>& searchOut,
                                        QSet<objectstore::ManagedObjectID>* all,
                                        std::chrono::milliseconds interval = std::chrono::milliseconds(0));

    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    QUrl m_fileURL;
    std::shared_ptr<OGEntityIndexingPolicy> m_policy;
    std::shared_ptr<Clock> m_clock;
    // The policy's entity in the coordinator's own model.
    const objectstore::EntityDescription* m_entity = nullptr;

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<TextIndex> m_index;
    // What searches learnt of the documents of m_index's file.
    std::shared_ptr<OGDocumentObjectIDCache> m_objectIDs;
    std::unique_ptr<OGLockFile> m_lockFile;
    // Saves of this context (a foreground rebuild's own) index nothing twice.
    std::atomic<const void*> m_ignoredContext{nullptr};
    std::atomic<int> m_flags{0};
    bool m_recomputeText = false;
    // The worker's: a rebuild was queued, and the index is merged once the queue runs dry.
    bool m_optimizeWhenIdle = false;
    // The worker's: a rebuild's updates are queued; the version file is
    // written once they are applied (or kept in the queue file at close).
    bool m_versionPending = false;
    // Events handled since the index was last merged.
    std::atomic<qint64> m_unmergedChanges{0};
    std::atomic<std::chrono::milliseconds> m_idleMergeDelay{std::chrono::milliseconds(3000)};
    // Set by a failed write: no version file is written for this session.
    std::atomic<bool> m_writeFailed{false};
    // The worker's: the events handled since the index last flushed, which
    // a failed write may have taken with it, and the index's counts then.
    QList<OGSearchIndexEvent> m_unflushed;
    TextIndex::WriteCounts m_flushedCounts;
    // The worker's: the pause before the next try, doubling up to a bound.
    qint64 m_retryDelayMs = 0;
    // The worker's: its context, and when it last told observers of its progress.
    std::unique_ptr<objectstore::ManagedObjectContext> m_context;
    QElapsedTimer m_noticeMark;
    Pipeline m_pipeline;
};
