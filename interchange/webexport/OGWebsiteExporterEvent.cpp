/*
 * Builds the exporter worker's events and converts them to and from the objects kept in its queue
 * file. The factories fill only the field their type needs and leave the other empty, while the
 * archived form carries type, URI and uuid together, so one layout serves every kind of event.
 * Encoding and file access are left to OGEventQueueFile.
 */
#include "interchange/webexport/OGWebsiteExporterEvent.h"

#include "platform/core/KeyedArchive.h"
#include "store/OGEventQueueFile.h"

OGWebsiteExporterEvent OGWebsiteExporterEvent::insertItemEventWithObjectURI(const QUrl& objectURI)
{
    OGWebsiteExporterEvent event(InsertItem);
    event.m_objectURI = objectURI;
    return event;
}

OGWebsiteExporterEvent OGWebsiteExporterEvent::updateItemEventWithObjectURI(const QUrl& objectURI)
{
    OGWebsiteExporterEvent event(UpdateItem);
    event.m_objectURI = objectURI;
    return event;
}

OGWebsiteExporterEvent OGWebsiteExporterEvent::deleteItemEventWithExportedObjectUUID(const QString& uuid)
{
    OGWebsiteExporterEvent event(DeleteItem);
    event.m_objectUUID = uuid;
    return event;
}

// Shares the uuid field with delete events, so a reader must look at the type first: here the uuid
// marks where to resume, there it names the item to remove.
OGWebsiteExporterEvent OGWebsiteExporterEvent::updateAllEventContinuingAfterUUID(const QString& uuid)
{
    OGWebsiteExporterEvent event(UpdateAll);
    event.m_objectUUID = uuid;
    return event;
}

QVariant OGWebsiteExporterEvent::archivedObject() const
{
    return QVariant::fromValue(OGEventQueueFile::eventObject(ClassName, {m_type, m_objectURI, m_objectUUID}));
}

std::expected<OGWebsiteExporterEvent, Error> OGWebsiteExporterEvent::fromArchivedObject(const QVariant& value)
{
    auto read = OGEventQueueFile::readEventObject(value, ClassName);
    // The error goes back unchanged, so a failed read never turns into an event of type 0.
    if (!read)
        return std::unexpected(read.error());
    OGWebsiteExporterEvent event(read->fields.type);
    event.m_objectURI = read->fields.objectURI;
    event.m_objectUUID = read->fields.objectUUID;
    return event;
}

std::expected<void, Error> OGWebsiteExporterEvent::writeQueueFile(const QString& path,
                                                                  const QList<OGWebsiteExporterEvent>& events)
{
    return OGEventQueueFile::writeEvents(path, events);
}

std::expected<QList<OGWebsiteExporterEvent>, Error> OGWebsiteExporterEvent::readQueueFile(const QString& path)
{
    return OGEventQueueFile::readEvents<OGWebsiteExporterEvent>(path);
}
