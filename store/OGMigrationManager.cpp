/*
 * Brings the library's store up to the current database version, or rewrites one that already has
 * it, and puts the result in the old store's place. migrateData() drives the phases: fold the
 * store into one file, back it up, estimate the work, run the chain of migrators, swap the stores,
 * remove the temporary folders. Each migrator reads the store the one before it wrote, and the
 * chain is looked up by input version in the manager's table. The phases share the current
 * progress panel, which also carries the user's cancellation. Failures travel as Error values, and
 * a failed phase skips those after it.
 */
#include "store/OGMigrationManager.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "foundation/OGUUID.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGProgressPanelController.h"
#include "platform/objectstore/StoreFiles.h"
#include "store/OGPersistentStoreManager.h"
#include "store/StoreLogging.h"

#include "store/OGPersistentStoreBackupTask.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

using namespace objectstore;

namespace {

// Guards both hooks below. They are copied out under the lock and called after it is released.
QMutex factoryLock;
OGMigrationManager::BackupTaskFactory backupTaskFactory;
std::function<void(OGMigrationManager::SwapStage)> swapStageObserver;

void tellSwapStage(OGMigrationManager::SwapStage stage)
{
    // The observer runs on a copy, outside the lock, so it may itself call setSwapStageObserver();
    // under this non-recursive mutex that would deadlock.
    std::function<void(OGMigrationManager::SwapStage)> observer;
    {
        QMutexLocker locker(&factoryLock);
        observer = swapStageObserver;
    }
    if (observer)
        observer(stage);
}

// The name under which the new store waits beside the old one for the swap.
const QString StagedStoreName = QStringLiteral(".Database-migrated.sqlite");

Error migrationError(const char* key)
{
    return OGMigrationManager::migrationErrorWithLocalizedDescriptionForKey(QString::fromLatin1(key));
}

// Makes a rename in `folder` durable before anything relies on it.
void syncFolder(const QString& folder)
{
    // A rename changes the folder's entries, not the file's contents, so it is the folder that
    // must be flushed. This is a best effort: a folder that cannot be opened is passed over, as
    // the rename has already happened.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void removeStoreFolder(const QString& folder)
{
    // QDir takes an empty path as the current directory, so without this test a missing data
    // folder would lead to the working directory being emptied.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

// The store backup under the migration's face.
class ZipBackupTask final : public OGMigrationManager::BackupTask
{
public:
    explicit ZipBackupTask(std::unique_ptr<OGPersistentStoreBackupTask> task) : m_task(std::move(task)) {}
    void execute() override { m_task->execute(); }
    void cancel() override { m_task->cancel(); }
    bool isRunning() const override { return m_task->isRunning(); }
    int taskStatus() const override { return m_task->taskStatus(); }

private:
    std::unique_ptr<OGPersistentStoreBackupTask> m_task;
};

// Null when no backup task can be had; backupUserData() turns that into a failed backup, so the
// migration does not go on without one.
std::unique_ptr<OGMigrationManager::BackupTask> defaultBackupTask()
{
    if (auto task = OGPersistentStoreBackupTask::backupTask())
        return std::make_unique<ZipBackupTask>(std::move(task));
    return nullptr;
}

} // namespace

OGMigrationManager::OGMigrationManager()
{
    OGRegisterDataMigrators(*this);
}

OGMigrationManager& OGMigrationManager::sharedManager()
{
    static OGMigrationManager manager;
    return manager;
}

// The untranslated key travels beside the translated text, so code can tell the failures apart
// whatever the language.
Error OGMigrationManager::migrationErrorWithLocalizedDescriptionForKey(const QString& key)
{
    return Error(OGErrorDomain, OGDataMigrationErrorCode,
                 {{Error::LocalizedDescriptionKey, OGDataMigrator::localizedString(qPrintable(key))},
                  {QStringLiteral("OGDataMigrationErrorKey"), key}});
}

void OGMigrationManager::setDataMigrator(MigratorInfo info)
{
    // The key is the version a step starts from, which is how runSteps() finds the step that
    // follows the store it has just written.
    m_migratorInfo.insert(info.inputVersion, std::move(info));
}

const OGMigrationManager::MigratorInfo* OGMigrationManager::migratorInfo(quint64 inputVersion) const
{
    // The pointer leads into the table itself, so it must not be kept across a call of
    // setDataMigrator().
    const auto found = m_migratorInfo.constFind(inputVersion);
    return found == m_migratorInfo.cend() ? nullptr : &*found;
}

void OGMigrationManager::setBackupTaskFactory(BackupTaskFactory factory)
{
    QMutexLocker locker(&factoryLock);
    backupTaskFactory = std::move(factory);
}

void OGMigrationManager::setSwapStageObserver(std::function<void(SwapStage)> observer)
{
    QMutexLocker locker(&factoryLock);
    swapStageObserver = std::move(observer);
}

std::shared_ptr<const ManagedObjectModel> OGMigrationManager::modelForVersion(quint64 version, int options) const
{
    // The cache is shared by all managers, and the lock is held while a model loads, so threads
    // asking for the same version load it once. A failed load is not stored, and the next call
    // tries again.
    static QMutex lock;
    static QHash<quint64, std::shared_ptr<const ManagedObjectModel>> loaded;
    QMutexLocker locker(&lock);
    auto model = loaded.value(version);
    if (!model) {
        if (version == 0 || version > OGPersistentStoreManager::CurrentDatabaseVersion)
            return nullptr;
        // The current model has the plain name and older ones a suffix: version 3, when it is not
        // the current one, is read from the plain name followed by "-v3".
        const QString name = version == OGPersistentStoreManager::CurrentDatabaseVersion
                                 ? OGDataModelName
                                 : QStringLiteral("%1-v%2").arg(OGDataModelName).arg(version);
        auto read = ManagedObjectModel::load(OGPersistentStoreManager::resourcePath(name, QStringLiteral("json")));
        if (!read) {
            OGLog(lcStore(), QStringLiteral("The data model of version %1 could not be loaded: %2")
                                 .arg(version)
                                 .arg(read.error().debugDescription()));
            return nullptr;
        }
        model = *read;
        loaded.insert(version, model);
    }
    // The cache holds the models without options. A call with options gets a new copy, so two such
    // calls do not share a model.
    return options ? std::shared_ptr<const ManagedObjectModel>(model->copyWithOptions(options)) : model;
}

std::expected<OGMigrationManager::PersistenceStack, Error>
OGMigrationManager::persistenceStackForStore(const QString& path, std::shared_ptr<const ManagedObjectModel> model,
                                             bool readOnly, const StoreOptions& options)
{
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(std::move(model));
    StoreOptions storeOptions = options;
    // Both flags are set after the caller's options are copied, so the readOnly argument wins over
    // whatever those options held.
    storeOptions.ignoreModelVersion = true;
    storeOptions.readOnly = readOnly;
    if (auto store = coordinator->addSQLiteStore(path, storeOptions); !store)
        return std::unexpected(store.error());
    PersistenceStack stack;
    // The context must be made before the coordinator is moved into the stack; the other way round
    // it would be built on a null pointer.
    stack.context = std::make_unique<OGManagedObjectContext>(coordinator);
    stack.coordinator = std::move(coordinator);
    return stack;
}

QString OGMigrationManager::temporaryStoresFolder()
{
    const QString data = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral(".Migration"));
}

std::expected<QString, Error> OGMigrationManager::makeTemporaryStoreFolder()
{
    const QString parent = temporaryStoresFolder();
    // A fresh UUID keeps the folders of several steps apart, while the common parent lets one
    // removal take them all.
    const QString folder =
        parent.isEmpty() ? QString() : QDir(parent).filePath(QStringLiteral("Database-") + OGUUID::UUIDString());
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::unexpected(Error::posix(errno ? errno : ENOENT, folder));
    return folder;
}

void OGMigrationManager::removeLeftovers()
{
    // This takes the whole parent folder, including stores that are still being written, so it
    // must not run while a migration is under way.
    removeStoreFolder(temporaryStoresFolder());
    const QString primary = OGPersistentStoreManager::sharedManager().primaryStorePath();
    if (!primary.isEmpty())
        (void)StoreFiles::remove(QDir(QFileInfo(primary).path()).filePath(StagedStoreName));
}

quint64 OGMigrationManager::countMigrationStepsFromVersion(quint64 version) const
{
    // Follows the chain of registered steps. With a current version of 6 and steps 3 to 4 and 4 to
    // 6, version 3 gives 2. A gap gives 0 rather than the part counted so far, and so does a store
    // that is already current.
    quint64 steps = 0;
    while (version < OGPersistentStoreManager::CurrentDatabaseVersion) {
        const MigratorInfo* info = migratorInfo(version);
        // A step that does not raise the version would keep this loop going forever.
        if (!info || info->outputVersion <= version)
            return 0;
        version = info->outputVersion;
        ++steps;
    }
    return steps;
}

std::expected<void, Error> OGMigrationManager::backupUserData()
{
    OGProgressPanelController* panel = currentProgressPanelController();
    if (panel)
        panel->setInformativeText(OGDataMigrator::localizedString("UpgradeProgressCreatingBackup"));
    BackupTaskFactory factory;
    {
        QMutexLocker locker(&factoryLock);
        factory = backupTaskFactory;
    }
    std::unique_ptr<BackupTask> task = factory ? factory() : defaultBackupTask();
    if (!task)
        return std::unexpected(migrationError("DataMigrationBackupFailedError"));
    task->execute();
    // The task is polled, and the panel is asked in every round whether the user has cancelled. A
    // cancelled backup ends the migration with an error, never with a skipped backup.
    while (task->isRunning()) {
        Error cancelled;
        if (panel && !panel->run(&cancelled)) {
            task->cancel();
            return std::unexpected(cancelled.isNull() ? OGProgressPanelController::userCancelledError() : cancelled);
        }
        // A local event loop runs for 100 ms between polls, so timers, repaints and queued signals
        // are still handled; a bare loop would block them and keep the processor busy.
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (task->taskStatus() != 0)
        return std::unexpected(migrationError("DataMigrationBackupFailedError"));
    return {};
}

std::expected<OGMigrationManager::Estimate, Error> OGMigrationManager::countMigrationSteps()
{
    OGProgressPanelController* panel = currentProgressPanelController();
    if (panel)
        panel->setInformativeText(OGDataMigrator::localizedString("UpgradeProgressEstimatingTimeRemaining"));
    auto& stores = OGPersistentStoreManager::sharedManager();
    const QString path = stores.existingStorePath();
    auto version = stores.databaseVersionAtPath(path);
    if (!version)
        return std::unexpected(version.error());
    auto model = modelForVersion(*version, 0);
    if (!model)
        return std::unexpected(migrationError("DataMigrationCouldNotLoadMigratorForDatabaseVersionError"));
    // Opened read-only and with the model of the store's own version, since nothing has been
    // migrated yet.
    auto stack = persistenceStackForStore(path, model, true);
    if (!stack)
        return std::unexpected(stack.error());
    Estimate estimate;
    for (const EntityDescription* entity : model->entities()) {
        Error cancelled;
        if (panel && !panel->run(&cancelled))
            return std::unexpected(cancelled);
        // Only root entities are asked, so an object of a subentity is in the sum as far as the
        // count of its root takes it in.
        if (entity->superentity())
            continue;
        FetchRequest request(entity);
        request.resultType = FetchRequest::ResultType::Count;
        auto count = stack->context->count(request);
        if (!count)
            return std::unexpected(count.error());
        estimate.objectsPerMigration += quint64(*count);
    }
    // At least one step, because runSteps() runs once even for a store that is already current,
    // and the progress range is this number times the object count.
    estimate.steps = std::max<quint64>(1, countMigrationStepsFromVersion(*version));
    return estimate;
}

std::expected<void, Error> OGMigrationManager::migrateData()
{
    // Whatever a killed migration left goes first.
    removeLeftovers();
    QStringList temporaryStores;
    std::expected<void, Error> result;
    try {
        auto& stores = OGPersistentStoreManager::sharedManager();
        const QString oldStorePath = stores.existingStorePath();
        auto version = stores.databaseVersionAtPath(oldStorePath);
        // The returns from here to the checkpoint may skip the cleanup at the end: no panel has
        // been set and no temporary store made.
        if (!version)
            return std::unexpected(version.error());
        if (*version == 0)
            return std::unexpected(Error::withDescription(
                OGErrorDomain, 2000, QStringLiteral("The version of the library could not be read.")));
        // A version no step starts from is refused before any backup.
        if (!migratorInfo(*version))
            return std::unexpected(migrationError("DataMigrationCouldNotFindMigratorForDatabaseVersionError"));
        // Every saved change in the main file: the backup and the steps read it alone.
        if (auto folded = StoreFiles::checkpoint(oldStorePath); !folded)
            return folded;

        std::shared_ptr<OGProgressPanelController> panel = OGProgressPanelController::progressPanelController();
        panel->setMessageText(OGDataMigrator::localizedString(
            *version == OGPersistentStoreManager::CurrentDatabaseVersion ? "RepairProgressTitle"
                                                                         : "UpgradeProgressTitle"));
        // backupUserData(), countMigrationSteps() and runSteps() fetch the panel through
        // currentProgressPanelController(), so it has to be set before they are called.
        setCurrentProgresPanelController(panel);
        panel->showWindow();
        Error cancelled;
        // From here on a failure is kept in result instead of returned, so that the later phases
        // are skipped but the panel is closed and the temporary stores are removed.
        if (!panel->run(&cancelled))
            result = std::unexpected(cancelled);
        if (result && !OGDebugRuntime::sharedRuntime().skipBackupPhaseWhenMigrating())
            result = backupUserData();
        Estimate estimate;
        if (result) {
            auto counted = countMigrationSteps();
            if (counted)
                estimate = *counted;
            else
                result = std::unexpected(counted.error());
        }
        QString lastStorePath;
        if (result) {
            panel->setProgressIsIndeterminate(false);
            panel->setProgressMinValue(0);
            panel->setProgressValue(0);
            // Each step is assumed to write as many objects as the source holds: 3 steps over 1000
            // objects give a range of 3000. runSteps() corrects this as it goes.
            panel->setProgressMaxValue(double(estimate.steps * estimate.objectsPerMigration));
            result = runSteps(*version, oldStorePath, estimate, temporaryStores, lastStorePath);
        }
        if (result)
            result = replaceStore(oldStorePath, lastStorePath);
        panel->close();
    } catch (const std::exception& exception) {
        OGLog(lcStore(),
              QStringLiteral("Exception raised during data migration: %1").arg(QString::fromUtf8(exception.what())));
        // The exception's text goes to the log and the caller gets the general error. Catching it
        // here also lets the cleanup below run.
        result = std::unexpected(migrationError("DataMigrationFailedError"));
    }
    setCurrentProgresPanelController(nullptr);
    // Runs after success as well as failure. After success the final store has already been moved
    // out of its folder by replaceStore().
    for (const QString& folder : std::as_const(temporaryStores))
        removeStoreFolder(folder);
    removeStoreFolder(temporaryStoresFolder());
    return result;
}

std::expected<void, Error> OGMigrationManager::runSteps(quint64 version, const QString& storePath,
                                                        const Estimate& estimate, QStringList& temporaryStores,
                                                        QString& lastStorePath)
{
    OGProgressPanelController* panel = currentProgressPanelController();
    quint64 currentVersion = version;
    QString currentPath = storePath;
    const quint64 steps = estimate.steps;
    quint64 done = 0;
    double objectsEstimate = double(estimate.objectsPerMigration);
    // The test comes at the end so that a store already at the current version still goes through
    // one step, which is the repair case.
    do {
        const MigratorInfo* info = migratorInfo(currentVersion);
        if (!info)
            return std::unexpected(migrationError("DataMigrationCouldNotFindMigratorForDatabaseVersionError"));
        // Orphan detection is left on for the first step alone; later steps read a store that a
        // migrator has just written.
        auto migrator = info->maker(currentPath, info->inputVersion, QString(), info->outputVersion, StoreOptions(),
                                    done == 0 ? 0u : quint32(OGDataMigrator::SkipOrphanDetection));
        if (!migrator)
            return std::unexpected(migrator.error());
        (*migrator)->setProgressPanelController(panel);
        // Noted before the step runs, so that the folder of a step that fails is removed too.
        temporaryStores.append((*migrator)->destinationStoreDirectoryPath());
        if (auto migrated = (*migrator)->migrateData(); !migrated)
            return migrated;
        // What this step reports and wrote becomes the source of the next lookup and the next
        // step.
        currentVersion = (*migrator)->destinationStoreVersion();
        currentPath = (*migrator)->destinationStorePath();
        ++done;
        if (done < steps && panel) {
            // The estimate was the source's object count: correct the range
            // for the steps left by what this step really wrote.
            const double left = double(steps - done);
            // With 3 steps of 1000 the range is 3000. If the first step wrote 1200, two are left
            // and the difference is 2 * 200 = 400, so the maximum becomes 3400 and the value 3400
            // - 2400 = 1000, the share of the finished step. The new estimate for the next round
            // is 1200.
            const double migrated = double((*migrator)->migratedObjectsCount());
            const double difference = left * (migrated - objectsEstimate);
            if (difference != 0) {
                objectsEstimate = migrated;
                const double maximum = panel->progressMaxValue() + difference;
                panel->setProgressValue(maximum - left * migrated);
                panel->setProgressMaxValue(maximum);
            }
        }
    } while (currentVersion < OGPersistentStoreManager::CurrentDatabaseVersion);
    // Set only when every step has succeeded; migrateData() does not call replaceStore()
    // otherwise.
    lastStorePath = currentPath;
    return {};
}

// The old store is replaced, never deleted first: the new store is folded
// into one file, moved beside the old one under a hidden name and renamed
// over it. A kill at any moment leaves the old store or the new one, whole;
// a failure leaves the old one.
std::expected<void, Error> OGMigrationManager::replaceStore(const QString& oldStorePath, const QString& newStorePath)
{
    auto& stores = OGPersistentStoreManager::sharedManager();
    const QString primary = stores.primaryStorePath();
    if (primary.isEmpty())
        return std::unexpected(migrationError("DataMigrationDeletingOldDatabaseFailedError"));
    const QString folder = QFileInfo(primary).path();
    // The old file's name is kept but the folder is the primary store's: /old/a.sqlite with a
    // primary store in /lib becomes /lib/a.sqlite.
    const QString target = QDir(folder).filePath(QFileInfo(oldStorePath).fileName());
    // Staged in the target's own folder because rename() works only within one file system.
    const QString staged = QDir(folder).filePath(StagedStoreName);
    tellSwapStage(SwapStage::Starting);
    (void)StoreFiles::remove(staged);
    if (auto moved = StoreFiles::move(newStorePath, staged); !moved) {
        (void)StoreFiles::remove(staged);
        return std::unexpected(
            migrationError("DataMigrationDeletingOldDatabaseFailedError").withUnderlyingError(moved.error()));
    }
    tellSwapStage(SwapStage::NewStoreStaged);
    // Set for the time in which the target's files change; both ways out below must clear it
    // again.
    stores.setMigratingPersistentStore(true);
    // The old store's companions were folded into it before the backup; left
    // beside the new file they would be read as its own.
    bool replaced = true;
    // A companion that cannot be removed calls the swap off before the rename. The old main file
    // is still in place and has the companions' changes folded in.
    for (const QString& companion : StoreFiles::companionPaths(target)) {
        if (QFileInfo::exists(companion) && !QFile::remove(companion))
            replaced = false;
    }
    if (replaced)
        tellSwapStage(SwapStage::OldCompanionsRemoved);
    int renameError = 0;
    // std::rename() replaces an existing target in one step on POSIX systems, where
    // QFile::rename() would refuse to overwrite it. errno is saved at once because the cleanup may
    // change it.
    if (replaced && std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
        renameError = errno;
        replaced = false;
    }
    if (!replaced) {
        (void)StoreFiles::remove(staged);
        stores.setMigratingPersistentStore(false);
        // renameError is still 0 when a companion was the obstacle, and EACCES is reported in its
        // place.
        return std::unexpected(migrationError("DataMigrationDeletingOldDatabaseFailedError")
                                   .withUnderlyingError(Error::posix(renameError ? renameError : EACCES, target)));
    }
    // Must come before the removal of an old library elsewhere; otherwise a power cut could undo
    // the rename after the only other copy at the old place was gone.
    syncFolder(folder);
    tellSwapStage(SwapStage::Replaced);
    // A library found at the old place now lives in the store package.
    if (QFileInfo(oldStorePath).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        // The new store is already in use at this point, so a leftover old file is logged and does
        // not fail the migration.
        if (auto removed = StoreFiles::remove(oldStorePath); !removed)
            OGLog(lcStore(),
                  QStringLiteral("The old library could not be removed: %1").arg(removed.error().debugDescription()));
    }
    stores.setMigratingPersistentStore(false);
    return {};
}
