#pragma once

#include "platform/core/Error.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <expected>

// One unit of work for a worker thread that follows the library's saves: the
// content index, the metadata coordinator and the website exporter all use
// these codes and the same queue-file form.
//
// A queue file is a keyed archive whose root object is an array of events,
// oldest first; each event is an object of class "OGSearchIndexEvent" with
// the fields "type" (integer) and "objectURI" (URL, absent for rebuild and
// terminate).
class OGSearchIndexEvent
{
public:
    enum Type : qint32 {
        Insert = 100,
        Update = 101,
        Delete = 102,
        // Enqueue an update of every object.
        RebuildAll = 1000,
        // Read every document's entry, so that a damaged page shows before a
        // search meets it (the index is then rebuilt at the next start).
        CheckDocuments = 1001,
        // Leave the worker's loop; always placed at the head of the queue.
        Terminate = 5000,
    };

    static inline const QString ClassName = QStringLiteral("OGSearchIndexEvent");
    static inline const QString TypeKey = QStringLiteral("type");
    static inline const QString ObjectURIKey = QStringLiteral("objectURI");

    OGSearchIndexEvent() = default;
    explicit OGSearchIndexEvent(qint32 type, QUrl objectURI = {}) : m_type(type), m_objectURI(std::move(objectURI)) {}
    static OGSearchIndexEvent eventWithType(qint32 type) { return OGSearchIndexEvent(type); }
    static OGSearchIndexEvent eventWithType(qint32 type, const QUrl& objectURI)
    {
        return OGSearchIndexEvent(type, objectURI);
    }

    qint32 type() const { return m_type; }
    const QUrl& objectURI() const { return m_objectURI; }

    bool operator==(const OGSearchIndexEvent&) const = default;

    // The event as an archived object (see ArchivedObject in KeyedArchive.h),
    // and back; an object of another class or without a numeric type is an error.
    QVariant archivedObject() const;
    static std::expected<OGSearchIndexEvent, Error> fromArchivedObject(const QVariant& archived);

    // Queue files. Reading checks every element: a damaged file or one that
    // holds anything but events is an error, never a partial list.
    static std::expected<QByteArray, Error> archiveEvents(const QList<OGSearchIndexEvent>& events);
    static std::expected<QList<OGSearchIndexEvent>, Error> unarchiveEvents(const QByteArray& data);
    static std::expected<void, Error> writeQueueFile(const QString& path, const QList<OGSearchIndexEvent>& events);
    static std::expected<QList<OGSearchIndexEvent>, Error> readQueueFile(const QString& path);

private:
    qint32 m_type = 0;
    QUrl m_objectURI;
};
