#pragma once

#include "DravikSync/DravikSyncExport.h"
#include "DravikSync/Sync/JSONWebCommand.h"
#include "DravikSync/Sync/JSONWebCommandDelegate.h"
#include "DravikSync/Sync/MutableURLRequest.h"
#include "DravikSync/Sync/ZERUzedazideru.h"
#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class PresignedBlobRequest;
class REVIzozivUzeveRariduzev;

// The sync engine: keeps one library's stored objects in step with the other
// clients of an account through the sync server. It records every save of
// the process's other contexts as pending transactions, and runs the cycles
// (lock, send chunks with their blobs, replay what others sent, compare
// hashes, unlock) from its poll timer or on request. It owns the
// configuration, the account requests, the persisted sync state (a property
// list file with the pending queue beside it, or the user default
// DRAVIK_SYNC_STATE) and the status a host observes. Lives on the main
// thread; every entry point is called there. DravikSync/README.md maps the
// classes it works with.
class DRAVIKSYNC_EXPORT VIDAzavUzirerivuv : public QObject, public JSONWebCommandDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool syncInProgress READ syncInProgress NOTIFY syncInProgressChanged)
    Q_PROPERTY(QString currentOperation READ currentOperation NOTIFY currentOperationChanged)
    Q_PROPERTY(float percentSyncComplete READ percentSyncComplete NOTIFY percentSyncCompleteChanged)

public:
    using ContextCreator = std::function<std::unique_ptr<objectstore::ManagedObjectContext>()>;
    using ChangeMap = QMap<QString, ZERUzedazideru::Ptr>;

    static inline const QString AlreadyInitializedException = QStringLiteral("VIDAzavUzirerivuvAlreadyInitialized");
    static inline const QString StartingSyncNotification = QStringLiteral("STARTING_SYNC");
    static inline const QString EndedSyncNotification = QStringLiteral("ENDED_SYNC");
    static inline const QString StateDefaultsKey = QStringLiteral("DRAVIK_SYNC_STATE");
    static inline const QString InstanceIdentifierKey = QStringLiteral("INSTANCE_IDENTIFIER");
    static inline const QString HighestXactionKey = QStringLiteral("HIGHEST_XACTION");
    static inline const QString LastSyncKey = QStringLiteral("LAST_SYNC");
    static inline const QString TransactionQueueKey = QStringLiteral("TRANSACTION_QUEUE");
    static inline const QString LastSchemaSentKey = QStringLiteral("WS_LAST_SCHEMA_SENT");

    // The process's one engine. A second creation raises
    // VIDAzavUzirerivuvAlreadyInitialized; globalInstance before creation raises too.
    static VIDAzavUzirerivuv& globalInstanceWithServerURL(const QString& serverUrl, ContextCreator creator);
    static VIDAzavUzirerivuv& globalInstance();
    // For tests: destroys the global engine so that another can be created.
    static void resetGlobalInstanceForTesting();

    // Engines made directly (tests run two libraries in one process) are not global.
    VIDAzavUzirerivuv(const QString& serverUrl, ContextCreator creator, QObject* parent = nullptr);
    ~VIDAzavUzirerivuv() override;

    // Configuration.
    const QString& serverUrl() const { return m_serverUrl; }
    const QString& appId() const { return m_appId; }
    void setAppId(const QString& appId) { m_appId = appId; }
    const QString& apiKey() const { return m_apiKey; }
    void setApiKey(const QString& apiKey) { m_apiKey = apiKey; }
    const QString& instanceId() const { return m_instanceId; }
    const QString& emailAddress() const { return m_emailAddress; }
    void setEmailAddress(const QString& email) { m_emailAddress = email; }
    const QString& userPassword() const { return m_userPassword; }
    void setUserPassword(const QString& password) { m_userPassword = password; }
    std::optional<qint64> userId() const { return m_userId; }
    double refreshInterval() const { return m_refreshInterval; }
    // Does not re-arm a running timer; the next resetTimer picks it up.
    void setRefreshInterval(double seconds) { m_refreshInterval = seconds; }
    // A server's refresh_interval: 0 or less keeps the current interval, since a
    // zero-interval timer would sync without pause. Answers whether it was taken.
    bool takeServerRefreshInterval(const QVariant& value);
    double requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(double seconds) { m_requestTimeout = seconds; }
    bool enableChunking() const { return m_enableChunking; }
    void setEnableChunking(bool enable) { m_enableChunking = enable; }
    const QString& stateSavePath() const { return m_stateSavePath; }
    void setStateSavePath(const QString& path) { m_stateSavePath = path; }
    const QString& latestModelVersion() const { return m_latestModelVersion; }
    void setLogLevel(int level);
    int logLevel() const;

    objectstore::ManagedObjectContext* ctx() const { return m_ctx.get(); }
    const ContextCreator& ctxCreator() const { return m_ctxCreator; }

    // Pending (unsent) transactions by guid. Changes made through this map
    // are not tracked one by one: the queue file is written afresh next time.
    ChangeMap& changes()
    {
        m_queueRewriteNeeded = true;
        return m_changes;
    }
    const ChangeMap& changes() const { return m_changes; }

    // Change tracking: every save of another context of the process becomes
    // pending transactions, recorded on the engine's thread.
    static bool objectIsSyncable(const objectstore::ObjectRef& object);
    objectstore::ObjectRef objectForGuid(const QString& guid, objectstore::ManagedObjectContext* context) const;
    QList<objectstore::ObjectRef> objectsForGuids(const QStringList& guids,
                                                  objectstore::ManagedObjectContext* context) const;
    void addChangesOfType(const QString& type, const QList<objectstore::ObjectRef>& objects);
    // Pairs of class name and guid.
    void addDeletesForObjectsWithGuids(const QList<std::pair<QString, QString>>& deletions);
    void createTransactionsForObjectsFromJSON(const QStringList& guids);
    // Saves of these contexts (the replay of received changes) record nothing.
    void addReplayContext(const void* context);
    void removeReplayContext(const void* context);

    // Outgoing batches.
    static constexpr int ChunkSize = 100;
    static inline const QString ProtocolVersion = QStringLiteral("1.5");
    bool dataToBeSent() const { return !m_changes.isEmpty(); }
    void dropPendingTransactions()
    {
        m_changes.clear();
        m_queueRewriteNeeded = true;
    }
    const ChangeMap& batch() const { return m_batch; }
    void resetBatch();
    void readyCurrentChunk();
    void removeBadTransactionsFromBatch(ChangeMap& batch);
    // The body of the transactions request for the next chunk.
    QByteArray batchCurrentChanges();

    // Blob operations of the chunk in flight: an upload (or, for a delete, a
    // removal) per blob attribute of each of its transactions, started once
    // the chunk's transactions request has been answered, a few at a time so
    // that the round trips of one overlap those of the others. More failures
    // than MaximumBlobUploadFailures without a success in between end the cycle.
    static constexpr int MaximumBlobUploadFailures = 10;
    static constexpr int ConcurrentBlobOperations = 4;
    void addBlobUploadOperationForTransaction(const ZERUzedazideru::Ptr& transaction);
    void processPendingBlobUploads();
    // "UPLOAD <guid>/<column>" or "DELETE <guid>/<column>", in order.
    QStringList pendingBlobUploads() const;
    int failedBlobUploadCount() const { return m_failedBlobUploadCount; }
    // The storage base URL handed to the blob operations (kept, not requested).
    const QString& blobStorageURL() const { return m_blobStorageURL; }
    void setBlobStorageURL(const QString& url) { m_blobStorageURL = url; }
    // The change write operation of the running replay, if any.
    REVIzozivUzeveRariduzev* currentWriteOperation() const;

    // Persisted state. With a state file the pending queue is kept beside
    // it, in queueFilePath(); in the user default it is part of the state.
    const QVariantMap& syncState() const { return m_syncState; }
    QVariantMap& syncState() { return m_syncState; }
    qint64 highestXaction() const;
    const QDateTime& lastSync() const { return m_lastSync; }
    void setLastSync(const QDateTime& date) { m_lastSync = date; }
    void load();
    void save();
    void loadSyncState();
    void saveSyncState();
    bool loadLegacyDefaults();
    QString queueFilePath() const;

    // Change tracking switch.
    bool observing() const;
    void enableObserving();
    void disableObserving();

    // Poll timer.
    bool wantsToSleep() const { return m_wantsToSleep; }
    bool timerArmed() const { return m_pollTimer && m_pollTimer->isActive(); }
    // The interval of the armed timer, 0 when none is armed.
    double timerInterval() const { return timerArmed() ? m_pollTimer->interval() / 1000.0 : 0.0; }
    void start();
    void cancel();
    void resetTimer();
    void resetTimerWithInterval(double seconds);
    void autoSendUpdatesIfNotIdle(Timer* timer);
    // One sync cycle; a cycle already running is not started twice.
    void sendUpdates(Timer* timer = nullptr);
    // The clock of the poll timer and of the spacing of queue saves (the
    // system's by default). An armed timer is armed anew on the new clock.
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    void setClock(std::shared_ptr<Clock> clock);
    void forceSyncWithContinuation(std::function<void()> continuation = {});

    // Steps of the cycle.
    using Continuation = std::function<void()>;
    using FailureHandler = std::function<void(const Error&)>;
    void lockWithContinuation(Continuation continuation, FailureHandler failure = {});
    void unlock();
    void sendUpdatesWithoutLock();
    void syncEnded();
    void handleCompletedChangesCommandWithResult(const QVariantMap& result);
    void handleFailedChangesCommandWithError(const Error& error);
    // Known-objects reconciliation: when the hashes differ, the server hears
    // every local guid, answers what this library lacks and what it lacks itself.
    void sendFullObjectListing();
    void sendObjectListing(const QStringList& guids);
    void handleCompletedKnownObjectsCommandWithResult(const QVariantMap& result);
    void storeKnownObjectsTime(const QDateTime& now = QDateTime::currentDateTimeUtc());
    bool areWeLoopingOnKnownObjects() const;
    const QList<QDateTime>& lastKnownObjectTimes() const { return m_lastKnownObjectTimes; }
    bool processingObjectListing() const { return m_processingObjectListing; }

    // Accounts. Callbacks run on the engine's thread, once per call.
    using AccountCallback = std::function<void(const std::expected<void, Error>& outcome)>;
    using ClientsCallback = std::function<void(const std::expected<QVariantList, Error>& clients)>;
    bool loggedIn() const { return m_userId.has_value(); }
    void loginWithEmailAddress(const QString& email, const QString& password, AccountCallback callback = {});
    void signupWithEmailAddress(const QString& email, const QString& password, AccountCallback callback = {});
    // What a log-out does with the changes not sent yet: drop them with the
    // session, or keep them (and go on recording) for the account's next
    // log-in, so that what was changed while signed out still goes out.
    enum LogoutOption { DropPendingChanges, KeepPendingChanges };
    void logoutWithCallback(AccountCallback callback = {}, LogoutOption pending = DropPendingChanges);
    void changePasswordFrom(const QString& oldPassword, const QString& newPassword, AccountCallback callback = {});
    void sendPasswordResetForEmail(const QString& email, AccountCallback callback = {});
    void getRegisteredClients(ClientsCallback callback);
    void sendClientInfo(const QVariantMap& info, AccountCallback callback = {});
    void deleteAllDataFromServerWithCallback(AccountCallback callback = {});
    void deleteUserWithCallback(AccountCallback callback = {});
    // Asks the server to undo this installation's last, failed transactions request.
    void rollbackWithCompletionHandler(AccountCallback callback = {});
    // The random pause after a refused lock (3 to 19 seconds); tests replace it.
    void setRandomSeconds(std::function<int()> random) { m_randomSeconds = std::move(random); }
    void setCredentials(const QString& email, const QString& password)
    {
        m_emailAddress = email;
        m_userPassword = password;
    }
    void setLoginCallback(AccountCallback callback) { m_loginCallback = std::move(callback); }

    // Status.
    bool syncInProgress() const { return m_syncInProgress; }
    QString currentOperation() const;
    float percentSyncComplete() const { return m_percentSyncComplete; }
    const std::optional<Error>& lastError() const { return m_lastError; }
    void setSyncStatusMessage(const QString& message);
    // A negative percentage (the cycles pass -1) leaves the fraction as it is.
    void updateSyncStatusWithMessage(const QString& message, float percentage);
    qint64 totalObjectsToUpload() const { return m_totalObjectsToUpload; }
    qint64 currentUploadObjectNumber() const { return m_currentUploadObjectNumber; }
    qint64 totalObjectsToDownload() const { return m_totalObjectsToDownload; }
    qint64 currentDownloadObjectNumber() const { return m_currentDownloadObjectNumber; }

    // Byte counts of the progress texts, 1 KB being 1024 bytes.
    static QString formatByteCount(qint64 bytes);

signals:
    void syncInProgressChanged(bool inProgress);
    void currentOperationChanged(const QString& operation);
    void percentSyncCompleteChanged(float fraction);
    // A cycle was asked for (by the timer or directly).
    void cycleRequested();

protected:
    void setSyncInProgress(bool inProgress);

private:
    void logSyncableEntities();
    struct TrackedSave;
    struct SaveFeed
    {
        // Set once the engine's context exists; saves of other stores and of
        // that context record nothing.
        const objectstore::PersistentStoreCoordinator* coordinator = nullptr;
        const void* ownContext = nullptr;
        std::atomic<bool> observing{false};
        QMutex mutex;
        // Cleared under the mutex first thing in the destructor.
        VIDAzavUzirerivuv* engine = nullptr;
        QSet<const void*> replayContexts;
    };
    static void dataChanged(const std::shared_ptr<SaveFeed>& feed, const objectstore::SaveNotificationRef& note);
    void recordSave(const objectstore::SaveNotificationRef& note, const TrackedSave& tracked);
    JSONWebCommand* command(const MutableURLRequest& request, bool authorised = true);
    void sendAccountRequest(const MutableURLRequest& request, bool authorised, AccountCallback callback,
                            const QString& failureLog = {});
    MutableURLRequest getRequest(const QString& path) const;
    void launchVerifyCommandForJSON(const QByteArray& body);
    void launchChangesCommandWithJSON(const QByteArray& body);
    // A paged download is applied page by page, each page saved by a write
    // operation of its own and then let go, so that receiving a large reply
    // needs no more memory than one page with its blobs. With `advanceHighest`
    // HIGHEST_XACTION follows every saved page, so that a failure on a later
    // page leaves the earlier ones applied and recorded. `done` gets the first
    // reply (its transactions all applied) after the last page.
    void downloadPage(int page, QVariantMap reply, QVariantList carried, bool advanceHighest,
                      std::function<void(const QVariantMap&)> done, FailureHandler failed);
    using WriteDone = std::function<void(const std::expected<void, Error>&, const QVariantList& unresolved)>;
    // Replays a reply's transactions (and fetches their blobs); `done` hears
    // the outcome and the entries whose relationships still miss a destination.
    void runChangeWriteOperation(const QVariantMap& result, const QVariantList& carried, WriteDone done);
    void runChangeWriteOperation(const QVariantMap& result,
                                 std::function<void(const std::expected<void, Error>&)> done);
    void continueWithChangesReply(const QVariantMap& reply);
    void replayFinished(const QVariantMap& result);
    struct PendingBlobOperation;
    void startBlobOperation(const std::shared_ptr<PendingBlobOperation>& operation);
    void blobOperationSucceeded(quint64 generation, const std::shared_ptr<PendingBlobOperation>& operation);
    void blobOperationFailed(quint64 generation, const std::shared_ptr<PendingBlobOperation>& operation,
                             const Error& error);
    void dropPendingBlobUploads();
    void compareHashes(const QVariantMap& result);
    ChangeMap unarchiveTransactions(const QVariantMap& archived) const;
    // The queue file's changes, or nullopt without a readable one.
    std::optional<ChangeMap> readQueueFile() const;
    // The whole queue, in flight included; false when it could not be written.
    bool writeQueueFile();
    // After an acknowledged chunk: what changed since the queue file was last
    // written, appended to it.
    void saveQueueProgress(const QStringList& acknowledged);
    // While no cycle runs: what was recorded since the queue file was last
    // written, appended to it.
    void saveQueueWhileAsleep();

    QString m_serverUrl;
    QString m_appId;
    QString m_apiKey;
    QString m_instanceId;
    QString m_emailAddress;
    QString m_userPassword;
    std::optional<qint64> m_userId;
    ContextCreator m_ctxCreator;
    std::unique_ptr<objectstore::ManagedObjectContext> m_ctx;
    ChangeMap m_changes;
    ChangeMap m_batch;
    QVariantMap m_syncState;
    QString m_stateSavePath;
    QDateTime m_lastSync;
    double m_refreshInterval = 60;
    double m_requestTimeout = 60;
    bool m_wantsToSleep = true;
    std::shared_ptr<Clock> m_clock = Clock::system();
    // Made when first armed, and then re-armed, never replaced while it runs:
    // a cycle it starts may re-arm it.
    std::unique_ptr<Timer> m_pollTimer;
    bool m_enableChunking = false;
    bool m_syncInProgress = false;
    QString m_latestModelVersion = QStringLiteral("1.0");
    std::optional<Error> m_lastError;
    mutable QMutex m_operationMutex;
    QString m_currentOperation;
    float m_percentSyncComplete = 0;
    qint64 m_totalObjectsToUpload = 0;
    qint64 m_currentUploadObjectNumber = 0;
    qint64 m_totalObjectsToDownload = 0;
    qint64 m_currentDownloadObjectNumber = 0;
    Continuation m_continuation;
    QList<QDateTime> m_lastKnownObjectTimes;
    bool m_processingObjectListing = false;
    std::pair<QString, QString> m_lockCredentials;
    // Unlock requests not answered yet, and the lock requests waiting for them.
    int m_unlocksInFlight = 0;
    QList<std::function<void()>> m_afterUnlocks;
    AccountCallback m_loginCallback;
    std::function<int()> m_randomSeconds;
    NotificationCenter::Token m_uploadProgressObserver;
    NotificationCenter::Token m_downloadProgressObserver;
    ObserverToken m_saveObserver;
    // What the save observer reads on the saving thread, shared with it.
    std::shared_ptr<SaveFeed> m_saveFeed = std::make_shared<SaveFeed>();
    // Not started yet, in order; and running, at most ConcurrentBlobOperations.
    QList<std::shared_ptr<PendingBlobOperation>> m_pendingBlobUploads;
    QList<std::shared_ptr<PendingBlobOperation>> m_runningBlobUploads;
    // Bumped whenever the pending operations are dropped, so that an answer
    // of an operation from before is recognised and ignored.
    quint64 m_blobGeneration = 0;
    int m_failedBlobUploadCount = 0;
    std::optional<QVariantMap> m_latestSyncResult;
    QString m_blobStorageURL;
    QPointer<REVIzozivUzeveRariduzev> m_writeOperation;
    static constexpr qint64 QueueSaveInterval = 2000;
    // When the queue was last saved whole, on the clock's monotonic time.
    std::optional<qint64> m_lastQueueSave;
    // Guids whose pending change the queue file does not have yet.
    QSet<QString> m_unsavedGuids;
    bool m_queueRewriteNeeded = false;
};
