/*
 * Works out where the copy for a data folder has its sockets and lock file, and finds the socket
 * of a given process by going the other way. Forwards, the folder's canonical path is hashed into
 * a file name stem under the runtime folder or, failing that, one in /tmp. Backwards, the kernel's
 * lock table is matched against the lock files in those same folders. Both ways pass through
 * checkPrivateFolder before a folder is used.
 */
#include "platform/ipc/InstanceLocation.h"

#include "platform/ipc/IpcError.h"
#include "platform/ipc/IpcLogging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace ipc {

namespace {

// The canonical path of the data folder, which may not exist yet (a first
// start makes it): the nearest existing parent is resolved, the rest kept.
QString canonicalDataFolder(const QString& dataFolder)
{
    // With /home/u a link to /srv/u and nothing below it yet, /home/u/new/data moves "data" and
    // then "new" into the rest, resolves /home/u, and gives /srv/u/new/data. The result therefore
    // stays the same once the folder has been made.
    QString path = QDir::cleanPath(QDir(dataFolder).absolutePath());
    QString rest;
    while (true) {
        // Qt returns an empty text here for a path that does not exist, which sends the loop one
        // level up.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // A slash at 0 means that only the root is left above, so no existing parent has a link to
        // resolve.
        if (slash <= 0)
            return QDir::cleanPath(QDir(dataFolder).absolutePath());
        rest = rest.isEmpty() ? path.mid(slash + 1) : path.mid(slash + 1) + QLatin1Char('/') + rest;
        path = path.left(slash);
    }
}

QString fallbackFolder()
{
    // The effective user id matches the owner test in checkPrivateFolder and gives each user a
    // separate name in the shared /tmp.
    return QStringLiteral("/tmp/varnoth-%1").arg(::geteuid());
}

bool fitsSocketAddress(const QString& path)
{
    // The limit is in encoded bytes, not characters, and the strict comparison leaves room for the
    // closing zero byte.
    return size_t(path.toLocal8Bit().size()) < sizeof(sockaddr_un::sun_path);
}

// A lock file's identity as /proc/locks writes it: "<major>:<minor>:<inode>",
// the device numbers in two-digit hex.
QByteArray lockIdentity(dev_t device, ino_t inode)
{
    // Device 8:1 with inode 1234 gives "08:01:1234". Two digits are a minimum, so major 259 is
    // written as "103" and not cut.
    return QByteArray::number(::major(device), 16).rightJustified(2, '0') + ':'
           + QByteArray::number(::minor(device), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(inode));
}

// The identities of the files on which `pid` holds a flock(2) lock. The
// table is the kernel's, so a lock file's number is trusted only when the
// kernel agrees that process holds it.
QSet<QByteArray> flockedBy(qint64 pid)
{
    QSet<QByteArray> held;
    QFile locks(QStringLiteral("/proc/locks"));
    // A table that cannot be read looks like a process without locks, so the search ends with
    // nullopt and no error.
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return held;
    // One line per lock; a machine with more than this many is not ours to scan.
    constexpr int MaximumLines = 100000;
    const QByteArray number = QByteArray::number(pid);
    // A file of /proc has no size: read until a read comes back empty.
    for (int line = 0; line < MaximumLines; ++line) {
        const QByteArray text = locks.readLine(4096);
        if (text.isEmpty())
            break;
        // The kernel pads its columns with runs of blanks; simplified() makes each run one, so the
        // process number is at index 4 and the file's identity at index 5.
        const QList<QByteArray> fields = text.simplified().split(' ');
        // "1: FLOCK ADVISORY WRITE 1234 fe:00:5678 0 EOF"; waiters ("1: -> FLOCK ...") hold nothing.
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(4) != number)
            continue;
        held.insert(fields.at(5).toLower());
    }
    return held;
}

} // namespace

std::optional<QString> InstanceLocation::socketServedByProcess(qint64 pid)
{
    // The order is that of forDataFolder, the runtime folder first, and the first match wins.
    QStringList folders;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        folders.append(runtime);
    folders.append(fallbackFolder());
    return socketServedByProcess(pid, folders);
}

std::optional<QString> InstanceLocation::socketServedByProcess(qint64 pid, const QStringList& folders)
{
    if (pid <= 0)
        return std::nullopt;
    const QSet<QByteArray> held = flockedBy(pid);
    // Without a held lock no file could match, so the folders need not be read.
    if (held.isEmpty())
        return std::nullopt;
    // A runtime folder holds sockets of many programs; ours are a few.
    constexpr int MaximumEntries = 10000;
    for (const QString& folder : folders) {
        // A folder that is missing or not private is passed over, so the next one still gets its
        // turn.
        if (!checkPrivateFolder(folder))
            continue;
        const QStringList locks =
            QDir(folder).entryList({QStringLiteral("varnoth-*.lock")}, QDir::Files | QDir::System, QDir::Name);
        for (qsizetype i = 0; i < locks.size() && i < MaximumEntries; ++i) {
            const QString lockPath = QDir(folder).filePath(locks.at(i));
            struct stat status
            {
            };
            // lstat does not follow a symbolic link, so a link with a fitting name fails the
            // regular file test.
            if (::lstat(QFile::encodeName(lockPath).constData(), &status) != 0 || !S_ISREG(status.st_mode)
                || status.st_uid != ::geteuid())
                continue;
            // Compares device and inode, since the lock table names no paths.
            if (!held.contains(lockIdentity(status.st_dev, status.st_ino)))
                continue;
            QFile lock(lockPath);
            // The kernel's table and the file's own text must both name the process; trimming
            // allows for a line end after the number.
            if (!lock.open(QIODevice::ReadOnly) || lock.read(32).trimmed() != QByteArray::number(pid))
                continue;
            // Socket and lock share a stem in inFolder, so "varnoth-ab.lock" loses five characters
            // and becomes "varnoth-ab.socket".
            return lockPath.chopped(int(qstrlen(".lock"))) + QStringLiteral(".socket");
        }
    }
    return std::nullopt;
}

QString InstanceLocation::dataFolderHash(const QString& dataFolder)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalDataFolder(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::expected<void, Error> InstanceLocation::checkPrivateFolder(const QString& folder)
{
    struct stat status
    {
    };
    // lstat describes a symbolic link itself and not its target, so a link to a good folder is
    // refused by the directory test below.
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return std::unexpected(
            IpcError::make(IpcError::FolderUnavailable,
                           QStringLiteral("The folder “%1” for Varnoth's socket cannot be read (%2).")
                               .arg(folder, QString::fromLocal8Bit(std::strerror(errno))),
                           folder));
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(IpcError::make(
            IpcError::UnsafeFolder,
            QStringLiteral("“%1” should be a private folder for Varnoth's socket, but it is not a folder. Remove it "
                           "and start again.")
                .arg(folder),
            folder));
    if (status.st_uid != ::geteuid())
        return std::unexpected(IpcError::make(
            IpcError::UnsafeFolder,
            QStringLiteral("The folder “%1” for Varnoth's socket belongs to another user (uid %2). Remove it and "
                           "start again.")
                .arg(folder)
                .arg(status.st_uid),
            folder));
    // The mask covers the rights of group and others: 0750 leaves 050 and is refused, 0700 leaves
    // nothing and passes.
    if ((status.st_mode & 077) != 0)
        return std::unexpected(IpcError::make(
            IpcError::UnsafeFolder,
            QStringLiteral("The folder “%1” for Varnoth's socket is open to other users (mode %2). Make it private "
                           "with “chmod 700” or remove it, and start again.")
                .arg(folder, QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))),
            folder));
    return {};
}

std::expected<InstanceLocation, Error> InstanceLocation::inFolder(const QString& folder, const QString& dataFolder)
{
    // An existing folder is no failure, as the check below judges it. Only the last level is made,
    // so a missing parent ends in the error.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(
            IpcError::make(IpcError::FolderUnavailable,
                           QStringLiteral("The folder “%1” for Varnoth's socket cannot be made (%2).")
                               .arg(folder, QString::fromLocal8Bit(std::strerror(errno))),
                           folder));
    // Checked after mkdir and not before, so that whatever stands at the path by then is what gets
    // judged.
    if (auto safe = checkPrivateFolder(folder); !safe)
        return std::unexpected(safe.error());

    InstanceLocation location;
    location.m_folder = QDir::cleanPath(folder);
    // Half of the hash's 64 hex digits keeps the path short: under /run/user/1000 the longest of
    // the three names comes to 14 + 9 + 32 + 11 = 66 bytes.
    const QString stem = location.m_folder + QStringLiteral("/varnoth-") + dataFolderHash(dataFolder).left(32);
    location.m_socketPath = stem + QStringLiteral(".socket");
    location.m_lockPath = stem + QStringLiteral(".lock");
    location.m_quickInputSocketPath = stem + QStringLiteral(".quickinput");
    // The lock path is not measured, since it names an ordinary file and not a socket.
    if (!fitsSocketAddress(location.m_socketPath) || !fitsSocketAddress(location.m_quickInputSocketPath))
        return std::unexpected(IpcError::make(
            IpcError::FolderUnavailable,
            QStringLiteral("The path of Varnoth's socket “%1” is too long for a socket.").arg(location.m_socketPath),
            folder));
    return location;
}

std::expected<InstanceLocation, Error> InstanceLocation::forDataFolder(const QString& dataFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        // The runtime folder is the session's, made by the login manager: it
        // is used as it is, never made here.
        if (auto safe = checkPrivateFolder(runtime); !safe)
            qCWarning(lcIpc).noquote() << "not using XDG_RUNTIME_DIR:" << safe.error().localizedDescription();
        else if (auto location = inFolder(runtime, dataFolder))
            return location;
        else
            qCWarning(lcIpc).noquote() << "not using XDG_RUNTIME_DIR:" << location.error().localizedDescription();
    }
    // Reached when the runtime folder is unset, relative, not private or too long for a socket
    // path. There is no further choice, so an error here goes to the caller.
    return inFolder(fallbackFolder(), dataFolder);
}

} // namespace ipc
