#pragma once

#include <QString>
#include <QStringList>

// Path look-ups of the sync framework in the user's XDG folders.
namespace Tarnquist {

// $XDG_DATA_HOME (the temporary folder when there is none) plus `name`.
QString appSupportDirectoryPathForApplication(const QString& name);
// $XDG_CACHE_HOME / the documents folder; empty when there is none.
QString cacheDirectoryPath();
QString documentsDirectoryPath();

// Full paths of every file below `directory`, at any depth, whose extension is
// exactly `extension`.
QStringList pathsToFilesInDirectoryAtPath(const QString& directory, const QString& extension);

// The first file under Documents / Caches named `name`.`extension` (at any depth),
// else the application's resource ":/<name>.<extension>", else empty.
QString pathInDocumentsOrBundleForResourceNamed(const QString& name, const QString& extension);
QString pathInCachesOrBundleForResourceNamed(const QString& name, const QString& extension);

} // namespace Tarnquist
