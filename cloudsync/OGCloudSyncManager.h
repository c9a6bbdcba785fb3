#pragma once

#include "cloudsync/OGCloudChangeQueue.h"
#include "platform/core/Clock.h"
#include "platform/core/Error.h"
#include "platform/core/ObserverToken.h"
#include "platform/core/SerialWorkQueue.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ubiquity/FilePresenter.h"
#include "store/OGCloudUpdates.h"
#include <QMetaObject>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class UbiquityContainer;
class UbiquitousStore;
class UserDefaults;
class Timer;

// The sentinel file that tells the manager the shared folder is still the one
// this computer has been syncing with. The manager connects its store only
// once the sentinel is known to stand in the folder.
class OGCloudSentinel
{
public:
    virtual ~OGCloudSentinel() = default;
    // Whether the sentinel stood in the folder when this object was made.
    virtual bool hasSentinelDocument() const = 0;
    virtual QString sentinelFilePath() const = 0;
    virtual void writeUbiquitousUUIDFile(std::function<void(bool)> completion) = 0;
    virtual void setStartupSentinelUploadCompleteBlock(std::function<void()> block) = 0;
    virtual void start() = 0;
    // Waits until an upload-complete block that was started has run.
    virtual void waitForUploadCompleteBlock() {}
};

// Keeps the library in step with other computers through a second stack
// whose store is a UbiquitousStore in the shared folder. The library's own
// store never becomes ubiquitous: the manager copies changes between the two
// stacks through change queues and translation tables, cleans up after each
// transfer, and watches a sentinel in the folder to notice a sign-out or a
// deleted folder. All its work runs on one queue of its own, a thread named
// "com.orlenwick.varnoth.icloud".
//
// Call start, stop and applicationWillTerminate on the main thread.
class OGCloudSyncManager : public OGCloudUpdates, public FilePresenter
{
public:
    static inline const QString SentinelFileWrittenKey = QStringLiteral("OGDatabaseSentinelFileWritten");
    static inline const QString RecoverFromSentinelDeletionKey =
        QStringLiteral("OGDatabaseRecoverFromSentinelDeletion");
    static inline const QString QueueLabel = QStringLiteral("com.orlenwick.varnoth.icloud");
    static inline const QString CloudDatabaseDirectoryName = QStringLiteral("Database-iCloud");
    static constexpr qint64 ProcessingDelayMs = 1000;
    static constexpr qint64 FirstRetryMs = 5000;
    static constexpr qint64 LongestRetryMs = 5 * 60 * 1000;
    static constexpr int ProgressInterval = 50;
    static constexpr int SaveInterval = 500;

    struct Environment
    {
        // The library's coordinator and its primary store.
        std::shared_ptr<objectstore::PersistentStoreCoordinator> libraryCoordinator;
        objectstore::PersistentStore* primaryStore = nullptr;
        // Where the queue, table and cloud store files live.
        QString dataFolder;
        UserDefaults* defaults = nullptr;
        UbiquityContainer* container = nullptr;
        std::shared_ptr<Clock> clock = Clock::system();
        // Makes the sentinel of a container folder; without one the manager
        // connects as soon as it is set up.
        std::function<std::unique_ptr<OGCloudSentinel>(const QString& containerPath)> makeSentinel;
        // Shows a connection failure to the user (main thread).
        std::function<void(const Error&)> alert;
        // "<bundle identifier>.<database version>"
        QString transactionLogDirectoryName = QStringLiteral("com.orlenwick.varnoth4.7");
        // "<model name>-v<database version>"
        QString cloudContentName = QStringLiteral("VarnothData-v7");
    };

    explicit OGCloudSyncManager(Environment environment);
    // Stops, removes the identity observer and waits for the queue.
    ~OGCloudSyncManager() override;

    // The environment of the shared library: the store manager's stack and
    // data folder, the standard defaults and the shared container.
    static Environment sharedLibraryEnvironment();
    static void registerDefaults(UserDefaults& defaults);
    // Sentinels written and watched by ZUZESentinelMonitor.
    static std::function<std::unique_ptr<OGCloudSentinel>(const QString& containerPath)>
    sentinelMonitorFactory(UbiquityContainer& container, UserDefaults& defaults, std::shared_ptr<Clock> clock);

    void startCloudUpdates() override;
    void stopCloudUpdates() override;
    // Writes the four queue and table files on the queue; returns when they are written.
    void applicationWillTerminate();
    // Stop, then mark the next connection for recovery.
    void handleDeletedSentinel();

    // FilePresenter: the sentinel.
    QString presentedItemPath() const override;
    void accommodatePresentedItemDeletion() override;
    void presentedItemDidMove(const QString& newPath) override;
    void presentedItemDidChange() override;

    // Runs `work` on the queue: later from the main thread, at once on the
    // queue, and waiting for it from any other thread.
    void dispatchSyncRecursive(std::function<void()> work);
    // Runs `work` on the queue and waits for it (tests; termination).
    void runOnQueueAndWait(std::function<void()> work);
    // Main thread: waits until the sentinel's block, when it ran, handed its
    // work to the queue (tests).
    void waitForSentinelBlock();

    // Points of the work at which tests kill a process.
    enum class Step {
        InboundQueued, // an import is in "inboundQueue.plist", not yet confirmed
        LocalSaveSeen, // a library save is recorded in memory, its queue file not yet written
        LibrarySave,   // a processing is about to save the library
    };
    // For tests: called at each step on the thread doing it (empty: none).
    static void setStepObserver(std::function<void(Step)> observer);

    bool isRunning() const { return m_running; }
    bool cloudStackConfigured() const { return m_cloudStackConfigured.load(); }
    // The connection attempts failed so far since the last success (tests).
    int connectionFailures() const { return m_connectionFailures.load(); }
    int alertsShown() const { return m_alertsShown.load(); }
    QString cloudStoreURL();
    QString ubiquitousContentPath() const;
    // On the queue only.
    UbiquitousStore* ubiquitousStore() const { return m_ubiquitousStore.get(); }
    objectstore::ManagedObjectContext* cloudContext() const { return m_cloudContext.get(); }
    objectstore::ManagedObjectContext* localContext() const { return m_localContext.get(); }

    // The full reconciliation of both stores; on the queue.
    bool synchronizeWithCloud();
    // Applies `queue` from one context to the other; on the queue.
    bool processQueue(const OGCloudChangeQueue& queue, objectstore::ManagedObjectContext& source,
                      objectstore::ManagedObjectContext& destination, OGCloudTranslationTable& table);
    // Removes items and blobs sharing a uuid in the store's coordinator; the later survives.
    void removeDuplicateItemsInDataStore(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);
    // `merged` (optional) receives the kept tags as updated and the others as deleted.
    std::expected<void, Error> mergeDuplicateTagsAfterSuccessfulSync(objectstore::ManagedObjectContext& context,
                                                                     OGCloudChangeQueue* merged = nullptr);
    void processDeleteRequestsForTags(const QList<objectstore::ObjectRef>& tags,
                                      objectstore::ManagedObjectContext& context);

    // On the queue: the queues and tables, loaded on first use.
    OGCloudChangeQueue& inboundChangeQueue();
    OGCloudChangeQueue& outboundChangeQueue();
    OGCloudTranslationTable& inboundIDTranslationTable();
    OGCloudTranslationTable& outboundIDTranslationTable();
    QString dataFilePath(const QString& name) const;

private:
    void handleIdentityChange();
    void setUp(QString containerPath);
    void connectStore(QString contentPath);
    void scheduleConnectionRetry(QString contentPath);
    void tearDown();
    void recordLocalSave(const objectstore::SaveNotificationRef& notification);
    void recordImport(const QList<objectstore::ManagedObjectID>& inserted,
                      const QList<objectstore::ManagedObjectID>& updated,
                      const QList<objectstore::ManagedObjectID>& deleted, qint64 importNumber);
    bool takeUnconfirmedImports();
    void armTimer(std::unique_ptr<Timer>& timer, bool inbound);
    void mirrorTables(const OGCloudTranslationTable& changed, OGCloudTranslationTable& other,
                      const QSet<objectstore::ManagedObjectID>& deletedKeys);
    void processOutboundChangeQueue();
    void processInboundChangeQueue();
    void writeAllFiles();
    void clearQueuesAndTables();
    void reconcileEntity(const objectstore::EntityDescription* entity, OGCloudChangeQueue& toCloud,
                         OGCloudChangeQueue& toLocal, const QSet<objectstore::ManagedObjectID>& namedCloudIDs,
                         bool& ok);
    std::optional<objectstore::ManagedObjectID> findByUUID(objectstore::ManagedObjectContext& context,
                                                           const objectstore::EntityDescription* entity,
                                                           const QVariant& uuid);

    Environment m_env;
    SerialWorkQueue m_workQueue{QueueLabel};
    QObject* const m_queue = m_workQueue.context(); // lives on the queue's thread
    // The calls others hand to the queue for this manager (the sentinel's
    // block): ended before the manager goes.
    WorkOwner m_handedWork;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_cloudStackConfigured = false;
    std::atomic<int> m_connectionFailures = 0;
    std::atomic<int> m_alertsShown = 0;
    std::optional<QByteArray> m_ubiquityIdentityToken;
    ObserverToken m_identityDidChangeObserver;
    ObserverToken m_didImportObserver;
    ObserverToken m_contextDidSaveObserver;
    // The application's quit: the four files are written before it ends.
    QMetaObject::Connection m_appWillTerminateObserver;
    QString m_containerPath;
    QString m_cloudStoreURL;
    std::unique_ptr<OGCloudSentinel> m_sentinelMonitor;
    bool m_presenterRegistered = false;

    // Queue-confined.
    std::shared_ptr<const objectstore::ManagedObjectModel> m_bareCloudModel;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_cloudCoordinator;
    std::unique_ptr<objectstore::ManagedObjectContext> m_cloudContext;
    std::unique_ptr<objectstore::ManagedObjectContext> m_localContext;
    std::atomic<objectstore::ManagedObjectContext*> m_removeDuplicatesContext = nullptr;
    std::unique_ptr<UbiquitousStore> m_ubiquitousStore;
    std::unique_ptr<Timer> m_inboundTimer;
    std::unique_ptr<Timer> m_outboundTimer;
    std::unique_ptr<Timer> m_retryTimer;
    qint64 m_retryDelay = FirstRetryMs;
    bool m_alertShownForFailures = false;
    std::optional<OGCloudChangeQueue> m_inboundQueue;
    std::optional<OGCloudChangeQueue> m_outboundQueue;
    std::optional<OGCloudTranslationTable> m_inboundTable;
    std::optional<OGCloudTranslationTable> m_outboundTable;
    // Counts the stops, so that timers of an earlier run do nothing.
    int m_session = 0;
};
