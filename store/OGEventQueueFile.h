#pragma once

#include "platform/core/Error.h"
#include "platform/core/KeyedArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <expected>

// The file in which a worker keeps the events it has not handled yet: a keyed
// archive whose root object is an array of event objects, oldest first. The
// content index, device sync and the website exporter keep their queues this
// way; each event class only says how one event becomes an archived object
// (`QVariant archivedObject() const`) and back
// (`static std::expected<Event, Error> fromArchivedObject(const QVariant&)`).
namespace OGEventQueueFile {

// A queue that cannot be read: damaged, or holding anything but events.
Error corruptError(const QString& why);

// The archived objects of a queue's archive (archiveEvents() writes one). The
// root must be an array; the elements are left to the event class.
std::expected<QVariantList, Error> unarchiveObjects(const QByteArray& data);

// Written whole or not at all (a half-written queue would read as damaged);
// the file is replaced only once the new one is complete.
std::expected<void, Error> writeData(const QString& path, const QByteArray& data);
std::expected<QByteArray, Error> readData(const QString& path);

// Field readers for event classes: an archived object of exactly this class,
// a 32-bit integer field that must be there, and optional URL and string
// fields (absent or null gives an empty value; another type is an error).
std::expected<ArchivedObject, Error> objectOfClass(const QVariant& value, const QString& className);
std::expected<qint32, Error> int32Field(const ArchivedObject& object, const QString& key);
std::expected<QUrl, Error> optionalURLField(const ArchivedObject& object, const QString& key);
std::expected<QString, Error> optionalStringField(const ArchivedObject& object, const QString& key);

// The fields every worker event carries: "type", and where set "objectURI"
// and "objectUUID". An event class with more fields adds them to the object.
struct EventFields
{
    qint32 type = 0;
    QUrl objectURI;
    QString objectUUID;
};
ArchivedObject eventObject(const QString& className, const EventFields& fields);
// The object (for any further fields) with its common fields read.
struct ReadEvent
{
    ArchivedObject object;
    EventFields fields;
};
std::expected<ReadEvent, Error> readEventObject(const QVariant& value, const QString& className);

// Each event becomes its archived object only while it is archived: a long
// queue is never held as a list of objects besides the archive.
template <class Event> std::expected<QByteArray, Error> archiveEvents(const QList<Event>& events)
{
    return KeyedArchive::archiveList(events.size(), [&events](qsizetype i) { return events[i].archivedObject(); });
}

// Every element must be an event: a damaged file is an error, never a partial list.
template <class Event> std::expected<QList<Event>, Error> unarchiveEvents(const QByteArray& data)
{
    auto objects = unarchiveObjects(data);
    if (!objects)
        return std::unexpected(objects.error());
    QList<Event> events;
    events.reserve(objects->size());
    for (const QVariant& object : *objects) {
        auto event = Event::fromArchivedObject(object);
        if (!event)
            return std::unexpected(event.error());
        events.append(std::move(*event));
    }
    return events;
}

template <class Event> std::expected<void, Error> writeEvents(const QString& path, const QList<Event>& events)
{
    auto data = archiveEvents(events);
    if (!data)
        return std::unexpected(data.error());
    return writeData(path, *data);
}

template <class Event> std::expected<QList<Event>, Error> readEvents(const QString& path)
{
    auto data = readData(path);
    if (!data)
        return std::unexpected(data.error());
    return unarchiveEvents<Event>(*data);
}

} // namespace OGEventQueueFile
