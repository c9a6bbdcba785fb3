#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>
#include <expected>

// Reads and writes of files in the shared folder, coordinated with other
// processes (ours on other computers write through the file-sync tool, ours
// on this one through these same calls): a reader holds a shared flock on the
// file while it reads; a writer writes a temporary file beside the target
// under an exclusive flock, takes the target's exclusive flock (waiting for
// readers) and renames the temporary file over it. A reader therefore sees
// the old file or the new one, never a part.
namespace FileCoordinator {

// The largest file read() hands back; bigger ones are refused.
inline constexpr qint64 DefaultReadLimit = qint64(256) * 1024 * 1024;

std::expected<QByteArray, Error> read(const QString& path, qint64 limit = DefaultReadLimit);
// Creates the folder when missing; fails in a folder that is not writable
// (isWritableFolder). The file is made readable by the user only.
std::expected<void, Error> write(const QString& path, const QByteArray& data);
// Removes the file under an exclusive lock; a missing file is no error.
std::expected<void, Error> remove(const QString& path);

// Whether files can be made in the folder at `path`: it exists, the process
// may write it, and its owner's write bit is set (a process running as root
// could write anyway, but a folder the user made read-only stays as it is).
bool isWritableFolder(const QString& path);

// Whether `name` is a temporary name of ours or of a file-sync tool (a
// file being written, never to be read as it is).
bool isTemporaryName(const QString& name);
// A file counts as uploaded once it stands complete in the folder: a regular
// file under its own (not a temporary) name that no writer holds.
bool isUploaded(const QString& path);

} // namespace FileCoordinator
