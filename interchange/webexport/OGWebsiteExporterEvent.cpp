#include "interchange/webexport/OGWebsiteExporterEvent.h"

#include "platform/core/KeyedArchive.h"
#include "store/search/OGSearchIndexEvent.h"

namespace {

const QString TypeKey = QStringLiteral("type");
const QString ObjectURIKey = QStringLiteral("objectURI");
const QString ObjectUUIDKey = QStringLiteral("objectUUID");

Error corrupt(const QString& why)
{
    return Error::withDescription(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchiveError,
                                  QStringLiteral("The website export queue could not be read: %1").arg(why));
}

bool isNull(const QVariant& value)
{
    return !value.isValid() || value.metaType() == QMetaType::fromType<ArchivedNull>();
}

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

std::expected<void, Error> OGWebsiteExporterEvent::writeQueueFile(const QString& path,
                                                                  const QList<OGWebsiteExporterEvent>& events)
{
    QVariantList objects;
    objects.reserve(events.size());
    for (const OGWebsiteExporterEvent& event : events) {
        ArchivedObject archived;
        archived.classes = {ClassName, QStringLiteral("NSObject")};
        archived.fields.insert(TypeKey, qint64(event.m_type));
        if (!event.m_objectURI.isEmpty())
            archived.fields.insert(ObjectURIKey, event.m_objectURI);
        if (!event.m_objectUUID.isEmpty())
            archived.fields.insert(ObjectUUIDKey, event.m_objectUUID);
        objects.append(QVariant::fromValue(archived));
    }
    return OGSearchIndexEvent::writeArchivedObjectsFile(path, objects);
}

std::expected<QList<OGWebsiteExporterEvent>, Error> OGWebsiteExporterEvent::readQueueFile(const QString& path)
{
    auto objects = OGSearchIndexEvent::readArchivedObjectsFile(path);
    if (!objects)
        return std::unexpected(objects.error());
    QList<OGWebsiteExporterEvent> events;
    events.reserve(objects->size());
    for (const QVariant& element : *objects) {
        if (element.metaType() != QMetaType::fromType<ArchivedObject>())
            return std::unexpected(corrupt(QStringLiteral("an element is not an object")));
        const ArchivedObject archived = element.value<ArchivedObject>();
        if (archived.className() != ClassName)
            return std::unexpected(corrupt(QStringLiteral("an element is of class %1").arg(archived.className())));
        const QVariant type = archived.fields.value(TypeKey);
        if (type.metaType() != QMetaType::fromType<qint64>() || type.toLongLong() < INT32_MIN
            || type.toLongLong() > INT32_MAX)
            return std::unexpected(corrupt(QStringLiteral("an event has no type")));
        OGWebsiteExporterEvent event(qint32(type.toLongLong()));
        const QVariant uri = archived.fields.value(ObjectURIKey);
        if (!isNull(uri)) {
            if (uri.metaType() != QMetaType::fromType<QUrl>())
                return std::unexpected(corrupt(QStringLiteral("an event's object URI is not a URL")));
            event.m_objectURI = uri.toUrl();
        }
        const QVariant uuid = archived.fields.value(ObjectUUIDKey);
        if (!isNull(uuid)) {
            if (uuid.metaType() != QMetaType::fromType<QString>())
                return std::unexpected(corrupt(QStringLiteral("an event's uuid is not a string")));
            event.m_objectUUID = uuid.toString();
        }
        events.append(std::move(event));
    }
    return events;
}
