#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <expected>
#include <utility>

// A zip archive held in memory: the flat, single-file form of an RTFD.
// Entries are files by name; folders are implied by "/" in names.
class ZipContainer
{
public:
    using Entry = std::pair<QString, QByteArray>;

    // Reading stops with an error past these, so a small archive cannot
    // unpack into all of memory.
    static constexpr qint64 maximumTotalSize = qint64(1) << 30;
    static constexpr int maximumEntries = 10000;

    static QByteArray write(const QList<Entry>& entries);
    static std::expected<QList<Entry>, Error> read(const QByteArray& zip);
    static bool isZip(const QByteArray& bytes) { return bytes.startsWith("PK\x03\x04"); }
};
