/*
 * Copies a tree by recursion, making each folder before its contents and finishing it after them,
 * and removes a tree. One Copying is shared by the whole recursion, so its counts and limit cover
 * the tree rather than a single folder. copyTree() looks at an entry with lstat, then remakes a
 * link, hands a regular file to copyFile() or descends into a folder. The first error stops the
 * walk and travels back up as the result. What was copied by then stays at the target;
 * removeTree() can clear it.
 */
#include "bundleswap/FolderCopy.h"

#include "bundleswap/SwapProgress.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bundleswap {

namespace foldercopy {

// The source itself is depth 0, so an entry at depth 64 is still copied and one at 65 is refused.
// This also bounds the open folder handles, since each level keeps its own while its children are
// copied.
constexpr int MaximumDepth = 64;
constexpr qint64 MaximumEntries = 1000000;

// Reads errno, so it must be called before a close() or another call can overwrite it.
QString failure(const QString& what, const QByteArray& path)
{
    return QStringLiteral("%1 “%2” (%3).")
        .arg(what, QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
}

struct Copying
{
    // Counts links and folders as well as files, the source included, while files below counts
    // regular files only.
    qint64 entries = 0;
    qint64 files = 0;
    FolderCopy::FileCopied fileCopied;
};

std::expected<void, QString> copyFile(const QByteArray& source, const QByteArray& target, const struct stat& status)
{
    const int from = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return std::unexpected(failure(QStringLiteral("Cannot read"), source));
    // O_EXCL refuses a target that already exists instead of overwriting it. The mode stays 0600
    // while data is written; the final one comes from fchmod, which the umask does not cut down.
    const int to = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        const auto error = failure(QStringLiteral("Cannot make"), target);
        ::close(from);
        return std::unexpected(error);
    }
    char buffer[64 * 1024];
    bool ok = true;
    while (true) {
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        // A write may take only part of the buffer: of 65536 bytes read it may accept 40000, and
        // the next turn then writes the other 25536 from offset 40000.
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(to, buffer + written, size_t(count - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0) {
                ok = false;
                break;
            }
            written += step;
        }
        if (!ok)
            break;
    }
    const timespec times[2] = {status.st_atim, status.st_mtim};
    // Times are set after the last write, which would change them again, and fsync comes last so
    // that it covers mode and times too. The chain stops at the first failure, which leaves errno
    // for the message.
    ok = ok && ::fchmod(to, status.st_mode & 07777) == 0 && ::futimens(to, times) == 0 && ::fsync(to) == 0;
    const auto error = ok ? QString() : failure(QStringLiteral("Cannot copy to"), target);
    ::close(from);
    ::close(to);
    if (!ok)
        return std::unexpected(error);
    return {};
}

std::expected<void, QString> copyTree(const QByteArray& source, const QByteArray& target, int depth, Copying& copying)
{
    if (depth > MaximumDepth)
        return std::unexpected(
            QStringLiteral("“%1” is nested too deeply to be a program.").arg(QFile::decodeName(source)));
    struct stat status
    {
    };
    if (::lstat(source.constData(), &status) != 0)
        return std::unexpected(failure(QStringLiteral("Cannot read"), source));
    if (++copying.entries > MaximumEntries)
        return std::unexpected(
            QStringLiteral("“%1” holds too many files to be a program.").arg(QFile::decodeName(source)));
    if (S_ISLNK(status.st_mode)) {
        QByteArray link(4096, '\0');
        const ssize_t length = ::readlink(source.constData(), link.data(), size_t(link.size()));
        if (length < 0 || length >= link.size())
            return std::unexpected(failure(QStringLiteral("Cannot read the link"), source));
        link.truncate(length);
        if (::symlink(link.constData(), target.constData()) != 0)
            return std::unexpected(failure(QStringLiteral("Cannot make the link"), target));
        return {};
    }
    if (S_ISREG(status.st_mode)) {
        if (auto copied = copyFile(source, target, status); !copied)
            return copied;
        ++copying.files;
        if (copying.fileCopied)
            copying.fileCopied(copying.files);
        return {};
    }
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(
            QStringLiteral("“%1” is neither a file, a folder nor a link.").arg(QFile::decodeName(source)));
    // The owner needs write access to fill the folder, so it starts as 0700 even when the source
    // is read-only; the real mode follows once the children are in.
    if (::mkdir(target.constData(), 0700) != 0)
        return std::unexpected(failure(QStringLiteral("Cannot make the folder"), target));
    DIR* folder = ::opendir(source.constData());
    if (!folder)
        return std::unexpected(failure(QStringLiteral("Cannot read the folder"), source));
    std::expected<void, QString> result;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        result = copyTree(source + '/' + name, target + '/' + name, depth + 1, copying);
        // Leaves the loop rather than the function, so that the folder handle is closed on failure
        // too.
        if (!result)
            break;
    }
    ::closedir(folder);
    if (!result)
        return result;
    // Adding children changes a folder's modification time, so its times can only be set now.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (::chmod(target.constData(), status.st_mode & 07777) != 0
        || ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW) != 0
        || !syncFolder(QFile::decodeName(target)))
        return std::unexpected(failure(QStringLiteral("Cannot finish the folder"), target));
    return {};
}

} // namespace foldercopy

// The target must not exist yet and its parent must, because neither is replaced or made here.
std::expected<void, QString> FolderCopy::copy(const QString& source, const QString& target, FileCopied fileCopied)
{
    foldercopy::Copying copying;
    copying.fileCopied = std::move(fileCopied);
    return foldercopy::copyTree(QFile::encodeName(source), QFile::encodeName(target), 0, copying);
}

std::expected<void, QString> FolderCopy::removeTree(const QString& path)
{
    struct stat status
    {
    };
    const QByteArray name = QFile::encodeName(path);
    // A path that is already gone counts as removed, so the call can be repeated.
    if (::lstat(name.constData(), &status) != 0)
        return errno == ENOENT ? std::expected<void, QString>()
                               : std::unexpected(foldercopy::failure(QStringLiteral("Cannot remove"), name));
    if (!S_ISDIR(status.st_mode)) {
        if (::unlink(name.constData()) != 0)
            return std::unexpected(foldercopy::failure(QStringLiteral("Cannot remove"), name));
        return {};
    }
    // QDir removes links as links, never what they point to.
    if (!QDir(path).removeRecursively())
        return std::unexpected(QStringLiteral("Cannot remove “%1” entirely.").arg(path));
    return {};
}

} // namespace bundleswap
