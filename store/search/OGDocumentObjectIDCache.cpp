/*
 * Maps document IDs to object IDs through a table indexed by document ID, which many readers share
 * and one writer fills.
 */
#include "store/search/OGDocumentObjectIDCache.h"

#include <mutex>

namespace {
// IDs are dense from 1; beyond this the URLs are read every time rather
// than the table grown to match.
constexpr qint64 MaximumCachedID = 16 * 1024 * 1024;
} // namespace

void OGDocumentObjectIDCache::lookUp(const QList<qint64>& documentIDs, QSet<objectstore::ManagedObjectID>& known,
                                     QList<qint64>& unknown) const
{
    std::shared_lock lock(m_mutex);
    const auto count = qint64(m_objectIDs.size());
    for (qint64 id : documentIDs) {
        // A null slot counts as unknown, like an ID past the table's end.
        if (id > 0 && id < count && !m_objectIDs[size_t(id)].isNull())
            known.insert(m_objectIDs[size_t(id)]);
        else
            unknown.append(id);
    }
}

void OGDocumentObjectIDCache::store(const QList<std::pair<qint64, objectstore::ManagedObjectID>>& entries)
{
    std::unique_lock lock(m_mutex);
    for (const auto& [documentID, objectID] : entries) {
        if (documentID <= 0 || documentID > MaximumCachedID)
            continue;
        // Spare room of half the old size keeps rising IDs from resizing each time: with 100
        // slots, ID 100 gives 151.
        if (qint64(m_objectIDs.size()) <= documentID)
            m_objectIDs.resize(size_t(documentID) + 1 + m_objectIDs.size() / 2);
        m_objectIDs[size_t(documentID)] = objectID;
    }
}
