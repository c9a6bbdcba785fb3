#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/textindex/TextIndexDocumentTable.h"

#include <QList>
#include <QSet>

// The object ID that each document URL of one index file stood for, by
// document ID, so that a search turns the documents it met before into
// objects without their URLs.
class OGDocumentObjectIDCache : public TextIndexDocumentTable<objectstore::ManagedObjectID>
{
public:
    // Adds the object IDs known for the documents to `known` and appends the
    // other document IDs to `unknown`.
    void lookUp(const QList<qint64>& documentIDs, QSet<objectstore::ManagedObjectID>& known,
                QList<qint64>& unknown) const
    {
        read(documentIDs, [&](qsizetype i, const objectstore::ManagedObjectID& objectID) {
            if (objectID.isNull())
                unknown.append(documentIDs[i]);
            else
                known.insert(objectID);
        });
    }
};
