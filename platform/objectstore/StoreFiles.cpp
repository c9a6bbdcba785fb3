#include "platform/objectstore/StoreFiles.h"

#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/SqliteConnection.h"

#include <QFile>
#include <QFileInfo>

namespace objectstore {

QStringList StoreFiles::companionPaths(const QString& path)
{
    return {path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), path + QStringLiteral("-journal")};
}

std::expected<void, Error> StoreFiles::checkpoint(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileReadNoSuchFile,
                                                       QStringLiteral("The store \"%1\" does not exist.").arg(path), path));
    if (!QFileInfo::exists(path + QStringLiteral("-wal")))
        return {};
    auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadWrite);
    if (!connection)
        return std::unexpected(connection.error());
    if (auto done = (*connection)->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); !done)
        return done;
    // Closing the last connection removes the -wal and -shm files.
    connection->reset();
    return {};
}

std::expected<void, Error> StoreFiles::copy(const QString& from, const QString& to)
{
    if (auto done = checkpoint(from); !done)
        return done;
    if (QFileInfo::exists(to))
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                       QStringLiteral("The file \"%1\" already exists.").arg(to), to));
    const QStringList sources = QStringList{from} + companionPaths(from);
    const QStringList targets = QStringList{to} + companionPaths(to);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (!QFileInfo::exists(sources.at(i)))
            continue;
        if (!QFile::copy(sources.at(i), targets.at(i))) {
            for (const QString& target : targets)
                QFile::remove(target);
            return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                           QStringLiteral("The store could not be copied to \"%1\".").arg(to), to));
        }
    }
    return {};
}

std::expected<void, Error> StoreFiles::move(const QString& from, const QString& to)
{
    if (auto done = checkpoint(from); !done)
        return done;
    if (QFileInfo::exists(to))
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                       QStringLiteral("The file \"%1\" already exists.").arg(to), to));
    const QStringList sources = QStringList{from} + companionPaths(from);
    const QStringList targets = QStringList{to} + companionPaths(to);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (QFileInfo::exists(sources.at(i)) && !QFile::rename(sources.at(i), targets.at(i)))
            return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                           QStringLiteral("The store could not be moved to \"%1\".").arg(to), to));
    }
    return {};
}

std::expected<void, Error> StoreFiles::remove(const QString& path)
{
    // No checkpoint: the data goes anyway, and a damaged file must be removable too.
    for (const QString& file : QStringList{path} + companionPaths(path)) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                           QStringLiteral("The file \"%1\" could not be removed.").arg(file), file));
    }
    return {};
}

} // namespace objectstore
