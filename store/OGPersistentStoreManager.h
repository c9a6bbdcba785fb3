#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class OGCloudUpdates;

// Names of the store package and its database for other parts of the program.
inline const QString OGDatabaseDirectoryName = QStringLiteral("Database.varnothstorage");
inline const QString OGDatabaseFilename = QStringLiteral("Database.sqlite");
// Store metadata keys.
inline const QString OGDatabaseVersionKey = QStringLiteral("OGDatabaseVersion");
inline const QString OGDatabaseUUIDKey = QStringLiteral("OGDatabaseUUID");
inline const QString OGSecurityPoliciesKey = QStringLiteral("OGSecurityPolicies");
inline const QString OGSyncAccountUserNameKey = QStringLiteral("SyncAccountUserName");
inline const QString OGLabelManagerHasPopulatedDefaultLabelsKey =
    QStringLiteral("OGLabelManagerHasPopulatedDefaultLabels");
inline const QString OGHasShownQuickStartPromptKey = QStringLiteral("OGHasShownQuickStartPrompt_v2");
// Posted once the stack is ready, as soon as the main event loop runs again
// after the build, with the shared manager as sender.
inline const QString OGPersistentStoreManagerDidConfigurePersistenceStackNotification =
    QStringLiteral("OGPersistentStoreManagerDidConfigurePersistenceStack");
// The domain of the program's own errors.
inline const QString OGErrorDomain = QStringLiteral("OGErrorDomain");

// The one owner of the library's object store stack: where the data folder
// is, the store package inside it, the model, the coordinator with its SQLite
// and in-memory stores, the identity of a new library, and the store metadata.
// The lazy getters are safe from any thread and build the stack once.
class OGPersistentStoreManager
{
public:
    static constexpr quint64 CurrentDatabaseVersion = 7;

    enum DatabaseVersionReason : qint32 {
        DatabaseVersionValid = 0,
        DatabaseVersionOlder = 1,
        DatabaseVersionNewer = 2,
        DatabaseVersionUnknown = 3,
    };

    static OGPersistentStoreManager& sharedManager();
    // For tests: closes the stores and forgets the shared instance.
    static void resetSharedManager();

    // Worked out afresh on every call: ~/Varnoth when it exists, else
    // $XDG_DATA_HOME/Varnoth when it exists, else ~/Varnoth created. With the
    // debug database the name is "Varnoth-DEBUG". Empty when it cannot be made.
    QString applicationDataFolder() const;
    // The folder applicationDataFolder() answers, worked out without making
    // it, or the shared instance, or anything else: ~/Varnoth or
    // $XDG_DATA_HOME/Varnoth when it is a folder, else ~/Varnoth ("-DEBUG"
    // added to the name with the debug database).
    static QString locateApplicationDataFolder(bool useDebugDatabase);
    // The data folder's lock file, ".Varnoth.lock" inside it.
    QString dataFolderLockFilePath() const;
    // The data folder's lock in `folder` (where dataFolderLockFilePath()
    // puts it, without making the folder).
    static QString dataFolderLockFilePathIn(const QString& folder);
    // Database.varnothstorage/Contents/Database/Database.sqlite; makes the
    // folder on first call. Empty when it cannot be made (tried again later).
    QString primaryStorePath();
    // The primary store when that file exists, else the old place, Database.sqlite
    // directly in the data folder.
    QString existingStorePath();
    QString primaryStoreType() const { return objectstore::PersistentStore::SQLiteType; }

    // "Varnoth Backups" in the home folder, made (owner only) when missing;
    // also with the debug database. Empty when it cannot be made.
    QString backupsFolder() const;
    // A zip backup of the data folder, run to its end on this thread without
    // a panel: the archive's path, or why there is none.
    std::expected<QString, Error> backupUserData();

    std::shared_ptr<const objectstore::ManagedObjectModel> managedObjectModel();
    // Builds the stack on first use; null while the store's version is not
    // valid or when a store cannot be added (nothing is kept: a later call
    // tries again).
    std::shared_ptr<objectstore::PersistentStoreCoordinator> persistentStoreCoordinator();
    objectstore::PersistentStore* primaryStore();
    objectstore::PersistentStore* inMemoryStore();
    bool isPersistenceStackConfigured();
    // Every context of the program takes this policy: the properties a context
    // changed win over the stored ones, the others keep the stored values.
    static objectstore::ManagedObjectContext::MergePolicy defaultMergePolicy()
    {
        return objectstore::ManagedObjectContext::MergePolicy::PropertyObjectTrump;
    }

    // Runs `work` now when the stack is configured; else once, when the
    // did-configure notification is posted (on the main thread). With an owner,
    // the wait ends silently when the owner is destroyed first.
    static void performWhenPersistenceStackConfigured(std::function<void()> work, QObject* owner = nullptr);

    // Store metadata. Values set before the stack is configured reach the disk
    // with the stack's first flush; afterwards at once.
    QVariantMap primaryStoreMetadata();
    QVariant primaryStoreMetadataAttributeForKey(const QString& key);
    void setPrimaryStoreMetadataAttribute(const QVariant& value, const QString& key);
    void removePrimaryStoreMetadataAttributeForKey(const QString& key);

    // The version of the store file at `path`, read without opening a stack:
    // 0 when the file has no metadata (damaged, or not ours); the error when
    // its metadata does not tell the version. Never writes to the file.
    std::expected<quint64, Error> databaseVersionAtPath(const QString& path);
    // Nothing when the store can be opened as it is (no store file yet, the
    // current version, or a version that cannot be read while a migration
    // runs); else why not: older, newer, or unknown.
    std::expected<void, DatabaseVersionReason> isDatabaseVersionValid();
    // Reads, on the thread that calls it while the program starts, what the
    // first opening of the library asks for before anything else: the
    // version of the library's store, when there is one, and the data model;
    // and, for a store of the current version, the connections its opening
    // makes first (SQLiteStore::openConnectionsAhead). The first
    // isDatabaseVersionValid() and managedObjectModel() take those (waiting
    // while they are being read) instead of reading them again; a store
    // changed since reads again. Makes no manager, folder or file.
    static void readAheadForLaunch();
    // The data model alone, which is the program's, not the library's: read
    // ahead before this copy knows it opens the library. Once only, and not
    // after managedObjectModel() has read it itself.
    static void readModelAhead();
    static std::expected<void, Error> removeDuplicateItemsInContext(objectstore::ManagedObjectContext& context);

    bool migratingPersistentStore() const { return m_migratingPersistentStore; }
    void setMigratingPersistentStore(bool migrating) { m_migratingPersistentStore = migrating; }

    void setCloudSyncManager(std::shared_ptr<OGCloudUpdates> manager);
    std::shared_ptr<OGCloudUpdates> cloudSyncManager() const;
    void startCloudUpdates();
    void stopCloudUpdates();

    // Hooks the later layers fill in. The importer of the default data gets
    // the path of the "OGDefaultData.plist" resource. A store that cannot be
    // added is shown through OGInterfaceServices::presentError.
    using DefaultDataImporter = std::function<std::expected<void, Error>(const QString& defaultDataPath)>;
    static void setDefaultDataImporter(DefaultDataImporter importer);
    // Starts the sync service when it is switched on and configured (see
    // OGDravikSyncBinding, which holds the account operations).
    void beginSyncIfConfigured();

    // Where the application's resources are found (Qt resources under ":/Resources").
    static QString resourcePath(const QString& name, const QString& type);

private:
    // databaseVersionAtPath(), which needs no manager.
    static std::expected<quint64, Error> versionOfStoreAtPath(const QString& path);
    OGPersistentStoreManager() = default;
    ~OGPersistentStoreManager();
    friend struct std::default_delete<OGPersistentStoreManager>;

    static void installModelServices();
    std::shared_ptr<objectstore::PersistentStoreCoordinator> buildStack();
    void flushMetadata();

    mutable QRecursiveMutex m_lock;
    std::shared_ptr<const objectstore::ManagedObjectModel> m_managedObjectModel;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_persistentStoreCoordinator;
    QString m_primaryStorePath;
    objectstore::PersistentStore* m_primaryStore = nullptr;
    objectstore::PersistentStore* m_inMemoryStore = nullptr;
    bool m_stackIsConfigured = false;
    std::atomic<bool> m_migratingPersistentStore = false;
    std::shared_ptr<OGCloudUpdates> m_cloudSyncManager;
    // The store file and its log as they were when last found at the current
    // version: the check before the stack is built needs no second reading of
    // a file nobody has written since.
    QByteArray m_currentVersionStamp;
};
