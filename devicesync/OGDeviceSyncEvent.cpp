/*
 * Builds queue events, derives the key that identifies their object, and converts them to and from
 * the archived form kept in the queue file. The factories and fromArchivedObject() fill the fields
 * first and then call updateKey(), because the key is stored rather than computed on demand.
 * OGEventQueueFile handles the fields common to the archive, while the refusal count and the
 * set-aside flag are added and read back here.
 */
#include "devicesync/OGDeviceSyncEvent.h"

#include "platform/core/KeyedArchive.h"
#include "store/OGEventQueueFile.h"

OGDeviceSyncEvent OGDeviceSyncEvent::eventWithType(qint32 type)
{
    OGDeviceSyncEvent event;
    event.m_type = type;
    event.updateKey();
    return event;
}

OGDeviceSyncEvent OGDeviceSyncEvent::insertItemEventWithObjectURI(const QUrl& objectURI)
{
    OGDeviceSyncEvent event = eventWithType(InsertItem);
    event.m_objectURI = objectURI;
    // eventWithType() made the key while the URI was still empty; without this second call all
    // inserts would share the key "uri:".
    event.updateKey();
    return event;
}

OGDeviceSyncEvent OGDeviceSyncEvent::updateItemEventWithObjectURI(const QUrl& objectURI)
{
    OGDeviceSyncEvent event = eventWithType(UpdateItem);
    event.m_objectURI = objectURI;
    event.updateKey();
    return event;
}

OGDeviceSyncEvent OGDeviceSyncEvent::deleteItemEventWithExportedObjectUUID(const QString& uuid)
{
    OGDeviceSyncEvent event = eventWithType(DeleteItem);
    event.m_objectUUID = uuid;
    event.updateKey();
    return event;
}

void OGDeviceSyncEvent::updateKey()
{
    // An insert and an update of one URI get the same key, while the prefixes keep a delete's key
    // apart from both. The type takes part, so setType() has to refresh the key too: an insert
    // turned into a delete switches from "uri:" plus its URI to "uuid:" plus its uuid.
    m_key =
        m_type == DeleteItem ? QStringLiteral("uuid:") + m_objectUUID : QStringLiteral("uri:") + m_objectURI.toString();
}

QString OGDeviceSyncEvent::description() const
{
    switch (m_type) {
    case InsertItem:
        return QStringLiteral("Insert: %1").arg(m_objectURI.toString());
    case UpdateItem:
        return QStringLiteral("Update: %1").arg(m_objectURI.toString());
    case DeleteItem:
        return QStringLiteral("Remove: %1").arg(m_objectUUID);
    default:
        return {};
    }
}

QVariant OGDeviceSyncEvent::archivedObject() const
{
    ArchivedObject archived = OGEventQueueFile::eventObject(ClassName, {m_type, m_objectURI, m_objectUUID});
    // Both extra fields are written only when they differ from their defaults, so a change never
    // refused carries neither.
    if (m_refusals > 0)
        archived.fields.insert(RefusalsKey, qint64(m_refusals));
    if (m_setAside)
        archived.fields.insert(SetAsideKey, true);
    return QVariant::fromValue(archived);
}

std::expected<OGDeviceSyncEvent, Error> OGDeviceSyncEvent::fromArchivedObject(const QVariant& value)
{
    auto read = OGEventQueueFile::readEventObject(value, ClassName);
    if (!read)
        return std::unexpected(read.error());
    OGDeviceSyncEvent event = eventWithType(read->fields.type);
    event.m_objectURI = read->fields.objectURI;
    event.m_objectUUID = read->fields.objectUUID;
    event.updateKey();
    // A missing count leaves the default of 0, but one that is present and unreadable fails the
    // whole event.
    if (read->object.fields.contains(RefusalsKey)) {
        auto refusals = OGEventQueueFile::int32Field(read->object, RefusalsKey);
        if (!refusals)
            return std::unexpected(refusals.error());
        // A negative stored count is raised to 0, so -3 reads as no refusals.
        event.m_refusals = qMax(0, *refusals);
    }
    event.m_setAside = read->object.fields.value(SetAsideKey).toBool();
    return event;
}

std::expected<void, Error> OGDeviceSyncEvent::writeQueueFile(const QString& path,
                                                             const QList<OGDeviceSyncEvent>& events)
{
    return OGEventQueueFile::writeEvents(path, events);
}

std::expected<QList<OGDeviceSyncEvent>, Error> OGDeviceSyncEvent::readQueueFile(const QString& path)
{
    return OGEventQueueFile::readEvents<OGDeviceSyncEvent>(path);
}
