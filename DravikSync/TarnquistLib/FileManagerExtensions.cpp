/*
 * Builds paths in the user's standard folders and looks files up there, falling back to the
 * resources compiled into the application. The look-ups walk the folder tree anew on each call and
 * cache nothing. Paths are just computed; no folder is created.
 */
#include "DravikSync/TarnquistLib/FileManagerExtensions.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

namespace Tarnquist {

namespace {

QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList paths = QStandardPaths::standardLocations(location);
    return paths.isEmpty() ? QString() : paths.first();
}

// The folder wins over the resource. The name is compared with everything before the last dot, so
// "a.b" with "txt" finds "a.b.txt".
QString findInOrBundle(const QString& directory, const QString& name, const QString& extension)
{
    if (!directory.isEmpty()) {
        for (const QString& path : pathsToFilesInDirectoryAtPath(directory, extension))
            if (QFileInfo(path).completeBaseName() == name)
                return path;
    }
    const QString resource = QStringLiteral(":/%1.%2").arg(name, extension);
    return QFileInfo::exists(resource) ? resource : QString();
}

} // namespace

QString appSupportDirectoryPathForApplication(const QString& name)
{
    QString base = firstLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QDir(base).filePath(name);
}

QString cacheDirectoryPath()
{
    return firstLocation(QStandardPaths::GenericCacheLocation);
}
QString documentsDirectoryPath()
{
    return firstLocation(QStandardPaths::DocumentsLocation);
}

QStringList pathsToFilesInDirectoryAtPath(const QString& directory, const QString& extension)
{
    QStringList paths;
    // Hidden entries are included, while symbolic links to folders are not entered.
    QDirIterator it(directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The suffix is the part after the last dot and is compared case-sensitively.
        if (it.fileInfo().suffix() == extension)
            paths += path;
    }
    // The iterator promises no order; sorting makes the first match in findInOrBundle predictable.
    paths.sort();
    return paths;
}

QString pathInDocumentsOrBundleForResourceNamed(const QString& name, const QString& extension)
{
    return findInOrBundle(documentsDirectoryPath(), name, extension);
}

QString pathInCachesOrBundleForResourceNamed(const QString& name, const QString& extension)
{
    return findInOrBundle(cacheDirectoryPath(), name, extension);
}

} // namespace Tarnquist
