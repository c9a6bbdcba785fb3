/*
 * Keeps the library and a local cloud store in step by copying objects between two contexts.
 * Starting runs setUp, then connectStore adds the cloud store and synchronizeWithCloud compares
 * both sides. Afterwards recordLocalSave and recordImport fill two queues kept on disk, and timers
 * hand each queue to processQueue with source and destination set for its direction. Two
 * translation tables pair the IDs of both sides and are shared by these paths. The contexts exist
 * between setUp and tearDown; tearDown raises m_session, so that delayed work of an earlier run
 * returns without effect.
 */
#include "cloudsync/OGCloudSyncManager.h"

#include "cloudsync/ZUZESentinelLog.h"
#include "cloudsync/ZUZESentinelMonitor.h"
#include "model/EntityDescriptionExtensions.h"
#include "model/ManagedObjectExtensions.h"
#include "model/OGItem.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ubiquity/FileCoordinator.h"
#include "platform/ubiquity/UbiquitousStore.h"
#include "platform/ubiquity/UbiquityContainer.h"
#include "store/OGDataMigrator.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>

using namespace objectstore;

Q_LOGGING_CATEGORY(lcCloudManager, "varnoth.cloudsync.manager")

namespace {

// Progress lines go to the sentinel log.
template <typename... Args> void progressLog(const QString& format, const Args&... args)
{
    ZUZESentinelLog(format, args...);
}

const QString ItemEntity = QStringLiteral("Item");
const QString BlobEntity = QStringLiteral("Blob");
const QString TagEntity = QStringLiteral("Tag");
const QString UUIDKey = QStringLiteral("uuid");
const QString DateModifiedKey = QStringLiteral("dateModified");

bool isOnMainThread()
{
    // Without an application object this is false, and dispatchSyncRecursive then waits for its
    // work instead of posting it.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool isConcreteSyncable(const EntityDescription* entity)
{
    // The same entity test as in OGCloudSyncFiles::isRecordable, without the check for temporary
    // IDs; it is repeated here because reconciliation starts from entities and not from IDs.
    return entity && !entity->isAbstract() && EntityDescriptionExtensions::isSyncable(entity);
}

bool isKindOf(const EntityDescription* entity, const QString& rootName)
{
    // The walk starts with the entity itself, so an entity is a kind of its own name; a null
    // entity gives false.
    for (const EntityDescription* e = entity; e; e = e->superentity())
        if (e->name() == rootName)
            return true;
    return false;
}

// The key path that dates an object of the entity: its own "dateModified",
// or its owner's for a blob; empty for undated entities.
QString dateKeyPath(const EntityDescription* entity)
{
    if (entity->attribute(DateModifiedKey))
        return DateModifiedKey;
    if (const RelationshipDescription* owner = entity->relationship(u"owner"); owner && isKindOf(entity, BlobEntity))
        return QStringLiteral("owner.dateModified");
    return {};
}

std::optional<qint64> dateOf(const ObjectRef& object, const QString& keyPath)
{
    // A missing date gives nullopt, which std::optional orders before any value, so in
    // reconcileEntity an object without a date loses to one that has a date.
    const QVariant value = object->valueForKeyPath(keyPath);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // Whole seconds, as the dates in a log are stored.
    return value.toDateTime().toMSecsSinceEpoch() / 1000;
}

QList<ManagedObjectID> idList(const QVariant& value)
{
    // Entries that do not hold an object ID are skipped, and a missing value gives an empty list,
    // so an import without one of its parts needs no special case.
    QList<ManagedObjectID> ids;
    for (const QVariant& entry : value.toList())
        if (entry.canConvert<ManagedObjectID>())
            ids << entry.value<ManagedObjectID>();
    return ids;
}

void removeStoreFile(const QString& path)
{
    // The two suffixes are SQLite's write-ahead log and shared-memory files. They belong to the
    // main file and must go with it, or a new store at the same path would meet the old log.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

// The sentinel of the shared folder, as the manager waits on it.
class SentinelMonitorGate final : public OGCloudSentinel
{
public:
    SentinelMonitorGate(UbiquityContainer& container, UserDefaults& defaults, std::shared_ptr<Clock> clock)
        : m_monitor(container, defaults, std::move(clock))
    {
    }
    bool hasSentinelDocument() const override { return m_monitor.sentinelDocument() != nullptr; }
    QString sentinelFilePath() const override { return m_monitor.sentinelFilePath(); }
    void writeUbiquitousUUIDFile(std::function<void(bool)> completion) override
    {
        m_monitor.writeUbiquitousUUIDFile(completion);
    }
    void setStartupSentinelUploadCompleteBlock(std::function<void()> block) override
    {
        m_monitor.setStartupSentinelUploadCompleteBlock(std::move(block));
    }
    void start() override { m_monitor.start(); }
    void waitForUploadCompleteBlock() override { m_monitor.waitForUploadCompleteBlock(); }

private:
    ZUZESentinelMonitor m_monitor;
};

std::function<void(OGCloudSyncManager::Step)>& stepObserver()
{
    // One observer serves the whole process, so the last one set hears the steps of every manager.
    static std::function<void(OGCloudSyncManager::Step)> observer;
    return observer;
}

void reachStep(OGCloudSyncManager::Step step)
{
    if (const auto& observer = stepObserver())
        observer(step);
}

} // namespace

void OGCloudSyncManager::setStepObserver(std::function<void(Step)> observer)
{
    stepObserver() = std::move(observer);
}

std::function<std::unique_ptr<OGCloudSentinel>(const QString&)>
OGCloudSyncManager::sentinelMonitorFactory(UbiquityContainer& container, UserDefaults& defaults,
                                           std::shared_ptr<Clock> clock)
{
    // The container and the defaults are captured by reference and must outlive the returned
    // factory; the clock is shared. The path argument is not used, as the monitor takes its place
    // from the container.
    return [&container, &defaults, clock](const QString&) -> std::unique_ptr<OGCloudSentinel> {
        return std::make_unique<SentinelMonitorGate>(container, defaults, clock);
    };
}

OGCloudSyncManager::OGCloudSyncManager(Environment environment) : m_env(std::move(environment))
{
    if (m_env.defaults)
        registerDefaults(*m_env.defaults);
}

OGCloudSyncManager::~OGCloudSyncManager()
{
    // The order matters: the stop waits for tearDown, so the work queue must still run here. The
    // identity observer goes next, since a stop leaves it in place and it could start the sync
    // again. Then the work handed on by the sentinel's block is ended, and the queue shuts down
    // last.
    stopCloudUpdates();
    m_identityDidChangeObserver = ObserverToken();
    m_handedWork.end();
    m_workQueue.shutdown();
}

void OGCloudSyncManager::registerDefaults(UserDefaults& defaults)
{
    defaults.registerDefaults({{SentinelFileWrittenKey, false}});
}

OGCloudSyncManager::Environment OGCloudSyncManager::sharedLibraryEnvironment()
{
    auto& storeManager = OGPersistentStoreManager::sharedManager();
    Environment environment;
    environment.libraryCoordinator = storeManager.persistentStoreCoordinator();
    environment.primaryStore = storeManager.primaryStore();
    environment.dataFolder = storeManager.applicationDataFolder();
    environment.defaults = &UserDefaults::standardUserDefaults();
    environment.container = &UbiquityContainer::shared();
    // Made after the container, the defaults and the clock are in place, since the factory
    // captures them now and not when it is called.
    environment.makeSentinel = sentinelMonitorFactory(*environment.container, *environment.defaults, environment.clock);
    return environment;
}

QString OGCloudSyncManager::dataFilePath(const QString& name) const
{
    return QDir(m_env.dataFolder).filePath(name);
}

QString OGCloudSyncManager::cloudStoreURL()
{
    // The path is kept only once the folder exists. If the folder cannot be made the result stays
    // empty, connectStore gives up on it, and the next call tries again.
    if (m_cloudStoreURL.isEmpty() && !m_env.dataFolder.isEmpty()) {
        const QString folder = dataFilePath(CloudDatabaseDirectoryName);
        if (QDir().mkpath(folder))
            m_cloudStoreURL = QDir(folder).filePath(OGDatabaseFilename);
    }
    return m_cloudStoreURL;
}

QString OGCloudSyncManager::ubiquitousContentPath() const
{
    return m_containerPath.isEmpty() ? QString() : QDir(m_containerPath).filePath(m_env.cloudContentName);
}

void OGCloudSyncManager::dispatchSyncRecursive(std::function<void()> work)
{
    // Work already on the queue runs in place, because waiting for the queue from within it would
    // never end. The main thread posts the work and goes on, so there the work may still be
    // pending on return; other threads wait for it.
    if (m_workQueue.isCurrent())
        work();
    else if (isOnMainThread())
        m_workQueue.async(std::move(work));
    else
        m_workQueue.sync(work);
}

void OGCloudSyncManager::runOnQueueAndWait(std::function<void()> work)
{
    // Unlike dispatchSyncRecursive this also blocks the main thread, for steps that must be
    // finished before the caller goes on, such as setUp, tearDown and the last writing of the
    // files.
    m_workQueue.sync(work);
}

void OGCloudSyncManager::waitForSentinelBlock()
{
    if (m_sentinelMonitor)
        m_sentinelMonitor->waitForUploadCompleteBlock();
}

// ---- start and stop

void OGCloudSyncManager::startCloudUpdates()
{
    progressLog(QStringLiteral("Starting iCloud sync"));
    // A start while running changes nothing: one stack, one observer.
    if (m_running)
        return;
    if (!m_env.libraryCoordinator || !m_env.container || !m_env.defaults)
        return;
    // This runs before setUp installs the save observer, so its saves are not queued as local
    // changes, and before the account check, so duplicates are removed even when no one is signed
    // in.
    removeDuplicateItemsInDataStore(m_env.libraryCoordinator);

    // Registered before the account check, so that a start without an account still hears of a
    // later login. It is made once and survives stopCloudUpdates, which lets handleIdentityChange
    // start the sync again.
    if (!m_identityDidChangeObserver) {
        m_identityDidChangeObserver = NotificationCenter::defaultCenter().addObserver(
            UbiquityContainer::IdentityDidChangeNotification, m_env.container,
            [this](const Notification&) { handleIdentityChange(); });
    }
    m_ubiquityIdentityToken = m_env.container->identityToken();
    if (!m_ubiquityIdentityToken)
        return;
    m_containerPath = m_env.container->containerPath();
    if (m_containerPath.isEmpty())
        return;
    m_running = true;
    const QString contentPath = ubiquitousContentPath();
    // Waiting here means that the save observer exists when the start returns, so a library save
    // made right afterwards is recorded even though the cloud store is not connected yet.
    runOnQueueAndWait([this] { setUp(m_containerPath); });
    if (QCoreApplication* application = QCoreApplication::instance())
        m_appWillTerminateObserver =
            QObject::connect(application, &QCoreApplication::aboutToQuit, [this] { applicationWillTerminate(); });

    // The sentinel lives on the main thread; the connection waits for it.
    if (!m_env.makeSentinel) {
        // With no sentinel to wait for, the connection is made at once; from the main thread it is
        // posted to the queue.
        dispatchSyncRecursive([this, contentPath] { connectStore(contentPath); });
        return;
    }
    // The presented path comes from the current monitor, so an earlier registration is taken back
    // before the monitor is replaced.
    if (m_presenterRegistered) {
        m_env.container->removeFilePresenter(this);
        m_presenterRegistered = false;
    }
    m_sentinelMonitor = m_env.makeSentinel(m_containerPath);
    UserDefaults& defaults = *m_env.defaults;
    // The flag says that this computer once wrote the sentinel. If the document is gone now, it
    // was deleted while the sync was not running, and the recovery flag makes connectStore begin
    // with a fresh store.
    if (defaults.boolForKey(SentinelFileWrittenKey)) {
        if (!m_sentinelMonitor->hasSentinelDocument())
            defaults.setBool(RecoverFromSentinelDeletionKey, true);
        else {
            m_env.container->addFilePresenter(this);
            m_presenterRegistered = true;
        }
    }
    // The block runs on the monitor's queue, which the monitor joins before
    // it goes; what it hands on is dropped once the manager ends, and a
    // connection of a run that was stopped meanwhile is not made.
    const int session = m_session;
    m_sentinelMonitor->setStartupSentinelUploadCompleteBlock([this, contentPath, session] {
        m_workQueue.async(m_handedWork, [this, contentPath, session] {
            if (session == m_session)
                connectStore(contentPath);
        });
    });
    // The file is written when it is absent, whatever the flag says. Its presence decides here,
    // while the flag decides above whether an absence means a deletion.
    if (!QFileInfo::exists(m_sentinelMonitor->sentinelFilePath())) {
        m_sentinelMonitor->writeUbiquitousUUIDFile([this](bool success) {
            // On failure the flag stays as it was, so on a first run the missing file is not taken
            // for a deletion at the next start.
            if (!success) {
                progressLog(QStringLiteral("Failed to write UUID file"));
                return;
            }
            progressLog(QStringLiteral("Wrote UUID file"));
            m_env.defaults->setBool(SentinelFileWrittenKey, true);
            // The presenter may have been registered above, when the document was found; the check
            // keeps it from being added twice.
            if (!m_presenterRegistered) {
                m_env.container->addFilePresenter(this);
                m_presenterRegistered = true;
            }
        });
    }
    // Started last, so that the completion block is already set when the monitor begins its work.
    m_sentinelMonitor->start();
}

void OGCloudSyncManager::stopCloudUpdates()
{
    progressLog(QStringLiteral("Stopping iCloud sync"));
    // The presenter is removed before the monitor, because presentedItemPath asks the monitor for
    // its path.
    if (m_presenterRegistered && m_env.container) {
        m_env.container->removeFilePresenter(this);
        m_presenterRegistered = false;
    }
    // The monitor goes before tearDown: its queue is joined first, so no completion block of this
    // run can start after the contexts are gone.
    m_sentinelMonitor.reset();
    QObject::disconnect(m_appWillTerminateObserver);
    // A start that ended early, for want of an account or a container, built no stack, so there is
    // nothing to tear down.
    if (m_running)
        runOnQueueAndWait([this] { tearDown(); });
    m_running = false;
    // The token and the paths are forgotten, because the next start may find another account with
    // another container.
    m_ubiquityIdentityToken.reset();
    m_containerPath.clear();
    m_cloudStoreURL.clear();
}

void OGCloudSyncManager::handleIdentityChange()
{
    // There are three outcomes: no token stops the sync, another token stops and then starts it,
    // and the same token while running changes nothing.
    const auto token = m_env.container->identityToken();
    if (!token) {
        stopCloudUpdates();
        return;
    }
    // Another account is another container: start again from it.
    if (m_running && token != m_ubiquityIdentityToken)
        stopCloudUpdates();
    // This also catches the case just above: the stop has cleared m_running, so one pass covers
    // both the leaving of the old account and the start with the new one.
    if (!m_running) {
        progressLog(QStringLiteral("User logged in to iCloud"));
        startCloudUpdates();
    }
}

void OGCloudSyncManager::handleDeletedSentinel()
{
    // The flag is kept in the defaults and so outlives this run. The next connectStore then
    // removes the store file and clears queues and tables; with the old pairs left in place, an
    // empty store would read as the deletion of every paired object.
    stopCloudUpdates();
    m_env.defaults->setBool(RecoverFromSentinelDeletionKey, true);
}

QString OGCloudSyncManager::presentedItemPath() const
{
    return m_sentinelMonitor ? m_sentinelMonitor->sentinelFilePath() : QString();
}

void OGCloudSyncManager::accommodatePresentedItemDeletion()
{
    progressLog(QStringLiteral("Sentinel is being deleted: someone deleted documents and data"));
    handleDeletedSentinel();
}

void OGCloudSyncManager::presentedItemDidMove(const QString& newPath)
{
    progressLog(QStringLiteral("Sentinel file moved to %1 (ubiquity URL=%2)"), newPath, m_containerPath);
    // A move while someone is still signed in is ignored; without an account it is taken as a
    // logout and the sync stops.
    if (m_env.container && m_env.container->currentIdentityToken()) {
        progressLog(QStringLiteral("User logged back in to iCloud"));
        return;
    }
    progressLog(QStringLiteral("User logged out from iCloud"));
    stopCloudUpdates();
}

void OGCloudSyncManager::presentedItemDidChange()
{
    progressLog(QStringLiteral("Sentinel file changed"));
}

void OGCloudSyncManager::applicationWillTerminate()
{
    // The wait is needed because the application goes on quitting as soon as this returns, and
    // posted work might not run any more.
    if (m_running)
        runOnQueueAndWait([this] { writeAllFiles(); });
}

// ---- on the queue

void OGCloudSyncManager::setUp(QString containerPath)
{
    Q_UNUSED(containerPath);
    m_localContext = std::make_unique<ManagedObjectContext>(m_env.libraryCoordinator);
    m_localContext->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // The cloud side uses a copy of the library's model, so its entities are other objects than
    // the library's; code that crosses sides looks entities up by name.
    m_bareCloudModel = m_env.libraryCoordinator->model()->copyWithOptions(ManagedObjectModel::PlainObjects);
    m_cloudCoordinator = std::make_shared<PersistentStoreCoordinator>(m_bareCloudModel);
    m_cloudContext = std::make_unique<ManagedObjectContext>(m_cloudCoordinator);
    m_cloudContext->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // A new run begins with the shortest retry delay and may show one alert again.
    m_retryDelay = FirstRetryMs;
    m_alertShownForFailures = false;
    m_connectionFailures = 0;

    // These pointers are captured to be compared with those in a notification and are not
    // dereferenced in the observer.
    const void* localContext = m_localContext.get();
    const void* cloudContext = m_cloudContext.get();
    const PersistentStoreCoordinator* library = m_env.libraryCoordinator.get();
    // Only saves on the library's coordinator are local changes; the
    // manager's own contexts write what came from elsewhere.
    m_contextDidSaveObserver = ManagedObjectContext::addDidSaveObserver(
        [this, localContext, cloudContext, library](const SaveNotificationRef& notification) {
            // The manager's own saves have to be left out, or each imported change would be queued
            // to go back to the cloud. The context that removes duplicates is compared as well, as
            // it lives on the library's coordinator for a short time.
            if (!notification || notification->coordinator != library || notification->context == localContext
                || notification->context == cloudContext || notification->context == m_removeDuplicatesContext.load())
                return;
            if (notification->insertedIDs.isEmpty() && notification->updatedIDs.isEmpty()
                && notification->deletedIDs.isEmpty())
                return;
            // Recording is moved to the work queue, where the processors also run, so a save does
            // not change a queue in the middle of its processing.
            m_workQueue.async([this, notification] { recordLocalSave(notification); });
        });
    m_didImportObserver = NotificationCenter::defaultCenter().addObserver(
        UbiquitousStore::DidImportNotification, m_cloudCoordinator.get(), [this](const Notification& notification) {
            // The import number travels with the IDs, because recordImport needs it to confirm the
            // import after the queue file is written.
            const QVariantMap& info = notification.userInfo;
            recordImport(idList(info.value(UbiquitousStore::InsertedKey)),
                         idList(info.value(UbiquitousStore::UpdatedKey)),
                         idList(info.value(UbiquitousStore::DeletedKey)),
                         info.value(UbiquitousStore::ImportNumberKey).toLongLong());
        });
}

void OGCloudSyncManager::tearDown()
{
    // Raised first: a timer or sentinel block that has already posted its work carries the old
    // number and finds a mismatch when its turn comes.
    ++m_session;
    // The observers go before the contexts and queues they feed, and the store goes before the
    // coordinator it was added to.
    m_contextDidSaveObserver = ObserverToken();
    m_didImportObserver = ObserverToken();
    m_inboundTimer.reset();
    m_outboundTimer.reset();
    m_retryTimer.reset();
    m_ubiquitousStore.reset();
    m_cloudContext.reset();
    m_localContext.reset();
    m_cloudCoordinator.reset();
    m_bareCloudModel.reset();
    // The queues and tables are dropped without being written. Their files already hold what
    // recordLocalSave, recordImport and mirrorTables wrote, and the next run loads them from
    // there.
    m_inboundQueue.reset();
    m_outboundQueue.reset();
    m_inboundTable.reset();
    m_outboundTable.reset();
    m_cloudStackConfigured = false;
}

void OGCloudSyncManager::connectStore(QString contentPath)
{
    // Both the sentinel's block and a retry can arrive here, so a second call after a successful
    // connection does nothing, as does a call after tearDown.
    if (!m_cloudContext || m_ubiquitousStore)
        return;
    UserDefaults& defaults = *m_env.defaults;
    const QString storePath = cloudStoreURL();
    if (storePath.isEmpty()) {
        qCWarning(lcCloudManager) << "No folder for the cloud store in" << m_env.dataFolder;
        return;
    }
    // Removing the file here also makes the next check true, so recovery clears the queues and
    // tables too.
    if (defaults.boolForKey(RecoverFromSentinelDeletionKey))
        removeStoreFile(storePath);
    // Without a store file the old tables name objects that no longer exist. reconcileEntity would
    // read each such pair as a deletion made elsewhere and remove the local object.
    if (!QFileInfo::exists(storePath))
        clearQueuesAndTables();

    StoreOptions options;
    options.extras.insert(UbiquitousStore::ContentNameKey, m_env.transactionLogDirectoryName);
    options.extras.insert(UbiquitousStore::ContentURLKey, contentPath);
    QDir().mkpath(QFileInfo(storePath).path());
    // Nothing is made in a container that cannot be written (a read-only
    // share, or a folder the user made read-only: root could write anyway).
    if (FileCoordinator::isWritableFolder(QFileInfo(contentPath).path()))
        QDir().mkpath(contentPath);
    // Imports may be announced while this call runs. recordImport then queues them but leaves them
    // unconfirmed, since m_ubiquitousStore is not set yet, and takeUnconfirmedImports deals with
    // them below.
    auto added = UbiquitousStore::add(*m_cloudCoordinator, storePath, options, m_queue, m_env.clock);
    if (!added) {
        qCWarning(lcCloudManager).noquote()
            << "*** Could not connect pre-migration persistent store to iCloud. Error follows:\n"
            << added.error().debugDescription();
        ++m_connectionFailures;
        // One alert until the store connects or the manager stops.
        if (!m_alertShownForFailures && m_env.alert) {
            m_alertShownForFailures = true;
            ++m_alertsShown;
            // The alert is queued to the application's thread with copies of the callback and the
            // error, so the work queue neither waits for the user nor has to keep the error alive.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [alert = m_env.alert, error = added.error()] { alert(error); },
                Qt::QueuedConnection);
        }
        scheduleConnectionRetry(contentPath);
        return;
    }
    m_ubiquitousStore = std::move(*added);
    m_connectionFailures = 0;
    m_alertShownForFailures = false;
    // The delay is reset as soon as the store is added, so a synchronization that fails below is
    // retried after FirstRetryMs, however long the earlier waits had become.
    m_retryDelay = FirstRetryMs;
    // What was imported before a kill and not yet taken in comes first.
    takeUnconfirmedImports();

    progressLog(QStringLiteral("Time to synchronize the data"));
    if (synchronizeWithCloud()) {
        progressLog(QStringLiteral("Moved data"));
        // Cleared only after the data has been moved. A recovery that fails or is cut short keeps
        // the flag, and the next connection starts once more from a fresh store.
        defaults.setBool(RecoverFromSentinelDeletionKey, false);
    } else {
        // The next connection starts again from the shared folder's logs;
        // copies pair up by uuid, so nothing is doubled. The store leaves
        // its coordinator before its file goes.
        progressLog(QStringLiteral("Error moving data..."));
        m_ubiquitousStore->remove();
        m_ubiquitousStore.reset();
        m_cloudContext->reset();
        removeStoreFile(storePath);
        if (QFileInfo::exists(storePath))
            qCWarning(lcCloudManager).noquote()
                << QStringLiteral("Error trying to clean up an empty data store at %1").arg(storePath);
        // The copies in memory name objects of the store just removed. When its file is gone, the
        // next connectStore clears their files as well.
        m_inboundQueue.reset();
        m_outboundQueue.reset();
        m_inboundTable.reset();
        m_outboundTable.reset();
        scheduleConnectionRetry(contentPath);
        return;
    }
    // Set before the timers are armed, because both processors put their work off while this is
    // false.
    m_cloudStackConfigured = true;
    removeDuplicateItemsInDataStore(m_cloudCoordinator);
    // synchronizeWithCloud reads the inbound queue but does not clear it, so imports recorded
    // earlier are still processed once more; objects that are paired by then are handled as
    // updates.
    if (!inboundChangeQueue().isEmpty())
        armTimer(m_inboundTimer, true);
    if (!outboundChangeQueue().isEmpty())
        armTimer(m_outboundTimer, false);
}

void OGCloudSyncManager::scheduleConnectionRetry(QString contentPath)
{
    // The session number is taken now and compared on the work queue, so a retry planned before a
    // stop does not connect a later run.
    const int session = m_session;
    m_retryTimer = m_env.clock->createTimer(Clock::TimerKind::SingleShot, m_queue, [this, session, contentPath] {
        m_workQueue.async([this, session, contentPath] {
            if (session == m_session)
                connectStore(contentPath);
        });
    });
    m_retryTimer->start(m_retryDelay);
    // The wait doubles with each failure up to LongestRetryMs: a first wait of d is followed by
    // 2d, 4d and so on until the limit holds.
    m_retryDelay = std::min(m_retryDelay * 2, LongestRetryMs);
}

// ---- queues, tables and their files

OGCloudChangeQueue& OGCloudSyncManager::inboundChangeQueue()
{
    // Loaded on first use. Inbound IDs name cloud objects and need the cloud coordinator, so this
    // may be called only between setUp and tearDown.
    if (!m_inboundQueue)
        m_inboundQueue =
            OGCloudSyncFiles::readChangeQueue(dataFilePath(OGCloudSyncFiles::InboundQueueFile), *m_cloudCoordinator);
    return *m_inboundQueue;
}

OGCloudChangeQueue& OGCloudSyncManager::outboundChangeQueue()
{
    // Outbound IDs name library objects, hence the library's coordinator, the opposite of the
    // inbound queue.
    if (!m_outboundQueue)
        m_outboundQueue = OGCloudSyncFiles::readChangeQueue(dataFilePath(OGCloudSyncFiles::OutboundQueueFile),
                                                            *m_env.libraryCoordinator);
    return *m_outboundQueue;
}

OGCloudTranslationTable& OGCloudSyncManager::inboundIDTranslationTable()
{
    // Keys are cloud IDs and values library IDs; the outbound table has them the other way round.
    // Swapped coordinators would leave the URIs unresolved and the table empty.
    if (!m_inboundTable)
        m_inboundTable = OGCloudSyncFiles::readTranslationTable(dataFilePath(OGCloudSyncFiles::InboundTranslationFile),
                                                                *m_cloudCoordinator, *m_env.libraryCoordinator);
    return *m_inboundTable;
}

OGCloudTranslationTable& OGCloudSyncManager::outboundIDTranslationTable()
{
    if (!m_outboundTable)
        m_outboundTable = OGCloudSyncFiles::readTranslationTable(
            dataFilePath(OGCloudSyncFiles::OutboundTranslationFile), *m_env.libraryCoordinator, *m_cloudCoordinator);
    return *m_outboundTable;
}

void OGCloudSyncManager::writeAllFiles()
{
    // The cloud coordinator exists between setUp and tearDown; the accessors used below need it to
    // load a file that has not been read yet.
    if (!m_cloudCoordinator)
        return;
    (void)OGCloudSyncFiles::writeTranslationTable(&inboundIDTranslationTable(),
                                                  dataFilePath(OGCloudSyncFiles::InboundTranslationFile));
    (void)OGCloudSyncFiles::writeTranslationTable(&outboundIDTranslationTable(),
                                                  dataFilePath(OGCloudSyncFiles::OutboundTranslationFile));
    (void)OGCloudSyncFiles::writeChangeQueue(&inboundChangeQueue(), dataFilePath(OGCloudSyncFiles::InboundQueueFile));
    (void)OGCloudSyncFiles::writeChangeQueue(&outboundChangeQueue(), dataFilePath(OGCloudSyncFiles::OutboundQueueFile));
}

void OGCloudSyncManager::clearQueuesAndTables()
{
    // Empty objects are assigned instead of resetting the optionals, because an accessor would
    // answer a reset one by reading its file again.
    m_inboundQueue = OGCloudChangeQueue();
    m_outboundQueue = OGCloudChangeQueue();
    m_inboundTable = OGCloudTranslationTable();
    m_outboundTable = OGCloudTranslationTable();
    for (const QString& name : {OGCloudSyncFiles::InboundQueueFile, OGCloudSyncFiles::OutboundQueueFile})
        (void)OGCloudSyncFiles::writeChangeQueue(nullptr, dataFilePath(name));
    for (const QString& name : {OGCloudSyncFiles::InboundTranslationFile, OGCloudSyncFiles::OutboundTranslationFile})
        (void)OGCloudSyncFiles::writeTranslationTable(nullptr, dataFilePath(name));
}

// ---- recording changes

void OGCloudSyncManager::recordLocalSave(const SaveNotificationRef& notification)
{
    // Work posted by the observer may run after tearDown, when there is no context or queue left
    // to record into.
    if (!m_localContext)
        return;
    // The save was made in another context; merging it keeps m_localContext from serving older
    // values when the queue is processed.
    m_localContext->mergeChanges(*notification);
    OGCloudChangeQueue& queue = outboundChangeQueue();
    queue.recordChanges(notification->insertedIDs.values(), notification->updatedIDs.values(),
                        notification->deletedIDs.values());
    reachStep(Step::LocalSaveSeen);
    // If the file cannot be written, the change is still in memory and is processed by this run;
    // what is lost is its protection against a restart before that.
    if (auto written = OGCloudSyncFiles::writeChangeQueue(&queue, dataFilePath(OGCloudSyncFiles::OutboundQueueFile));
        !written)
        qCWarning(lcCloudManager).noquote() << "Cannot write the outbound queue:" << written.error().debugDescription();
    armTimer(m_outboundTimer, false);
}

void OGCloudSyncManager::recordImport(const QList<ManagedObjectID>& inserted, const QList<ManagedObjectID>& updated,
                                      const QList<ManagedObjectID>& deleted, qint64 importNumber)
{
    // An import announced during or after tearDown is left unconfirmed and is taken in at the next
    // connection.
    if (!m_cloudContext)
        return;
    OGCloudChangeQueue& queue = inboundChangeQueue();
    queue.recordChanges(inserted, updated, deleted);
    auto written = OGCloudSyncFiles::writeChangeQueue(&queue, dataFilePath(OGCloudSyncFiles::InboundQueueFile));
    if (!written) {
        qCWarning(lcCloudManager).noquote() << "Cannot write the inbound queue:" << written.error().debugDescription();
        return; // left unconfirmed: the next connection takes it in again
    }
    reachStep(Step::InboundQueued);
    // Confirmed only once the queue file holds it. While the store is being
    // added the connection confirms what came in.
    if (m_ubiquitousStore) {
        // A failed confirmation is logged and no more: the import is then offered again at the
        // next connection, where an insertion that already has its pair is treated as an update.
        if (auto confirmed = m_ubiquitousStore->confirmImports(importNumber); !confirmed)
            qCWarning(lcCloudManager).noquote() << "Cannot confirm an import:" << confirmed.error().debugDescription();
    }
    armTimer(m_inboundTimer, true);
}

bool OGCloudSyncManager::takeUnconfirmedImports()
{
    auto imports = m_ubiquitousStore->unconfirmedImports();
    if (!imports) {
        qCWarning(lcCloudManager).noquote()
            << "Cannot read the unconfirmed imports:" << imports.error().debugDescription();
        return false;
    }
    if (imports->isEmpty())
        return true;
    OGCloudChangeQueue& queue = inboundChangeQueue();
    // The imports are replayed in the order of the list, so a later one acts on the result of an
    // earlier one: an object inserted by one import and deleted by the next leaves nothing to do.
    for (const UbiquitousStore::Import& import : *imports)
        queue.recordChanges(import.inserted, import.updated, import.deleted);
    if (!OGCloudSyncFiles::writeChangeQueue(&queue, dataFilePath(OGCloudSyncFiles::InboundQueueFile)))
        return false;
    reachStep(Step::InboundQueued);
    // Confirmation comes after the file is written, as in recordImport; the number of the last
    // import stands for the whole list.
    return m_ubiquitousStore->confirmImports(imports->last().number).has_value();
}

void OGCloudSyncManager::armTimer(std::unique_ptr<Timer>& timer, bool inbound)
{
    // The timer is made once per run and then reused; tearDown drops it, so the session captured
    // here is that of the run that made it.
    if (!timer) {
        const int session = m_session;
        timer = m_env.clock->createTimer(Clock::TimerKind::SingleShot, m_queue, [this, session, inbound] {
            m_workQueue.async([this, session, inbound] {
                // A timer can fire just before tearDown, and its posted work then runs after it,
                // or even in a later run; the comparison ends it here.
                if (session != m_session)
                    return;
                if (inbound)
                    processInboundChangeQueue();
                else
                    processOutboundChangeQueue();
            });
        });
    }
    timer->start(ProcessingDelayMs);
}

// A pair made or dropped in one direction is made or dropped in the other
// too, so that the copy of an object that came in can send its own changes
// back out; then both tables are written.
void OGCloudSyncManager::mirrorTables(const OGCloudTranslationTable& changed, OGCloudTranslationTable& other,
                                      const QSet<ManagedObjectID>& deletedKeys)
{
    // The deleted IDs are keys of the changed table and so values of the other. With L2 deleted on
    // the outbound side, the inbound pair from C2 to L2 is found by its value and erased.
    for (auto entry = other.begin(); entry != other.end();) {
        if (deletedKeys.contains(entry.value()))
            entry = other.erase(entry);
        else
            ++entry;
    }
    // processQueue has already taken the deleted pairs out of the changed table, so this copying
    // does not bring them back. A pair from L1 to C1 becomes one from C1 to L1.
    for (auto entry = changed.cbegin(); entry != changed.cend(); ++entry)
        other.insert(entry.value(), entry.key());
    (void)OGCloudSyncFiles::writeTranslationTable(&inboundIDTranslationTable(),
                                                  dataFilePath(OGCloudSyncFiles::InboundTranslationFile));
    (void)OGCloudSyncFiles::writeTranslationTable(&outboundIDTranslationTable(),
                                                  dataFilePath(OGCloudSyncFiles::OutboundTranslationFile));
}

void OGCloudSyncManager::processOutboundChangeQueue()
{
    if (!m_localContext)
        return;
    // Changes recorded before the store is connected wait here: the timer is armed again and the
    // queue is left as it is.
    if (!m_cloudStackConfigured) {
        armTimer(m_outboundTimer, false);
        return;
    }
    OGCloudChangeQueue& queue = outboundChangeQueue();
    if (queue.isEmpty())
        return;
    const OGCloudChangeQueue taken = queue;
    if (!processQueue(taken, *m_localContext, *m_cloudContext, outboundIDTranslationTable()))
        return; // kept, in memory and on disk, for the next change
    // Updates neither make nor drop a pair, so the tables need no work after a queue that holds
    // nothing else.
    if (taken.hasInsertionsOrDeletions())
        mirrorTables(outboundIDTranslationTable(), inboundIDTranslationTable(), taken.deleted);
    // The queue is emptied after the tables are written. If the program ends in between, the queue
    // is processed again, finds the pairs, and turns its insertions into updates.
    queue.clear();
    (void)OGCloudSyncFiles::writeChangeQueue(nullptr, dataFilePath(OGCloudSyncFiles::OutboundQueueFile));
}

void OGCloudSyncManager::processInboundChangeQueue()
{
    if (!m_cloudContext)
        return;
    if (!m_cloudStackConfigured) {
        armTimer(m_inboundTimer, true);
        return;
    }
    OGCloudChangeQueue& queue = inboundChangeQueue();
    if (queue.isEmpty())
        return;
    // The copy keeps the list of this pass apart from the member. Source and destination are
    // swapped against the outbound case, and the inbound table is the one that is changed.
    const OGCloudChangeQueue taken = queue;
    if (!processQueue(taken, *m_cloudContext, *m_localContext, inboundIDTranslationTable()))
        return;
    // Insertions from elsewhere can bring the cloud store a second copy of an item, which updates
    // and deletions cannot.
    if (!taken.inserted.isEmpty())
        removeDuplicateItemsInDataStore(m_cloudCoordinator);
    if (taken.hasInsertionsOrDeletions())
        mirrorTables(inboundIDTranslationTable(), outboundIDTranslationTable(), taken.deleted);
    queue.clear();
    (void)OGCloudSyncFiles::writeChangeQueue(nullptr, dataFilePath(OGCloudSyncFiles::InboundQueueFile));
}

// ---- reconciliation

std::optional<ManagedObjectID> OGCloudSyncManager::findByUUID(ManagedObjectContext& context,
                                                              const EntityDescription* entity, const QVariant& uuid)
{
    // Objects without a uuid have nothing that identifies them; a search for an empty value could
    // pair two unrelated objects.
    if (uuid.isNull() || !uuid.isValid())
        return std::nullopt;
    // The entity passed in may belong to the other side's model, so the context's own entity of
    // that name is used for the request.
    const EntityDescription* own = context.coordinator()->model()->entity(entity->name());
    if (!own || !own->attribute(UUIDKey))
        return std::nullopt;
    FetchRequest request(own, Predicate::fromFormat(QStringLiteral("uuid = %@"), {uuid}));
    // One ID is enough to make a pair, so no object is loaded; a failed fetch is treated as no
    // match.
    request.resultType = FetchRequest::ResultType::ObjectIDs;
    request.fetchLimit = 1;
    auto ids = context.fetchObjectIDs(request);
    if (!ids || ids->isEmpty())
        return std::nullopt;
    return ids->first();
}

void OGCloudSyncManager::reconcileEntity(const EntityDescription* entity, OGCloudChangeQueue& toCloud,
                                         OGCloudChangeQueue& toLocal, const QSet<ManagedObjectID>& namedCloudIDs,
                                         bool& ok)
{
    // Compares the objects of one entity in two passes and only fills the two change queues;
    // objects are copied later by processQueue. toCloud collects library IDs and toLocal cloud
    // IDs, since each is looked up in the table whose keys are its source side. The first pass
    // walks the library, the second the cloud store.
    OGCloudTranslationTable& outbound = outboundIDTranslationTable();
    OGCloudTranslationTable& inbound = inboundIDTranslationTable();
    const QString datePath = dateKeyPath(entity);
    const bool hasUUID = entity->attribute(UUIDKey);

    auto localIDs = OGDataMigrator::objectIDsForEntity(entity, false, *m_localContext);
    if (!localIDs) {
        qCWarning(lcCloudManager).noquote() << "Cannot list" << entity->name() << localIDs.error().debugDescription();
        ok = false;
        return;
    }
    int counted = 0;
    for (const ManagedObjectID& localID : *localIDs) {
        auto local = m_localContext->existingObjectWithID(localID);
        if (!local || !*local)
            continue;
        std::optional<ManagedObjectID> cloudID;
        // A known pair is preferred. The search by uuid is for objects that have none yet, and
        // keeps a library and a store that already hold the same items from doubling them.
        if (auto entry = outbound.constFind(localID); entry != outbound.cend())
            cloudID = *entry;
        else if (hasUUID) {
            // A copy made elsewhere, or one a run cut short made here.
            cloudID = findByUUID(*m_cloudContext, entity, (*local)->value(UUIDKey));
            // The pair enters both tables at once, so the second pass finds this cloud object in
            // the inbound table and does not report it as new.
            if (cloudID) {
                outbound.insert(localID, *cloudID);
                inbound.insert(*cloudID, localID);
            }
        }
        // No pair and no object with the same uuid: the cloud store does not know the object, so
        // it is sent as an insertion.
        if (!cloudID) {
            toCloud.inserted.insert(localID);
            continue;
        }
        auto cloud = m_cloudContext->existingObjectWithID(*cloudID);
        // There was a pair, so the cloud store once held the object; its absence is read as a
        // deletion made elsewhere. The cloud ID is recorded because it is the key in the inbound
        // table.
        if (!cloud || !*cloud) {
            toLocal.deleted.insert(*cloudID);
            continue;
        }
        if (!datePath.isEmpty()) {
            // Both dates are whole seconds. Local 1700000005 against cloud 1700000002 sends the
            // local object, the reverse fetches the cloud one, and equal seconds count as in step
            // without a look at other attributes.
            const auto localDate = dateOf(*local, datePath);
            const auto cloudDate = dateOf(*cloud, datePath);
            if (localDate > cloudDate)
                toCloud.updated.insert(localID);
            else if (localDate < cloudDate)
                toLocal.updated.insert(*cloudID);
        } else if (!ManagedObjectExtensions::matches(**local, **cloud)) {
            // Undated: a copy that came in from elsewhere and is not yet
            // applied is the newer one.
            if (namedCloudIDs.contains(*cloudID))
                toLocal.updated.insert(*cloudID);
            else
                toCloud.updated.insert(localID);
        }
        m_localContext->refresh(*local, false);
        m_cloudContext->refresh(*cloud, false);
        // Only IDs are carried from one turn to the next, so the contexts can be emptied every
        // ProgressInterval objects and a large library does not have to stay in memory.
        if (++counted % ProgressInterval == 0) {
            m_localContext->reset();
            m_cloudContext->reset();
        }
    }

    // The entity passed in is the library's; the cloud context needs the one of the same name from
    // its own model.
    const EntityDescription* cloudEntity = m_bareCloudModel->entity(entity->name());
    auto cloudIDs = OGDataMigrator::objectIDsForEntity(cloudEntity, false, *m_cloudContext);
    if (!cloudIDs) {
        ok = false;
        return;
    }
    // The first pass started from library objects and cannot see those that are gone from the
    // library. This one finds them from the cloud side, along with objects that have no pair yet.
    for (const ManagedObjectID& cloudID : *cloudIDs) {
        auto entry = inbound.constFind(cloudID);
        if (entry == inbound.cend()) {
            // An unpaired cloud object is new here, unless the first pass has just listed it as
            // deleted.
            if (!toLocal.deleted.contains(cloudID))
                toLocal.inserted.insert(cloudID);
            continue;
        }
        auto local = m_localContext->existingObjectWithID(*entry);
        // The pair's library object is gone, so the cloud copy is to go too. The library ID is
        // recorded, as processQueue looks it up in the outbound table.
        if (!local || !*local)
            toCloud.deleted.insert(*entry);
    }
    m_localContext->reset();
    m_cloudContext->reset();
}

bool OGCloudSyncManager::synchronizeWithCloud()
{
    if (!m_localContext || !m_cloudContext)
        return false;
    // Pending outbound work first.
    OGCloudChangeQueue& pending = outboundChangeQueue();
    if (!pending.isEmpty()) {
        // A failure here does not end the synchronization: the queue keeps its entries, and the
        // comparison below works from the objects themselves.
        const OGCloudChangeQueue taken = pending;
        if (processQueue(taken, *m_localContext, *m_cloudContext, outboundIDTranslationTable())) {
            if (taken.hasInsertionsOrDeletions())
                mirrorTables(outboundIDTranslationTable(), inboundIDTranslationTable(), taken.deleted);
            pending.clear();
            (void)OGCloudSyncFiles::writeChangeQueue(nullptr, dataFilePath(OGCloudSyncFiles::OutboundQueueFile));
        }
    }

    // These two queues live in memory for this call and are not written to disk; if it fails, the
    // next connection compares everything again.
    OGCloudChangeQueue toCloud;
    OGCloudChangeQueue toLocal;
    // What came in from elsewhere and is not yet applied here.
    QSet<ManagedObjectID> namedCloudIDs = inboundChangeQueue().inserted + inboundChangeQueue().updated;
    bool ok = true;
    for (const EntityDescription* entity : m_env.libraryCoordinator->model()->entities()) {
        if (!isConcreteSyncable(entity))
            continue;
        reconcileEntity(entity, toCloud, toLocal, namedCloudIDs, ok);
    }
    // An entity that could not be listed stops the work before anything is copied, so no change is
    // based on half a comparison.
    if (!ok)
        return false;

    progressLog(QStringLiteral("Copying local changes to cloud store"));
    if (!processQueue(toCloud, *m_localContext, *m_cloudContext, outboundIDTranslationTable()))
        return false;
    progressLog(QStringLiteral("Copying cloud changes to local store"));
    if (!processQueue(toLocal, *m_cloudContext, *m_localContext, inboundIDTranslationTable()))
        return false;

    OGCloudTranslationTable& outbound = outboundIDTranslationTable();
    OGCloudTranslationTable& inbound = inboundIDTranslationTable();
    // Each side's processing has changed its own table only. Both are inverted before either is
    // changed, and each then takes in the other's pairs: L1 to C1 in the outbound table adds C1 to
    // L1 to the inbound one.
    const OGCloudTranslationTable outboundInverse = OGCloudSyncFiles::inverseDictionary(outbound);
    const OGCloudTranslationTable inboundInverse = OGCloudSyncFiles::inverseDictionary(inbound);
    inbound.insert(outboundInverse);
    outbound.insert(inboundInverse);
    // Pairs whose objects went on either side leave both tables.
    for (const ManagedObjectID& cloudID : toLocal.deleted)
        inbound.remove(cloudID);
    for (const ManagedObjectID& localID : toCloud.deleted)
        outbound.remove(localID);
    (void)OGCloudSyncFiles::writeTranslationTable(&inbound, dataFilePath(OGCloudSyncFiles::InboundTranslationFile));
    (void)OGCloudSyncFiles::writeTranslationTable(&outbound, dataFilePath(OGCloudSyncFiles::OutboundTranslationFile));
    return true;
}

// ---- the queue processor

bool OGCloudSyncManager::processQueue(const OGCloudChangeQueue& queue, ManagedObjectContext& source,
                                      ManagedObjectContext& destination, OGCloudTranslationTable& committedTable)
{
    // The table changes only when the processing succeeds: a pair whose copy
    // was never saved would read, at the next reconciliation, as a deletion.
    OGCloudTranslationTable table = committedTable;
    bool result = true;
    const auto& destinationModel = destination.coordinator()->model();
    // Copies, because an insertion whose object turns out to exist at the destination is moved to
    // the updates below, while the caller's queue stays as it was.
    QSet<ManagedObjectID> inserted = queue.inserted;
    QSet<ManagedObjectID> updated = queue.updated;
    QList<ObjectRef> tagDeleteRequests;
    OGCloudChangeQueue mergedTags;
    // The destination IDs that already have a pair. They reveal a second source object paired with
    // the same copy, and they tell the relationship step which members the source side has a
    // counterpart of.
    QSet<ManagedObjectID> tableValues;
    for (const ManagedObjectID& value : std::as_const(table))
        tableValues.insert(value);
    // The direction is told by the context's address. It decides where new objects are stored and
    // whether merged tags must be sent out.
    const bool destinationIsLibrary = &destination == m_localContext.get();
    int unsaved = 0;
    std::optional<Error> failure;

    auto saveDestinationNowAndThen = [&]() {
        // The counter rises with each copied object, and a save comes at every SaveInterval-th
        // one. If nothing has changed at that point the counter is kept, so the next call with
        // changes saves at once.
        if (++unsaved < SaveInterval || !destination.hasChanges())
            return true;
        unsaved = 0;
        if (auto saved = destination.save(); !saved) {
            failure = saved.error();
            return false;
        }
        return true;
    };

    auto destinationEntityName = [&](const ObjectRef& object) -> QString {
        const EntityDescription* entity = object->entity();
        QString name;
        // The entity is chosen by the object's kind and not by its source entity, so an item
        // stored under a wrong entity is put right on the way. Its blob follows the owner: an
        // owner of entity N gives N followed by "Blob".
        if (isKindOf(entity, ItemEntity)) {
            name = OGItem::entityNameForKind(object->value(u"kind").toInt());
        } else if (isKindOf(entity, BlobEntity)) {
            const QString itemName = OGItem::entityNameForKind(object->valueForKeyPath(u"owner.kind").toInt());
            if (!itemName.isEmpty() && destinationModel->entity(itemName + QStringLiteral("Blob")))
                name = itemName + QStringLiteral("Blob");
        }
        // A kind without a name, or one whose entity the destination's model lacks, falls back to
        // the source entity's own name.
        if (name.isEmpty() || !destinationModel->entity(name))
            return entity->name();
        if (name != entity->name())
            progressLog(QStringLiteral("Corrected entity name mismatch, source = %1, dest = %2"), entity->name(), name);
        return name;
    };

    // 1. Inserted
    int count = 0;
    // Collected during the loop and moved afterwards, because changing the set while iterating
    // over it would upset the iteration.
    QList<ManagedObjectID> becameUpdates;
    for (const ManagedObjectID& id : std::as_const(inserted)) {
        if (!isConcreteSyncable(id.entity()))
            continue;
        // An object that has gone since it was queued is skipped without failing the pass; its own
        // deletion arrives as a separate change.
        auto object = source.existingObjectWithID(id);
        if (!object || !*object)
            continue;
        const QString entityName = destinationEntityName(*object);
        std::optional<ManagedObjectID> destinationID;
        // A pair can exist already when a queue is processed a second time after an interruption;
        // the insertion must then not make another copy.
        if (auto entry = table.constFind(id); entry != table.cend())
            destinationID = *entry;
        else if (id.entity()->attribute(UUIDKey)) {
            // The search uses the corrected entity name, so that it looks where the object would
            // be inserted.
            destinationID = findByUUID(destination, destinationModel->entity(entityName), (*object)->value(UUIDKey));
            if (destinationID) {
                // Two source objects with one uuid end up paired with the same copy. This is
                // logged and allowed.
                if (tableValues.contains(*destinationID))
                    progressLog(QStringLiteral("Creating duplicate trans table entry: destination ID = %1"),
                                destinationID->uri().toString());
                table.insert(id, *destinationID);
                tableValues.insert(*destinationID);
            }
        }
        if (destinationID) {
            becameUpdates << id;
            continue;
        }
        if (id.entity()->attribute(UUIDKey))
            progressLog(QStringLiteral("Inserting dest %1, uuid %2"), entityName, (*object)->value(UUIDKey).toString());
        ObjectRef created = destination.insertNewObject(entityName);
        // A new library object is assigned to the primary store explicitly and not left to the
        // context's own choice.
        if (destinationIsLibrary && m_env.primaryStore)
            destination.assignObject(created, m_env.primaryStore);
        // The permanent ID is needed before the pair is recorded: a temporary one would be written
        // to the table's file and then refused by resolve when it is read.
        if (auto permanent = destination.obtainPermanentIDs({created}); !permanent) {
            failure = permanent.error();
            result = false;
            break;
        }
        // Attributes only. Relationships can point to objects that this loop has not reached yet,
        // so they wait until all pairs exist.
        ManagedObjectExtensions::copyAttributesFromObject(*created, **object);
        source.refresh(*object, false);
        if (tableValues.contains(created->objectID()))
            progressLog(QStringLiteral("Creating duplicate trans table entry: %1"),
                        created->objectID().uri().toString());
        table.insert(id, created->objectID());
        tableValues.insert(created->objectID());
        if (!saveDestinationNowAndThen()) {
            result = false;
            break;
        }
        if (++count % ProgressInterval == 0) {
            progressLog(QStringLiteral("Processed %1 inserted objects"), count);
            source.reset();
        }
    }
    // From here on these objects get the treatment of an update, attributes as well as
    // relationships, against the copy that was found.
    for (const ManagedObjectID& id : std::as_const(becameUpdates)) {
        inserted.remove(id);
        updated.insert(id);
    }
    if (result && count)
        progressLog(QStringLiteral("Processed %1 inserted objects"), count);
    source.reset();

    // 2. Updated
    count = 0;
    for (const ManagedObjectID& id : std::as_const(updated)) {
        if (!result)
            break;
        if (!isConcreteSyncable(id.entity()))
            continue;
        auto object = source.existingObjectWithID(id);
        if (!object || !*object)
            continue;
        auto entry = table.constFind(id);
        // An update without a pair has no target. It is logged and skipped, so one such entry does
        // not hold up the rest of the queue.
        if (entry == table.cend()) {
            progressLog(QStringLiteral("Missing expected translation table entry (update), source object=%1"),
                        id.uri().toString());
            continue;
        }
        // If the copy has been deleted at the destination, the deletion stands and the update is
        // dropped.
        auto target = destination.existingObjectWithID(*entry);
        if (!target || !*target)
            continue;
        ManagedObjectExtensions::copyAttributesFromObject(**target, **object);
        source.refresh(*object, false);
        if (!saveDestinationNowAndThen()) {
            result = false;
            break;
        }
        if (++count % ProgressInterval == 0) {
            progressLog(QStringLiteral("Processed %1 updated objects"), count);
            source.reset();
        }
    }
    if (result && count)
        progressLog(QStringLiteral("Processed %1 updated objects"), count);
    source.reset();

    // 3. Deleted
    count = 0;
    for (const ManagedObjectID& id : queue.deleted) {
        if (!result)
            break;
        if (!isConcreteSyncable(id.entity()))
            continue;
        auto entry = table.constFind(id);
        if (entry == table.cend()) {
            progressLog(QStringLiteral("Missing expected translation table entry (delete), source object ID=%1"),
                        id.uri().toString());
            continue;
        }
        auto target = destination.existingObjectWithID(*entry);
        if (target && *target) {
            // Tags are put aside until the relationships are set, because a deleted tag may first
            // have to hand its items to another tag of the same name.
            if ((*target)->entity()->name() == TagEntity)
                tagDeleteRequests << *target;
            else
                destination.deleteObject(*target);
            ++count;
        }
        // The pair goes even when the copy was already missing; left in the table, it would point
        // at nothing.
        table.remove(id);
    }
    if (result && count)
        progressLog(QStringLiteral("Processed %1 deleted objects"), count);

    // 4. Relationships
    count = 0;
    // This follows the first three steps because related objects are translated through the table,
    // which by now holds the new pairs and no longer the deleted ones.
    for (const QSet<ManagedObjectID>* set : {&inserted, &updated}) {
        for (const ManagedObjectID& id : *set) {
            if (!result)
                break;
            if (!isConcreteSyncable(id.entity()))
                continue;
            auto entry = table.constFind(id);
            if (entry == table.cend()) {
                progressLog(QStringLiteral("Missing expected translation table entry (relationship), source object=%1"),
                            id.uri().toString());
                continue;
            }
            auto object = source.existingObjectWithID(id);
            auto target = destination.existingObjectWithID(*entry);
            if (!object || !*object || !target || !*target)
                continue;
            // Members the source side has no counterpart of came in on the
            // destination's side and are still on their way over: a stale
            // copy must not take them off (a tag made elsewhere at the same
            // time would lose its items).
            ManagedObjectExtensions::updateRelationshipValuesFromObject(**target, **object, table, &tableValues);
            source.refresh(*object, false);
            if (++count % ProgressInterval == 0) {
                progressLog(QStringLiteral("Processed %1 relationship updates"), count);
                source.reset();
            }
        }
    }
    if (result && count)
        progressLog(QStringLiteral("Processed %1 relationship updates"), count);

    // 5. Tags (the merge saves the destination)
    if (result && destinationIsLibrary && destination.hasChanges())
        reachStep(Step::LibrarySave);
    if (result) {
        // Deletions come before the merge, which skips tags marked as deleted and so cannot choose
        // one of them as the tag to keep.
        if (!tagDeleteRequests.isEmpty())
            processDeleteRequestsForTags(tagDeleteRequests, destination);
        if (auto merged = mergeDuplicateTagsAfterSuccessfulSync(destination, &mergedTags); !merged) {
            qCWarning(lcCloudManager).noquote()
                << "Error merging duplicate tags after successful sync:" << merged.error().debugDescription();
            result = false;
        }
    }

    // 6. End: a save that fails fails the processing, so that the queue stays.
    if (result && destination.hasChanges()) {
        // The merge returns without saving when the model has no tag entity; this save covers what
        // is still open then.
        if (auto saved = destination.save(); !saved) {
            failure = saved.error();
            result = false;
        }
    }
    if (failure)
        qCWarning(lcCloudManager).noquote() << "Error processing change queue:" << failure->debugDescription();
    // The rollback undoes what was not yet saved. Objects already written by the periodic saves
    // stay, although their pairs are dropped with the local table; the next attempt finds those
    // with a uuid through findByUUID.
    if (!result)
        destination.rollback();
    else
        committedTable = std::move(table);
    // Tags merged in the library are the library's own change: the other
    // computers hear of them as of any other, and a tag removed this way
    // hands its items on there too.
    if (result && destinationIsLibrary && !mergedTags.isEmpty()) {
        // The save observer ignores saves of m_localContext, so the merge has to be put into the
        // outbound queue by hand. Kept tags go in as updates, dropped ones as deletions.
        OGCloudChangeQueue& outbound = outboundChangeQueue();
        outbound.recordChanges({}, mergedTags.updated.values(), mergedTags.deleted.values());
        (void)OGCloudSyncFiles::writeChangeQueue(&outbound, dataFilePath(OGCloudSyncFiles::OutboundQueueFile));
        armTimer(m_outboundTimer, false);
    }
    // Both contexts are emptied on success and on failure, so the next pass reads its objects
    // afresh from the stores.
    source.reset();
    destination.reset();
    return result;
}

// ---- clean-up

void OGCloudSyncManager::removeDuplicateItemsInDataStore(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    if (!coordinator)
        return;
    // A context of its own keeps the clean-up apart from the pending changes of the sync contexts.
    ManagedObjectContext context(coordinator);
    context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // Made known before any save, so that the save observer can recognise this context and leave
    // its changes out of the outbound queue.
    m_removeDuplicatesContext = &context;
    if (auto removed = OGPersistentStoreManager::removeDuplicateItemsInContext(context); !removed)
        progressLog(QStringLiteral("Error removing duplicates: %1"), removed.error().debugDescription());
    // Cleared before the context ends: a later context could be given the same address, and its
    // saves would then be ignored.
    m_removeDuplicatesContext = nullptr;
}

namespace {

void uniteToMany(const ObjectRef& kept, const ObjectRef& other, const QString& key)
{
    // Keys the entity does not have are passed over, so the caller can ask for both tag
    // relationships without checking the model.
    if (!kept->entity()->relationship(key))
        return;
    // The result is a union: a kept set of a and b joined with b and c becomes a, b and c. Nothing
    // is taken from the kept object.
    ObjectSet set = kept->value(key).value<ObjectSet>();
    set.unite(other->value(key).value<ObjectSet>());
    kept->setValue(key, QVariant::fromValue(set));
}

} // namespace

std::expected<void, Error> OGCloudSyncManager::mergeDuplicateTagsAfterSuccessfulSync(ManagedObjectContext& context,
                                                                                     OGCloudChangeQueue* merged)
{
    const EntityDescription* tagEntity = context.coordinator()->model()->entity(TagEntity);
    if (!tagEntity)
        return {};
    FetchRequest request(tagEntity);
    // The order decides which tag survives, namely the first by uuid. Computers holding the same
    // tags therefore keep the same one and do not delete each other's choice.
    request.sortDescriptors = {SortDescriptor(UUIDKey)};
    auto tags = context.fetchObjects(request);
    if (!tags)
        return std::unexpected(tags.error());
    QHash<QString, ObjectRef> kept;
    for (const ObjectRef& tag : *tags) {
        // Tags that processDeleteRequestsForTags has marked are still unsaved at this point and
        // may turn up in the fetch.
        if (!tag || tag->isDeleted())
            continue;
        // Names are compared without regard to case, so "Work" and "work" are one tag.
        const QString name = tag->value(u"name").toString().toLower();
        auto first = kept.constFind(name);
        if (first == kept.cend()) {
            kept.insert(name, tag);
            continue;
        }
        uniteToMany(*first, tag, QStringLiteral("items"));
        uniteToMany(*first, tag, QStringLiteral("tagCollections"));
        // Of three tags A, B and C with one name, in uuid order, A is recorded once as updated and
        // B and C as deleted.
        if (merged) {
            merged->updated.insert((*first)->objectID());
            merged->deleted.insert(tag->objectID());
        }
        context.deleteObject(tag);
    }
    // The check covers all changes in the context, not just merged tags, so this save also writes
    // the objects processQueue has copied since its last periodic save.
    if (!context.hasChanges())
        return {};
    return context.save();
}

void OGCloudSyncManager::processDeleteRequestsForTags(const QList<ObjectRef>& tags, ManagedObjectContext& context)
{
    const EntityDescription* tagEntity = context.coordinator()->model()->entity(TagEntity);
    if (!tagEntity)
        return;
    FetchRequest request(tagEntity);
    request.sortDescriptors = {SortDescriptor(UUIDKey)};
    auto all = context.fetchObjects(request);
    // Tags on the list are excluded as heirs; otherwise a deleted tag could pass its items to
    // another that is about to be deleted too.
    const QSet<ObjectRef> deleted(tags.cbegin(), tags.cend());
    for (const ObjectRef& tag : tags) {
        const QString name = tag->value(u"name").toString();
        ObjectRef match;
        // If the fetch failed, the handing over is skipped but the tags are still deleted below.
        if (all) {
            // The loop runs to the end, so the last match in uuid order takes the items. If
            // several tags share the name, the merge that follows gathers them into the first one.
            for (const ObjectRef& candidate : *all)
                if (candidate && !deleted.contains(candidate) && !candidate->isDeleted()
                    && candidate->value(u"name").toString().compare(name, Qt::CaseInsensitive) == 0)
                    match = candidate;
        }
        if (match) {
            uniteToMany(match, tag, QStringLiteral("items"));
            uniteToMany(match, tag, QStringLiteral("tagCollections"));
        }
    }
    // Deleted in a second loop, after every tag has handed on its members, because the union above
    // still has to read them from the tag.
    for (const ObjectRef& tag : tags)
        context.deleteObject(tag);
}
