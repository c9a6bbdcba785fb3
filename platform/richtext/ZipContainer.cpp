#include "platform/richtext/ZipContainer.h"

#include "platform/richtext/RichTextError.h"

#include <QDateTime>
#include <unzip.h>
#include <zip.h>

namespace {

// minizip reads and writes through these callbacks; the "file" is a buffer.
struct MemoryFile
{
    QByteArray* bytes = nullptr;
    qint64 position = 0;
};

voidpf openMemory(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong readMemory(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* file = static_cast<MemoryFile*>(stream);
    const qint64 available = std::max<qint64>(0, file->bytes->size() - file->position);
    const qint64 count = std::min<qint64>(qint64(size), available);
    if (count > 0)
        memcpy(buffer, file->bytes->constData() + file->position, size_t(count));
    file->position += count;
    return uLong(count);
}

uLong writeMemory(voidpf, voidpf stream, const void* buffer, uLong size)
{
    auto* file = static_cast<MemoryFile*>(stream);
    const qint64 end = file->position + qint64(size);
    if (end > file->bytes->size())
        file->bytes->resize(end);
    memcpy(file->bytes->data() + file->position, buffer, size);
    file->position = end;
    return size;
}

ZPOS64_T tellMemory(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<MemoryFile*>(stream)->position);
}

long seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<MemoryFile*>(stream);
    qint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = file->bytes->size();
        break;
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    default:
        return -1;
    }
    if (offset > ZPOS64_T(std::numeric_limits<qint64>::max() / 2))
        return -1;
    const qint64 target = base + qint64(offset);
    if (target < 0 || target > file->bytes->size())
        return -1;
    file->position = target;
    return 0;
}

int closeMemory(voidpf, voidpf)
{
    return 0;
}

int errorMemory(voidpf, voidpf)
{
    return 0;
}

zlib_filefunc64_def memoryFunctions(MemoryFile* file)
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openMemory;
    functions.zread_file = readMemory;
    functions.zwrite_file = writeMemory;
    functions.ztell64_file = tellMemory;
    functions.zseek64_file = seekMemory;
    functions.zclose_file = closeMemory;
    functions.zerror_file = errorMemory;
    functions.opaque = file;
    return functions;
}

} // namespace

QByteArray ZipContainer::write(const QList<Entry>& entries)
{
    QByteArray bytes;
    MemoryFile file{&bytes, 0};
    zlib_filefunc64_def functions = memoryFunctions(&file);
    zipFile zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip)
        return {};
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& [name, contents] : entries) {
        zip_fileinfo info{};
        info.tmz_date.tm_sec = uInt(now.time().second());
        info.tmz_date.tm_min = uInt(now.time().minute());
        info.tmz_date.tm_hour = uInt(now.time().hour());
        info.tmz_date.tm_mday = uInt(now.date().day());
        info.tmz_date.tm_mon = uInt(now.date().month() - 1);
        info.tmz_date.tm_year = uInt(now.date().year());
        info.external_fa = 0100644u << 16;
        const QByteArray utf8Name = name.toUtf8();
        // Flag bit 11: the name is UTF-8.
        if (zipOpenNewFileInZip4_64(zip, utf8Name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    3 << 8, 1 << 11, contents.size() >= 0xffffffffLL)
                != ZIP_OK
            || zipWriteInFileInZip(zip, contents.constData(), unsigned(contents.size())) != ZIP_OK
            || zipCloseFileInZip(zip) != ZIP_OK) {
            zipClose(zip, nullptr);
            return {};
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        return {};
    return bytes;
}

std::expected<QList<ZipContainer::Entry>, Error> ZipContainer::read(const QByteArray& zip)
{
    QByteArray bytes = zip;
    MemoryFile file{&bytes, 0};
    zlib_filefunc64_def functions = memoryFunctions(&file);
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
