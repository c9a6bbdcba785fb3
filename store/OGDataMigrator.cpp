/*
 * Rebuilds a library by reading the objects of a source store and writing them to a destination
 * store, for an upgrade or a repair. initialize() must succeed first, since it opens the source
 * that the phases read; migrateData() then runs the phases in order and stops at the first
 * failure. The object phase finds orphans, inserts empty placeholders, notes which source key
 * became which destination key, and then fills in attributes and links through that map. Each
 * phase opens the destination anew with the model options it needs, while the source context is
 * shared and reset between batches to bound memory.
 */
#include "store/OGDataMigrator.h"

#include "foundation/OGLog.h"
#include "foundation/OGUUID.h"
#include "model/OGBatchPrefetchingEnumerator.h"
#include "model/OGProgressPanelController.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/RelationshipDescription.h"
#include "platform/objectstore/SaveNotification.h"
#include "platform/objectstore/StoreFiles.h"
#include "store/OGMigrationManager.h"
#include "store/OGPersistentStoreManager.h"
#include "store/StoreLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

using namespace objectstore;

namespace {

// Placeholders are saved before any value or link is copied into them, so the model of this phase
// must not require either. What is really missing is found later, by validateNewStore().
constexpr int ObjectPhaseModelOptions = ManagedObjectModel::PlainObjects | ManagedObjectModel::AttributesOptional
                                        | ManagedObjectModel::RelationshipsOptional; // 0x51
// Stored attributes and links are required again here. Only transient ones stay optional, since
// the copy skips them and leaves them unset.
constexpr int ValidationModelOptions = ManagedObjectModel::PlainObjects
                                       | ManagedObjectModel::TransientAttributesOptional
                                       | ManagedObjectModel::TransientRelationshipsOptional; // 0xA1
// How many objects one query reads, and how many a context holds before it
// is reset. Small batches cost a query, a transaction and a reload of every
// object the batch shares with the others (a label with its items) per few
// objects: the repair of a large library spent most of its time there.
constexpr qsizetype BatchSize = 500;
// The copy reads fewer at a time, since its objects carry their content, and
// saves once a batch holds this many objects or this much copied content,
// whichever comes first: one transaction per save, and memory that stays
// the same whatever the size of the library.
constexpr qsizetype CopyBatchSize = 100;
// Both limits are tested only after a full read batch, so a save can come a little late. With 5
// orphans among the first 2000 objects of an entity, 1995 are unsaved at that point and the save
// waits until 2100 have been read, unless the content reached 16 MiB (16,777,216 bytes) before.
constexpr qsizetype CopySaveObjects = 2000;
constexpr qint64 CopySaveBytes = 16 * 1024 * 1024;

const QHash<QString, const char*>& englishTexts()
{
    // QT_TRANSLATE_NOOP only marks a literal for Qt's translation tools and leaves it unchanged,
    // so the table holds English and localizedString() translates at the time of the call. The
    // context name must be the same in both places, or no translation is found.
    static const QHash<QString, const char*> texts = {
        {QStringLiteral("UpgradeProgressTitle"), QT_TRANSLATE_NOOP("OGDataMigrator", "Upgrading your library")},
        {QStringLiteral("RepairProgressTitle"), QT_TRANSLATE_NOOP("OGDataMigrator", "Repairing your library")},
        {QStringLiteral("UpgradeProgressCreatingBackup"),
         QT_TRANSLATE_NOOP("OGDataMigrator", "Making a backup of your library…")},
        {QStringLiteral("UpgradeProgressEstimatingTimeRemaining"),
         QT_TRANSLATE_NOOP("OGDataMigrator", "Estimating the time remaining…")},
        {QStringLiteral("UpgradeProgressAnalyzingDatabase"),
         QT_TRANSLATE_NOOP("OGDataMigrator", "Looking for damaged items…")},
        {QStringLiteral("UpgradeProgressUpdatingDatabase"), QT_TRANSLATE_NOOP("OGDataMigrator", "Copying your items…")},
        {QStringLiteral("UpgradeProgressValidatingDatabase"),
         QT_TRANSLATE_NOOP("OGDataMigrator", "Checking the new library…")},
        {QStringLiteral("DataMigrationBackupFailedError"),
         QT_TRANSLATE_NOOP("OGDataMigrator",
                           "Your library could not be backed up, so it was left as it was. Check that there is "
                           "room in your home folder and try again.")},
        {QStringLiteral("DataMigrationCouldNotFindMigratorForDatabaseVersionError"),
         QT_TRANSLATE_NOOP("OGDataMigrator", "Your library has a format this version of Varnoth cannot upgrade.")},
        {QStringLiteral("DataMigrationCouldNotLoadMigratorForDatabaseVersionError"),
         QT_TRANSLATE_NOOP("OGDataMigrator", "The upgrade of your library could not be prepared.")},
        {QStringLiteral("DataMigrationDeletingOldDatabaseFailedError"),
         QT_TRANSLATE_NOOP("OGDataMigrator",
                           "The old library could not be replaced by the upgraded one; it was left as it was.")},
        {QStringLiteral("DataMigrationFailedError"),
         QT_TRANSLATE_NOOP("OGDataMigrator", "Your library could not be upgraded; it was left as it was.")},
    };
    return texts;
}

Error failure()
{
    return OGMigrationManager::migrationErrorWithLocalizedDescriptionForKey(QStringLiteral("DataMigrationFailedError"));
}

Error validationError(qint64 code, const QString& description)
{
    return Error::withDescription(Error::CocoaDomain, code, description);
}

QString idText(const ManagedObjectID& id)
{
    return id.uri().toString();
}

bool isUUIDString(const QString& text)
{
    // Takes hex digits of either case in groups of 8, 4, 4, 4 and 12, hyphens between them; a form
    // in braces or without hyphens does not match.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

OGDataMigrator::~OGDataMigrator()
{
    // Contexts go before the coordinators they work on.
    m_sourceContext.reset();
    m_sourceCoordinator.reset();
}

QString OGDataMigrator::localizedString(const char* key)
{
    // A key that is not in the table yields a null pointer here, and so an empty text rather than
    // the key itself.
    const char* english = englishTexts().value(QString::fromLatin1(key));
    return english ? QCoreApplication::translate("OGDataMigrator", english) : QString();
}

// Opens the source, read-only, but gives the destination no more than a path: the phases open it
// themselves. A failure may leave some members set and others not, so the phases must not be run
// after one.
std::expected<void, Error> OGDataMigrator::initialize(const QString& sourceStorePath, quint64 sourceStoreVersion,
                                                      const QString& destinationStorePath,
                                                      quint64 destinationStoreVersion,
                                                      const StoreOptions& destinationStoreOptions, quint32 options)
{
    auto& manager = OGMigrationManager::sharedManager();
    m_sourceStoreVersion = sourceStoreVersion;
    m_destinationStoreVersion = destinationStoreVersion;
    m_destinationStoreOptions = destinationStoreOptions;
    m_options = options;
    m_sourceModel = manager.modelForVersion(sourceStoreVersion, ManagedObjectModel::PlainObjects);
    // The destination model is loaded only to see that it exists. Without it no phase could open
    // the new store, and this way the failure comes before the source store is touched.
    if (!m_sourceModel || !manager.modelForVersion(destinationStoreVersion, 0))
        return std::unexpected(OGMigrationManager::migrationErrorWithLocalizedDescriptionForKey(
            QStringLiteral("DataMigrationCouldNotLoadMigratorForDatabaseVersionError")));
    // A read-only open cannot replay a WAL a crash left behind: fold it in first.
    if (auto folded = StoreFiles::checkpoint(sourceStorePath); !folded)
        return std::unexpected(folded.error());
    auto source = OGMigrationManager::persistenceStackForStore(sourceStorePath, m_sourceModel, true);
    if (!source)
        return std::unexpected(source.error());
    m_sourceCoordinator = source->coordinator;
    m_sourceContext = std::move(source->context);

    // With an empty path the migrator makes a temporary folder and remembers it in
    // m_destinationStoreDirectoryPath; with a given path that member is not set here.
    if (destinationStorePath.isEmpty()) {
        auto folder = OGMigrationManager::makeTemporaryStoreFolder();
        if (!folder)
            return std::unexpected(folder.error());
        m_destinationStoreDirectoryPath = *folder;
        m_destinationStorePath = QDir(*folder).filePath(OGDatabaseFilename);
    } else {
        m_destinationStorePath = destinationStorePath;
    }
    const auto& defaults = UserDefaults::standardUserDefaults();
    m_warningsEnabled = defaults.boolForKey(QStringLiteral("OGDataMigratorWarningsEnabled"));
    m_loggingEnabled = defaults.boolForKey(QStringLiteral("OGDataMigratorLoggingEnabled"));
    return {};
}

QString OGDataMigrator::sourceStorePath() const
{
    const auto stores = m_sourceCoordinator ? m_sourceCoordinator->stores() : QList<PersistentStore*>();
    return stores.isEmpty() ? QString() : stores.last()->path();
}

void OGDataMigrator::logMessage(const QString& message) const
{
    if (m_loggingEnabled)
        OGLog(lcStore(), message);
}

void OGDataMigrator::warnOnce(const QString& key, const QString& message)
{
    // The key names the kind of mismatch, the entity and the property. A mismatch that the copy
    // meets again on each of 50,000 objects is therefore logged once.
    if (!m_warningsEnabled || m_issuedWarnings.contains(key))
        return;
    m_issuedWarnings.insert(key);
    OGLog(lcStore(), message);
}

void OGDataMigrator::setInformativeText(const char* key)
{
    if (m_progressPanel)
        m_progressPanel->setInformativeText(localizedString(key));
}

// Moves the progress on and lets the panel handle a cancel. The loops call it once per object and
// must return its error at once, since that is how a cancel ends the migration. Without a panel it
// succeeds and does nothing.
std::expected<void, Error> OGDataMigrator::advance(double delta)
{
    if (!m_progressPanel)
        return {};
    m_progressPanel->incrementProgressValueBy(delta);
    Error cancelled;
    // The panel may report a cancel without filling in the error; the standard cancel error then
    // stands in, so that callers do not get a null one.
    if (!m_progressPanel->run(&cancelled))
        return std::unexpected(cancelled.isNull() ? OGProgressPanelController::userCancelledError() : cancelled);
    return {};
}

bool OGDataMigrator::entityIsKindOf(const EntityDescription* entity, const QString& name)
{
    // The name is looked up in the entity's own model, so the same call serves source and
    // destination entities. A null entity or a name the model lacks gives false.
    const EntityDescription* other = entity ? entity->model()->entity(name) : nullptr;
    return other && entity->isKindOf(other);
}

std::expected<QList<ManagedObjectID>, Error> OGDataMigrator::objectIDsForEntity(const EntityDescription* entity,
                                                                                bool includeSubentities,
                                                                                ManagedObjectContext& context)
{
    FetchRequest request(entity);
    // The phases walk the concrete entities one by one and pass false here. With sub-entities
    // included, an object would come up once for its own entity and again for each concrete
    // parent.
    request.includesSubentities = includeSubentities;
    request.includesPropertyValues = false;
    request.resultType = FetchRequest::ResultType::ObjectIDs;
    return context.fetchObjectIDs(request);
}

// Opens the destination store with the model options of the calling phase. The caller owns the
// stack and keeps it for the length of one phase, so data passes between phases only through the
// store and the migrator's members.
std::expected<OGDataMigrator::Stack, Error> OGDataMigrator::destinationStack(int modelOptions, bool readOnly) const
{
    auto model = OGMigrationManager::sharedManager().modelForVersion(m_destinationStoreVersion, modelOptions);
    if (!model)
        return std::unexpected(OGMigrationManager::migrationErrorWithLocalizedDescriptionForKey(
            QStringLiteral("DataMigrationCouldNotLoadMigratorForDatabaseVersionError")));
    auto stack = OGMigrationManager::persistenceStackForStore(m_destinationStorePath, model, readOnly,
                                                              m_destinationStoreOptions);
    if (!stack)
        return std::unexpected(stack.error());
    return Stack{stack->coordinator, std::move(stack->context)};
}

// Hooks

const EntityDescription* OGDataMigrator::destinationEntity(const ManagedObjectModel& destinationModel,
                                                           const EntityDescription* sourceEntity) const
{
    // Entities are matched by name. A null result means the destination has no such entity: its
    // objects get no placeholder and are not copied, and links to it are skipped.
    return destinationModel.entity(sourceEntity->name());
}

const AttributeDescription* OGDataMigrator::destinationAttribute(const EntityDescription*,
                                                                 const AttributeDescription* sourceAttribute,
                                                                 const EntityDescription* destinationEntity) const
{
    // Matched by name as well; null makes copyAttributes() drop the value without a warning.
    return destinationEntity->attribute(sourceAttribute->name);
}

const RelationshipDescription*
OGDataMigrator::destinationRelationship(const EntityDescription*, const RelationshipDescription* sourceRelationship,
                                        const EntityDescription* destinationEntity) const
{
    return destinationEntity->relationship(sourceRelationship->name);
}

OGDataMigrator::CopyFunction OGDataMigrator::copyPropertiesFunction(const EntityDescription*, const ManagedObjectModel&)
{
    // The function is fetched once per entity and then called for each object. It captures this,
    // so it must not outlive the migrator. A failing copy may leave the error null;
    // copyObjectProperties() then reports the general migration failure.
    return [this](const ObjectRef& source, const ObjectRef& destination, Error* error) {
        return copyPropertiesFromObject(source, destination, error);
    };
}

OGDataMigrator::ValidateFunction OGDataMigrator::validateObjectFunction(const EntityDescription*,
                                                                        const ManagedObjectModel&)
{
    return [this](const ObjectRef& object, Error* error) { return validateObject(object, error); };
}

namespace {

// Keys are unique within the table of a root entity, whatever the sub-entity.
const EntityDescription* rootEntity(const EntityDescription* entity)
{
    // Climbs to the top of the inheritance chain. An ID that carries a sub-entity and one that
    // carries its parent thus lead to the same table of the map.
    while (entity && entity->superentity())
        entity = entity->superentity();
    return entity;
}

} // namespace

// Must be given a permanent destination ID, because only the key is kept, not the object. The
// store UUID is kept once for the whole map, as the destinations all lie in one store. Entries are
// appended unsorted, and no lookup may follow until createPlaceholderObjects() has sorted the
// tables.
void OGDataMigrator::mapObjectID(const ManagedObjectID& sourceID, const ManagedObjectID& destinationID)
{
    m_destinationStoreUUID = destinationID.storeUUID();
    m_objectIDMap[rootEntity(sourceID.entity())].push_back(
        {sourceID.key(), destinationID.key(), destinationID.entity()});
}

// Turns a source ID into the ID of its placeholder, or nothing when the source object has none, as
// with an orphan or an entity without a counterpart. Null and temporary IDs have no stored key to
// look up.
std::optional<ManagedObjectID> OGDataMigrator::destinationObjectIDForSourceObjectID(const ManagedObjectID& id) const
{
    if (id.isNull() || id.isTemporary())
        return std::nullopt;
    const auto table = m_objectIDMap.constFind(rootEntity(id.entity()));
    if (table == m_objectIDMap.cend())
        return std::nullopt;
    // The binary search gives the first entry not below the key, which need not be a match, hence
    // the comparison after it. With source keys 3, 7 and 9, a search for 7 finds its entry, while
    // one for 8 lands on 9 and answers nothing.
    const auto found = std::lower_bound(table->cbegin(), table->cend(), MappedKey{id.key(), 0, nullptr});
    if (found == table->cend() || found->source != id.key())
        return std::nullopt;
    // The entity comes from the map and not from the given ID, whose entity belongs to the source
    // model.
    return ManagedObjectID::permanent(found->destinationEntity, m_destinationStoreUUID, found->destination);
}

// Driving

std::expected<void, Error> OGDataMigrator::migrateData()
{
    logMessage(QStringLiteral("Data migration started."));
    // The order matters. Validation needs the copied objects, and the metadata with the new
    // version number is written only once validation has passed, so a store that failed it does
    // not get the new version from here. Duplicates are removed last, from a store that is
    // otherwise complete.
    for (auto phase : {&OGDataMigrator::migrateObjects, &OGDataMigrator::validateNewStore,
                       &OGDataMigrator::migrateMetadata, &OGDataMigrator::removeDuplicates}) {
        if (auto done = (this->*phase)(); !done)
            return done;
    }
    logMessage(QStringLiteral("Data migration finished."));
    return {};
}

// Fills the new store in three steps that depend on one another: orphans must be known before
// placeholders are made, and all placeholders must exist before the first link is copied, since an
// object may point to one of an entity that comes later in the model.
std::expected<void, Error> OGDataMigrator::migrateObjects()
{
    auto stack = destinationStack(ObjectPhaseModelOptions, false);
    if (!stack)
        return std::unexpected(stack.error());
    m_destinationModel = stack->coordinator->model();
    ManagedObjectContext& context = *stack->context;
    // Without an undo manager the context does not record the many inserts and changes, which
    // nobody will undo and which would only take memory.
    context.setUndoManager(nullptr);
    // Counts what each save inserted. The saves of copied values mostly change placeholders that
    // are already stored, and such changes add nothing here.
    QObject::connect(&context, &ManagedObjectContext::didSave, &context,
                     [this](const SaveNotificationRef& saved) { m_migratedObjectsCount += saved->insertedIDs.size(); });

    std::expected<void, Error> result;
    // When detection is skipped, the orphan and broken-link sets stay empty. A link to a row that
    // does not exist then fails the copy instead of being dropped.
    if (!(m_options & SkipOrphanDetection))
        result = detectOrphans();
    if (result)
        result = createPlaceholderObjects(context, *m_destinationModel);
    if (result)
        result = copyObjectProperties(context, *m_destinationModel);
    QObject::disconnect(&context, &ManagedObjectContext::didSave, &context, nullptr);
    // These describe only the objects of this phase and can be large, so they are emptied whether
    // it succeeded or not. Validation and the later phases do not use them.
    m_objectIDMap.clear();
    m_orphanedObjectIDs.clear();
    m_brokenLinks.clear();
    return result;
}

std::expected<void, Error> OGDataMigrator::detectOrphans()
{
    setInformativeText("UpgradeProgressAnalyzingDatabase");
    ManagedObjectContext& source = *m_sourceContext;
    const EntityDescription* itemEntity = m_sourceModel->entity(u"Item");
    for (const EntityDescription* entity : m_sourceModel->entities()) {
        if (entity->isAbstract())
            continue;
        // Only IDs are read up front; the enumerator loads the objects in batches. The list
        // therefore stays small beside the library's content.
        auto ids = objectIDsForEntity(entity, false, source);
        if (!ids)
            return std::unexpected(ids.error());
        OGBatchPrefetchingEnumerator objects(*ids, entity, &source);
        objects.setBatchSize(BatchSize);
        qsizetype count = 0;
        while (ObjectRef object = objects.nextObject()) {
            ++count;
            if (objectIsOrphaned(object)) {
                m_orphanedObjectIDs.insert(object->objectID());
                // With full logging on, objectIsOrphaned() has already written a line for the
                // object. This one is for a repair with logging off, so that the removal of a
                // trashed item still leaves a trace.
                if (isRepair() && !m_loggingEnabled && itemEntity && entity->isKindOf(itemEntity)
                    && object->value(u"inTrash").toBool())
                    OGLog(lcStore(), QStringLiteral("Item \"%1\" was stuck in the trash and removed.")
                                         .arg(object->value(u"name").toString()));
            }
            if (auto going = advance(0.2); !going)
                return going;
            // The interval equals the enumerator's batch size, so the reset falls after the last
            // object of a batch. At another interval it would throw away objects that were loaded
            // ahead and not yet visited.
            if (count % BatchSize == 0)
                source.reset();
        }
    }
    source.reset();
    return {};
}

// An object is an orphan when it cannot stand without a to-one link that is
// broken: its owner (the side whose deletion cascades to it) is gone or owns
// another object. Any other broken to-one link is only dropped: the object
// keeps its values and content.
bool OGDataMigrator::objectIsOrphaned(const ObjectRef& object)
{
    ManagedObjectContext& source = *object->context();
    const ManagedObjectID objectID = object->objectID();
    for (const RelationshipDescription* relationship : object->entity()->relationships()) {
        if (relationship->isToMany || relationship->isTransient)
            continue;
        // An empty link is not a broken one: an object without an owner is kept.
        const ObjectRef target = object->value(relationship->name).value<ObjectRef>();
        if (!target)
            continue;
        bool broken = false;
        // Having an object for the target does not prove that its row exists, as it may be known
        // by its ID alone. The count asks for the row itself and must be exactly 1; a query that
        // fails is treated like a missing row.
        FetchRequest request(target->entity(), Predicate::fromFormat(QStringLiteral("SELF == %@"),
                                                                     {QVariant::fromValue(target->objectID())}));
        request.resultType = FetchRequest::ResultType::Count;
        const auto found = source.count(request);
        if (!found || *found != 1) {
            logMessage(
                QStringLiteral("Found an orphaned object - relationship destination is unreachable: %1 (destination "
                               "reference = %2)")
                    .arg(idText(objectID), idText(target->objectID())));
            broken = true;
        } else if (relationship->inverse && !relationship->inverse->isToMany) {
            // In a one-to-one pair both sides must name each other. If A points to B while B
            // points to C, the link from A is broken although the row of B exists. A to-many
            // inverse is not checked, as B may then rightly have many objects pointing at it.
            const ObjectRef back = target->value(relationship->inverse->name).value<ObjectRef>();
            if (!back || back->objectID() != objectID) {
                logMessage(QStringLiteral("Found an orphaned object - relationship destination inverse does not "
                                          "point back at us: %1")
                               .arg(idText(objectID)));
                broken = true;
            }
        }
        if (!broken)
            continue;
        // The cascade rule on the other side marks the target as the owner. Return at once: links
        // noted earlier for this object do no harm, since an orphan is not copied at all.
        if (relationship->inverse && relationship->inverse->deleteRule == DeleteRule::Cascade)
            return true;
        // Kept by object and relationship name, so that copyRelationships() drops this one link
        // and still copies the object's others.
        m_brokenLinks.insert({objectID, relationship->name});
    }
    return false;
}

// Inserts one empty object per source object that is not an orphan and records the pair of keys.
// The second pass can then set any link by ID, whatever the order of entities and even where links
// form a circle.
std::expected<void, Error> OGDataMigrator::createPlaceholderObjects(ManagedObjectContext& context,
                                                                    const ManagedObjectModel& model)
{
    setInformativeText("UpgradeProgressUpdatingDatabase");
    // The steps for one ordinary object add up to 1: 0.2 for detection, 0.1 here, 0.5 for the copy
    // and 0.2 for validation. Without detection its 0.2 is added here, so 0.3 + 0.5 + 0.2 is again
    // 1.
    const double step = (m_options & SkipOrphanDetection) ? 0.3 : 0.1;
    ManagedObjectContext& source = *m_sourceContext;
    QList<QPair<ManagedObjectID, ObjectRef>> pending;
    // Placeholders are saved in batches (their IDs become permanent) so that
    // a large library never sits in the context whole.
    auto flush = [&]() -> std::expected<void, Error> {
        if (pending.isEmpty())
            return {};
        // The save must come before the mapping, since IDs are temporary until then, and the reset
        // after it, since pending still holds the objects whose new IDs are read.
        if (auto saved = context.save(); !saved)
            return saved;
        for (const auto& [sourceID, placeholder] : pending)
            mapObjectID(sourceID, placeholder->objectID());
        pending.clear();
        context.reset();
        return {};
    };
    std::expected<void, Error> result;
    for (const EntityDescription* entity : m_sourceModel->entities()) {
        const EntityDescription* target = destinationEntity(model, entity);
        if (!target || entity->isAbstract())
            continue;
        auto ids = objectIDsForEntity(entity, false, source);
        if (!ids) {
            result = std::unexpected(ids.error());
            break;
        }
        for (const ManagedObjectID& id : std::as_const(*ids)) {
            if (m_orphanedObjectIDs.contains(id)) {
                logMessage(QStringLiteral("Skipping orphan when creating placeholder objects: %1").arg(idText(id)));
                continue;
            }
            ObjectRef placeholder = context.insertNewObject(target->name());
            if (!placeholder) {
                OGLog(lcStore(), QStringLiteral("OGDataMigrator Error: Could not insert new object for entity: %1")
                                     .arg(target->name()));
                result = std::unexpected(failure());
                break;
            }
            pending.append({id, placeholder});
            // BatchSize * 20 is 10,000 placeholders per save. They are empty, so far more of them
            // fit in memory than objects with content.
            if (pending.size() >= BatchSize * 20)
                result = flush();
            if (result)
                result = advance(step);
            if (!result)
                break;
        }
        if (!result)
            break;
    }
    // Saves the last, partly filled batch. After a failure it is skipped, and the reset below
    // discards what is pending.
    if (result)
        result = flush();
    // destinationObjectIDForSourceObjectID() searches by halves and needs sorted tables. Sorting
    // once at the end is cheaper than keeping order on every insert, and nothing looks up an ID
    // before this point.
    for (std::vector<MappedKey>& table : m_objectIDMap) {
        std::sort(table.begin(), table.end());
        table.shrink_to_fit();
    }
    context.reset();
    source.reset();
    return result;
}

// Goes through the source entities a second time and fills each placeholder. An object without a
// placeholder that is not a known orphan fails the copy, because going on would lose it silently.
std::expected<void, Error> OGDataMigrator::copyObjectProperties(ManagedObjectContext& context,
                                                                const ManagedObjectModel& model)
{
    ManagedObjectContext& source = *m_sourceContext;
    for (const EntityDescription* entity : m_sourceModel->entities()) {
        const EntityDescription* target = destinationEntity(model, entity);
        if (!target || entity->isAbstract())
            continue;
        logMessage(QStringLiteral("Updating %1 objects.").arg(target->name()));
        auto ids = objectIDsForEntity(entity, false, source);
        if (!ids) {
            context.reset();
            return std::unexpected(ids.error());
        }
        const CopyFunction copy = copyPropertiesFunction(target, model);
        OGBatchPrefetchingEnumerator objects(*ids, entity, &source);
        objects.setBatchSize(CopyBatchSize);
        qsizetype count = 0;
        while (ObjectRef object = objects.nextObject()) {
            ++count;
            const ManagedObjectID sourceID = object->objectID();
            if (m_orphanedObjectIDs.contains(sourceID)) {
                logMessage(QStringLiteral("Skipping orphan when copying object properties: %1").arg(idText(sourceID)));
            } else {
                const auto mapped = destinationObjectIDForSourceObjectID(sourceID);
                // The destination object is reached by its ID, as the context was reset after the
                // placeholders were saved and may be reset again between batches.
                ObjectRef destination = mapped ? context.objectWithID(*mapped) : nullptr;
                if (!destination)
                    return std::unexpected(failure());
                Error error;
                if (!copy(object, destination, &error))
                    return std::unexpected(error.isNull() ? failure() : error);
                ++m_unsavedObjects;
                // The source is only read: its content can go at once.
                source.refresh(object, false);
                if (auto going = advance(0.5); !going)
                    return going;
            }
            // Saving only at a multiple of the read batch lets the source be reset together with
            // the destination, when no object that was read ahead is still to be copied.
            if (count % CopyBatchSize == 0
                && (m_unsavedObjects >= CopySaveObjects || m_unsavedBytes >= CopySaveBytes)) {
                if (auto saved = saveCopied(context); !saved)
                    return saved;
                source.reset();
            }
        }
        // Links set on one side only are read by later entities' copies
        // (an item's folders, set by the folders, decide its
        // hasFolderCollections): from the store, so they are saved first.
        if (auto saved = saveCopied(context); !saved)
            return saved;
        source.reset();
    }
    return {};
}

std::expected<void, Error> OGDataMigrator::saveCopied(ManagedObjectContext& context)
{
    auto saved = context.save();
    // Reset even when the save failed: the caller then gives up, and the counters start from zero
    // together with an empty context.
    context.reset();
    m_unsavedObjects = 0;
    m_unsavedBytes = 0;
    return saved;
}

bool OGDataMigrator::copyPropertiesFromObject(const ObjectRef& source, const ObjectRef& destination, Error* error)
{
    copyAttributes(source, destination);
    // Must follow copyAttributes(), because it judges the uuid that has just been written to the
    // destination. An upgrade keeps a damaged uuid, and validateObject() rejects it later.
    if (isRepair())
        replaceDamagedUUID(destination);
    return copyRelationships(source, destination, error);
}

// A repair that stopped at an empty or malformed uuid would leave the
// library unrepairable for good: the object gets a new identity instead and
// keeps everything else.
void OGDataMigrator::replaceDamagedUUID(const ObjectRef& destination)
{
    const EntityDescription* entity = destination->entity();
    if (!entity->attribute(u"uuid"))
        return;
    const Value uuid = destination->value(u"uuid");
    // A missing uuid is left missing, as validateObject() only logs it. An empty string is not
    // null, does not match the pattern and is replaced.
    if (uuid.isNull() || isUUIDString(uuid.toString()))
        return;
    const QString fresh = OGUUID::UUIDString();
    OGLog(lcStore(), QStringLiteral("The %1 with the damaged uuid \"%2\" was given the new uuid %3.")
                         .arg(entity->name(), uuid.toString(), fresh));
    destination->setValue(u"uuid", fresh);
    // Where the entity also has a guid, it gets the same fresh value, so that the two agree.
    if (entity->attribute(u"guid"))
        destination->setValue(u"guid", fresh);
}

// Copies stored attributes that both models have with the same type. A differing type is skipped
// and not converted, with one warning per attribute if warnings are on.
void OGDataMigrator::copyAttributes(const ObjectRef& source, const ObjectRef& destination)
{
    const EntityDescription* sourceEntity = source->entity();
    const EntityDescription* targetEntity = destination->entity();
    for (const AttributeDescription* attribute : sourceEntity->attributes()) {
        if (attribute->isTransient)
            continue;
        const AttributeDescription* target = destinationAttribute(sourceEntity, attribute, targetEntity);
        if (!target || target->isTransient)
            continue;
        if (attribute->type != target->type) {
            warnOnce(QStringLiteral("AttributeTypeMismatchWarning:%1.%2").arg(targetEntity->name(), target->name),
                     QStringLiteral("OGDataMigrator warning: Skipping attribute \"%1\" for entity \"%2\" due to type "
                                    "mismatch.")
                         .arg(attribute->name, sourceEntity->name()));
            continue;
        }
        const Value value = source->value(attribute->name);
        // A null is written only over a value that is already there, such as a default the new
        // object was given. Without that, an attribute cleared in the source would come back with
        // its default; where both are null, the needless change is saved.
        if (!value.isNull() || !destination->value(target->name).isNull())
            destination->setValue(target->name, value);
        // Adds to the content count that can bring on an early save. QString holds two bytes per
        // code unit, so a text of 1,000 units counts 2,000 bytes. Other types are small and are
        // left to the object limit.
        if (value.typeId() == QMetaType::QByteArray)
            m_unsavedBytes += static_cast<const QByteArray*>(value.constData())->size();
        else if (value.typeId() == QMetaType::QString)
            m_unsavedBytes += static_cast<const QString*>(value.constData())->size() * 2;
    }
}

// Links the placeholder to the placeholders of the source's targets. Links that cannot exist in
// the destination model are skipped, those to orphans are dropped, and a target without a mapping
// fails the copy unless detection has shown that it is only a lost row.
bool OGDataMigrator::copyRelationships(const ObjectRef& source, const ObjectRef& destination, Error* error)
{
    const EntityDescription* sourceEntity = source->entity();
    const EntityDescription* targetEntity = destination->entity();
    ManagedObjectContext& context = *destination->context();
    const ManagedObjectModel& model = *targetEntity->model();
    const ManagedObjectID sourceID = source->objectID();
    for (const RelationshipDescription* relationship : sourceEntity->relationships()) {
        if (relationship->isTransient)
            continue;
        const RelationshipDescription* target = destinationRelationship(sourceEntity, relationship, targetEntity);
        if (!target || target->isTransient)
            continue;
        const EntityDescription* mappedDestination = destinationEntity(model, relationship->destination);
        // The mapped entity of the target must be the one the destination relationship expects, or
        // a sub-entity of it; otherwise the link would hold an object of the wrong kind.
        if (!mappedDestination || !mappedDestination->isKindOf(target->destination)) {
            warnOnce(
                QStringLiteral("RelationshipDestinationEntityMismatch:%1.%2").arg(targetEntity->name(), target->name),
                QStringLiteral("OGDataMigrator warning: Skipping relationship \"%1\" for entity \"%2\" - "
                               "relationship destination targets different entity.")
                    .arg(relationship->name, sourceEntity->name()));
            continue;
        }
        if (relationship->isToMany != target->isToMany) {
            warnOnce(QStringLiteral("RelationshipOrdinalityMismatch:%1.%2").arg(targetEntity->name(), target->name),
                     QStringLiteral("OGDataMigrator warning: Skipping relationship \"%1\" for entity \"%2\" - "
                                    "relationship ordinality differs.")
                         .arg(relationship->name, sourceEntity->name()));
            continue;
        }
        if (target->isToMany) {
            // The new store keeps both sides of a link: each link is copied
            // once, from its to-one side, or for a many-to-many pair from the
            // side that owns the join table. Loading the members of a large
            // to-many on every copied object would make the copy quadratic.
            if (target->inverse && (!target->inverse->isToMany || !target->ownsJoinTable()))
                continue;
            ObjectSet members;
            for (const ObjectRef& member : source->value(relationship->name).value<ObjectSet>()) {
                const ManagedObjectID memberID = member->objectID();
                if (m_orphanedObjectIDs.contains(memberID)) {
                    logMessage(QStringLiteral("Skipped orphan when applying to-many relationship \"%1\" for %2: %3")
                                   .arg(relationship->name, sourceEntity->name(), idText(memberID)));
                    continue;
                }
                const auto mapped = destinationObjectIDForSourceObjectID(memberID);
                ObjectRef object = mapped ? context.objectWithID(*mapped) : nullptr;
                if (!object) {
                    // After orphan detection every row that exists is mapped:
                    // a join row whose member row is gone loses only the link.
                    if (!(m_options & SkipOrphanDetection)) {
                        logMessage(QStringLiteral("Dropped missing member of to-many relationship \"%1\" for %2: %3")
                                       .arg(relationship->name, sourceEntity->name(), idText(memberID)));
                        continue;
                    }
                    OGLog(lcStore(), QStringLiteral("OGDataMigrator Error: Couldn't find destination for to-many "
                                                    "relationship \"%1\" for %2: %3")
                                         .arg(relationship->name, sourceEntity->name(), idText(memberID)));
                    if (error)
                        *error = failure();
                    return false;
                }
                members.insert(object);
            }
            // The owner of the join rows keeps the link: the members' own
            // sets are left unloaded.
            if (!members.isEmpty())
                destination->setRelationshipWithoutInverse(target->name, QVariant::fromValue(members));
            continue;
        }
        const ObjectRef value = source->value(relationship->name).value<ObjectRef>();
        if (!value) {
            // Clears a link that the destination already has though the source has none, and
            // otherwise avoids a needless change.
            if (destination->value(target->name).value<ObjectRef>())
                destination->setValue(target->name, QVariant::fromValue(ObjectRef()));
            continue;
        }
        const ManagedObjectID valueID = value->objectID();
        if (m_orphanedObjectIDs.contains(valueID)) {
            logMessage(QStringLiteral("Skipped orphan when applying to-one relationship \"%1\" : %2")
                           .arg(relationship->name, idText(valueID)));
            continue;
        }
        // This must come before the lookup. A target whose row is missing has no mapping and would
        // fail the whole copy, and one that belongs to another object does have a mapping, so
        // setting the link would take it from its rightful partner.
        if (m_brokenLinks.contains({sourceID, relationship->name})) {
            logMessage(QStringLiteral("Dropped broken to-one relationship \"%1\" of %2")
                           .arg(relationship->name, idText(sourceID)));
            continue;
        }
        const auto mapped = destinationObjectIDForSourceObjectID(valueID);
        if (!mapped) {
            OGLog(lcStore(), QStringLiteral("OGDataMigrator Error: Missing destination mapping for to-one "
                                            "relationship \"%1\" for %2: %3")
                                 .arg(relationship->name, sourceEntity->name(), idText(valueID)));
            if (error)
                *error = failure();
            return false;
        }
        const ObjectRef object = context.objectWithID(*mapped);
        if (!object) {
            OGLog(lcStore(), QStringLiteral("OGDataMigrator Error: Couldn't find destination for to-one relationship "
                                            "\"%1\" for %2: %3\n\tDestination object ID: %4")
                                 .arg(relationship->name, sourceEntity->name(), idText(valueID), idText(*mapped)));
            if (error)
                *error = failure();
            return false;
        }
        // A to-one whose inverse is a to-many (an item's label) is stored
        // on this side alone; setting the inverse would load every item of
        // the label once per batch.
        if (target->inverse && target->inverse->isToMany)
            destination->setRelationshipWithoutInverse(target->name, QVariant::fromValue(object));
        else
            destination->setValue(target->name, QVariant::fromValue(object));
    }
    return true;
}

// Checks the uuid by hand, since the model's own rules do not cover its form, and then leaves the
// rest to validateForUpdate(). A null uuid is only logged here, an empty one is error 5002 and a
// malformed one 5001.
bool OGDataMigrator::validateObject(const ObjectRef& object, Error* error)
{
    const EntityDescription* entity = object->entity();
    if (entity->attribute(u"uuid")) {
        const QString label =
            entity->attribute(u"name") ? object->value(u"name").toString() : QStringLiteral("<anonymous>");
        const Value uuid = object->value(u"uuid");
        if (uuid.isNull()) {
            OGLog(lcStore(), QStringLiteral("*** The %1 named \"%2\" does not appear to have a unique ID.")
                                 .arg(entity->name(), label));
        } else if (uuid.toString().isEmpty()) {
            if (error)
                *error = Error::withDescription(
                    OGErrorDomain, 5002,
                    QStringLiteral("*** The %1 \"%2\" has a uuid field that is empty.").arg(entity->name(), label));
            return false;
        } else if (!isUUIDString(uuid.toString())) {
            if (error)
                *error = Error::withDescription(OGErrorDomain, 5001,
                                                QStringLiteral("*** The %1 named \"%2\" has a malformed uuid field:\n"
                                                               "    \"%3\" is not a properly formed unique ID.")
                                                    .arg(entity->name(), label, uuid.toString()));
            return false;
        }
    }
    return object->validateForUpdate(error);
}

// Opens the new store again, read-only and with the stricter model, and checks what was really
// written rather than what the copying context held. It goes on after a damaged object, so that
// one run collects them all; only a cancel or a failed query ends it early.
std::expected<void, Error> OGDataMigrator::validateNewStore()
{
    setInformativeText("UpgradeProgressValidatingDatabase");
    auto stack = destinationStack(ValidationModelOptions, true);
    if (!stack)
        return std::unexpected(stack.error());
    ManagedObjectContext& context = *stack->context;
    const ManagedObjectModel& model = *stack->coordinator->model();
    QList<Error> errors;
    for (const EntityDescription* entity : model.entities()) {
        if (entity->isAbstract())
            continue;
        logMessage(QStringLiteral("Validating %1 objects.").arg(entity->name()));
        auto ids = objectIDsForEntity(entity, false, context);
        if (!ids)
            return std::unexpected(ids.error());
        const ValidateFunction validate = validateObjectFunction(entity, model);
        // Progress was planned by the objects of the source. An entity that only the new model has
        // must not move the bar, but its loop still runs the panel so that a cancel is noticed.
        const bool counts = m_sourceModel->entity(entity->name()) != nullptr;
        OGBatchPrefetchingEnumerator objects(*ids, entity, &context);
        objects.setBatchSize(BatchSize);
        qsizetype index = 0;
        while (ObjectRef object = objects.nextObject()) {
            Error error;
            if (!validate(object, &error)) {
                // A validator may fail without saying why; the phase still
                // fails, with an error that names the object.
                if (error.isNull())
                    error = validationError(
                        1550, QStringLiteral("The %1 with uuid \"%2\" is damaged or malformed.")
                                  .arg(entity->name(), object->valueIfKnown(u"uuid").value_or(Value()).toString()));
                errors.append(error);
            }
            if (counts) {
                if (auto going = advance(0.2); !going)
                    return going;
            } else if (m_progressPanel) {
                Error cancelled;
                if (!m_progressPanel->run(&cancelled))
                    return std::unexpected(cancelled);
            }
            // A checked object is not needed again, so its values are let go at once; the reset at
            // each full batch then drops the objects themselves.
            context.refresh(object, false);
            if (++index % BatchSize == 0)
                context.reset();
        }
    }
    if (errors.isEmpty())
        return {};
    // A single error is passed on as it is and keeps its own code. With three damaged objects the
    // result is error 1560, which carries all three in its list.
    if (errors.size() == 1)
        return std::unexpected(errors.first());
    QVariantList detailed;
    for (const Error& error : std::as_const(errors))
        detailed.append(QVariant::fromValue(error));
    return std::unexpected(Error(
        Error::CocoaDomain, 1560,
        {{Error::LocalizedDescriptionKey,
          QStringLiteral("The migration failed because multiple objects were found to be damaged or malformed.\n\n"
                         "Please check the log for more information and contact Technical Support for assistance.")},
         {QStringLiteral("NSDetailedErrors"), detailed}}));
}

std::expected<void, Error> OGDataMigrator::migrateMetadata()
{
    // Options of 0 set none of the relaxations that the object and validation phases ask for; no
    // object is changed here, only the metadata.
    auto stack = destinationStack(0, false);
    if (!stack)
        return std::unexpected(stack.error());
    auto sourceMetadata = PersistentStoreCoordinator::metadataForStore(sourceStorePath());
    if (!sourceMetadata)
        return std::unexpected(sourceMetadata.error());
    PersistentStore* store = stack->coordinator->stores().value(0);
    QVariantMap metadata = stack->coordinator->metadata(store);
    if (*sourceMetadata) {
        for (auto it = (*sourceMetadata)->cbegin(); it != (*sourceMetadata)->cend(); ++it) {
            // Only the source's keys that start with "OG" are carried over. The other entries,
            // which the new store has of its own, stay as they are.
            if (it.key().startsWith(QLatin1String("OG")))
                metadata.insert(it.key(), it.value());
        }
    }
    // Comes after the loop on purpose: should the source bring the same key along, its old version
    // number is overwritten here.
    metadata.insert(OGDatabaseVersionKey, QVariant::fromValue(m_destinationStoreVersion));
    stack->coordinator->setMetadata(metadata, store);
    return stack->context->save();
}

// Works on a fresh stack with the relaxed model of the object phase. The removal itself, and its
// result, are those of the store manager.
std::expected<void, Error> OGDataMigrator::removeDuplicates()
{
    auto stack = destinationStack(ObjectPhaseModelOptions, false);
    if (!stack)
        return std::unexpected(stack.error());
    stack->context->setUndoManager(nullptr);
    return OGPersistentStoreManager::removeDuplicateItemsInContext(*stack->context);
}
