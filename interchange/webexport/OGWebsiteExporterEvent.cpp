#include "interchange/webexport/OGWebsiteExporterEvent.h"

#include "platform/core/KeyedArchive.h"
#include "store/OGEventQueueFile.h"

namespace {

const QString TypeKey = QStringLiteral("type");
const QString ObjectURIKey = QStringLiteral("objectURI");
const QString ObjectUUIDKey = QStringLiteral("objectUUID");

} // namespace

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

QVariant OGWebsiteExporterEvent::archivedObject() const
{
    ArchivedObject archived;
    archived.classes = {ClassName, QStringLiteral("NSObject")};
    archived.fields.insert(TypeKey, qint64(m_type));
    if (!m_objectURI.isEmpty())
        archived.fields.insert(ObjectURIKey, m_objectURI);
    if (!m_objectUUID.isEmpty())
        archived.fields.insert(ObjectUUIDKey, m_objectUUID);
    return QVariant::fromValue(archived);
}

std::expected<OGWebsiteExporterEvent, Error> OGWebsiteExporterEvent::fromArchivedObject(const QVariant& value)
{
    auto archived = OGEventQueueFile::objectOfClass(value, ClassName);
    if (!archived)
        return std::unexpected(archived.error());
    auto type = OGEventQueueFile::int32Field(*archived, TypeKey);
    if (!type)
        return std::unexpected(type.error());
    auto uri = OGEventQueueFile::optionalURLField(*archived, ObjectURIKey);
    if (!uri)
        return std::unexpected(uri.error());
    auto uuid = OGEventQueueFile::optionalStringField(*archived, ObjectUUIDKey);
    if (!uuid)
        return std::unexpected(uuid.error());
    OGWebsiteExporterEvent event(*type);
    event.m_objectURI = *uri;
    event.m_objectUUID = *uuid;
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
