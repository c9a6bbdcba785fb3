#include "platform/ipc/InstanceLocation.h"

#include "platform/ipc/IpcError.h"
#include "platform/ipc/IpcLogging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ipc {

namespace {

// The canonical path of the data folder, which may not exist yet (a first
// start makes it): the nearest existing parent is resolved, the rest kept.
QString canonicalDataFolder(const QString& dataFolder)
{
    QString path = QDir::cleanPath(QDir(dataFolder).absolutePath());
    QString rest;
    while (true) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(QDir(dataFolder).absolutePath());
        rest = rest.isEmpty() ? path.mid(slash + 1) : path.mid(slash + 1) + QLatin1Char('/') + rest;
        path = path.left(slash);
    }
}

QString fallbackFolder()
{
    return QStringLiteral("/tmp/varnoth-%1").arg(::geteuid());
}

bool fitsSocketAddress(const QString& path)
{
    return size_t(path.toLocal8Bit().size()) < sizeof(sockaddr_un::sun_path);
}

} // namespace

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
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(
            IpcError::make(IpcError::FolderUnavailable,
                           QStringLiteral("The folder “%1” for Varnoth's socket cannot be made (%2).")
                               .arg(folder, QString::fromLocal8Bit(std::strerror(errno))),
                           folder));
    if (auto safe = checkPrivateFolder(folder); !safe)
        return std::unexpected(safe.error());

    InstanceLocation location;
    location.m_folder = QDir::cleanPath(folder);
    const QString stem = location.m_folder + QStringLiteral("/varnoth-") + dataFolderHash(dataFolder).left(32);
    location.m_socketPath = stem + QStringLiteral(".socket");
    location.m_lockPath = stem + QStringLiteral(".lock");
    location.m_quickInputSocketPath = stem + QStringLiteral(".quickinput");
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
    return inFolder(fallbackFolder(), dataFolder);
}

} // namespace ipc
