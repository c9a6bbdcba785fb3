#include "platform/richtext/ZipContainer.h"

#include "platform/richtext/RichTextError.h"

#include "platform/zip/ZipMemoryIO.h"
#include "platform/zip/ZipWriter.h"

#include <QDateTime>
#include <unzip.h>

QByteArray ZipContainer::write(const QList<Entry>& entries)
{
    QByteArray bytes;
    ZipWriter writer;
    if (!writer.open(&bytes))
        return {};
    // One fixed date (the first a zip can hold) rather than the time of
    // writing: the same text always gives the same bytes, so storing it again
    // is no change and stamps no modification date.
    const ZipWriter::Attributes attributes{QDateTime(QDate(1980, 1, 1), QTime(0, 0)), 0100644};
    for (const auto& [name, contents] : entries) {
        if (!writer.addData(name, contents, attributes)) {
            (void)writer.close();
            return {};
        }
    }
    if (!writer.close())
        return {};
    return bytes;
}

std::expected<QList<ZipContainer::Entry>, Error> ZipContainer::read(const QByteArray& zip)
{
    QByteArray bytes = zip;
    ZipMemoryFile file{&bytes, 0};
    zlib_filefunc64_def functions = zipMemoryFunctions(&file);
    unzFile archive = unzOpen2_64("memory", &functions);
    if (!archive)
        return std::unexpected(RichTextError::corrupt(QStringLiteral("The archive is not a zip file.")));
    QList<Entry> entries;
    qint64 total = 0;
    int status = unzGoToFirstFile(archive);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (entries.size() >= maximumEntries || qint64(info.uncompressed_size) > maximumTotalSize - total) {
            unzClose(archive);
            return std::unexpected(
                RichTextError::corrupt(QStringLiteral("The archive unpacks to more than can be read.")));
        }
        const QString entryName = (info.flag & (1 << 11)) ? QString::fromUtf8(name) : QString::fromLatin1(name);
        if (!entryName.endsWith(u'/')) {
            if (unzOpenCurrentFile(archive) != UNZ_OK)
                break;
            QByteArray contents;
            contents.reserve(qsizetype(std::min<ZPOS64_T>(info.uncompressed_size, 1 << 26)));
            char buffer[65536];
            int count = 0;
            uLong crc = crc32(0, nullptr, 0);
            // The size in the header may lie; the count read is what is checked.
            while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) {
                total += count;
                crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), uInt(count));
                if (total > maximumTotalSize) {
                    unzCloseCurrentFile(archive);
                    unzClose(archive);
                    return std::unexpected(
                        RichTextError::corrupt(QStringLiteral("The archive unpacks to more than can be read.")));
                }
                contents.append(buffer, count);
            }
            const int closeStatus = unzCloseCurrentFile(archive);
            // minizip checks the CRC only of an entry read to its recorded
            // size: damage that ends the compressed data early would pass as
            // a shorter file. Both are checked here, against the directory.
            if (count < 0 || closeStatus != UNZ_OK || ZPOS64_T(contents.size()) != info.uncompressed_size
                || crc != info.crc) {
                unzClose(archive);
                return std::unexpected(
                    RichTextError::corrupt(QStringLiteral("The archive entry \"%1\" is damaged.").arg(entryName)));
            }
            entries.append({entryName, contents});
        }
        status = unzGoToNextFile(archive);
    }
    unzClose(archive);
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return std::unexpected(RichTextError::corrupt(QStringLiteral("The archive's table of contents is damaged.")));
    return entries;
}
