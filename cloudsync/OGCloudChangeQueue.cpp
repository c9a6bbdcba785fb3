/*
 * Merges pending object changes into three sets and stores those sets, as well as the tables
 * pairing object IDs, as XML property lists. New changes enter through recordChanges, which unite
 * also uses, so both follow the same merging rules. On the way to disk the IDs become URI strings
 * and pass through writeDictionary; on the way back readDictionary loads the file and resolve
 * turns each URI into an ID with the coordinator of the side it belongs to. A null queue or table
 * means that the file is to be removed, while an empty one is still written.
 */
#include "cloudsync/OGCloudChangeQueue.h"

#include "model/EntityDescriptionExtensions.h"
#include "platform/core/PropertyList.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

using namespace objectstore;

Q_LOGGING_CATEGORY(lcCloudFiles, "varnoth.cloudsync.files")

void OGCloudChangeQueue::clear()
{
    inserted.clear();
    updated.clear();
    deleted.clear();
}

void OGCloudChangeQueue::recordChanges(const QList<ManagedObjectID>& insertedIDs,
                                       const QList<ManagedObjectID>& updatedIDs,
                                       const QList<ManagedObjectID>& deletedIDs)
{
    // The lists are taken in the order inserted, updated, deleted, so one call can name an object
    // in all three: with A in each list, A enters inserted, its update is skipped, and the
    // deletion takes it out again.
    for (const ManagedObjectID& id : insertedIDs) {
        if (!OGCloudSyncFiles::isRecordable(id))
            continue;
        inserted.insert(id);
        updated.remove(id);
        deleted.remove(id);
    }
    for (const ManagedObjectID& id : updatedIDs) {
        if (OGCloudSyncFiles::isRecordable(id) && !inserted.contains(id))
            updated.insert(id);
    }
    for (const ManagedObjectID& id : deletedIDs) {
        if (!OGCloudSyncFiles::isRecordable(id))
            continue;
        // QSet::remove returns true when the ID was waiting to be inserted; the two changes then
        // cancel and no deletion is queued.
        if (inserted.remove(id))
            continue;
        deleted.insert(id);
        updated.remove(id);
    }
}

void OGCloudChangeQueue::unite(const OGCloudChangeQueue& other)
{
    // The other queue counts as the later one: if this queue holds A as inserted and the other
    // holds A as deleted, A ends in none of the sets.
    recordChanges(other.inserted.values(), other.updated.values(), other.deleted.values());
}

namespace OGCloudSyncFiles {

bool isRecordable(const ManagedObjectID& id)
{
    // Temporary IDs are refused because resolve drops them when the file is read back, so they
    // could not survive a restart.
    const EntityDescription* entity = id.entity();
    return entity && !id.isTemporary() && !entity->isAbstract() && EntityDescriptionExtensions::isSyncable(entity);
}

namespace {

// These strings are part of the file format. A key that is not found reads as an empty list, so
// renaming one would silently lose that set from existing files.
const QString InsertedKey = QStringLiteral("inserted");
const QString UpdatedKey = QStringLiteral("updated");
const QString DeletedKey = QStringLiteral("deleted");

// The file's dictionary; empty when it is missing. A file that is not a
// dictionary is logged and set aside, so that the next write does not bury
// what it held.
QVariantMap readDictionary(const QString& path)
{
    const QFileInfo info(path);
    // A missing file is an ordinary state, since writing a null queue or table removes it, so
    // nothing is logged.
    if (!info.exists())
        return {};
    QString problem;
    if (!info.isFile() || info.isSymLink())
        problem = QStringLiteral("not a regular file");
    else if (info.size() > MaximumFileSize)
        problem = QStringLiteral("too large (%1 bytes)").arg(info.size());
    else {
        auto value = PropertyList::readFile(path);
        if (value && value->typeId() == QMetaType::QVariantMap)
            return value->toMap();
        problem = value ? QStringLiteral("not a dictionary") : value.error().debugDescription();
    }
    const QString damaged = path + QStringLiteral(".damaged");
    // QFile::rename does not overwrite, so an earlier damaged copy has to go first; one such copy
    // is kept per file.
    QFile::remove(damaged);
    const bool kept = QFile::rename(path, damaged);
    qCWarning(lcCloudFiles).noquote() << "Cannot read" << path << ":" << problem
                                      << (kept ? "; kept as " + damaged : QStringLiteral("; left in place"));
    if (!kept)
        QFile::remove(path);
    return {};
}

std::expected<void, Error> writeDictionary(const QVariantMap& dictionary, const QString& path)
{
    auto data = PropertyList::toData(dictionary, PropertyList::Format::XML);
    if (!data)
        return std::unexpected(data.error());
    QSaveFile file(path);
    // The byte count is compared to catch a short write, and commit puts the new file in place as
    // the last step, so an earlier file stays as it was if a step fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit())
        return std::unexpected(
            Error(PropertyList::ErrorDomain, PropertyList::FileWriteError,
                  {{Error::LocalizedDescriptionKey, file.errorString()}, {Error::FilePathKey, path}}));
    return {};
}

std::expected<void, Error> removeFile(const QString& path)
{
    // A file that is already gone counts as removed, so callers may clear the same path twice.
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return {};
    return std::unexpected(Error(
        PropertyList::ErrorDomain, PropertyList::FileWriteError,
        {{Error::LocalizedDescriptionKey, QStringLiteral("Cannot remove the file")}, {Error::FilePathKey, path}}));
}

std::optional<ManagedObjectID> resolve(const PersistentStoreCoordinator& coordinator, const QVariant& uri)
{
    // The type is checked first because toString would also turn a number or a date into text.
    if (uri.typeId() != QMetaType::QString)
        return std::nullopt;
    auto id = coordinator.objectIDForURI(QUrl(uri.toString()));
    if (!id || id->isNull() || id->isTemporary())
        return std::nullopt;
    return id;
}

} // namespace

OGCloudChangeQueue readChangeQueue(const QString& path, const PersistentStoreCoordinator& coordinator)
{
    OGCloudChangeQueue queue;
    const QVariantMap dictionary = readDictionary(path);
    const std::pair<const QString*, QSet<ManagedObjectID>*> parts[] = {
        {&InsertedKey, &queue.inserted}, {&UpdatedKey, &queue.updated}, {&DeletedKey, &queue.deleted}};
    for (const auto& [key, set] : parts) {
        // Entries go straight into the sets, without the merging of recordChanges: the file is
        // taken to hold sets that were merged before they were written.
        for (const QVariant& uri : dictionary.value(*key).toList()) {
            if (auto id = resolve(coordinator, uri))
                set->insert(*id);
        }
    }
    return queue;
}

std::expected<void, Error> writeChangeQueue(const OGCloudChangeQueue* queue, const QString& path)
{
    if (!queue) {
        auto removed = removeFile(path);
        if (!removed)
            qCWarning(lcCloudFiles).noquote()
                << QStringLiteral("Error removing queue file %1: %2")
                       .arg(QFileInfo(path).fileName(), removed.error().debugDescription());
        return removed;
    }
    QVariantMap dictionary;
    const std::pair<const QString*, const QSet<ManagedObjectID>*> parts[] = {
        {&InsertedKey, &queue->inserted}, {&UpdatedKey, &queue->updated}, {&DeletedKey, &queue->deleted}};
    for (const auto& [key, set] : parts) {
        if (set->isEmpty())
            continue;
        QStringList uris;
        for (const ManagedObjectID& id : *set)
            uris << id.uri().toString();
        // A QSet has no fixed order; sorting makes equal queues give equal files.
        uris.sort();
        dictionary.insert(*key, uris);
    }
    return writeDictionary(dictionary, path);
}

OGCloudTranslationTable readTranslationTable(const QString& path, const PersistentStoreCoordinator& keyCoordinator,
                                             const PersistentStoreCoordinator& valueCoordinator)
{
    OGCloudTranslationTable table;
    const QVariantMap dictionary = readDictionary(path);
    for (auto entry = dictionary.cbegin(); entry != dictionary.cend(); ++entry) {
        // Keys and values belong to different stores, so each is resolved by its own coordinator,
        // and a pair with one unresolved end is dropped whole.
        auto key = resolve(keyCoordinator, entry.key());
        auto value = resolve(valueCoordinator, entry.value());
        if (key && value)
            table.insert(*key, *value);
        else
            qCWarning(lcCloudFiles).noquote()
                << QStringLiteral("Error loading translation table, key ID=%1, value ID=%2")
                       .arg(entry.key(), entry.value().toString());
    }
    return table;
}

std::expected<void, Error> writeTranslationTable(const OGCloudTranslationTable* table, const QString& path)
{
    if (!table) {
        auto removed = removeFile(path);
        if (!removed)
            qCWarning(lcCloudFiles).noquote()
                << QStringLiteral("Error removing translation table file %1: %2")
                       .arg(QFileInfo(path).fileName(), removed.error().debugDescription());
        return removed;
    }
    QVariantMap dictionary;
    for (auto entry = table->cbegin(); entry != table->cend(); ++entry)
        dictionary.insert(entry.key().uri().toString(), entry.value().uri().toString());
    return writeDictionary(dictionary, path);
}

OGCloudTranslationTable inverseDictionary(const OGCloudTranslationTable& table)
{
    // If two keys share a value, one of them is lost: A to X and B to X give a single entry for X,
    // holding whichever key the hash visits last.
    OGCloudTranslationTable inverse;
    for (auto entry = table.cbegin(); entry != table.cend(); ++entry)
        inverse.insert(entry.value(), entry.key());
    return inverse;
}

} // namespace OGCloudSyncFiles
