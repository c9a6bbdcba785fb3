#pragma once

#include "platform/core/Error.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <ctime>
#include <expected>
#include <functional>

// File and folder helpers the other layers share. Paths are absolute or
// relative to the working directory, as QFile takes them.

// The item itself (links not followed) is a symbolic link; false when it
// cannot be examined.
bool isSymbolicLinkAtPath(const QString& path);

// Finder alias files do not exist here; the platform counted symbolic links
// as aliases too, and they are what a Linux desktop makes in their place.
bool isAliasFileAtPath(const QString& path);

// The item an alias (symbolic link) points to, following chains of links;
// a path that is no link is its own target. `options` is accepted for the
// callers' sake and has no meaning here. Errors: Cocoa domain code 4 (no
// such file) when the item, or the end of the chain, does not exist or the
// chain loops.
std::expected<QString, Error> resolveAliasFileAtPath(const QString& path, unsigned options = 0);

// Whether `itemPath`, with symbolic links resolved, lies inside the existing
// directory `directoryPath` (links resolved too). A directory is not inside itself.
bool isItemAtPath(const QString& itemPath, const QString& directoryPath);

// An item exists at the path and is a directory (links followed).
bool directoryExistsAtPath(const QString& path);

// A file name that names nothing yet in `directoryPath`: the name itself when
// free, otherwise "<base>-<n>.<extension>" (or "<base>-<n>" for a name without
// extension) with the first free n from 1. The base is cut on whole
// characters so that the name stays within 255 UTF-8 bytes.
QString uniqueFilenameFromName(const QString& fileName, const QString& directoryPath);
// The same, with the names `isTaken` answers true for counted as taken too:
// those a writer has chosen but not yet put in place.
QString uniqueFilenameFromName(const QString& fileName, const QString& directoryPath,
                               const std::function<bool(const QString&)>& isTaken);
// The same naming, the folder left alone: a name is taken when `taken`
// answers true for it (for a caller that listed the folder itself).
QString uniqueFilenameAmongTakenNames(const QString& fileName, const std::function<bool(const QString&)>& taken);

// The times futimens() and utimensat() take to set a file's modification
// date to `modified`, to the millisecond, and leave its access date as it is.
std::array<timespec, 2> modificationTimesKeepingAccess(const QDateTime& modified);

// The comment a person gave a file in the file manager, kept in the extended
// attribute "user.xdg.comment" (UTF-8), as desktop file managers keep it.
// A file without the attribute has the empty comment. A file system without
// user extended attributes, or a file that cannot be read, gives an Error of
// the POSIX domain (ENOTSUP, ENOENT, ...): no comment, as the importer must
// tell apart from an empty one.
std::expected<QString, Error> commentForFile(const QString& path);
// Stores the comment (symbolic links followed); the empty comment removes the
// attribute. Errors as commentForFile gives them.
std::expected<void, Error> setCommentForFile(const QString& comment, const QString& path);

// The folders of the application, following the XDG base directories (an
// unset or relative variable falls back to its default). None is created here.
// $XDG_DATA_HOME/Varnoth (default ~/.local/share/Varnoth).
QString applicationSupportDirectory();
// $XDG_CACHE_HOME/Varnoth (default ~/.cache/Varnoth).
QString cachesDirectory();
// $XDG_STATE_HOME/Varnoth/Logs (default ~/.local/state/Varnoth/Logs).
QString logsDirectory();
// $XDG_CONFIG_HOME/Varnoth (default ~/.config/Varnoth).
QString preferencesDirectory();
