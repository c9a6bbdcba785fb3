/*
 * Turns a list of object IDs into objects in list order, running one query when the walk enters a
 * new range and then asking the context for one ID at a time. If the context goes away,
 * nextObject() returns null just as it does at the end. The fetched objects are held until the
 * next range begins, the cache is cleared or the enumerator is destroyed.
 */
#include "model/OGBatchPrefetchingEnumerator.h"

#include "model/ModelLogging.h"

#include <QDebug>

using namespace objectstore;

OGBatchPrefetchingEnumerator::OGBatchPrefetchingEnumerator(QList<ManagedObjectID> objectIDs,
                                                           const EntityDescription* entity,
                                                           ManagedObjectContext* context)
    : m_context(context), m_entity(entity), m_objectIDs(std::move(objectIDs)), m_count(quint64(m_objectIDs.size()))
{
}

OGBatchPrefetchingEnumerator::~OGBatchPrefetchingEnumerator()
{
    clearPrefetchCache();
}

ObjectRef OGBatchPrefetchingEnumerator::nextObject()
{
    if (m_nextIndex >= m_count || !m_context)
        return nullptr;
    if (!m_hasRange || m_nextIndex < m_rangeLocation || m_nextIndex >= m_rangeLocation + m_rangeLength) {
        clearPrefetchCache();
        m_hasRange = true;
        m_rangeLocation = m_nextIndex;
        // With 120 IDs and a batch size of 50 the ranges start at 0, 50 and 100, and the last has
        // min(50, 20) = 20. The length is fixed here, so a later setBatchSize() counts from the
        // next range.
        m_rangeLength = std::min(m_batchSize, m_count - m_nextIndex);
        QVariantList ids;
        ids.reserve(qsizetype(m_rangeLength));
        for (quint64 i = m_rangeLocation; i < m_rangeLocation + m_rangeLength; ++i)
            ids.append(QVariant::fromValue(m_objectIDs.at(qsizetype(i))));
        FetchRequest request(m_entity, Predicate::parse(QStringLiteral("SELF IN %@"), {QVariant(ids)}).value());
        auto fetched = m_context->fetchObjects(request);
        ++m_batches;
        if (fetched)
            m_prefetched = *fetched;
        else
            qCWarning(lcModel).noquote() << "Batch prefetch failed; objects come as faults:"
                                         << fetched.error().localizedDescription();
    }
    // Looked up by ID because the query sets no order; after a failed fetch the walk goes on the
    // same way.
    ObjectRef object = m_context->objectWithID(m_objectIDs.at(qsizetype(m_nextIndex)));
    // m_count keeps the original size, so the check at the top ends the walk before the emptied
    // list is indexed.
    if (++m_nextIndex >= m_count)
        m_objectIDs.clear();
    return object;
}

QList<ObjectRef> OGBatchPrefetchingEnumerator::allObjects()
{
    QList<ObjectRef> objects;
    while (ObjectRef object = nextObject())
        objects.append(object);
    return objects;
}

void OGBatchPrefetchingEnumerator::clearPrefetchCache()
{
    // Unchanged objects go back to faults so that their values can be freed;
    // changed ones keep their changes.
    if (m_context) {
        for (const ObjectRef& object : m_prefetched) {
            if (!object->hasChanges() && object->context() == m_context)
                m_context->refresh(object, false);
        }
    }
    m_prefetched.clear();
}
