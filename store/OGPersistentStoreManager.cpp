#include "store/OGPersistentStoreManager.h"

#include "model/ModelEntityClasses.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGDravikSyncSettings.h"
#include "model/OGManagedObject.h"
#include "model/OGModelStoreServices.h"
#include "store/StoreLogging.h"

#include "foundation/FileManagerExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "foundation/OGUUID.h"
#include "model/OGInterfaceServices.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/SharedInstance.h"
#include "platform/core/SqliteProcess.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/SQLiteStore.h"
#include "store/OGCloudUpdates.h"
#include "store/OGDravikSyncBinding.h"
#include "store/OGEncryptionKeyStoreServices.h"
#include "store/OGPersistentStoreBackupTask.h"
#include "store/OGSampleDataImporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QUrl>
#include <mutex>

#include <cerrno>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace objectstore;

namespace {

constinit SharedInstance<OGPersistentStoreManager> sharedInstance;

// What the start's warm-up thread read for the first opening of the library.
struct LaunchReadAhead
{
    // Each held while its part is read: whoever asks meanwhile waits for
    // the answer.
    std::mutex versionMutex;
    std::mutex modelMutex;
    std::shared_ptr<const ManagedObjectModel> model;
    bool modelRead = false;
    // The store as it was while its version was read (empty: none was).
    QByteArray versionStamp;
    quint64 version = 0;
};

LaunchReadAhead& launchReadAhead()
{
    static LaunchReadAhead ahead;
    return ahead;
}

QMutex hooksLock;
// A new library greets its user with the items of the default data resource.
OGPersistentStoreManager::DefaultDataImporter defaultDataImporter = [](const QString& path) {
    return OGSampleDataImporter::sharedImporter().importDefaultDataFile(path);
};

template <typename T> T hook(const T& value)
{
    QMutexLocker locker(&hooksLock);
    return value;
}

// The SQL schema of a store file, read without changing it. Used only for
// libraries older than the version key, to tell format 3 (tags) from 1.
std::expected<QString, Error> readSchema(const QString& path)
{
    sqlite3* db = nullptr;
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
    configureSqliteForProcess();
    const int opened = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    auto failure = [&] {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
        sqlite3_close(db);
        return std::unexpected(
            Error(OGErrorDomain, 2000, {{Error::FilePathKey, path}, {Error::LocalizedFailureReasonKey, message}}));
    };
    if (opened != SQLITE_OK)
        return failure();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL", -1, &statement, nullptr)
        != SQLITE_OK)
        return failure();
    QString schema;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        schema +=
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + QStringLiteral(";\n");
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        return failure();
    sqlite3_close(db);
    return schema;
}

double referenceSeconds(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toMSecsSinceEpoch() / 1000.0 - 978307200.0;
    if (value.canConvert<double>() && !value.isNull())
        return value.toDouble();
    return 0.0; // a missing date counts as the reference date
}

} // namespace

OGPersistentStoreManager& OGPersistentStoreManager::sharedManager()
{
    return *sharedInstance.get([] {
        std::unique_ptr<OGPersistentStoreManager> manager(new OGPersistentStoreManager());
        installModelServices();
        return manager;
    });
}

// The item model sits below this layer, so its managers reach the stack
// through these answers; and its entity classes must be registered before
// the first fetch makes objects of the library's entities.
void OGPersistentStoreManager::installModelServices()
{
    registerModelEntityClasses();
    OGModelStoreServices services;
    services.coordinator = [] { return sharedManager().persistentStoreCoordinator(); };
    services.isPersistenceStackConfigured = [] { return sharedManager().isPersistenceStackConfigured(); };
    services.performWhenPersistenceStackConfigured = [](std::function<void()> work, QObject* owner) {
        performWhenPersistenceStackConfigured(std::move(work), owner);
    };
    services.migratingPersistentStore = [] { return sharedManager().migratingPersistentStore(); };
    services.metadataValueForKey = [](const QString& key) {
        return sharedManager().primaryStoreMetadataAttributeForKey(key);
    };
    services.setMetadataValueForKey = [](const QVariant& value, const QString& key) {
        sharedManager().setPrimaryStoreMetadataAttribute(value, key);
    };
    services.defaultMergePolicy = defaultMergePolicy();
    OGModelStoreServices::install(std::move(services));
    installEncryptionKeyStoreServices();
    // New objects take "<account>:<uuid>" as their guid from the sync settings;
    // installed once per process, so that a source put in its place stays.
    static std::once_flag syncUserIDProviderInstalled;
    std::call_once(syncUserIDProviderInstalled,
                   [] { OGManagedObject::setSyncUserIDProvider(&OGDravikSyncSettings::syncUserID); });
}

void OGPersistentStoreManager::resetSharedManager()
{
    // The sync engine works on the stack that closes.
    OGDravikSyncBinding::resetSharedBinding();
    sharedInstance.reset();
}

OGPersistentStoreManager::~OGPersistentStoreManager()
{
    NotificationQueue::defaultQueue().dequeue(OGPersistentStoreManagerDidConfigurePersistenceStackNotification);
    // Its collections belong to the stack that closes with it.
    OGBuiltInSmartCollectionManager::resetSharedManager();
}

QString OGPersistentStoreManager::resourcePath(const QString& name, const QString& type)
{
    return QStringLiteral(":/Resources/") + name + (type.isEmpty() ? QString() : QLatin1Char('.') + type);
}

void OGPersistentStoreManager::setDefaultDataImporter(DefaultDataImporter importer)
{
    QMutexLocker locker(&hooksLock);
    defaultDataImporter = std::move(importer);
}

void OGPersistentStoreManager::beginSyncIfConfigured()
{
    OGDravikSyncBinding::sharedBinding().beginSyncIfConfigured();
}

QString OGPersistentStoreManager::locateApplicationDataFolder(bool useDebugDatabase)
{
    const QString name = useDebugDatabase ? QStringLiteral("Varnoth-DEBUG") : QStringLiteral("Varnoth");
    const QString home = QDir(QDir::homePath()).filePath(name);
    if (QFileInfo(home).isDir())
        return home;
    // The Linux place of Application Support: $XDG_DATA_HOME.
    const QString support = QDir(QFileInfo(applicationSupportDirectory()).path()).filePath(name);
    if (QFileInfo(support).isDir())
        return support;
    return home;
}

QString OGPersistentStoreManager::applicationDataFolder() const
{
    const QString home = locateApplicationDataFolder(OGDebugRuntime::sharedRuntime().useDebugDatabase());
    if (QFileInfo(home).isDir())
        return home;
    // The library is its user's alone: the folder is made owner-only, so
    // that nothing made in it is ever open to others, whatever the umask.
    if (!QDir().mkpath(QFileInfo(home).path())
        || (::mkdir(QFile::encodeName(home).constData(), 0700) != 0 && errno != EEXIST) || !QFileInfo(home).isDir()) {
        OGLog(lcStore(), QStringLiteral("The application data folder could not be created:\n %1"),
              Error::posix(errno, home).debugDescription());
        return {};
    }
    return home;
}

QString OGPersistentStoreManager::dataFolderLockFilePath() const
{
    const QString folder = applicationDataFolder();
    return folder.isEmpty() ? QString() : dataFolderLockFilePathIn(folder);
}

QString OGPersistentStoreManager::dataFolderLockFilePathIn(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral(".Varnoth.lock"));
}

QString OGPersistentStoreManager::backupsFolder() const
{
    const QString folder = QDir::home().filePath(QStringLiteral("Varnoth Backups"));
    if (QFileInfo(folder).isDir())
        return folder;
    // Backups hold the data folder, keychain file store included: owner only.
    if (!QDir().mkpath(QFileInfo(folder).path())
        || (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) || !QFileInfo(folder).isDir())
        return {};
    return folder;
}

std::expected<QString, Error> OGPersistentStoreManager::backupUserData()
{
    std::unique_ptr<OGPersistentStoreBackupTask> task = OGPersistentStoreBackupTask::backupTask();
    if (!task)
        return std::unexpected(Error::withDescription(
            OGErrorDomain, 5000, QStringLiteral("The backup could not be made."),
            QStringLiteral("The data folder or the folder \"Varnoth Backups\" is missing and cannot be made.")));
    task->execute();
    task->waitUntilExit();
    if (task->taskStatus() != 0)
        return std::unexpected(task->error());
    return task->backupDestinationPath();
}

QString OGPersistentStoreManager::primaryStorePath()
{
    QMutexLocker locker(&m_lock);
    if (!m_primaryStorePath.isEmpty())
        return m_primaryStorePath;
    const QString folder = applicationDataFolder();
    if (folder.isEmpty())
        return {};
    const QString database = QDir(folder).filePath(OGDatabaseDirectoryName + QStringLiteral("/Contents/Database"));
    if (!QDir().mkpath(database))
        return {};
    m_primaryStorePath = QDir(database).filePath(OGDatabaseFilename);
    return m_primaryStorePath;
}

QString OGPersistentStoreManager::existingStorePath()
{
    const QString primary = primaryStorePath();
    if (!primary.isEmpty() && QFileInfo::exists(primary))
        return primary;
    const QString folder = applicationDataFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(OGDatabaseFilename);
}

std::shared_ptr<const ManagedObjectModel> OGPersistentStoreManager::managedObjectModel()
{
    QMutexLocker locker(&m_lock);
    if (!m_managedObjectModel) {
        {
            LaunchReadAhead& ahead = launchReadAhead();
            const std::lock_guard aheadLock(ahead.modelMutex);
            m_managedObjectModel = std::exchange(ahead.model, nullptr);
            ahead.modelRead = true;
        }
        if (m_managedObjectModel)
            return m_managedObjectModel;
        auto model = ManagedObjectModel::load(resourcePath(QStringLiteral("VarnothData"), QStringLiteral("json")));
        if (!model)
            OGLog(lcStore(), QStringLiteral("The data model could not be loaded: %1"),
                  model.error().debugDescription());
        else
            m_managedObjectModel = *model;
    }
    return m_managedObjectModel;
}

std::shared_ptr<PersistentStoreCoordinator> OGPersistentStoreManager::persistentStoreCoordinator()
{
    QMutexLocker locker(&m_lock);
    if (m_persistentStoreCoordinator)
        return m_persistentStoreCoordinator;
    return buildStack();
}

std::shared_ptr<PersistentStoreCoordinator> OGPersistentStoreManager::buildStack()
{
    if (!isDatabaseVersionValid()) {
        OGDebugLog(lcStore(),
                   QStringLiteral("WARNING: Someone is trying to get the shared persistent store coordinator before "
                                  "database migration is complete."));
        return nullptr;
    }
    const QString storePath = primaryStorePath();
    auto model = managedObjectModel();
    if (storePath.isEmpty() || !model)
        return nullptr;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    // A new library's version and identity are written by the transaction
    // that creates its store: a first start cut short leaves either no store
    // or one that later starts accept, never one of unknown version.
    const QString newLibraryUUID = OGUUID::UUIDString();
    StoreOptions options;
    options.initialMetadata = {{OGDatabaseVersionKey, QVariant::fromValue(CurrentDatabaseVersion)},
                               {OGDatabaseUUIDKey, newLibraryUUID}};

    auto primary = coordinator->addSQLiteStore(storePath, options);
    if (!primary) {
        OGInterfaceServices::presentError(primary.error());
        return nullptr;
    }
    auto memory = coordinator->addInMemoryStore();
    if (!memory) {
        OGInterfaceServices::presentError(memory.error());
        const bool newLibrary = (*primary)->metadata().value(OGDatabaseUUIDKey) == newLibraryUUID;
        coordinator.reset();
        // A library that never opened is made afresh, default items and all.
        if (newLibrary) {
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(storePath + suffix);
        }
        return nullptr;
    }
    m_persistentStoreCoordinator = coordinator;
    m_primaryStore = *primary;
    m_inMemoryStore = *memory;

    if (m_primaryStore->metadata().value(OGDatabaseUUIDKey) == newLibraryUUID) {
        const QString package = QFileInfo(QFileInfo(QFileInfo(storePath).path()).path()).path();
        const QString readMe = QDir(package).filePath(QStringLiteral("Read Me.txt"));
        QFile::remove(readMe);
        QFile source(resourcePath(QStringLiteral("Database Package Read Me"), QStringLiteral("txt")));
        QFile target(readMe);
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)
            || target.write(source.readAll()) != source.size() || !target.flush()) {
            OGDebugLog(lcStore(), QStringLiteral("Error copying storage package ReadMe: %1"),
                       source.errorString().isEmpty() ? target.errorString() : source.errorString());
        }
        target.close();
        // Made after start-up tightened the data folder: the package too is
        // its user's alone.
        PrivateFiles::restrictToOwner(package);
        if (const auto importer = hook(defaultDataImporter)) {
            if (auto imported = importer(resourcePath(QStringLiteral("OGDefaultData"), QStringLiteral("plist")));
                !imported)
                OGDebugLog(lcStore(), QStringLiteral("Error creating default data items: %1"),
                           imported.error().debugDescription());
        }
    }

    flushMetadata();
    m_stackIsConfigured = true;
    beginSyncIfConfigured();
    // The built-in collections live in the in-memory store, which starts
    // empty at every launch; queued ahead of the notification, so whoever
    // hears it finds them.
    OGBuiltInSmartCollectionManager::createBuiltInSmartCollectionsAtLaunch();
    NotificationQueue::defaultQueue().enqueueAsap(OGPersistentStoreManagerDidConfigurePersistenceStackNotification,
                                                  this);
    return coordinator;
}

void OGPersistentStoreManager::flushMetadata()
{
    if (!m_persistentStoreCoordinator)
        return;
    // Saving any context writes what is staged; a context belongs to the thread
    // that makes it, so a scratch one serves callers on every thread.
    ManagedObjectContext scratch(m_persistentStoreCoordinator);
    scratch.setMergePolicy(defaultMergePolicy());
    if (auto saved = scratch.save(); !saved)
        OGDebugLog(lcStore(), QStringLiteral("The store metadata could not be written: %1"),
                   saved.error().debugDescription());
}

PersistentStore* OGPersistentStoreManager::primaryStore()
{
    QMutexLocker locker(&m_lock);
    persistentStoreCoordinator();
    return m_primaryStore;
}

PersistentStore* OGPersistentStoreManager::inMemoryStore()
{
    QMutexLocker locker(&m_lock);
    persistentStoreCoordinator();
    return m_inMemoryStore;
}

bool OGPersistentStoreManager::isPersistenceStackConfigured()
{
    QMutexLocker locker(&m_lock);
    return m_primaryStore && m_inMemoryStore && m_stackIsConfigured;
}

void OGPersistentStoreManager::performWhenPersistenceStackConfigured(std::function<void()> work, QObject* owner)
{
    if (sharedManager().isPersistenceStackConfigured()) {
        work();
        return;
    }
    // Any sender: the notification names the manager, but a reset manager in
    // tests is another object.
    // The observation holds itself until the work runs, the owner goes or the
    // centre is reset (which lets go of the handler and with it the token).
    struct Pending
    {
        NotificationCenter::Token token;
        QMetaObject::Connection ownerGone;
    };
    auto pending = std::make_shared<Pending>();
    pending->token = NotificationCenter::defaultCenter().addObserver(
        OGPersistentStoreManagerDidConfigurePersistenceStackNotification, nullptr,
        [pending, work = std::move(work)](const Notification&) {
            QObject::disconnect(pending->ownerGone);
            // Ends the very observation running here, which does not wait for itself.
            pending->token.reset();
            work();
        });
    if (owner)
        pending->ownerGone = QObject::connect(owner, &QObject::destroyed, [weak = std::weak_ptr<Pending>(pending)] {
            if (const auto held = weak.lock())
                held->token.reset();
        });
}

QVariantMap OGPersistentStoreManager::primaryStoreMetadata()
{
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return {};
    coordinator->lock();
    const QVariantMap metadata = coordinator->metadata(m_primaryStore);
    coordinator->unlock();
    return metadata;
}

QVariant OGPersistentStoreManager::primaryStoreMetadataAttributeForKey(const QString& key)
{
    return primaryStoreMetadata().value(key);
}

void OGPersistentStoreManager::setPrimaryStoreMetadataAttribute(const QVariant& value, const QString& key)
{
    QMutexLocker locker(&m_lock);
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator || !m_primaryStore)
        return;
    coordinator->lock();
    QVariantMap metadata = coordinator->metadata(m_primaryStore);
    metadata.insert(key, value);
    coordinator->setMetadata(metadata, m_primaryStore);
    if (m_stackIsConfigured)
        flushMetadata();
    coordinator->unlock();
}

void OGPersistentStoreManager::removePrimaryStoreMetadataAttributeForKey(const QString& key)
{
    QMutexLocker locker(&m_lock);
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator || !m_primaryStore)
        return;
    coordinator->lock();
    QVariantMap metadata = coordinator->metadata(m_primaryStore);
    if (metadata.remove(key) > 0)
        coordinator->setMetadata(metadata, m_primaryStore);
    flushMetadata();
    coordinator->unlock();
}

std::expected<quint64, Error> OGPersistentStoreManager::databaseVersionAtPath(const QString& path)
{
    return versionOfStoreAtPath(path);
}

std::expected<quint64, Error> OGPersistentStoreManager::versionOfStoreAtPath(const QString& path)
{
    auto metadata = PersistentStoreCoordinator::metadataForStore(path);
    if (!metadata || !*metadata)
        return 0; // a damaged file or one that is not ours has no metadata
    const QVariant version = (*metadata)->value(OGDatabaseVersionKey);
    if (version.isValid()) {
        bool ok = false;
        const quint64 number = version.toULongLong(&ok);
        return ok ? number : 0;
    }
    if ((*metadata)->contains(OGDatabaseUUIDKey)) {
        auto schema = readSchema(path);
        if (!schema)
            return std::unexpected(schema.error());
        return schema->contains(QStringLiteral("CREATE TABLE ZTAG")) ? 3 : 1;
    }
    return std::unexpected(Error(OGErrorDomain, 2000));
}

namespace {

// What changes when a file is written or replaced: its path, inode, size and
// time of last change, for the store and its write-ahead log (an empty log,
// which reading the store may make, counts as none). Empty when the store
// cannot be looked at.
QByteArray storeFileStamp(const QString& path)
{
    QByteArray stamp = QFile::encodeName(path);
    for (const QString& file : {path, path + QStringLiteral("-wal")}) {
        struct stat status
        {
        };
        const bool found = ::stat(QFile::encodeName(file).constData(), &status) == 0;
        if (file == path && !found)
            return {};
        if (!found || status.st_size == 0) {
            stamp += "|-";
            continue;
        }
        stamp += '|' + QByteArray::number(quint64(status.st_ino)) + ':' + QByteArray::number(qint64(status.st_size))
                 + ':' + QByteArray::number(qint64(status.st_ctim.tv_sec)) + '.'
                 + QByteArray::number(qint64(status.st_ctim.tv_nsec));
    }
    return stamp;
}

} // namespace

void OGPersistentStoreManager::readModelAhead()
{
    LaunchReadAhead& ahead = launchReadAhead();
    const std::lock_guard lock(ahead.modelMutex);
    if (std::exchange(ahead.modelRead, true))
        return;
    if (auto model = ManagedObjectModel::load(resourcePath(QStringLiteral("VarnothData"), QStringLiteral("json"))))
        ahead.model = *model;
}

void OGPersistentStoreManager::readAheadForLaunch()
{
    LaunchReadAhead& ahead = launchReadAhead();
    // Where existingStorePath() looks, without making the folders it makes.
    const QString folder = locateApplicationDataFolder(OGDebugRuntime::sharedRuntime().useDebugDatabase());
    QString path =
        QDir(folder).filePath(OGDatabaseDirectoryName + QStringLiteral("/Contents/Database/") + OGDatabaseFilename);
    if (!QFileInfo::exists(path))
        path = QDir(folder).filePath(OGDatabaseFilename);
    // In the order the opening asks: the version, the model, the connections
    // (which nobody waits for: an opening that comes first opens its own).
    bool opensAsItIs = false;
    {
        const std::lock_guard lock(ahead.versionMutex);
        // Only a version told for certain is kept; the rest is for the UI
        // thread to find out, and report, itself.
        if (const QByteArray before = QFileInfo::exists(path) ? storeFileStamp(path) : QByteArray();
            !before.isEmpty()) {
            if (const auto version = versionOfStoreAtPath(path); version && storeFileStamp(path) == before) {
                ahead.versionStamp = before;
                ahead.version = *version;
                opensAsItIs = *version == CurrentDatabaseVersion;
            }
        }
    }
    readModelAhead();
    // A library that opens as it is: its writer and its first reader.
    if (opensAsItIs)
        SQLiteStore::openConnectionsAhead(path, 2);
}

std::expected<void, OGPersistentStoreManager::DatabaseVersionReason> OGPersistentStoreManager::isDatabaseVersionValid()
{
    const QString path = existingStorePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    const QByteArray stamp = storeFileStamp(path);
    {
        QMutexLocker locker(&m_lock);
        if (!stamp.isEmpty() && stamp == m_currentVersionStamp)
            return {};
    }
    std::optional<quint64> readAhead;
    {
        LaunchReadAhead& ahead = launchReadAhead();
        const std::lock_guard aheadLock(ahead.versionMutex);
        if (!stamp.isEmpty() && stamp == ahead.versionStamp)
            readAhead = ahead.version;
        ahead.versionStamp.clear();
    }
    // A version that cannot be told counts as none.
    const quint64 version = readAhead ? *readAhead : databaseVersionAtPath(path).value_or(0);
    if (version == CurrentDatabaseVersion) {
        QMutexLocker locker(&m_lock);
        m_currentVersionStamp = stamp;
        return {};
    }
    if (version == 0) {
        if (m_migratingPersistentStore)
            return {};
        return std::unexpected(DatabaseVersionUnknown);
    }
    if (version < CurrentDatabaseVersion)
        return std::unexpected(DatabaseVersionOlder);
    return std::unexpected(DatabaseVersionNewer);
}

std::expected<void, Error> OGPersistentStoreManager::removeDuplicateItemsInContext(ManagedObjectContext& context)
{
    const auto& model = context.coordinator()->model();
    const std::pair<QString, QString> passes[] = {{QStringLiteral("Item"), QStringLiteral("dateModified")},
                                                  {QStringLiteral("Blob"), QStringLiteral("owner.dateModified")}};
    for (const auto& [entityName, dateKeyPath] : passes) {
        const EntityDescription* entity = model->entity(entityName);
        if (!entity)
            return std::unexpected(
                Error(Error::CocoaDomain, 134060,
                      {{Error::LocalizedDescriptionKey, QStringLiteral("No entity %1").arg(entityName)}}));
        FetchRequest counting(entity);
        counting.resultType = FetchRequest::ResultType::Dictionaries;
        counting.fetchBatchSize = 500;
        counting.propertiesToFetch = {QStringLiteral("uuid")};
        counting.countExpressions = {{QStringLiteral("count"), QStringLiteral("uuid")}};
        counting.propertiesToGroupBy = {QStringLiteral("uuid")};
        auto groups = context.fetchDictionaries(counting);
        if (!groups)
            return std::unexpected(groups.error());
        QVariantList duplicated;
        for (const QVariantMap& group : *groups) {
            const QVariant uuid = group.value(QStringLiteral("uuid"));
            if (!uuid.isNull() && group.value(QStringLiteral("count")).toLongLong() > 1)
                duplicated.append(uuid);
        }
        if (duplicated.isEmpty())
            continue;

        FetchRequest copies(entity, Predicate::fromFormat(QStringLiteral("uuid IN %@"), {QVariant(duplicated)}));
        copies.sortDescriptors = {SortDescriptor(QStringLiteral("uuid"))};
        copies.includesSubentities = true;
        copies.fetchBatchSize = 500;
        auto objects = context.fetchObjects(copies);
        if (!objects)
            return std::unexpected(objects.error());

        QList<ObjectRef> marked;
        ObjectRef survivor;
        double survivorDate = 0;
        for (const ObjectRef& object : *objects) {
            const double date = referenceSeconds(object->valueForKeyPath(dateKeyPath));
            if (!survivor || survivor->value(u"uuid") != object->value(u"uuid")) {
                if (survivor)
                    context.refresh(survivor, false);
                survivor = object;
                survivorDate = date;
                continue;
            }
            if (date > survivorDate) {
                marked.append(survivor);
                context.refresh(survivor, false);
                survivor = object;
                survivorDate = date;
            } else {
                marked.append(object);
                context.refresh(object, false);
            }
        }
        if (survivor)
            context.refresh(survivor, false);
        for (const ObjectRef& object : marked)
            context.deleteObject(object);
        if (!marked.isEmpty()) {
            if (auto saved = context.save(); !saved)
                return std::unexpected(saved.error());
        }
    }
    return {};
}

void OGPersistentStoreManager::setCloudSyncManager(std::shared_ptr<OGCloudUpdates> manager)
{
    QMutexLocker locker(&m_lock);
    m_cloudSyncManager = std::move(manager);
}

std::shared_ptr<OGCloudUpdates> OGPersistentStoreManager::cloudSyncManager() const
{
    QMutexLocker locker(&m_lock);
    return m_cloudSyncManager;
}

void OGPersistentStoreManager::startCloudUpdates()
{
    if (auto manager = cloudSyncManager())
        manager->startCloudUpdates();
}

void OGPersistentStoreManager::stopCloudUpdates()
{
    if (auto manager = cloudSyncManager())
        manager->stopCloudUpdates();
}
