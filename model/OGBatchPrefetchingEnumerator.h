#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QPointer>

// Walks many object IDs, fetching their objects a batch at a time (one query
// per batch) and turning the unchanged objects of a finished batch back into
// faults, so that at most one batch is held in memory.
class OGBatchPrefetchingEnumerator
{
public:
    OGBatchPrefetchingEnumerator(QList<objectstore::ManagedObjectID> objectIDs,
                                 const objectstore::EntityDescription* entity,
                                 objectstore::ManagedObjectContext* context);
    ~OGBatchPrefetchingEnumerator();
    OGBatchPrefetchingEnumerator(const OGBatchPrefetchingEnumerator&) = delete;
    OGBatchPrefetchingEnumerator& operator=(const OGBatchPrefetchingEnumerator&) = delete;

    quint64 batchSize() const { return m_batchSize; }
    void setBatchSize(quint64 size) { m_batchSize = size > 0 ? size : 1; }
    // nullptr when every object has been returned.
    objectstore::ObjectRef nextObject();
    QList<objectstore::ObjectRef> allObjects();
    void clearPrefetchCache();
    // How many batches were fetched so far.
    int batchesFetched() const { return m_batches; }

private:
    QPointer<objectstore::ManagedObjectContext> m_context;
    const objectstore::EntityDescription* m_entity = nullptr;
    QList<objectstore::ManagedObjectID> m_objectIDs;
    quint64 m_count = 0;
    quint64 m_nextIndex = 0;
    quint64 m_batchSize = 50;
    quint64 m_rangeLocation = 0;
    quint64 m_rangeLength = 0;
    bool m_hasRange = false;
    QList<objectstore::ObjectRef> m_prefetched;
    int m_batches = 0;
};
