#include "platform/core/PrivateFiles.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t OthersBits = S_IRWXG | S_IRWXO;

// Changes the entry `name` of the folder `dirfd` (or the path itself with
// AT_FDCWD) and, for a folder, what it holds. `budget` bounds the number of
// entries visited, so a folder somebody filled with millions of files costs
// a bounded time.
int restrictEntry(int dirfd, const char* name, int depth, long& budget)
{
    if (--budget < 0)
        return 0;
    struct stat status
    {
    };
    if (::fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return 0;
    int changed = 0;
    if ((status.st_mode & OthersBits) != 0) {
        if (::fchmodat(dirfd, name, status.st_mode & ~OthersBits & 07777, 0) != 0)
            return -1;
        changed = 1;
    }
    if (!S_ISDIR(status.st_mode) || depth <= 0)
        return changed;
    const int folder = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return changed;
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return changed;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0)))
            continue;
        changed += std::max(0, restrictEntry(folder, child, depth - 1, budget));
        if (budget < 0)
            break;
    }
    ::closedir(listing);
    return changed;
}

} // namespace

bool PrivateFiles::createIfMissing(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

int PrivateFiles::restrictToOwner(const QString& path, int maxDepth)
{
    long budget = 1'000'000;
    return restrictEntry(AT_FDCWD, QFile::encodeName(path).constData(), maxDepth, budget);
}
