#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "store/OGDataMigrator.h"

#include <QHash>
#include <QString>
#include <expected>
#include <functional>
#include <memory>

class OGProgressPanelController;

inline const QString OGDataModelName = QStringLiteral("VarnothData");
// The code of every migration error of the program's domain.
inline constexpr qint64 OGDataMigrationErrorCode = 5000;

// Upgrades (or repairs) the library before the stack opens: a zip backup of
// the data folder, an estimate of the work, the registered steps from the
// store's version up to the current one, each writing a new store among the
// temporary stores, then the swap of the last one into the place of the old
// store. All of it behind a progress panel with a Cancel button.
//
// Temporary stores live in a hidden folder of the data folder, so that the
// swap is a rename on one file system; the next migration removes whatever a
// killed one left there.
class OGMigrationManager
{
public:
    // What a step is made of: its class (through a maker) and its versions.
    struct MigratorInfo
    {
        using Maker = std::function<std::expected<std::unique_ptr<OGDataMigrator>, Error>(
            const QString& sourcePath, quint64 sourceVersion, const QString& destinationPath,
            quint64 destinationVersion, const objectstore::StoreOptions& destinationOptions, quint32 options)>;
        Maker maker;
        quint64 inputVersion = 0;
        quint64 outputVersion = 0;
    };

    // The backup taken before any step: runs on its own while run() is polled.
    class BackupTask
    {
    public:
        virtual ~BackupTask() = default;
        virtual void execute() = 0;
        virtual void cancel() = 0;
        virtual bool isRunning() const = 0;
        // 0 when the archive was written.
        virtual int taskStatus() const = 0;
    };
    using BackupTaskFactory = std::function<std::unique_ptr<BackupTask>()>;

    static OGMigrationManager& sharedManager();
    static Error migrationErrorWithLocalizedDescriptionForKey(const QString& key);

    // Registering again for an input version replaces the earlier step.
    template <typename Migrator> void setDataMigratorClass(quint64 inputVersion, quint64 outputVersion);
    void setDataMigrator(MigratorInfo info);
    const MigratorInfo* migratorInfo(quint64 inputVersion) const;

    // Upgrades or repairs the existing store and moves the result into place.
    std::expected<void, Error> migrateData();

    std::expected<void, Error> backupUserData();
    struct Estimate
    {
        quint64 steps = 0;
        quint64 objectsPerMigration = 0;
    };
    std::expected<Estimate, Error> countMigrationSteps();
    // Registered steps from `version` to the current one; 0 when the chain
    // breaks or the version is current or newer.
    quint64 countMigrationStepsFromVersion(quint64 version) const;

    // The model of a version (the current one, or "VarnothData-v<n>"), changed by the option bits.
    std::shared_ptr<const objectstore::ManagedObjectModel> modelForVersion(quint64 version, int options) const;
    struct PersistenceStack
    {
        std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
        std::unique_ptr<objectstore::ManagedObjectContext> context;
    };
    // A context on a new coordinator with one SQLite store at `path`, opened
    // whatever the model version it was written with.
    static std::expected<PersistenceStack, Error>
    persistenceStackForStore(const QString& path, std::shared_ptr<const objectstore::ManagedObjectModel> model,
                             bool readOnly, const objectstore::StoreOptions& options = {});

    // The hidden folder of the data folder that holds temporary stores.
    static QString temporaryStoresFolder();
    // A new empty folder in it for one temporary store.
    static std::expected<QString, Error> makeTemporaryStoreFolder();
    // Removes what a killed migration left: temporary stores and a store
    // moved beside the old one but not yet renamed over it.
    static void removeLeftovers();

    OGProgressPanelController* currentProgressPanelController() const { return m_currentProgressPanel.get(); }
    void setCurrentProgresPanelController(std::shared_ptr<OGProgressPanelController> panel)
    {
        m_currentProgressPanel = std::move(panel);
    }

    // Replaces the backup the migration takes (the zip backup of the data
    // folder); an empty function restores it. A factory that answers null
    // makes the backup fail.
    static void setBackupTaskFactory(BackupTaskFactory factory);

    // Moments of the swap, told to an observer (tests stop the process there).
    enum class SwapStage { Starting, NewStoreStaged, OldCompanionsRemoved, Replaced };
    static void setSwapStageObserver(std::function<void(SwapStage)> observer);

private:
    OGMigrationManager();
    std::expected<void, Error> runSteps(quint64 version, const QString& storePath, const Estimate& estimate,
                                        QStringList& temporaryStores, QString& lastStorePath);
    std::expected<void, Error> replaceStore(const QString& oldStorePath, const QString& newStorePath);

    QHash<quint64, MigratorInfo> m_migratorInfo;
    std::shared_ptr<OGProgressPanelController> m_currentProgressPanel;
};

// Fills the registry with the steps from every known version (called once,
// when the manager is first used).
void OGRegisterDataMigrators(OGMigrationManager& manager);

template <typename Migrator> void OGMigrationManager::setDataMigratorClass(quint64 inputVersion, quint64 outputVersion)
{
    setDataMigrator(
        {[](const QString& sourcePath, quint64 sourceVersion, const QString& destinationPath,
            quint64 destinationVersion, const objectstore::StoreOptions& destinationOptions, quint32 options) {
             return OGDataMigrator::create<Migrator>(sourcePath, sourceVersion, destinationPath, destinationVersion,
                                                     destinationOptions, options);
         },
         inputVersion, outputVersion});
}
