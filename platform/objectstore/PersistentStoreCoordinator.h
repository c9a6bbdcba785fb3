#pragma once

#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStore.h"

#include <QRecursiveMutex>
#include <QUrl>
#include <atomic>
#include <memory>
#include <vector>

namespace objectstore {

// The stores of one model, shared by every context that works on them. Safe
// to use from any thread. Stores close (checkpointing SQLite's WAL) when they
// are removed or the coordinator dies.
class PersistentStoreCoordinator
{
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const std::shared_ptr<const ManagedObjectModel>& model() const { return m_model; }

    std::expected<PersistentStore*, Error> addSQLiteStore(const QString& path, const StoreOptions& options = {});
    std::expected<PersistentStore*, Error> addInMemoryStore(const StoreOptions& options = {});
    // Closes the store; objects of it in contexts become inaccessible faults.
    void removeStore(PersistentStore* store);
    // In the order they were added.
    QList<PersistentStore*> stores() const;
    PersistentStore* storeWithIdentifier(const QString& identifier) const;
    PersistentStore* storeWithUUID(const QUuid& uuid) const;
    PersistentStore* storeAtPath(const QString& path) const;
    // Where new objects of `entity` go: the first store that names the entity
    // in its options, else the first store that names none.
    PersistentStore* storeForNewObject(const EntityDescription* entity) const;

    // The metadata of a store with what is staged for it.
    QVariantMap metadata(const PersistentStore* store) const;
    // Staged: the next save of any context on this coordinator writes it, even
    // a save with no changes.
    void setMetadata(const QVariantMap& metadata, PersistentStore* store);
    // Takes what is staged for `store`, for a save to write.
    std::optional<QVariantMap> takeStagedMetadata(PersistentStore* store);
    void restoreStagedMetadata(PersistentStore* store, const QVariantMap& metadata);
    // Metadata of the store file at `path` without opening it as a store;
    // nullopt when there is none (no file, not our store).
    static std::expected<std::optional<QVariantMap>, Error> metadataForStore(const QString& path);

    // The ID a URI names: nullopt for a malformed or temporary URI, another
    // store or an unknown entity. The row itself need not exist any more: a
    // later fetch tells.
    std::optional<ManagedObjectID> objectIDForURI(const QUrl& uri) const;

    // Writes a full copy of `store` to a new SQLite file at `path` and uses the
    // copy from then on; the original file is left as it was.
    std::expected<PersistentStore*, Error> migrateStore(PersistentStore* store, const QString& path,
                                                        const StoreOptions& options);

    // Folds every SQLite store's write-ahead log into its file and empties
    // the log, so that no earlier version of a page stays on disk beside it.
    // The first failure is returned; the other stores are still folded.
    std::expected<void, Error> checkpointStores();
    // Asks that the next successful save of any context be followed by
    // checkpointStores(): content made unreadable (encrypted, say) must not
    // stay readable in the log's earlier frames.
    void requestCheckpointAfterNextSave() { m_checkpointRequested.store(true); }
    bool takeCheckpointRequest() { return m_checkpointRequested.exchange(false); }

    // Recursive; callers hold it across several calls that must see one state.
    void lock() const { m_mutex.lock(); }
    void unlock() const { m_mutex.unlock(); }

private:
    std::shared_ptr<const ManagedObjectModel> m_model;
    mutable QRecursiveMutex m_mutex;
    std::vector<std::unique_ptr<PersistentStore>> m_stores;
    QHash<const PersistentStore*, QVariantMap> m_staged;
    std::atomic<bool> m_checkpointRequested = false;
};

} // namespace objectstore
