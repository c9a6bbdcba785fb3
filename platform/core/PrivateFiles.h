#pragma once

#include <QString>

// The library is one user's: its folder and every file in it are kept from
// other accounts on the same computer, whatever the umask of the session.
namespace PrivateFiles {

// Makes an empty file that only its owner may read and write, unless
// something already stands at `path`. A database opened on it afterwards
// gives its journal the same mode. False when nothing could be made.
bool createIfMissing(const QString& path);

// Takes the group's and others' permissions from `path` and, for a folder,
// from every file and folder below it, no deeper than `maxDepth` levels.
// Links are never followed; only regular files and folders change. Returns
// how many entries were changed, or -1 when `path` itself could not be.
int restrictToOwner(const QString& path, int maxDepth = 16);

} // namespace PrivateFiles
