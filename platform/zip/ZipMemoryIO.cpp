/*
 * Lets minizip work on a QByteArray as if it were a file. The callbacks share one ZipMemoryFile,
 * whose position moves with reads, writes and seeks.
 */
#include "platform/zip/ZipMemoryIO.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

voidpf openMemory(voidpf opaque, const void*, int)
{
    // The opaque pointer is the ZipMemoryFile itself and becomes the stream the other callbacks
    // cast back.
    return opaque;
}

uLong readMemory(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* file = static_cast<ZipMemoryFile*>(stream);
    // At the end of the buffer this is 0, so the read returns 0 and the position stays.
    const qint64 available = std::max<qint64>(0, file->bytes->size() - file->position);
    const qint64 count = std::min<qint64>(qint64(size), available);
    if (count > 0)
        memcpy(buffer, file->bytes->constData() + file->position, size_t(count));
    file->position += count;
    return uLong(count);
}

uLong writeMemory(voidpf, voidpf stream, const void* buffer, uLong size)
{
    auto* file = static_cast<ZipMemoryFile*>(stream);
    const qint64 end = file->position + qint64(size);
    // Grows only past the end: with 100 bytes and position 90, writing 20 resizes to 110, while
    // writing 5 overwrites in place.
    if (end > file->bytes->size())
        file->bytes->resize(end);
    memcpy(file->bytes->data() + file->position, buffer, size);
    file->position = end;
    return size;
}

ZPOS64_T tellMemory(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<ZipMemoryFile*>(stream)->position);
}

long seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<ZipMemoryFile*>(stream);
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
    // Leaves room to add the base without overflow; a negative offset, wrapped to a huge unsigned
    // value, is refused too.
    if (offset > ZPOS64_T(std::numeric_limits<qint64>::max() / 2))
        return -1;
    const qint64 target = base + qint64(offset);
    // The end itself is a valid target, but nothing beyond it, so a write cannot leave a gap.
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

} // namespace

zlib_filefunc64_def zipMemoryFunctions(ZipMemoryFile* file)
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
