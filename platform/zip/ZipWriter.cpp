/*
 * Writes a zip archive through minizip, to a file or into a byte buffer. An open() call sets up an
 * Output and the minizip handle; each entry then runs through beginEntry(), write() and
 * endEntry(), whether it comes from memory, a folder, a link or a file on disk. A failure inside
 * an entry sets m_failed, which stays set until the next open, so close() reports the archive as
 * failed even if minizip finishes it. close() must come last, because it writes the directory that
 * readers need.
 */
#include "platform/zip/ZipWriter.h"

#include "platform/zip/ZipMemoryIO.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

// Codes of the Cocoa domain the program's callers already test for.
constexpr qint64 FileReadUnknown = 256;
constexpr qint64 FileWriteUnknown = 512;
constexpr qint64 UserCancelled = 3072;

// minizip writes 32-bit sizes unless told up front that an entry is large;
// deflate can grow incompressible data a little, hence the margin.
constexpr qint64 Zip64Threshold = 0xff000000LL;

// The "version made by" high byte: Unix, so readers take the mode from the
// high half of the external attributes.
constexpr uLong MadeByUnix = 3 << 8;
// General purpose flag bit 11: names are UTF-8.
constexpr uLong UTF8NamesFlag = 1 << 11;
// Marks folders for readers that look at the DOS attributes instead of the Unix mode.
constexpr uLong MSDOSDirectoryAttribute = 0x10;

QDateTime modificationDate(const struct stat& status)
{
    // Nanoseconds are cut to whole milliseconds: 5 s and 1999999 ns give 5001.
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000);
}

} // namespace

// Where minizip's bytes go: a file descriptor this writer opened, or a buffer.
struct ZipWriter::Output
{
    // -1 in memory mode and after zclose_file has run; openWith() and close() test it so that a
    // descriptor is not closed twice.
    int fd = -1;
    // Saved at the failing call, since later calls may overwrite errno. writeError() attaches it
    // as the underlying error when it is not 0.
    int lastErrno = 0;
    ZipMemoryFile memory;

    zlib_filefunc64_def functions()
    {
        // In memory mode none of the callbacks below are used, so lastErrno stays 0.
        if (memory.bytes)
            return zipMemoryFunctions(&memory);
        zlib_filefunc64_def f{};
        // The descriptor is already open, so the name and mode are ignored. This object serves as
        // the stream and must stay at its address while the zip handle lives.
        f.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
        f.zread_file = [](voidpf, voidpf stream, void* buffer, uLong size) -> uLong {
            auto* out = static_cast<Output*>(stream);
            const ssize_t count = ::read(out->fd, buffer, size);
            if (count < 0) {
                out->lastErrno = errno;
                return 0;
            }
            return uLong(count);
        };
        f.zwrite_file = [](voidpf, voidpf stream, const void* buffer, uLong size) -> uLong {
            auto* out = static_cast<Output*>(stream);
            const char* data = static_cast<const char*>(buffer);
            uLong done = 0;
            // A single write() may take only part of the data, so the loop goes on from what is
            // done. An interrupted call is repeated; any other error ends in a short count, which
            // minizip treats as a failure.
            while (done < size) {
                const ssize_t count = ::write(out->fd, data + done, size - done);
                if (count < 0) {
                    if (errno == EINTR)
                        continue;
                    out->lastErrno = errno;
                    break;
                }
                done += uLong(count);
            }
            return done;
        };
        f.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T {
            // Moving by 0 from the current place reports the position without changing it.
            const off_t position = ::lseek(static_cast<Output*>(stream)->fd, 0, SEEK_CUR);
            return position < 0 ? ZPOS64_T(-1) : ZPOS64_T(position);
        };
        f.zseek64_file = [](voidpf, voidpf stream, ZPOS64_T offset, int origin) -> long {
            auto* out = static_cast<Output*>(stream);
            const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                               : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                                  : SEEK_SET;
            if (::lseek(out->fd, off_t(offset), whence) < 0) {
                out->lastErrno = errno;
                return -1;
            }
            return 0;
        };
        f.zclose_file = [](voidpf, voidpf stream) -> int {
            auto* out = static_cast<Output*>(stream);
            const int result = ::close(out->fd);
            // Cleared even when close() fails: Linux has released the number by then, and closing
            // it again could hit a descriptor opened elsewhere.
            out->fd = -1;
            if (result != 0) {
                out->lastErrno = errno;
                return -1;
            }
            return 0;
        };
        f.zerror_file = [](voidpf, voidpf stream) -> int { return static_cast<Output*>(stream)->lastErrno; };
        f.opaque = this;
        return f;
    }
};

ZipWriter::ZipWriter() = default;

ZipWriter::~ZipWriter()
{
    // Completes an archive left open, but drops the result; a caller who needs to know whether it
    // succeeded must call close() first.
    if (isOpen())
        (void)close();
}

bool ZipWriter::isOpen() const
{
    return m_zip != nullptr;
}

Error ZipWriter::cancelledError()
{
    return Error::withDescription(Error::CocoaDomain, UserCancelled, QStringLiteral("The operation was cancelled."));
}

Error ZipWriter::writeError(const QString& reason) const
{
    Error error = Error::withDescription(Error::CocoaDomain, FileWriteUnknown,
                                         QStringLiteral("The archive could not be written."), reason);
    // Reads m_output, so callers have to build their error before they reset it.
    if (m_output && m_output->lastErrno != 0)
        error = error.withUnderlyingError(Error::posix(m_output->lastErrno, m_path));
    return m_path.isEmpty() ? error : error.withUserInfoValue(Error::FilePathKey, m_path);
}

std::expected<void, Error> ZipWriter::open(const QString& path)
{
    if (isOpen())
        return std::unexpected(writeError(QStringLiteral("The archive is already open.")));
    auto output = std::make_unique<Output>();
    // Readable as well as writable, because minizip also gets a read function for this descriptor.
    // An existing file is emptied at once, and a later failure does not bring its contents back.
    output->fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output->fd < 0)
        return std::unexpected(Error::posix(errno, path));
    return openWith(std::move(output), path);
}

std::expected<void, Error> ZipWriter::open(QByteArray* bytes)
{
    if (isOpen())
        return std::unexpected(writeError(QStringLiteral("The archive is already open.")));
    bytes->clear();
    auto output = std::make_unique<Output>();
    // Only the pointer is kept: the caller's buffer must stay alive until close(), which still
    // writes to it.
    output->memory.bytes = bytes;
    return openWith(std::move(output), {});
}

std::expected<void, Error> ZipWriter::openWith(std::unique_ptr<Output> output, const QString& path)
{
    // Stored before functions() is called, since the callbacks carry a pointer into the object
    // m_output owns.
    m_output = std::move(output);
    m_path = path;
    m_failed = false;
    m_bytesRead = 0;
    zlib_filefunc64_def functions = m_output->functions();
    m_zip = zipOpen2_64(path.isEmpty() ? "memory" : QFile::encodeName(path).constData(), APPEND_STATUS_CREATE, nullptr,
                        &functions);
    if (!m_zip) {
        const Error error = writeError(QStringLiteral("The archive could not be started."));
        // Still open only if minizip has not closed it through zclose_file.
        if (m_output->fd >= 0)
            ::close(m_output->fd);
        m_output.reset();
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, Error> ZipWriter::beginEntry(const QString& name, const Attributes& attributes, bool deflate,
                                                 qint64 expectedSize)
{
    if (!isOpen())
        return std::unexpected(writeError(QStringLiteral("The archive is not open.")));
    zip_fileinfo info{};
    if (attributes.modified.isValid()) {
        // DOS dates run from 1980 to 2107; a date outside is pinned to the end.
        QDateTime local = attributes.modified.toLocalTime();
        const QDateTime first(QDate(1980, 1, 1), QTime(0, 0));
        const QDateTime last(QDate(2107, 12, 31), QTime(23, 59, 58));
        // A date in 1975 becomes midnight on 1 January 1980. The upper end has 58 seconds because
        // DOS times count in steps of two.
        local = std::clamp(local, first, last);
        info.tmz_date.tm_sec = uInt(local.time().second());
        info.tmz_date.tm_min = uInt(local.time().minute());
        info.tmz_date.tm_hour = uInt(local.time().hour());
        info.tmz_date.tm_mday = uInt(local.date().day());
        // minizip counts months from 0 but accepts the full year, unlike struct tm: March 2024 is
        // passed as 2 and 2024.
        info.tmz_date.tm_mon = uInt(local.date().month() - 1);
        info.tmz_date.tm_year = uInt(local.date().year());
    }
    const bool folder = S_ISDIR(attributes.mode);
    // The mode fills the upper 16 bits: a folder with mode 040755 (0x41ED) gives 0x41ED0010, a
    // file with 0100644 gives 0x81A40000.
    info.external_fa = (uLong(attributes.mode) << 16) | (folder ? MSDOSDirectoryAttribute : 0);
    // The choice is made before any data is seen, so expectedSize has to be close to the real
    // size. The threshold lies 16 MiB below 4 GiB.
    const bool zip64 = expectedSize >= Zip64Threshold;
    const QByteArray utf8Name = name.toUtf8();
    const int method = deflate ? Z_DEFLATED : 0;
    const int level = deflate ? Z_DEFAULT_COMPRESSION : 0;
    // The low byte is the zip version: 45 (4.5) brought the 64-bit sizes, 20 (2.0) covers deflate
    // and folders.
    const uLong madeBy = MadeByUnix | (zip64 ? 45 : 20);
    // Negative window bits ask zlib for raw deflate data without its own header, as zip entries
    // require. The 0 after the level tells minizip to do the compressing itself.
    if (zipOpenNewFileInZip4_64(m_zip, utf8Name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, UTF8NamesFlag,
                                zip64 ? 1 : 0)
        != ZIP_OK) {
        m_failed = true;
        return std::unexpected(writeError(QStringLiteral("The entry \"%1\" could not be started.").arg(name)));
    }
    return {};
}

std::expected<void, Error> ZipWriter::write(const char* data, qint64 size)
{
    while (size > 0) {
        // minizip takes an unsigned 32-bit length, so a larger size is split into pieces. A size
        // of 0 writes nothing and succeeds.
        const unsigned count = unsigned(std::min<qint64>(size, PieceSize));
        if (zipWriteInFileInZip(m_zip, data, count) != ZIP_OK) {
            m_failed = true;
            return std::unexpected(writeError(QStringLiteral("The entry's data could not be written.")));
        }
        data += count;
        size -= count;
    }
    return {};
}

std::expected<void, Error> ZipWriter::endEntry()
{
    // Flushes what the compressor still holds and records the checksum and sizes, so the entry is
    // incomplete until this succeeds.
    if (zipCloseFileInZip(m_zip) != ZIP_OK) {
        m_failed = true;
        return std::unexpected(writeError(QStringLiteral("The entry could not be finished.")));
    }
    return {};
}

std::expected<void, Error> ZipWriter::addFolder(const QString& name, const Attributes& attributes)
{
    Attributes folder = attributes;
    // Keeps the permission bits and swaps in the folder type: 0100644 becomes 040644. A mode of 0
    // stays 0, and then only the trailing slash below marks the entry as a folder.
    if (!S_ISDIR(folder.mode))
        folder.mode = folder.mode ? (folder.mode & 07777) | S_IFDIR : 0;
    const QString entryName = name.endsWith(u'/') ? name : name + u'/';
    if (auto begun = beginEntry(entryName, folder, false, 0); !begun)
        return begun;
    return endEntry();
}

std::expected<void, Error> ZipWriter::addData(const QString& name, const QByteArray& contents,
                                              const Attributes& attributes)
{
    // The whole contents are at hand, so the size given for the 64-bit choice is exact.
    if (auto begun = beginEntry(name, attributes, true, contents.size()); !begun)
        return begun;
    if (auto written = write(contents.constData(), contents.size()); !written)
        return written;
    return endEntry();
}

std::expected<void, Error> ZipWriter::addPath(const QString& path, const QString& name)
{
    if (!isOpen())
        return std::unexpected(writeError(QStringLiteral("The archive is not open.")));
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status
    {
    };
    // lstat describes a symbolic link itself, not what it points to, which lets the link branch
    // below be reached.
    if (::lstat(nativePath.constData(), &status) != 0)
        return std::unexpected(Error::posix(errno, path));
    Attributes attributes{modificationDate(status), quint32(status.st_mode)};

    if (S_ISDIR(status.st_mode))
        return addFolder(name, attributes);

    if (S_ISLNK(status.st_mode)) {
        // The extra byte keeps the buffer from being empty when the reported size is 0; readlink
        // refuses an empty buffer.
        QByteArray target(qsizetype(std::max<off_t>(status.st_size, 0)) + 1, '\0');
        const ssize_t length = ::readlink(nativePath.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return std::unexpected(Error::posix(errno, path));
        // readlink adds no terminator and returns the length, so the unused padding is cut off
        // here.
        target.truncate(length);
        // A link is stored as an entry whose data is its target path; the link type in the mode
        // tells readers to recreate it.
        if (auto begun = beginEntry(name, attributes, false, length); !begun)
            return begun;
        if (auto written = write(target.constData(), target.size()); !written)
            return written;
        return endEntry();
    }

    // Leaves out sockets, devices and pipes before the open below, which could wait forever on a
    // pipe without a writer.
    if (!S_ISREG(status.st_mode))
        return std::unexpected(Error::withDescription(
            Error::CocoaDomain, FileReadUnknown, QStringLiteral("The item cannot be put in an archive."),
            QStringLiteral("\"%1\" is neither a file, a folder nor a symbolic link.").arg(path)));

    // Opened before the entry is begun: a file that cannot be read adds nothing.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // O_NOFOLLOW also makes the open fail if the path has become a symbolic link since lstat.
    if (fd < 0)
        return std::unexpected(Error::posix(errno, path));
    struct FdCloser
    {
        int fd;
        // Covers every return from here on, including those in the middle of the entry.
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    // Asked again of the open descriptor, so that size and date belong to the file being read. The
    // mode in the attributes stays the one from lstat.
    if (::fstat(fd, &status) != 0)
        return std::unexpected(Error::posix(errno, path));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small file gets a buffer of its own size, an empty one a single byte, because a read into
    // no space would look like the end of the file.
    std::vector<char> piece(size_t(std::min<qint64>(PieceSize, std::max<qint64>(status.st_size, 1))));
    // A read of the first piece before the entry begins catches a file that
    // opens but cannot be read (a folder's handle, an I/O error).
    ssize_t count = ::read(fd, piece.data(), piece.size());
    if (count < 0)
        return std::unexpected(Error::posix(errno, path));
    attributes.modified = modificationDate(status);
    if (auto begun = beginEntry(name, attributes, true, status.st_size); !begun)
        return begun;
    // The first round writes the piece read before the entry began. A file that grows meanwhile is
    // still read to its end, since the loop follows read() and not the size.
    while (count > 0) {
        m_bytesRead += count;
        if (m_progress)
            m_progress->fetch_add(count, std::memory_order_relaxed);
        if (auto written = write(piece.data(), count); !written)
            return written;
        // Looked at once after each written piece, so an empty file is added without a check. The
        // entry is left half written, hence m_failed.
        if (m_cancel && m_cancel->load(std::memory_order_relaxed)) {
            m_failed = true;
            return std::unexpected(cancelledError());
        }
        count = ::read(fd, piece.data(), piece.size());
        if (count < 0 && errno == EINTR)
            count = ::read(fd, piece.data(), piece.size());
    }
    if (count < 0) {
        // The entry holds part of the file: the archive is no longer sound.
        m_failed = true;
        return std::unexpected(Error::posix(errno, path));
    }
    return endEntry();
}

std::expected<void, Error> ZipWriter::close()
{
    // Closing twice, or without an open, succeeds and does nothing.
    if (!isOpen())
        return {};
    // Ends an entry still open, writes the central directory and closes the output through
    // zclose_file. The handle is freed even on an error, so m_zip is cleared either way.
    const int status = zipClose(m_zip, nullptr);
    m_zip = nullptr;
    const bool failed = m_failed || status != ZIP_OK;
    std::expected<void, Error> result;
    if (failed)
        result = std::unexpected(writeError(QStringLiteral("The archive could not be completed.")));
    if (m_output && m_output->fd >= 0)
        ::close(m_output->fd);
    m_output.reset();
    return result;
}
