#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

class OGProgressPanelController;

// One step of a library upgrade (or, from version 7 to 7, its repair): reads
// every object of a store of one version through a read-only stack and writes
// the same graph into a brand-new store of the next version. The source is
// never changed; the caller replaces the old store by the new one. Copying is
// driven by the two models: entities, attributes and relationships are matched
// by name, and version steps override the hooks for what was renamed or
// computed differently.
class OGDataMigrator
{
public:
    // Bits of options().
    enum Option : quint32 {
        SkipOrphanDetection = 1,
    };

    // A copy or validation step for one object. False fails it; the error may
    // stay null (the engine then records one naming the object).
    using CopyFunction = std::function<bool(const objectstore::ObjectRef& source,
                                            const objectstore::ObjectRef& destination, Error* error)>;
    using ValidateFunction = std::function<bool(const objectstore::ObjectRef& object, Error* error)>;

    virtual ~OGDataMigrator();

    // The migrator of a step, of the class registered for it. An empty
    // destination path makes a new store in a fresh folder among the
    // migration's temporary stores. Fails with the migration error
    // "DataMigrationCouldNotLoadMigratorForDatabaseVersionError" when no
    // model exists for the source version, or with the error of opening the
    // source.
    template <typename Migrator = OGDataMigrator>
    static std::expected<std::unique_ptr<OGDataMigrator>, Error>
    create(const QString& sourceStorePath, quint64 sourceStoreVersion, const QString& destinationStorePath,
           quint64 destinationStoreVersion, const objectstore::StoreOptions& destinationStoreOptions, quint32 options)
    {
        std::unique_ptr<OGDataMigrator> migrator(new Migrator);
        if (auto made = migrator->initialize(sourceStorePath, sourceStoreVersion, destinationStorePath,
                                             destinationStoreVersion, destinationStoreOptions, options);
            !made)
            return std::unexpected(made.error());
        return migrator;
    }

    // Runs the object, validation, metadata and duplicate phases; the first
    // that fails ends the step with its error.
    std::expected<void, Error> migrateData();

    quint64 sourceStoreVersion() const { return m_sourceStoreVersion; }
    quint64 destinationStoreVersion() const { return m_destinationStoreVersion; }
    QString sourceStorePath() const;
    QString destinationStorePath() const { return m_destinationStorePath; }
    // The folder the engine made for the new store; empty when the caller named the store.
    QString destinationStoreDirectoryPath() const { return m_destinationStoreDirectoryPath; }
    quint32 options() const { return m_options; }
    const std::shared_ptr<const objectstore::ManagedObjectModel>& sourceManagedObjectModel() const
    {
        return m_sourceModel;
    }
    objectstore::ManagedObjectContext* sourceManagedObjectContext() const { return m_sourceContext.get(); }
    quint64 migratedObjectsCount() const { return m_migratedObjectsCount; }
    bool warningsEnabled() const { return m_warningsEnabled; }
    bool loggingEnabled() const { return m_loggingEnabled; }
    OGProgressPanelController* progressPanelController() const { return m_progressPanel; }
    void setProgressPanelController(OGProgressPanelController* panel) { m_progressPanel = panel; }

    // A line in the log, only while logging is enabled.
    void logMessage(const QString& message) const;

    // Object IDs only, no values.
    static std::expected<QList<objectstore::ManagedObjectID>, Error>
    objectIDsForEntity(const objectstore::EntityDescription* entity, bool includeSubentities,
                       objectstore::ManagedObjectContext& context);

    // The texts of the "OGDataMigrator" table (an empty text for an unknown key).
    static QString localizedString(const char* key);

protected:
    OGDataMigrator() = default;

    // Hooks, with the model-driven defaults: the entity, attribute or
    // relationship of the same name, or none (skipped).
    virtual const objectstore::EntityDescription*
    destinationEntity(const objectstore::ManagedObjectModel& destinationModel,
                      const objectstore::EntityDescription* sourceEntity) const;
    virtual const objectstore::AttributeDescription*
    destinationAttribute(const objectstore::EntityDescription* sourceEntity,
                         const objectstore::AttributeDescription* sourceAttribute,
                         const objectstore::EntityDescription* destinationEntity) const;
    virtual const objectstore::RelationshipDescription*
    destinationRelationship(const objectstore::EntityDescription* sourceEntity,
                            const objectstore::RelationshipDescription* sourceRelationship,
                            const objectstore::EntityDescription* destinationEntity) const;
    // The copy and validation of the objects of a destination entity.
    virtual CopyFunction copyPropertiesFunction(const objectstore::EntityDescription* destinationEntity,
                                                const objectstore::ManagedObjectModel& destinationModel);
    virtual ValidateFunction validateObjectFunction(const objectstore::EntityDescription* destinationEntity,
                                                    const objectstore::ManagedObjectModel& destinationModel);

    // Every attribute, then every relationship.
    bool copyPropertiesFromObject(const objectstore::ObjectRef& source, const objectstore::ObjectRef& destination,
                                  Error* error);
    // The uuid check, then the store's own update validation.
    bool validateObject(const objectstore::ObjectRef& object, Error* error);
    std::optional<objectstore::ManagedObjectID>
    destinationObjectIDForSourceObjectID(const objectstore::ManagedObjectID& sourceID) const;

    // Whether this step repairs a store of the current format.
    bool isRepair() const { return m_sourceStoreVersion == m_destinationStoreVersion; }
    static bool entityIsKindOf(const objectstore::EntityDescription* entity, const QString& name);

private:
    std::expected<void, Error> initialize(const QString& sourceStorePath, quint64 sourceStoreVersion,
                                          const QString& destinationStorePath, quint64 destinationStoreVersion,
                                          const objectstore::StoreOptions& destinationStoreOptions, quint32 options);

    struct Stack
    {
        std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
        std::unique_ptr<objectstore::ManagedObjectContext> context;
    };
    std::expected<Stack, Error> destinationStack(int modelOptions, bool readOnly) const;

    std::expected<void, Error> migrateObjects();
    std::expected<void, Error> detectOrphans();
    bool objectIsOrphaned(const objectstore::ObjectRef& object);
    std::expected<void, Error> createPlaceholderObjects(objectstore::ManagedObjectContext& context,
                                                        const objectstore::ManagedObjectModel& model);
    std::expected<void, Error> copyObjectProperties(objectstore::ManagedObjectContext& context,
                                                    const objectstore::ManagedObjectModel& model);
    // Saves the copied objects and lets them go.
    std::expected<void, Error> saveCopied(objectstore::ManagedObjectContext& context);
    void copyAttributes(const objectstore::ObjectRef& source, const objectstore::ObjectRef& destination);
    void replaceDamagedUUID(const objectstore::ObjectRef& destination);
    bool copyRelationships(const objectstore::ObjectRef& source, const objectstore::ObjectRef& destination,
                           Error* error);
    std::expected<void, Error> validateNewStore();
    std::expected<void, Error> migrateMetadata();
    std::expected<void, Error> removeDuplicates();

    // Advances the panel and lets it run; the cancel error once the user cancelled.
    std::expected<void, Error> advance(double delta);
    void setInformativeText(const char* key);
    void warnOnce(const QString& key, const QString& message);

    quint64 m_sourceStoreVersion = 0;
    quint64 m_destinationStoreVersion = 0;
    std::shared_ptr<const objectstore::ManagedObjectModel> m_sourceModel;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_sourceCoordinator;
    std::unique_ptr<objectstore::ManagedObjectContext> m_sourceContext;
    QString m_destinationStorePath;
    QString m_destinationStoreDirectoryPath;
    objectstore::StoreOptions m_destinationStoreOptions;
    quint32 m_options = 0;
    // Source object ID to destination object ID, kept as row keys: a
    // library of a hundred thousand items maps three hundred thousand
    // objects, and whole IDs in a hash would make the repair's memory grow
    // with the library. Per root entity of the source, sorted by source key
    // once every placeholder exists.
    struct MappedKey
    {
        qint64 source = 0;
        qint64 destination = 0;
        const objectstore::EntityDescription* destinationEntity = nullptr;
        bool operator<(const MappedKey& other) const { return source < other.source; }
    };
    QHash<const objectstore::EntityDescription*, std::vector<MappedKey>> m_objectIDMap;
    QUuid m_destinationStoreUUID;
    void mapObjectID(const objectstore::ManagedObjectID& sourceID, const objectstore::ManagedObjectID& destinationID);
    QSet<objectstore::ManagedObjectID> m_orphanedObjectIDs;
    // What the copy holds since its last save.
    qsizetype m_unsavedObjects = 0;
    qint64 m_unsavedBytes = 0;
    // To-one links of objects that stay although the object linked to is
    // gone or belongs elsewhere: the link is left unset in the new store.
    QSet<QPair<objectstore::ManagedObjectID, QString>> m_brokenLinks;
    QSet<QString> m_issuedWarnings;
    quint64 m_migratedObjectsCount = 0;
    bool m_warningsEnabled = false;
    bool m_loggingEnabled = false;
    OGProgressPanelController* m_progressPanel = nullptr;
    // The model of the new store as the object phase loads it.
    std::shared_ptr<const objectstore::ManagedObjectModel> m_destinationModel;
};
