#pragma once

#include <QFile>
#include <QString>
#include <optional>
#include <sys/stat.h>
#include <utility>

// The file a path names now: its device and inode, or nothing when there is
// none. Something opened on a file ahead of its use serves only while the
// path still names that very file (a file renamed or written over the path
// is another one).
inline std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QString& path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return std::pair(status.st_dev, status.st_ino);
}
