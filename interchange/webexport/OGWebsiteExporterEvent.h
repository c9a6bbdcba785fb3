#pragma once

#include "platform/core/Error.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <expected>

// One piece of work for the website exporter's worker. Inserts and updates
// name the item by the URI of its object ID; a delete carries the exported
// item's uuid, since its folder is found by uuid after the item is gone. The
// codes are those of every worker queue of the program.
//
// The queue file (".WebsiteExporterEvents.queue") is the workers' common
// form: a keyed archive of the array of events, each an object of class
// "OGWebsiteExporterEvent" with "type", "objectURI" and "objectUUID".
class OGWebsiteExporterEvent
{
public:
    enum Type : qint32 {
        InsertItem = 100,
        UpdateItem = 101,
        DeleteItem = 102,
        UpdateAll = 1000,
        Terminate = 5000,
    };

    static inline const QString ClassName = QStringLiteral("OGWebsiteExporterEvent");

    OGWebsiteExporterEvent() = default;
    explicit OGWebsiteExporterEvent(qint32 type) : m_type(type) {}
    static OGWebsiteExporterEvent eventWithType(qint32 type) { return OGWebsiteExporterEvent(type); }
    static OGWebsiteExporterEvent insertItemEventWithObjectURI(const QUrl& objectURI);
    static OGWebsiteExporterEvent updateItemEventWithObjectURI(const QUrl& objectURI);
    static OGWebsiteExporterEvent deleteItemEventWithExportedObjectUUID(const QString& uuid);
    // The rest of a rebuild: the items whose uuid comes after `uuid`. Only
    // in the worker's queue; the queue file gets a whole rebuild instead.
    static OGWebsiteExporterEvent updateAllEventContinuingAfterUUID(const QString& uuid);

    qint32 type() const { return m_type; }
    const QUrl& objectURI() const { return m_objectURI; }
    const QString& objectUUID() const { return m_objectUUID; }

    bool operator==(const OGWebsiteExporterEvent&) const = default;

    // The event as an archived object of the queue file, and back.
    QVariant archivedObject() const;
    static std::expected<OGWebsiteExporterEvent, Error> fromArchivedObject(const QVariant& archived);

    // Every element must be an event: a damaged file or a foreign element is
    // an error, never a partial list (the caller then rebuilds the site).
    static std::expected<void, Error> writeQueueFile(const QString& path, const QList<OGWebsiteExporterEvent>& events);
    static std::expected<QList<OGWebsiteExporterEvent>, Error> readQueueFile(const QString& path);

private:
    qint32 m_type = 0;
    QUrl m_objectURI;
    QString m_objectUUID;
};
