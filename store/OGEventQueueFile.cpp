/*
 * Moves event queues between disk and memory in two separate stages, raw bytes and archived
 * objects, which the header's templates join for each event class. Reading runs from readData()
 * through unarchiveObjects() to the field readers; writing starts from objects such as
 * eventObject() builds and ends in writeData(). Nothing is repaired or skipped on the way: a stage
 * that fails hands back an Error, and contents of the wrong shape all get the one code of
 * corruptError().
 */
#include "store/OGEventQueueFile.h"

#include <QFile>
#include <QSaveFile>

#include <limits>

namespace OGEventQueueFile {

Error corruptError(const QString& why)
{
    return Error::withDescription(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchiveError,
                                  QStringLiteral("The event queue could not be read: %1").arg(why));
}

std::expected<QVariantList, Error> unarchiveObjects(const QByteArray& data)
{
    auto root = KeyedArchive::unarchive(data);
    if (!root)
        return std::unexpected(root.error());
    // The type is compared exactly because toList() gives an empty list for a value it cannot
    // convert, and a damaged file would then pass for an empty queue.
    if (root->metaType() != QMetaType::fromType<QVariantList>())
        return std::unexpected(corruptError(QStringLiteral("the root object is not an array")));
    return root->toList();
}

std::expected<void, Error> writeData(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that commit() puts in place of the old one. The tests
    // stop at the first failure, so a short write never reaches commit(), and the destructor then
    // discards the temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return std::unexpected(
            Error::withDescription(
                Error::CocoaDomain, 512,
                QStringLiteral("The event queue could not be written to %1: %2").arg(path, file.errorString()))
                .withUserInfoValue(Error::FilePathKey, path));
    return {};
}

std::expected<QByteArray, Error> readData(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            Error::withDescription(
                Error::CocoaDomain, 260,
                QStringLiteral("The event queue %1 could not be opened: %2").arg(path, file.errorString()))
                .withUserInfoValue(Error::FilePathKey, path));
    return file.readAll();
}

std::expected<ArchivedObject, Error> objectOfClass(const QVariant& value, const QString& className)
{
    if (value.metaType() != QMetaType::fromType<ArchivedObject>())
        return std::unexpected(corruptError(QStringLiteral("an element is not an object")));
    ArchivedObject object = value.value<ArchivedObject>();
    if (object.className() != className)
        return std::unexpected(corruptError(QStringLiteral("an element is of class %1").arg(object.className())));
    return object;
}

std::expected<qint32, Error> int32Field(const ArchivedObject& object, const QString& key)
{
    const QVariant value = object.fields.value(key);
    // A missing key gives an invalid variant, which fails the type test, so absent and wrongly
    // typed fields end in the same error. The range is tested before narrowing: 2147483648 is
    // refused here, while the cast alone would make it -2147483648.
    if (value.metaType() != QMetaType::fromType<qint64>() || value.toLongLong() < std::numeric_limits<qint32>::min()
        || value.toLongLong() > std::numeric_limits<qint32>::max())
        return std::unexpected(corruptError(QStringLiteral("an event has no %1").arg(key)));
    return qint32(value.toLongLong());
}

namespace {

// A field can be unset in two ways: its key is not in the object, or the key is there with an
// archived null.
bool absent(const QVariant& value)
{
    return !value.isValid() || value.metaType() == QMetaType::fromType<ArchivedNull>();
}

} // namespace

std::expected<QUrl, Error> optionalURLField(const ArchivedObject& object, const QString& key)
{
    const QVariant value = object.fields.value(key);
    if (absent(value))
        return QUrl();
    if (value.metaType() != QMetaType::fromType<QUrl>())
        return std::unexpected(corruptError(QStringLiteral("an event's %1 is not a URL").arg(key)));
    return value.toUrl();
}

std::expected<QString, Error> optionalStringField(const ArchivedObject& object, const QString& key)
{
    const QVariant value = object.fields.value(key);
    if (absent(value))
        return QString();
    if (value.metaType() != QMetaType::fromType<QString>())
        return std::unexpected(corruptError(QStringLiteral("an event's %1 is not a string").arg(key)));
    return value.toString();
}

ArchivedObject eventObject(const QString& className, const EventFields& fields)
{
    ArchivedObject archived;
    archived.classes = {className, QStringLiteral("NSObject")};
    // The cast matters: int32Field() accepts a qint64 and no other type, and qint32 is a different
    // metatype.
    archived.fields.insert(QStringLiteral("type"), qint64(fields.type));
    // Empty values are left out, and the optional field readers turn the missing key back into an
    // empty value.
    if (!fields.objectURI.isEmpty())
        archived.fields.insert(QStringLiteral("objectURI"), fields.objectURI);
    if (!fields.objectUUID.isEmpty())
        archived.fields.insert(QStringLiteral("objectUUID"), fields.objectUUID);
    return archived;
}

std::expected<ReadEvent, Error> readEventObject(const QVariant& value, const QString& className)
{
    auto archived = objectOfClass(value, className);
    if (!archived)
        return std::unexpected(archived.error());
    auto type = int32Field(*archived, QStringLiteral("type"));
    if (!type)
        return std::unexpected(type.error());
    auto uri = optionalURLField(*archived, QStringLiteral("objectURI"));
    if (!uri)
        return std::unexpected(uri.error());
    auto uuid = optionalStringField(*archived, QStringLiteral("objectUUID"));
    if (!uuid)
        return std::unexpected(uuid.error());
    // The type, URL and UUID were copied out of the object earlier, so moving it away first does
    // not disturb them.
    return ReadEvent{std::move(*archived), EventFields{*type, *uri, *uuid}};
}

} // namespace OGEventQueueFile
