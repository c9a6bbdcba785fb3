/*
 * Turns index events into archived objects and back, and moves lists of them to and from byte
 * arrays and queue files. OGEventQueueFile does the archiving and the file access. Failures come
 * back as the Error of the std::expected result.
 */
#include "store/search/OGSearchIndexEvent.h"

#include "store/OGEventQueueFile.h"

QVariant OGSearchIndexEvent::archivedObject() const
{
    return QVariant::fromValue(OGEventQueueFile::eventObject(ClassName, {m_type, m_objectURI, {}}));
}

std::expected<OGSearchIndexEvent, Error> OGSearchIndexEvent::fromArchivedObject(const QVariant& value)
{
    auto read = OGEventQueueFile::readEventObject(value, ClassName);
    // The reader's error is passed on unchanged.
    if (!read)
        return std::unexpected(read.error());
    // The type is kept as the plain number read, so a code outside the Type enum still makes an
    // event.
    return OGSearchIndexEvent(read->fields.type, read->fields.objectURI);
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
