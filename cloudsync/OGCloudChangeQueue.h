#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <expected>

namespace objectstore {
class PersistentStoreCoordinator;
}

// What changed on one side of the shared-folder sync since the last transfer:
// object IDs of that side, inserted, updated or deleted. Only objects of
// concrete entities that sync are recorded.
struct OGCloudChangeQueue
{
    QSet<objectstore::ManagedObjectID> inserted;
    QSet<objectstore::ManagedObjectID> updated;
    QSet<objectstore::ManagedObjectID> deleted;

    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
    bool hasInsertionsOrDeletions() const { return !inserted.isEmpty() || !deleted.isEmpty(); }
    void clear();
    // An insertion drops earlier updates and deletions of the object; an update
    // of an object still to be inserted adds nothing; a deletion of one still
    // to be inserted cancels the insertion, else it replaces its updates.
    void recordChanges(const QList<objectstore::ManagedObjectID>& insertedIDs,
                       const QList<objectstore::ManagedObjectID>& updatedIDs,
                       const QList<objectstore::ManagedObjectID>& deletedIDs);
    void unite(const OGCloudChangeQueue& other);
};

// Pairs each object of one side with its copy on the other.
using OGCloudTranslationTable = QHash<objectstore::ManagedObjectID, objectstore::ManagedObjectID>;

// The files of the queues and tables in the data folder: property-list
// dictionaries of object URIs, written whole under a temporary name and
// renamed. A file that cannot be read as one loads empty and is kept aside
// as "<name>.damaged"; entries whose URIs no longer resolve are dropped.
namespace OGCloudSyncFiles {

inline const QString InboundQueueFile = QStringLiteral("inboundQueue.plist");
inline const QString OutboundQueueFile = QStringLiteral("outboundQueue.plist");
inline const QString InboundTranslationFile = QStringLiteral("inboundTranslation.plist");
inline const QString OutboundTranslationFile = QStringLiteral("outboundTranslation.plist");
// Larger files are taken as damaged.
inline constexpr qint64 MaximumFileSize = qint64(128) * 1024 * 1024;

bool isRecordable(const objectstore::ManagedObjectID& id);

OGCloudChangeQueue readChangeQueue(const QString& path, const objectstore::PersistentStoreCoordinator& coordinator);
// A null queue removes the file.
std::expected<void, Error> writeChangeQueue(const OGCloudChangeQueue* queue, const QString& path);

OGCloudTranslationTable readTranslationTable(const QString& path,
                                             const objectstore::PersistentStoreCoordinator& keyCoordinator,
                                             const objectstore::PersistentStoreCoordinator& valueCoordinator);
// A null table removes the file.
std::expected<void, Error> writeTranslationTable(const OGCloudTranslationTable* table, const QString& path);

OGCloudTranslationTable inverseDictionary(const OGCloudTranslationTable& table);

} // namespace OGCloudSyncFiles
