/*
 * Makes an alias as a symbolic link, and leaves recognising and resolving one to the file
 * manager's functions. Creation checks the target, the alias path, its folder and the name's
 * length in that order, so the first failure decides the error, and nothing is written before the
 * final system call. An object holds just a path, and each resolution starts from it anew.
 */
#include "interchange/OGAliasFile.h"

#include "foundation/FileManagerExtensions.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <unistd.h>

namespace {

Error noSuchFileError(const QString& path)
{
    return Error::withDescription(
               Error::CocoaDomain, 4,
               QStringLiteral("The file \u201c%1\u201d doesn\u2019t exist.").arg(QFileInfo(path).fileName()))
        .withUserInfoValue(Error::FilePathKey, path);
}

} // namespace

bool OGAliasFile::isAliasFileAtPath(const QString& path)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::isAliasFileAtPath(path);
}

std::optional<OGAliasFile> OGAliasFile::aliasFileWithPath(const QString& path)
{
    if (!isAliasFileAtPath(path))
        return std::nullopt;
    return OGAliasFile(path);
}

std::expected<QString, Error> OGAliasFile::resolvedPathWithOptions(unsigned options) const
{
    return resolveAliasFileAtPath(m_path, options);
}

std::expected<void, Error> OGAliasFile::createAliasAtPath(const QString& aliasPath, const QString& targetPath)
{
    const QFileInfo target(targetPath);
    // exists() follows links, so a target that is itself a dangling link is refused here.
    if (targetPath.isEmpty() || !target.exists())
        return std::unexpected(noSuchFileError(targetPath));

    const QFileInfo alias(aliasPath);
    // A dangling link is something too: the test must not follow links.
    if (alias.exists() || alias.isSymLink())
        return std::unexpected(
            Error::withDescription(OSStatusErrorDomain, DuplicateFilenameError,
                                   QStringLiteral("An item named \u201c%1\u201d already exists.").arg(alias.fileName()))
                .withUserInfoValue(Error::FilePathKey, aliasPath));
    if (!QFileInfo(alias.path()).isDir())
        return std::unexpected(noSuchFileError(alias.path()));
    // size() counts UTF-16 units, not encoded bytes: 200 letters of two UTF-8 bytes each pass as
    // 200, though they take 400 bytes on disk.
    if (alias.fileName().size() > 255)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 514,
                                   QStringLiteral("The name \u201c%1\u201d is too long.").arg(alias.fileName()))
                .withUserInfoValue(Error::FilePathKey, aliasPath));

    // The absolute path keeps the link valid wherever the alias is moved to.
    const QByteArray targetBytes = QFile::encodeName(target.absoluteFilePath());
    const QByteArray aliasBytes = QFile::encodeName(alias.absoluteFilePath());
    // symlink never replaces an existing entry, so something created at the alias path since the
    // test above survives and comes back as EEXIST.
    if (::symlink(targetBytes.constData(), aliasBytes.constData()) != 0)
        return std::unexpected(Error::posix(errno, aliasPath));
    return {};
}
