#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <expected>
#include <optional>

// The AppleDouble sidecar "._<name>" beside a file: what a Mac keeps outside
// the data fork (the resource fork, the Finder information) in the published
// AppleDouble version 2 layout: magic 0x00051607, version 0x00020000, 16
// filler bytes, a 16-bit entry count, then entries of (ID, offset, length),
// all big-endian. Other programs that copy Mac files onto Linux volumes make
// the same files, so ours can travel back.
class OGAppleDoubleFile
{
public:
    static constexpr quint32 Magic = 0x00051607;
    static constexpr quint32 Version = 0x00020000;
    enum EntryID : quint32 { ResourceForkEntry = 2, FinderInfoEntry = 9 };
    static constexpr qsizetype FinderInfoSize = 32;
    // Larger sidecars are refused unread.
    static constexpr qint64 MaximumSize = 64 * 1024 * 1024;

    // "<folder>/._<name>" for "<folder>/<name>".
    static QString sidecarPathForPath(const QString& path);

    static std::expected<OGAppleDoubleFile, Error> fromData(const QByteArray& data);
    // The sidecar of `path`: nothing when there is none, an Error when it
    // cannot be read or is damaged.
    static std::expected<std::optional<OGAppleDoubleFile>, Error> readForPath(const QString& path);

    QByteArray data() const;
    // Writes the sidecar of `path` atomically.
    std::expected<void, Error> writeForPath(const QString& path) const;

    bool hasEntry(quint32 entryID) const;
    QByteArray entry(quint32 entryID) const;
    void setEntry(quint32 entryID, const QByteArray& bytes);

    // Finder information: type and creator codes, 0 when there is none.
    quint32 fileType() const;
    quint32 fileCreator() const;
    // 32 bytes: type, creator, Finder flags, location and folder, then the
    // extended information, zero.
    static QByteArray finderInfo(quint32 type, quint32 creator, quint16 finderFlags = 0);

private:
    struct Entry
    {
        quint32 entryID = 0;
        QByteArray bytes;
    };
    QList<Entry> m_entries;
};
