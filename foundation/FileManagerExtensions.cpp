/*
 * Answers questions about paths, links, free file names, file comments and application folders,
 * mixing Qt with direct system calls where links must not be followed or errno matters. Link
 * checks go through lstat, containment through fully resolved paths, and both folder-based naming
 * functions end in uniqueFilenameAmongTakenNames. No state is kept between calls, so each answer
 * holds only for the moment it was asked.
 */
#include "foundation/FileManagerExtensions.h"

#include "foundation/StringExtensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// The Cocoa "no such file" code.
constexpr qint64 FileNoSuchFileError = 4;
// Linux's own limit on links followed in one lookup.
constexpr int MaximumLinkHops = 40;

bool itemExistsAtPath(const QString& path)
{
    struct stat info;
    // lstat looks at the link itself, so a dangling link still counts as an item and its name as
    // taken.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The absolute, cleaned path with every symbolic link resolved in the part
// that exists; the rest, which does not exist yet, is kept as written.
QString resolvingSymlinksInPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // Moves trailing parts into `missing` until an existing ancestor is left. For /a/b/c with only
    // /a present, c and then b are prepended, giving the list b, c. QFileInfo::exists follows
    // links, so a dangling link counts as missing too.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        missing.prepend(existing.mid(slash + 1));
        // A slash at index 0 means the parent is the root, which left(0) would turn into an empty
        // path.
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    // The root already ends in a slash, so joining it the ordinary way would give "//part".
    for (const QString& part : missing)
        resolved = resolved == u"/" ? u'/' + part : resolved + u'/' + part;
    return resolved;
}

QString xdgDirectory(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + fallback;
}

} // namespace

bool isSymbolicLinkAtPath(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISLNK(info.st_mode);
}

bool isAliasFileAtPath(const QString& path)
{
    return isSymbolicLinkAtPath(path);
}

std::expected<QString, Error> resolveAliasFileAtPath(const QString& path, unsigned /*options*/)
{
    const Error noSuchFile(Error::CocoaDomain, FileNoSuchFileError);
    if (!itemExistsAtPath(path))
        return std::unexpected(noSuchFile);
    // A path that is no link comes back exactly as given, not made absolute or cleaned.
    QString current = path;
    for (int hop = 0; hop < MaximumLinkHops; ++hop) {
        if (!isSymbolicLinkAtPath(current))
            return current;
        // Qt gives the target as an absolute path, so a relative link works from its own folder,
        // whatever the working directory.
        const QString target = QFileInfo(current).symLinkTarget();
        if (target.isEmpty() || !itemExistsAtPath(target))
            return std::unexpected(noSuchFile);
        current = target;
    }
    // After 40 links without reaching an end, the chain is taken to be a loop.
    return std::unexpected(noSuchFile);
}

bool isItemAtPath(const QString& itemPath, const QString& directoryPath)
{
    if (!directoryExistsAtPath(directoryPath))
        return false;
    QString directory = resolvingSymlinksInPath(directoryPath);
    // The slash keeps siblings apart: /a/bc starts with /a/b but not with /a/b/. It also keeps the
    // directory from matching itself, since its own resolved path has no slash at the end.
    if (!directory.endsWith(u'/'))
        directory.append(u'/');
    return resolvingSymlinksInPath(itemPath).startsWith(directory);
}

bool directoryExistsAtPath(const QString& path)
{
    return QFileInfo(path).isDir();
}

QString uniqueFilenameFromName(const QString& fileName, const QString& directoryPath)
{
    return uniqueFilenameFromName(fileName, directoryPath, nullptr);
}

QString uniqueFilenameFromName(const QString& fileName, const QString& directoryPath,
                               const std::function<bool(const QString&)>& isTaken)
{
    const QString directory = directoryPath.endsWith(u'/') ? directoryPath : directoryPath + u'/';
    return uniqueFilenameAmongTakenNames(fileName, [&](const QString& name) {
        // The caller's names are asked first, which spares the lstat when they match; an empty
        // function, as the shorter overload passes, is skipped.
        return (isTaken && isTaken(name)) || itemExistsAtPath(directory + name);
    });
}

QString uniqueFilenameAmongTakenNames(const QString& fileName, const std::function<bool(const QString&)>& taken)
{
    if (!taken(fileName))
        return fileName;

    QString extension = pathExtension(fileName);
    QString base = stringByDeletingPathExtension(fileName);
    // An extension too long to leave room for a name and a number is part of the name.
    if (extension.toUtf8().size() > MaximumFilenameUTF8Length / 2) {
        // The whole name becomes the base and the number goes at its very end, so the suffix stays
        // short and the base keeps room.
        base = fileName;
        extension.clear();
    }
    const QString dotExtension = extension.isEmpty() ? QString() : u'.' + extension;
    for (quint64 n = 1;; ++n) {
        // The suffix is measured first and the base gets what is left. With a limit of 255 bytes,
        // "-1.jpg" takes 6 and leaves 249; at n = 10 the suffix is one byte longer and the base
        // may lose another character.
        const QString suffix = u'-' + QString::number(n) + dotExtension;
        const QString candidate =
            stringByTruncatingToUTF8Length(base, MaximumFilenameUTF8Length - suffix.toUtf8().size()) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

QString applicationSupportDirectory()
{
    return xdgDirectory("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/Varnoth");
}

QString cachesDirectory()
{
    return xdgDirectory("XDG_CACHE_HOME", QStringLiteral("/.cache")) + QStringLiteral("/Varnoth");
}

QString logsDirectory()
{
    return xdgDirectory("XDG_STATE_HOME", QStringLiteral("/.local/state")) + QStringLiteral("/Varnoth/Logs");
}

QString preferencesDirectory()
{
    return xdgDirectory("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/Varnoth");
}

namespace {

constexpr const char* commentAttribute = "user.xdg.comment";

} // namespace

std::expected<QString, Error> commentForFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // The size may change between the two calls when someone else writes the
    // comment; read again until it fits.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A null buffer of size 0 only asks for the length of the value.
        const ssize_t size = ::getxattr(name.constData(), commentAttribute, nullptr, 0);
        if (size < 0)
            return errno == ENODATA ? std::expected<QString, Error>(QString())
                                    : std::unexpected(Error::posix(errno, path));
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t read = ::getxattr(name.constData(), commentAttribute, value.data(), value.size());
        if (read >= 0)
            return QString::fromUtf8(value.constData(), read);
        // ERANGE means the value outgrew the buffer since it was measured, the one failure worth
        // another round.
        if (errno != ERANGE)
            return std::unexpected(Error::posix(errno, path));
    }
    return std::unexpected(Error::posix(ERANGE, path));
}

std::expected<void, Error> setCommentForFile(const QString& comment, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (comment.isEmpty()) {
        // An attribute that was not there is already removed, so ENODATA counts as success.
        if (::removexattr(name.constData(), commentAttribute) == 0 || errno == ENODATA)
            return {};
        return std::unexpected(Error::posix(errno, path));
    }
    const QByteArray value = comment.toUtf8();
    // Flags of 0 let the call create the attribute or replace an existing one.
    if (::setxattr(name.constData(), commentAttribute, value.constData(), value.size(), 0) == 0)
        return {};
    return std::unexpected(Error::posix(errno, path));
}

std::array<timespec, 2> modificationTimesKeepingAccess(const QDateTime& modified)
{
    const qint64 ms = modified.toMSecsSinceEpoch();
    std::array<timespec, 2> times{};
    times[0].tv_sec = 0;
    // With UTIME_OMIT the kernel ignores tv_sec and leaves the access time alone.
    times[0].tv_nsec = UTIME_OMIT;
    // Floor division: dates before 1970 have a negative remainder.
    times[1].tv_sec = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    // The nanoseconds must not be negative. For -1500 ms the seconds are -1 - 1 = -2 and the
    // remainder is -500 + 1000 = 500, so 500000000 ns: together -1.5 s.
    times[1].tv_nsec = ((ms % 1000 + 1000) % 1000) * 1000000;
    return times;
}
