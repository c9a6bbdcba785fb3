/*
 * Copies, moves and deletes a SQLite store as a set: the main file plus the three names that
 * companionPaths() derives from it. Copy and move go through prepareTransfer(), which calls
 * checkpoint() on the source and then makes sure the target name is free, and they then walk two
 * parallel lists of source and target paths. Deleting skips that preparation and works on the
 * paths alone. No state is kept between calls, and failures come back as errors that carry the
 * path concerned.
 */
#include "platform/objectstore/StoreFiles.h"

#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/SqliteConnection.h"

#include <QFile>
#include <QFileInfo>

namespace objectstore {

// The suffixes go after the whole file name, so "a.store" gives "a.store-wal". The order is fixed:
// copy() and move() pair source and target companions by position.
QStringList StoreFiles::companionPaths(const QString& path)
{
    return {path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), path + QStringLiteral("-journal")};
}

std::expected<void, Error> StoreFiles::checkpoint(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::unexpected(ObjectStoreError::cocoa(
            ObjectStoreError::FileReadNoSuchFile, QStringLiteral("The store \"%1\" does not exist.").arg(path), path));
    // Without a -wal file there is nothing to fold in, so the store is not even opened.
    if (!QFileInfo::exists(path + QStringLiteral("-wal")))
        return {};
    // SQLite itself must do the folding, and it needs write access to the main file for that.
    auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadWrite);
    if (!connection)
        return std::unexpected(connection.error());
    if (auto done = (*connection)->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); !done)
        return done;
    // Closing the last connection removes the -wal and -shm files.
    connection->reset();
    return {};
}

namespace {

// Copying and moving both start the same way: the WAL folded in, the target free.
std::expected<void, Error> prepareTransfer(const QString& from, const QString& to)
{
    // The checkpoint comes first, so a missing source is reported before an occupied target.
    if (auto done = StoreFiles::checkpoint(from); !done)
        return done;
    if (QFileInfo::exists(to))
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                       QStringLiteral("The file \"%1\" already exists.").arg(to), to));
    return {};
}

Error transferError(const QString& verb, const QString& to)
{
    return ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                   QStringLiteral("The store could not be %1 to \"%2\".").arg(verb, to), to);
}

} // namespace

std::expected<void, Error> StoreFiles::copy(const QString& from, const QString& to)
{
    if (auto ready = prepareTransfer(from, to); !ready)
        return ready;
    const QStringList sources = QStringList{from} + companionPaths(from);
    const QStringList targets = QStringList{to} + companionPaths(to);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        // Companions that do not exist are skipped, since a checkpointed store normally has just
        // its main file. QFile::copy does not overwrite, so an existing target counts as a
        // failure.
        if (QFileInfo::exists(sources.at(i)) && !QFile::copy(sources.at(i), targets.at(i))) {
            // All target names are cleared, not just the one that failed, so that no half-copied
            // store is left to be opened later.
            for (const QString& target : targets)
                QFile::remove(target);
            return std::unexpected(transferError(QStringLiteral("copied"), to));
        }
    }
    return {};
}

std::expected<void, Error> StoreFiles::move(const QString& from, const QString& to)
{
    if (auto ready = prepareTransfer(from, to); !ready)
        return ready;
    const QStringList sources = QStringList{from} + companionPaths(from);
    const QStringList targets = QStringList{to} + companionPaths(to);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        // The main file is first in the list, so if it cannot be renamed the companions stay
        // beside it.
        if (QFileInfo::exists(sources.at(i)) && !QFile::rename(sources.at(i), targets.at(i)))
            return std::unexpected(transferError(QStringLiteral("moved"), to));
    }
    return {};
}

std::expected<void, Error> StoreFiles::remove(const QString& path)
{
    // No checkpoint: the data goes anyway, and a damaged file must be removable too.
    for (const QString& file : QStringList{path} + companionPaths(path)) {
        // Missing files are skipped, so removing a store that does not exist succeeds.
        if (QFileInfo::exists(file) && !QFile::remove(file))
            return std::unexpected(
                ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                        QStringLiteral("The file \"%1\" could not be removed.").arg(file), file));
    }
    return {};
}

} // namespace objectstore
