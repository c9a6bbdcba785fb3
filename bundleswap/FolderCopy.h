#pragma once

#include <QString>
#include <expected>
#include <functional>

namespace bundleswap {

// Copies a folder to a new place on another file system, as a rename would
// have moved it: modes, symbolic links (as links) and modification times
// kept, every file and folder flushed to the disk before it returns. Refuses
// anything else (devices, pipes, sockets), and a tree deeper or larger than
// a program is.
class FolderCopy
{
public:
    // Called after each regular file copied, with their count so far.
    using FileCopied = std::function<void(qint64 count)>;

    static std::expected<void, QString> copy(const QString& source, const QString& target, FileCopied fileCopied = {});

    // Removes a folder and what it holds, never following links out of it.
    static std::expected<void, QString> removeTree(const QString& path);
};

} // namespace bundleswap
