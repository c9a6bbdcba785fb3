#pragma once

#include "platform/objectstore/ManagedObjectID.h"

#include <QList>
#include <QSet>
#include <shared_mutex>
#include <vector>

// The object ID that each document URL of one index file stood for, by
// document ID, so that a search turns the documents it met before into
// objects without their URLs. Within one file a document ID is never given
// to another document and a document keeps its URL: an entry, once made,
// stays true for the life of the file. Shared by searches on any thread.
class OGDocumentObjectIDCache
{
public:
    // Adds the object IDs known for the documents to `known` and appends the
    // other document IDs to `unknown`.
    void lookUp(const QList<qint64>& documentIDs, QSet<objectstore::ManagedObjectID>& known,
                QList<qint64>& unknown) const;
    void store(const QList<std::pair<qint64, objectstore::ManagedObjectID>>& entries);

private:
    mutable std::shared_mutex m_mutex;
    std::vector<objectstore::ManagedObjectID> m_objectIDs; // null where unknown
};
