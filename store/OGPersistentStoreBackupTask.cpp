#include "store/OGPersistentStoreBackupTask.h"

#include "foundation/FileManagerExtensions.h"
#include "platform/zip/ZipWriter.h"
#include "store/OGPersistentStoreManager.h"
#include "store/StoreLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary archives: hidden, and named so that no finished backup matches.
const QString TemporaryPrefix = QStringLiteral(".Varnoth backup in progress ");
const QString TemporarySuffix = QStringLiteral(".partial");

// The names in a folder, hidden ones included, sorted so that archives of the
// same folder list their entries alike. Unlike QDir this says when it fails:
// a folder skipped for want of permission would make a backup that lacks it.
std::expected<QStringList, Error> folderContents(const QString& folder)
{
    DIR* handle = ::opendir(QFile::encodeName(folder).constData());
    if (!handle)
        return std::unexpected(Error::posix(errno, folder));
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(handle)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(name);
        errno = 0;
    }
    const int readError = errno;
    ::closedir(handle);
    if (readError != 0)
        return std::unexpected(Error::posix(readError, folder));
    std::sort(names.begin(), names.end());
    return names;
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::unique_ptr<OGPersistentStoreBackupTask> OGPersistentStoreBackupTask::backupTask()
{
    auto& manager = OGPersistentStoreManager::sharedManager();
    const QString dataFolder = manager.applicationDataFolder();
    if (dataFolder.isEmpty() || !QFileInfo(dataFolder).isDir())
        return nullptr;
    const QString backupsFolder = manager.backupsFolder();
    if (backupsFolder.isEmpty())
        return nullptr;
    return std::make_unique<OGPersistentStoreBackupTask>(dataFolder, backupsFolder);
}

OGPersistentStoreBackupTask::OGPersistentStoreBackupTask(QString dataFolder, QString backupsFolder)
    : m_dataFolder(std::move(dataFolder)), m_backupsFolder(std::move(backupsFolder))
{
}

OGPersistentStoreBackupTask::~OGPersistentStoreBackupTask()
{
    cancel();
}

QString OGPersistentStoreBackupTask::archiveName(const QDate& date)
{
    return QStringLiteral("Varnoth %1.zip").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

void OGPersistentStoreBackupTask::execute()
{
    if (m_executed)
        return;
    m_executed = true;
    {
        std::lock_guard guard(m_lock);
        m_archiveName = archiveName(QDate::currentDate());
        m_backupDestinationPath =
            QDir(m_backupsFolder).filePath(uniqueFilenameFromName(m_archiveName, m_backupsFolder));
    }
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void OGPersistentStoreBackupTask::cancel()
{
    m_cancel = true;
    waitUntilExit();
}

void OGPersistentStoreBackupTask::waitUntilExit()
{
    if (m_thread.joinable())
        m_thread.join();
}

Error OGPersistentStoreBackupTask::error() const
{
    std::lock_guard guard(m_lock);
    return m_error;
}

QString OGPersistentStoreBackupTask::backupDestinationPath() const
{
    std::lock_guard guard(m_lock);
    return m_backupDestinationPath;
}

void OGPersistentStoreBackupTask::removeLeftoverArchives(const QString& backupsFolder)
{
    const auto names = folderContents(backupsFolder);
    if (!names)
        return;
    for (const QString& name : *names) {
        if (!name.startsWith(TemporaryPrefix) || !name.endsWith(TemporarySuffix))
            continue;
        const QByteArray path = QFile::encodeName(QDir(backupsFolder).filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A backup under way holds a lock on its file; a killed one held it
        // no longer once the kernel closed its files.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            qCInfo(lcStore).noquote() << "Removing the unfinished backup" << QFile::decodeName(path);
            ::unlink(path.constData());
        }
        ::close(fd);
    }
}

void OGPersistentStoreBackupTask::run()
{
    removeLeftoverArchives(m_backupsFolder);
    std::expected<QString, Error> result;
    QByteArray temporaryPath =
        QFile::encodeName(QDir(m_backupsFolder).filePath(TemporaryPrefix + QStringLiteral("XXXXXX") + TemporarySuffix));
    // Made with mode 0600, before a byte of the data folder is in it.
    const int fd = ::mkostemps(temporaryPath.data(), int(TemporarySuffix.size()), O_CLOEXEC);
    if (fd < 0) {
        result = std::unexpected(Error::posix(errno, m_backupsFolder));
    } else {
        ::flock(fd, LOCK_EX);
        const QString temporary = QFile::decodeName(temporaryPath);
        auto written = writeArchive(temporary);
        if (written && ::fsync(fd) != 0)
            written = std::unexpected(Error::posix(errno, temporary));
        result = written ? moveIntoPlace(temporary) : std::unexpected(written.error());
        if (!result)
            ::unlink(temporaryPath.constData());
        ::close(fd);
    }

    {
        std::lock_guard guard(m_lock);
        if (result) {
            m_backupDestinationPath = *result;
        } else {
            m_error = result.error();
            qCWarning(lcStore).noquote() << "The backup of" << m_dataFolder
                                         << "failed:" << result.error().debugDescription();
        }
    }
    m_status = result ? 0 : (m_cancel ? CancelledStatus : FailedStatus);
    m_running = false;
}

std::expected<void, Error> OGPersistentStoreBackupTask::writeArchive(const QString& temporaryPath)
{
    ZipWriter writer;
    writer.setCancelFlag(&m_cancel);
    writer.setProgressCounter(&m_bytesRead);
    if (auto opened = writer.open(temporaryPath); !opened)
        return opened;
    const QString top = QFileInfo(m_dataFolder).fileName();
    // Depth first; a folder is listed only once its own entry is written.
    QList<std::pair<QString, QString>> pending{{m_dataFolder, top}};
    while (!pending.isEmpty()) {
        const auto [path, name] = pending.takeLast();
        if (m_cancel)
            return std::unexpected(ZipWriter::cancelledError());
        struct stat status
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return std::unexpected(Error::posix(errno, path));
        // Sockets, pipes and devices hold nothing a restore could use; a
        // backups folder kept inside the data folder would hold this archive.
        if ((!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
            || path == m_backupsFolder)
            continue;
        if (auto added = writer.addPath(path, name); !added)
            return added;
        if (!S_ISDIR(status.st_mode))
            continue;
        const auto contents = folderContents(path);
        if (!contents)
            return std::unexpected(contents.error());
        for (auto it = contents->crbegin(); it != contents->crend(); ++it)
            pending.append({QDir(path).filePath(*it), name + u'/' + *it});
    }
    return writer.close();
}

std::expected<QString, Error> OGPersistentStoreBackupTask::moveIntoPlace(const QString& temporaryPath)
{
    const QByteArray from = QFile::encodeName(temporaryPath);
    QString destination = backupDestinationPath();
    // Another backup of the same day may have taken the name since: never
    // replace it, take the next free one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray to = QFile::encodeName(destination);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            syncFolder(m_backupsFolder);
            return destination;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: a hard link refuses an existing name too.
            if (::link(from.constData(), to.constData()) == 0) {
                ::unlink(from.constData());
                syncFolder(m_backupsFolder);
                return destination;
            }
        }
        if (errno != EEXIST)
            return std::unexpected(Error::posix(errno, destination));
        destination = QDir(m_backupsFolder).filePath(uniqueFilenameFromName(m_archiveName, m_backupsFolder));
    }
    return std::unexpected(Error::posix(EEXIST, destination));
}
