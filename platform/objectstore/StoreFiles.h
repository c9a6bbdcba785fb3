#pragma once

#include "platform/core/Error.h"

#include <QStringList>
#include <expected>

namespace objectstore {

// File operations on SQLite store files, which live with "-wal" and "-shm"
// companions. Each operation first checkpoints the WAL into the main file (so
// a copy, move or zip of that one file holds every saved change) and then
// treats the companions together with it. The store must not be open on a
// coordinator of this process.
class StoreFiles
{
public:
    static QStringList companionPaths(const QString& path);
    // Folds the WAL into the file and removes the companions.
    static std::expected<void, Error> checkpoint(const QString& path);
    static std::expected<void, Error> copy(const QString& from, const QString& to);
    static std::expected<void, Error> move(const QString& from, const QString& to);
    static std::expected<void, Error> remove(const QString& path);
};

} // namespace objectstore
