/*
 * Owns the open stores of one model in the order they were added, finds them by identifier, UUID
 * or path, and picks the one for a new object. Metadata is staged here per store; a writer takes
 * it, and puts it back if the write fails. Store pointers handed out stay owned by the coordinator
 * and end with removeStore(), a migration or the coordinator itself. One mutex guards the list and
 * the staged metadata, and methods call each other while holding it, so it has to be recursive.
 */
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include "platform/objectstore/InMemoryStore.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/SQLiteStore.h"

#include <QFileInfo>

namespace objectstore {

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : m_model(std::move(model))
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

std::expected<PersistentStore*, Error> PersistentStoreCoordinator::addSQLiteStore(const QString& path,
                                                                                  const StoreOptions& options)
{
    QMutexLocker locker(&m_mutex);
    // Made absolute first, so that a relative and a full spelling of one path are seen as the same
    // store.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (storeAtPath(absolute))
        return std::unexpected(ObjectStoreError::cocoa(
            ObjectStoreError::PersistentStoreOpen,
            QStringLiteral("The store \"%1\" is already open on this coordinator.").arg(absolute), absolute));
    auto store = SQLiteStore::open(m_model, absolute, options);
    if (!store)
        return std::unexpected(store.error());
    m_stores.push_back(std::move(*store));
    return m_stores.back().get();
}

std::expected<void, Error> PersistentStoreCoordinator::checkpointStores()
{
    QMutexLocker locker(&m_mutex);
    std::expected<void, Error> result;
    for (const auto& store : m_stores) {
        auto* sqlite = dynamic_cast<SQLiteStore*>(store.get());
        if (!sqlite)
            continue;
        // A failure does not stop the loop: the remaining stores are still folded. Only the first
        // error is kept, so if the second and third store fail, the second's is returned.
        if (auto folded = sqlite->checkpoint(); !folded && result)
            result = folded;
    }
    return result;
}

std::expected<PersistentStore*, Error> PersistentStoreCoordinator::addInMemoryStore(const StoreOptions& options)
{
    QMutexLocker locker(&m_mutex);
    m_stores.push_back(std::make_unique<InMemoryStore>(m_model, options));
    return m_stores.back().get();
}

void PersistentStoreCoordinator::removeStore(PersistentStore* store)
{
    QMutexLocker locker(&m_mutex);
    // Staged metadata that was not written is dropped. The entry has to go with the store, since
    // it is keyed by address and a later store could get the same one.
    m_staged.remove(store);
    std::erase_if(m_stores, [store](const std::unique_ptr<PersistentStore>& s) { return s.get() == store; });
}

QList<PersistentStore*> PersistentStoreCoordinator::stores() const
{
    QMutexLocker locker(&m_mutex);
    QList<PersistentStore*> result;
    for (const auto& store : m_stores)
        result.append(store.get());
    return result;
}

PersistentStore* PersistentStoreCoordinator::storeWithIdentifier(const QString& identifier) const
{
    QMutexLocker locker(&m_mutex);
    for (const auto& store : m_stores) {
        // Identifiers are kept in upper case, but one taken from a URI may be in lower case.
        if (store->identifier().compare(identifier, Qt::CaseInsensitive) == 0)
            return store.get();
    }
    return nullptr;
}

PersistentStore* PersistentStoreCoordinator::storeWithUUID(const QUuid& uuid) const
{
    QMutexLocker locker(&m_mutex);
    for (const auto& store : m_stores) {
        if (store->uuid() == uuid)
            return store.get();
    }
    return nullptr;
}

PersistentStore* PersistentStoreCoordinator::storeAtPath(const QString& path) const
{
    QMutexLocker locker(&m_mutex);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (const auto& store : m_stores) {
        // Stores in memory have no path and are passed over.
        if (!store->path().isEmpty() && store->path() == absolute)
            return store.get();
    }
    return nullptr;
}

// The order of the stores counts before the closeness of the entity. If the first store lists a
// parent and the second the entity itself, the new object goes to the first.
PersistentStore* PersistentStoreCoordinator::storeForNewObject(const EntityDescription* entity) const
{
    QMutexLocker locker(&m_mutex);
    for (const auto& store : m_stores) {
        for (const EntityDescription* e = entity; e; e = e->superentity()) {
            if (store->options().entities.contains(e->name()))
                return store.get();
        }
    }
    // With no claim, the first writable store that lists no entities takes the object. Null means
    // there is none.
    for (const auto& store : m_stores) {
        if (store->options().entities.isEmpty() && !store->isReadOnly())
            return store.get();
    }
    return nullptr;
}

QVariantMap PersistentStoreCoordinator::metadata(const PersistentStore* store) const
{
    QMutexLocker locker(&m_mutex);
    if (!store)
        return {};
    auto staged = m_staged.constFind(store);
    // The staged map stands in for the written one as a whole; the two are not merged.
    return staged != m_staged.constEnd() ? *staged : store->metadata();
}

// Replaces what was staged before, so pass the full map and not just the changed keys. It reaches
// the store with a later write.
void PersistentStoreCoordinator::setMetadata(const QVariantMap& metadata, PersistentStore* store)
{
    QMutexLocker locker(&m_mutex);
    if (store)
        m_staged.insert(store, metadata);
}

// Taking removes the entry, so metadata staged while the write runs is kept apart and waits for
// the next one. No value means the write leaves the metadata alone.
std::optional<QVariantMap> PersistentStoreCoordinator::takeStagedMetadata(PersistentStore* store)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_staged.find(store);
    if (it == m_staged.end())
        return std::nullopt;
    QVariantMap metadata = *it;
    m_staged.erase(it);
    return metadata;
}

void PersistentStoreCoordinator::restoreStagedMetadata(PersistentStore* store, const QVariantMap& metadata)
{
    QMutexLocker locker(&m_mutex);
    // Newer metadata wins: if B was staged while the write of A failed, B stays and A is dropped.
    if (!m_staged.contains(store))
        m_staged.insert(store, metadata);
}

std::expected<std::optional<QVariantMap>, Error> PersistentStoreCoordinator::metadataForStore(const QString& path)
{
    return SQLiteStore::readMetadata(path);
}

std::optional<ManagedObjectID> PersistentStoreCoordinator::objectIDForURI(const QUrl& uri) const
{
    auto parts = ManagedObjectID::parseURI(uri);
    // A temporary ID belongs to an object without a stored row, so its URI can't be resolved.
    if (!parts || parts->temporary)
        return std::nullopt;
    PersistentStore* store = storeWithIdentifier(parts->storeIdentifier);
    const EntityDescription* entity = m_model->entity(parts->entityName);
    if (!store || !entity)
        return std::nullopt;
    // No row is looked up, so an ID for a deleted object is returned as well.
    return ManagedObjectID::permanent(entity, store->uuid(), parts->key);
}

std::expected<PersistentStore*, Error>
PersistentStoreCoordinator::migrateStore(PersistentStore* store, const QString& path, const StoreOptions& options)
{
    QMutexLocker locker(&m_mutex);
    auto* sqlite = dynamic_cast<SQLiteStore*>(store);
    if (!sqlite)
        return std::unexpected(ObjectStoreError::cocoa(
            ObjectStoreError::PersistentStoreOpen, QStringLiteral("Only SQLite stores can be migrated to a file.")));
    // Staged metadata is written to the old store first, so that the copied file carries it. The
    // lock is held throughout, which keeps other threads from staging more before the swap.
    if (auto staged = takeStagedMetadata(store)) {
        if (auto written = sqlite->write({}, staged); !written) {
            restoreStagedMetadata(store, *staged);
            return std::unexpected(written.error());
        }
    }
    if (auto copied = sqlite->copyTo(QFileInfo(path).absoluteFilePath()); !copied)
        return std::unexpected(copied.error());
    auto copy = SQLiteStore::open(m_model, QFileInfo(path).absoluteFilePath(), options);
    if (!copy)
        return std::unexpected(copy.error());
    for (auto& slot : m_stores) {
        if (slot.get() == store) {
            // The copy takes over the old store's slot, so the order used for new objects stays
            // the same. The assignment destroys the old store, and the caller must go on with the
            // returned pointer. If copying or opening fails, this point is not reached and the old
            // store stays in use.
            slot = std::move(*copy);
            return slot.get();
        }
    }
    return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::PersistentStoreOpen,
                                                   QStringLiteral("The store is not on this coordinator.")));
}

} // namespace objectstore
