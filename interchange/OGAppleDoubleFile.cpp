/*
 * Converts between the bytes of an AppleDouble sidecar and a list of entries held in memory, and
 * reads or writes that sidecar beside a given file. Reading goes from readForPath through
 * fromData, which checks the header, the entry table and each entry's range before it copies the
 * bytes out. Writing goes from writeForPath through data, which lays the entries out afresh, so
 * offsets and filler bytes of a parsed file are not preserved. The Finder accessors decode the
 * Finder entry on each call.
 */
#include "interchange/OGAppleDoubleFile.h"

#include "model/LabelledTextExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr qsizetype HeaderSize = 26;
constexpr qsizetype EntrySize = 12;

Error damagedSidecarError(const QString& reason)
{
    return Error::withDescription(Error::CocoaDomain, 259,
                                  QStringLiteral("The AppleDouble file is damaged: %1.").arg(reason));
}

} // namespace

// A path that ends in a slash has an empty file name, so the result is "._" inside that folder.
QString OGAppleDoubleFile::sidecarPathForPath(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.path()).filePath(QStringLiteral("._") + info.fileName());
}

std::expected<OGAppleDoubleFile, Error> OGAppleDoubleFile::fromData(const QByteArray& data)
{
    // The fixed-offset reads below, up to byte 25, rely on this check.
    if (data.size() < HeaderSize)
        return std::unexpected(damagedSidecarError(QStringLiteral("it is shorter than its header")));
    const char* bytes = data.constData();
    if (qFromBigEndian<quint32>(bytes) != Magic)
        return std::unexpected(
            damagedSidecarError(QStringLiteral("it does not start with the AppleDouble magic number")));
    if (qFromBigEndian<quint32>(bytes + 4) != Version)
        return std::unexpected(damagedSidecarError(QStringLiteral("its version is not 2")));
    const qsizetype count = qFromBigEndian<quint16>(bytes + 24);
    // The table must fit behind the header: two entries need 24 more bytes, so at least 50 in all.
    if (data.size() - HeaderSize < count * EntrySize)
        return std::unexpected(damagedSidecarError(QStringLiteral("its entry table is cut short")));

    OGAppleDoubleFile file;
    for (qsizetype i = 0; i < count; ++i) {
        const char* entry = bytes + HeaderSize + i * EntrySize;
        const quint32 entryID = qFromBigEndian<quint32>(entry);
        // Widened to a signed 64-bit type so that large 32-bit values stay positive and the range
        // check cannot wrap.
        const qint64 offset = qFromBigEndian<quint32>(entry + 4);
        const qint64 length = qFromBigEndian<quint32>(entry + 8);
        // The offset is tested first, which keeps the subtraction from going negative. With 100
        // bytes, offset 90 and length 20 fail because 20 > 10; offset 100 with length 0 passes.
        if (offset > data.size() || length > data.size() - offset)
            return std::unexpected(damagedSidecarError(QStringLiteral("entry %1 lies beyond its end").arg(entryID)));
        file.m_entries.append(Entry{entryID, data.mid(offset, length)});
    }
    return file;
}

std::expected<std::optional<OGAppleDoubleFile>, Error> OGAppleDoubleFile::readForPath(const QString& path)
{
    const QString sidecar = sidecarPathForPath(path);
    QFile file(sidecar);
    // A missing sidecar is a success with an empty optional, so it must be told apart before open
    // can fail.
    if (!file.exists())
        return std::optional<OGAppleDoubleFile>();
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 256, file.errorString())
                                   .withUserInfoValue(Error::FilePathKey, sidecar));
    // A resource fork addresses at most 16 MB of data; anything much larger
    // is no sidecar of ours and is not read into memory.
    if (file.size() > MaximumSize)
        return std::unexpected(damagedSidecarError(QStringLiteral("it is far larger than a resource fork can be"))
                                   .withUserInfoValue(Error::FilePathKey, sidecar));
    auto parsed = fromData(file.readAll());
    if (!parsed)
        return std::unexpected(parsed.error().withUserInfoValue(Error::FilePathKey, sidecar));
    return std::optional<OGAppleDoubleFile>(std::move(*parsed));
}

QByteArray OGAppleDoubleFile::data() const
{
    // Zero filling supplies the filler bytes, which are not written separately.
    QByteArray data(HeaderSize + EntrySize * m_entries.size(), '\0');
    qToBigEndian(Magic, data.data());
    qToBigEndian(Version, data.data() + 4);
    qToBigEndian(quint16(m_entries.size()), data.data() + 24);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        // Taken anew in each round, because appending the entry's bytes below may move the buffer.
        char* entry = data.data() + HeaderSize + i * EntrySize;
        qToBigEndian(m_entries[i].entryID, entry);
        // The size before the append is this entry's offset. With two entries, the first 32 bytes
        // long, the offsets are 50 and 82.
        qToBigEndian(quint32(data.size()), entry + 4);
        qToBigEndian(quint32(m_entries[i].bytes.size()), entry + 8);
        data += m_entries[i].bytes;
    }
    return data;
}

std::expected<void, Error> OGAppleDoubleFile::writeForPath(const QString& path) const
{
    const QString sidecar = sidecarPathForPath(path);
    // Replaced whole, without a flush to the disk: as its file, the sidecar
    // is a copy made for the user.
    if (auto written = writeDataAtomically(sidecar, data()); !written)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 512,
                                   written.error().userInfo().value(Error::LocalizedFailureReasonKey).toString())
                .withUserInfoValue(Error::FilePathKey, sidecar));
    return {};
}

bool OGAppleDoubleFile::hasEntry(quint32 entryID) const
{
    for (const Entry& entry : m_entries)
        if (entry.entryID == entryID)
            return true;
    return false;
}

// Gives empty bytes both for an absent entry and for one stored empty; hasEntry tells them apart.
// If an ID occurs twice, the first one counts.
QByteArray OGAppleDoubleFile::entry(quint32 entryID) const
{
    for (const Entry& entry : m_entries)
        if (entry.entryID == entryID)
            return entry.bytes;
    return {};
}

// Replacing keeps the entry's position; a new ID goes last, and data writes in that order.
void OGAppleDoubleFile::setEntry(quint32 entryID, const QByteArray& bytes)
{
    for (Entry& entry : m_entries) {
        if (entry.entryID == entryID) {
            entry.bytes = bytes;
            return;
        }
    }
    m_entries.append(Entry{entryID, bytes});
}

quint32 OGAppleDoubleFile::fileType() const
{
    const QByteArray info = entry(FinderInfoEntry);
    return info.size() >= 4 ? qFromBigEndian<quint32>(info.constData()) : 0;
}

// The creator follows the type, so an entry of 4 to 7 bytes yields a type but a creator of 0.
quint32 OGAppleDoubleFile::fileCreator() const
{
    const QByteArray info = entry(FinderInfoEntry);
    return info.size() >= 8 ? qFromBigEndian<quint32>(info.constData() + 4) : 0;
}

QByteArray OGAppleDoubleFile::finderInfo(quint32 type, quint32 creator, quint16 finderFlags)
{
    QByteArray info(FinderInfoSize, '\0');
    qToBigEndian(type, info.data());
    qToBigEndian(creator, info.data() + 4);
    qToBigEndian(finderFlags, info.data() + 8);
    return info;
}
