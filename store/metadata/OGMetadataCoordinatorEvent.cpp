/*
 * Builds the worker's events and converts lists of them to and from a keyed archive. Writing puts
 * down the type and whichever of URI and path is set; reading checks each entry and keeps the
 * order of the good ones. A broken archive fails as a whole, while a broken entry is only left
 * out. The queue file offset is not archived, so an event that reads the queue file cannot make
 * the round trip.
 */
#include "store/metadata/OGMetadataCoordinatorEvent.h"

#include "platform/core/KeyedArchive.h"

namespace {

// These names are part of the stored format. With a different class name or type key,
// eventsFromArchive() would skip every entry of an existing archive without an error.
const QString ClassName = QStringLiteral("OGMetadataCoordinatorEvent");
const QString TypeKey = QStringLiteral("type");
const QString ObjectURIKey = QStringLiteral("objectURI");
const QString MetadataStubPathKey = QStringLiteral("metadataStubPath");

// ReadQueueFile is left out on purpose of the codes accepted from an archive, as its offset is not
// stored there. Terminate is accepted here but gets no line in the newer queue file, so a
// conversion drops it.
bool isKnownType(qint64 type)
{
    switch (type) {
    case OGMetadataCoordinatorEvent::InsertItem:
    case OGMetadataCoordinatorEvent::UpdateItem:
    case OGMetadataCoordinatorEvent::DeleteItem:
    case OGMetadataCoordinatorEvent::UpdateAll:
    case OGMetadataCoordinatorEvent::Terminate:
        return true;
    default:
        return false;
    }
}

} // namespace

OGMetadataCoordinatorEvent OGMetadataCoordinatorEvent::insertItemEventWithObjectURI(const QUrl& objectURI)
{
    OGMetadataCoordinatorEvent event(InsertItem);
    event.m_objectURI = objectURI;
    return event;
}

OGMetadataCoordinatorEvent OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(const QUrl& objectURI)
{
    OGMetadataCoordinatorEvent event(UpdateItem);
    event.m_objectURI = objectURI;
    return event;
}

OGMetadataCoordinatorEvent OGMetadataCoordinatorEvent::deleteItemEventWithMetadataStubPath(const QString& path)
{
    OGMetadataCoordinatorEvent event(DeleteItem);
    event.m_metadataStubPath = path;
    return event;
}

// An offset up to the length of the file's header, 0 included, means the first event; larger ones
// must be the nextOffset of an earlier batch, which is the start of a line.
OGMetadataCoordinatorEvent OGMetadataCoordinatorEvent::readQueueFileEventAtOffset(qint64 offset)
{
    OGMetadataCoordinatorEvent event(ReadQueueFile);
    event.m_queueFileOffset = offset;
    return event;
}

std::expected<QByteArray, Error>
OGMetadataCoordinatorEvent::archivedEvents(const QList<OGMetadataCoordinatorEvent>& events)
{
    QVariantList root;
    for (const OGMetadataCoordinatorEvent& event : events) {
        ArchivedObject object;
        object.classes = QStringList{ClassName, QStringLiteral("NSObject")};
        // Widened to 64 bits because the reader accepts the type only as a LongLong.
        object.fields.insert(TypeKey, qint64(event.m_type));
        if (!event.m_objectURI.isEmpty())
            object.fields.insert(ObjectURIKey, event.m_objectURI);
        if (!event.m_metadataStubPath.isEmpty())
            object.fields.insert(MetadataStubPathKey, event.m_metadataStubPath);
        root.append(QVariant::fromValue(object));
    }
    return KeyedArchive::archive(root);
}

std::expected<QList<OGMetadataCoordinatorEvent>, Error>
OGMetadataCoordinatorEvent::eventsFromArchive(const QByteArray& data)
{
    auto root = KeyedArchive::unarchive(data);
    if (!root)
        return std::unexpected(root.error());
    if (root->typeId() != QMetaType::QVariantList)
        return std::unexpected(
            Error::withDescription(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchiveError,
                                   QStringLiteral("The event queue does not hold a list of events.")));
    QList<OGMetadataCoordinatorEvent> events;
    for (const QVariant& entry : root->toList()) {
        // canConvert alone would also accept a value that can merely be turned into an
        // ArchivedObject; the second test asks for exactly that type.
        if (!entry.canConvert<ArchivedObject>() || entry.metaType() != QMetaType::fromType<ArchivedObject>())
            continue;
        const auto object = entry.value<ArchivedObject>();
        if (object.className() != ClassName)
            continue;
        const QVariant type = object.fields.value(TypeKey);
        // The full 64-bit number is checked before it is narrowed below. Narrowed first,
        // 4294967396 (2^32 + 100) would turn into 100 and pass for an insert.
        if (type.typeId() != QMetaType::LongLong || !isKnownType(type.toLongLong()))
            continue;
        OGMetadataCoordinatorEvent event(qint32(type.toLongLong()));
        const QVariant uri = object.fields.value(ObjectURIKey);
        // A URI or path of the wrong type leaves the field empty. The checks below then drop the
        // event if its type needs that field, while an update-all, which needs neither, stays.
        if (uri.typeId() == QMetaType::QUrl)
            event.m_objectURI = uri.toUrl();
        const QVariant path = object.fields.value(MetadataStubPathKey);
        if (path.typeId() == QMetaType::QString)
            event.m_metadataStubPath = path.toString();
        // An insert or update without its object, or a delete without its
        // path, could do nothing; it is dropped here rather than later.
        if ((event.m_type == InsertItem || event.m_type == UpdateItem) && !event.m_objectURI.isValid())
            continue;
        if (event.m_type == DeleteItem && event.m_metadataStubPath.isEmpty())
            continue;
        events.append(std::move(event));
    }
    return events;
}
