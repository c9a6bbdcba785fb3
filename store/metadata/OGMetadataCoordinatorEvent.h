#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <expected>
#include <optional>

// One piece of work for the metadata coordinator's worker thread. Inserts and
// updates name the item by the URI of its object ID; a delete carries the
// stub's path, worked out while the item could still be read. The codes are
// those of every worker queue of the program.
class OGMetadataCoordinatorEvent
{
public:
    enum Type : qint32 {
        InsertItem = 100,
        UpdateItem = 101,
        DeleteItem = 102,
        UpdateAll = 1000,
        // The coordinator's own place-holder for the rest of the queue file a
        // quit left: reading it reads the next batch. Never stored.
        ReadQueueFile = 1001,
        Terminate = 5000,
    };

    OGMetadataCoordinatorEvent() = default;
    explicit OGMetadataCoordinatorEvent(qint32 type) : m_type(type) {}

    static OGMetadataCoordinatorEvent eventWithType(qint32 type) { return OGMetadataCoordinatorEvent(type); }
    static OGMetadataCoordinatorEvent insertItemEventWithObjectURI(const QUrl& objectURI);
    static OGMetadataCoordinatorEvent updateItemEventWithObjectURI(const QUrl& objectURI);
    static OGMetadataCoordinatorEvent deleteItemEventWithMetadataStubPath(const QString& path);
    // The queue file from `offset` on (0: its first event).
    static OGMetadataCoordinatorEvent readQueueFileEventAtOffset(qint64 offset);

    qint32 type() const { return m_type; }
    const QUrl& objectURI() const { return m_objectURI; }
    const QString& metadataStubPath() const { return m_metadataStubPath; }
    qint64 queueFileOffset() const { return m_queueFileOffset; }

    bool operator==(const OGMetadataCoordinatorEvent&) const = default;

    // The queue file of earlier versions (read, and written for tests of
    // that reading): a keyed archive whose root is the array of events,
    // oldest first, each an object of class "OGMetadataCoordinatorEvent" with
    // "type", "objectURI" and "metadataStubPath" as they apply.
    static std::expected<QByteArray, Error> archivedEvents(const QList<OGMetadataCoordinatorEvent>& events);
    // Entries that are no event of a known type are skipped; an archive that
    // cannot be read at all is an error.
    static std::expected<QList<OGMetadataCoordinatorEvent>, Error> eventsFromArchive(const QByteArray& data);

private:
    qint32 m_type = 0;
    QUrl m_objectURI;
    QString m_metadataStubPath;
    qint64 m_queueFileOffset = 0;
};
