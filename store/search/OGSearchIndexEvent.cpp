#include "store/search/OGSearchIndexEvent.h"

#include "store/OGEventQueueFile.h"

QVariant OGSearchIndexEvent::archivedObject() const
{
    ArchivedObject archived;
    archived.classes = {ClassName, QStringLiteral("NSObject")};
    archived.fields.insert(TypeKey, qint64(m_type));
    if (!m_objectURI.isEmpty())
        archived.fields.insert(ObjectURIKey, m_objectURI);
    return QVariant::fromValue(archived);
}

std::expected<OGSearchIndexEvent, Error> OGSearchIndexEvent::fromArchivedObject(const QVariant& value)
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
    return OGSearchIndexEvent(*type, *uri);
}

std::expected<QByteArray, Error> OGSearchIndexEvent::archiveEvents(const QList<OGSearchIndexEvent>& events)
{
    return OGEventQueueFile::archiveEvents(events);
}

std::expected<QList<OGSearchIndexEvent>, Error> OGSearchIndexEvent::unarchiveEvents(const QByteArray& data)
{
    return OGEventQueueFile::unarchiveEvents<OGSearchIndexEvent>(data);
}

std::expected<void, Error> OGSearchIndexEvent::writeQueueFile(const QString& path,
                                                              const QList<OGSearchIndexEvent>& events)
{
    return OGEventQueueFile::writeEvents(path, events);
}

std::expected<QList<OGSearchIndexEvent>, Error> OGSearchIndexEvent::readQueueFile(const QString& path)
{
    return OGEventQueueFile::readEvents<OGSearchIndexEvent>(path);
}
