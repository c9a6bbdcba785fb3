/*
 * Builds paths below a bundle folder by joining strings. The two lookups differ only in the folder
 * they pass to pathInFolder(), which alone looks at the disk; helperPath() and loginItemPath()
 * answer whether or not the folder exists.
 */
#include "foundation/BundleExtensions.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

std::optional<QString> pathInFolder(const QString& folder, const QString& name, const QString& type)
{
    if (name.isEmpty())
        return std::nullopt;
    QString path = folder + u'/' + name;
    // "tool" with type "exe" becomes "tool.exe".
    if (!type.isEmpty())
        path += u'.' + type;
    // exists() follows links and is false when the target is missing; the second test lets such a
    // link still count as found.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    return path;
}

} // namespace

QString mainBundlePath()
{
    return QCoreApplication::applicationDirPath();
}

QString helperPath(const QString& bundlePath)
{
    return bundlePath + QStringLiteral("/Contents/Helpers");
}

QString loginItemPath(const QString& bundlePath)
{
    return bundlePath + QStringLiteral("/Contents/Library/LoginItems");
}

std::optional<QString> pathForHelper(const QString& name, const QString& type, const QString& bundlePath)
{
    return pathInFolder(helperPath(bundlePath), name, type);
}

std::optional<QString> pathForLoginItem(const QString& name, const QString& type, const QString& bundlePath)
{
    return pathInFolder(loginItemPath(bundlePath), name, type);
}
