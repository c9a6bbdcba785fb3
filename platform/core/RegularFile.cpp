#include "platform/core/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

std::unexpected<Failure> refused(Refusal refusal, int errnoValue = 0)
{
    return std::unexpected(Failure{refusal, errnoValue});
}

// What stat's type says of an entry we will not open.
std::optional<Refusal> refusalForMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return Refusal::Link;
    if (!S_ISREG(mode))
        return Refusal::NotRegular;
    return std::nullopt;
}

} // namespace

std::expected<QByteArray, Failure> read(const QString& path, qint64 maximumBytes)
{
    const QByteArray native = QFile::encodeName(path);
    // Looked at before it is opened: opening a device alone can act on it.
    struct stat status
    {
    };
    if (::lstat(native.constData(), &status) != 0)
        return refused(errno == ENOENT || errno == ENOTDIR ? Refusal::NoSuchFile : Refusal::Unreadable, errno);
    if (const auto refusal = refusalForMode(status.st_mode))
        return refused(*refusal);
    if (status.st_size > maximumBytes)
        return refused(Refusal::TooLarge);

    // The entry may have been swapped since: the open follows no link and
    // does not wait on a FIFO, and what was opened is looked at again.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refused(errno == ELOOP ? Refusal::Link : Refusal::Unreadable, errno);
    const auto closeFile = [fd] { ::close(fd); };
    if (::fstat(fd, &status) != 0) {
        const int failure = errno;
        closeFile();
        return refused(Refusal::Unreadable, failure);
    }
    if (const auto refusal = refusalForMode(status.st_mode)) {
        closeFile();
        return refused(*refusal);
    }
    if (status.st_size > maximumBytes) {
        closeFile();
        return refused(Refusal::TooLarge);
    }

    // The size is where reading starts, not a promise: a file still growing
    // is read on up to the limit. The byte past the size shows the growth.
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maximumBytes) {
                closeFile();
                return refused(Refusal::TooLarge);
            }
            bytes.resize(qsizetype(std::min<qint64>(maximumBytes + 1, qint64(bytes.size()) * 2 + 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int failure = errno;
            closeFile();
            return refused(Refusal::Unreadable, failure);
        }
        if (n == 0)
            break;
        filled += n;
    }
    closeFile();
    bytes.resize(filled);
    return bytes;
}

} // namespace RegularFile
