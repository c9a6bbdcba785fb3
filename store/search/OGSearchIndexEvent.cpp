#include "store/search/OGSearchIndexEvent.h"

#include "platform/core/KeyedArchive.h"

#include <QFile>
#include <QSaveFile>

namespace {

Error corrupt(const QString& why)
{
    return Error::withDescription(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchiveError,
                                  QStringLiteral("The event queue could not be read: %1").arg(why));
}

} // namespace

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
    if (value.metaType() != QMetaType::fromType<ArchivedObject>())
        return std::unexpected(corrupt(QStringLiteral("an element is not an object")));
    const ArchivedObject archived = value.value<ArchivedObject>();
    if (archived.className() != ClassName)
        return std::unexpected(corrupt(QStringLiteral("an element is of class %1").arg(archived.className())));
    const QVariant type = archived.fields.value(TypeKey);
    if (type.metaType() != QMetaType::fromType<qint64>() || type.toLongLong() < INT32_MIN
        || type.toLongLong() > INT32_MAX)
        return std::unexpected(corrupt(QStringLiteral("an event has no type")));
    QUrl uri;
    const QVariant uriValue = archived.fields.value(ObjectURIKey);
    if (uriValue.isValid() && uriValue.metaType() != QMetaType::fromType<ArchivedNull>()) {
        if (uriValue.metaType() != QMetaType::fromType<QUrl>())
            return std::unexpected(corrupt(QStringLiteral("an event's object URI is not a URL")));
        uri = uriValue.toUrl();
    }
    return OGSearchIndexEvent(qint32(type.toLongLong()), uri);
}

std::expected<QByteArray, Error> OGSearchIndexEvent::archiveEvents(const QList<OGSearchIndexEvent>& events)
{
    QVariantList list;
    list.reserve(events.size());
    for (const OGSearchIndexEvent& event : events)
        list.append(event.archivedObject());
    return KeyedArchive::archive(list);
}

std::expected<QList<OGSearchIndexEvent>, Error> OGSearchIndexEvent::unarchiveEvents(const QByteArray& data)
{
    auto root = KeyedArchive::unarchive(data);
    if (!root)
        return std::unexpected(root.error());
    if (root->metaType() != QMetaType::fromType<QVariantList>())
        return std::unexpected(corrupt(QStringLiteral("the root object is not an array")));
    QList<OGSearchIndexEvent> events;
    for (const QVariant& element : root->toList()) {
        auto event = fromArchivedObject(element);
        if (!event)
            return std::unexpected(event.error());
        events.append(*event);
    }
    return events;
}

std::expected<void, Error> OGSearchIndexEvent::writeQueueFile(const QString& path,
                                                              const QList<OGSearchIndexEvent>& events)
{
    QVariantList list;
    list.reserve(events.size());
    for (const OGSearchIndexEvent& event : events)
        list.append(event.archivedObject());
    return writeArchivedObjectsFile(path, list);
}

std::expected<void, Error> OGSearchIndexEvent::writeArchivedObjectsFile(const QString& path,
                                                                        const QVariantList& objects)
{
    auto data = KeyedArchive::archive(objects);
    if (!data)
        return std::unexpected(data.error());
    // Written whole or not at all: a half-written queue would read as damaged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit())
        return std::unexpected(
            Error::withDescription(
                Error::CocoaDomain, 512,
                QStringLiteral("The event queue could not be written to %1: %2").arg(path, file.errorString()))
                .withUserInfoValue(Error::FilePathKey, path));
    return {};
}

std::expected<QList<OGSearchIndexEvent>, Error> OGSearchIndexEvent::readQueueFile(const QString& path)
{
    auto objects = readArchivedObjectsFile(path);
    if (!objects)
        return std::unexpected(objects.error());
    QList<OGSearchIndexEvent> events;
    for (const QVariant& element : *objects) {
        auto event = fromArchivedObject(element);
        if (!event)
            return std::unexpected(event.error());
        events.append(*event);
    }
    return events;
}

std::expected<QVariantList, Error> OGSearchIndexEvent::readArchivedObjectsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            Error::withDescription(
                Error::CocoaDomain, 260,
                QStringLiteral("The event queue %1 could not be opened: %2").arg(path, file.errorString()))
                .withUserInfoValue(Error::FilePathKey, path));
    auto root = KeyedArchive::unarchive(file.readAll());
    if (!root)
        return std::unexpected(root.error());
    if (root->metaType() != QMetaType::fromType<QVariantList>())
        return std::unexpected(corrupt(QStringLiteral("the root object is not an array")));
    return root->toList();
}
