/*
 * Reads, replaces and removes single files, using flock to keep cooperating processes apart.
 * Reading and the upload test take shared locks, replacing and removing take exclusive ones, each
 * on a descriptor whose destructor closes it and so lets the lock go. Replacing fills a hidden
 * temporary file in the target's own folder, flushes it and only then renames it, so a failure
 * before the rename leaves the old file as it was. Errors come back as POSIX errors that carry a
 * path.
 */
#include "platform/ubiquity/FileCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileCoordinator {

namespace {

// A descriptor closed (and so unlocked) when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and the second close could hit a file opened
    // since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Waits for the lock and asks again when a signal interrupts the wait; on other failures errno is
// left for the caller to report.
int lockRetrying(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// Flushing a file does not make its name in the folder durable; flushing the folder does. Failures
// are ignored, as the rename has already happened.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::expected<QByteArray, Error> read(const QString& path, qint64 limit)
{
    // O_NOFOLLOW: a link planted in the folder does not lead us elsewhere.
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return std::unexpected(Error::posix(errno, path));
    if (lockRetrying(fd.get(), LOCK_SH) != 0)
        return std::unexpected(Error::posix(errno, path));
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(Error::posix(errno, path));
    // O_NONBLOCK keeps the open from waiting on a pipe, which is turned away here like a folder or
    // a device.
    if (!S_ISREG(info.st_mode))
        return std::unexpected(Error::posix(EINVAL, path));
    // Checked before the buffer is allocated; a file of exactly `limit` bytes is still read.
    if (info.st_size > limit)
        return std::unexpected(Error::posix(EFBIG, path));
    QByteArray data;
    data.resize(qsizetype(info.st_size));
    qint64 done = 0;
    while (done < info.st_size) {
        const ssize_t got = ::read(fd.get(), data.data() + done, size_t(info.st_size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(Error::posix(errno, path));
        // The file ended before the size fstat gave; the unfilled tail of the buffer is cut off
        // below.
        if (got == 0)
            break;
        done += got;
    }
    data.truncate(qsizetype(done));
    return data;
}

std::expected<void, Error> write(const QString& path, const QByteArray& data)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder) || !isWritableFolder(folder))
        return std::unexpected(Error::posix(EACCES, folder));
    // For "17" this gives ".17.ubq-" and 12 hexadecimal digits. The leading dot makes
    // isTemporaryName() true for it, and the shared folder keeps the rename within one file
    // system.
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".ubq-")
                              + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    Descriptor fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return std::unexpected(Error::posix(errno, temporary));
    // The error is passed in because unlink may change errno.
    auto fail = [&](int error) {
        ::unlink(temporaryName.constData());
        return std::unexpected(Error::posix(error, path));
    };
    if (lockRetrying(fd.get(), LOCK_EX) != 0)
        return fail(errno);
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd.get(), data.constData() + done, size_t(data.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return fail(errno);
        done += put;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on a
    // half-written file.
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    // Readers of the old file finish before it is replaced.
    Descriptor old(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // Without an old file there is nobody to wait for.
    if (old.valid())
        lockRetrying(old.get(), LOCK_EX);
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(errno);
    syncFolder(folder);
    return {};
}

std::expected<void, Error> remove(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    Descriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.valid())
        lockRetrying(fd.get(), LOCK_EX);
    // A file already gone counts as removed, so a removal can be repeated.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return std::unexpected(Error::posix(errno, path));
    return {};
}

bool isWritableFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && info.isWritable() && (info.permissions() & QFileDevice::WriteOwner);
}

bool isTemporaryName(const QString& name)
{
    static const QStringList endings{QStringLiteral(".tmp"), QStringLiteral(".part"), QStringLiteral(".partial"),
                                     QStringLiteral(".swp"), QStringLiteral("~")};
    if (name.startsWith(u'.') || name.startsWith(u'~'))
        return true;
    for (const QString& ending : endings) {
        if (name.endsWith(ending, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Speaks for this moment only: it never waits for a writer, and its own lock ends on return.
bool isUploaded(const QString& path)
{
    const QFileInfo info(path);
    if (isTemporaryName(info.fileName()) || info.isSymLink() || !info.isFile())
        return false;
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return false;
    // A writer holding the file keeps it from counting as complete.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        return false;
    return true;
}

} // namespace FileCoordinator
