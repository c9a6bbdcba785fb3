#include "store/OGLockFile.h"

#include "foundation/FileManagerExtensions.h"
#include "foundation/OGLog.h"
#include "foundation/OGUUID.h"
#include "foundation/SystemInformation.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "store/OGLockFileFacts.h"
#include "store/StoreLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace {

std::optional<QVariantMap> readLockInfo(const QString& path)
{
    const auto value = PropertyList::readFile(path);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

QString loginUserName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

bool isInsideDropbox(const QString& path, const OGLockFileFacts& facts)
{
    const auto dropbox = facts.dropboxPath();
    return dropbox && isItemAtPath(path, *dropbox);
}

// Temporary names beside the lock: a description before it is linked to the
// lock's name, and a lock moved aside to be broken.
const QString LeftoverNewInfix = QStringLiteral(".new-");
const QString LeftoverStaleInfix = QStringLiteral(".stale-");
// Taking a lock writes a few hundred bytes: a temporary file or an empty lock
// this old was left by a process that died at it.
constexpr qint64 AbandonedAfterSeconds = 60;

// An empty lock file, as a process killed between creating and writing it
// left it (earlier versions created the lock in place).
bool isAbandonedEmptyLock(const QFileInfo& file)
{
    return file.isFile() && !file.isSymLink() && file.size() == 0
           && file.lastModified().toUTC().secsTo(QDateTime::currentDateTimeUtc()) > AbandonedAfterSeconds;
}

// 0, or the errno of the failed write.
int writeAll(int fd, const QByteArray& data)
{
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + offset, size_t(data.size() - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        offset += n;
    }
    return 0;
}

// Descriptions written ahead (OGLockFile::prepareAhead()).
struct PreparedLock
{
    QByteArray temporary;
    QVariantMap info;
};

// By standardised lock path: those being written, and those ready to link;
// the descriptors of those written whose flush is still to come.
struct PreparedLocks
{
    std::mutex mutex;
    std::condition_variable settled;
    QSet<QString> writing;
    QHash<QString, PreparedLock> ready;
    QList<int> unflushed;
};

PreparedLocks& preparedLocks()
{
    static PreparedLocks locks;
    return locks;
}

// The description written ahead for the lock at `path`, once written.
std::optional<PreparedLock> takePreparedAhead(const QString& path)
{
    PreparedLocks& locks = preparedLocks();
    std::unique_lock guard(locks.mutex);
    locks.settled.wait(guard, [&] { return !locks.writing.contains(path); });
    const auto found = locks.ready.find(path);
    if (found == locks.ready.end())
        return std::nullopt;
    PreparedLock prepared = *found;
    locks.ready.erase(found);
    return prepared;
}

QString standardised(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

} // namespace

QString OGHostNameFromLockInfo(const QVariantMap& lockInfo)
{
    if (const QString name = lockInfo.value(OGLockInfoHostNameKey).toString(); !name.isEmpty())
        return name;
    if (const QString identifier = lockInfo.value(OGLockInfoHostIdentifierKey).toString(); !identifier.isEmpty())
        return QCoreApplication::translate("OGLockFile", "<host:%1>").arg(identifier);
    return QCoreApplication::translate("OGLockFile", "<unknown>");
}

QString OGLockFile::lockFilePathForPath(const QString& path)
{
    return standardised(path) + QStringLiteral(".lock");
}

std::unique_ptr<OGLockFile> OGLockFile::lockFileWithPath(const QString& lockFilePath)
{
    return std::make_unique<OGLockFile>(lockFilePath);
}

OGLockFile::OGLockFile(const QString& lockFilePath)
    : m_lockFilePath(standardised(lockFilePath)), m_lockID(OGUUID::UUIDString())
{
}

QVariantMap OGLockFile::currentLockInfo() const
{
    const auto facts = OGLockFileFacts::current();
    QVariantMap info;
    info.insert(OGLockInfoVersionKey, CurrentVersion);
    info.insert(OGLockInfoLockIDKey, m_lockID);
    if (const auto machine = facts->machineIdentifier())
        info.insert(OGLockInfoHostIdentifierKey, *machine);
    info.insert(OGLockInfoHostNameKey, OGComputerName());
    const pid_t pid = facts->currentProcessIdentifier();
    info.insert(OGLockInfoProcessIdentifierKey, qint64(pid));
    if (const auto program = facts->programOfProcess(pid))
        info.insert(OGLockInfoBundleIdentifierKey, *program);
    info.insert(OGLockInfoUserNameKey, loginUserName());
    // Property lists keep whole seconds; the date read back must equal the one kept.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    info.insert(OGLockInfoLockDateKey, now);
    if (const auto volume = facts->describeVolume(m_lockFilePath)) {
        info.insert(OGLockInfoNetworkVolumeKey, volume->networkVolume);
        if (volume->identifier)
            info.insert(OGLockInfoVolumeIdentifierKey, *volume->identifier);
    }
    const QCoreApplication* application = QCoreApplication::instance();
    info.insert(OGLockInfoBuildVersionKey,
                application ? application->property("CFBundleVersion").toString() : QString());
    info.insert(OGLockInfoMarketingVersionKey, QCoreApplication::applicationVersion());
    return info;
}

bool OGLockFile::isStaleLockInfo(const QVariantMap& info, const QString& lockFilePath)
{
    const auto facts = OGLockFileFacts::current();
    if (info.isEmpty())
        return false;
    bool versionOk = false;
    const qulonglong version = info.value(OGLockInfoVersionKey).toULongLong(&versionOk);
    if (!versionOk || version >= 4)
        return false;

    const auto machine = facts->machineIdentifier();
    const QString holderMachine = info.value(OGLockInfoHostIdentifierKey).toString();
    if (machine && !holderMachine.isEmpty() && holderMachine == *machine) {
        bool pidOk = false;
        const qlonglong pid = info.value(OGLockInfoProcessIdentifierKey).toLongLong(&pidOk);
        if (!pidOk || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            return false;
        switch (facts->probeProcess(pid_t(pid))) {
        case OGLockFileFacts::ProcessState::NoSuchProcess:
            return true;
        case OGLockFileFacts::ProcessState::Unknown:
            break;
        case OGLockFileFacts::ProcessState::Exists: {
            const QString holderProgram = info.value(OGLockInfoBundleIdentifierKey).toString();
            if (!holderProgram.isEmpty()) {
                const auto program = facts->programOfProcess(pid_t(pid));
                // A process we may not look into is taken to be the holder.
                if (!program)
                    return false;
                if (*program != holderProgram)
                    return true;
            }
            if (pid != facts->currentProcessIdentifier())
                return false;
            const QDateTime lockDate = info.value(OGLockInfoLockDateKey).toDateTime();
            const auto started = facts->startTimeOfProcess(pid_t(pid));
            if (!lockDate.isValid() || !started)
                return false;
            // Lock dates are whole seconds: a lock this process took in its
            // first second must not look older than the process.
            if (started->toSecsSinceEpoch() > lockDate.toSecsSinceEpoch())
                return true;
            break;
        }
        }
    }

    if (version < 2)
        return false;
    if (isInsideDropbox(lockFilePath, *facts))
        return false;

    const auto volume = facts->describeVolume(lockFilePath);
    if (!volume || !volume->identifier)
        return false;
    const QString holderVolume = info.value(OGLockInfoVolumeIdentifierKey).toString();
    if (holderVolume.isEmpty() || !info.contains(OGLockInfoNetworkVolumeKey))
        return false;
    const bool holderNetwork = info.value(OGLockInfoNetworkVolumeKey).toBool();
    return !volume->networkVolume && !holderNetwork
           && holderVolume.compare(*volume->identifier, Qt::CaseInsensitive) != 0;
}

bool OGLockFile::tryLock(QVariantMap* holderInfo, Error* failure)
{
    if (m_locked)
        return true;
    m_brokeStaleLock = false;
    const auto facts = OGLockFileFacts::current();
    const auto refuse = [&](const QVariantMap& holder, const std::optional<Error>& error) {
        if (holderInfo)
            *holderInfo = holder;
        if (failure && error)
            *failure = *error;
        return false;
    };
    const auto liveHolder = [&] {
        QVariantMap existing = readLockInfo(m_lockFilePath).value_or(QVariantMap());
        if (isInsideDropbox(m_lockFilePath, *facts))
            existing.insert(OGLockInfoLockFileOnDropboxKey, true);
        return refuse(existing, std::nullopt);
    };

    removeLeftovers();
    const QFileInfo file(m_lockFilePath);
    if (file.exists() || file.isSymLink()) {
        const QVariantMap existing = readLockInfo(m_lockFilePath).value_or(QVariantMap());
        if (isStaleLockInfo(existing, m_lockFilePath) || isAbandonedEmptyLock(file)) {
            if (auto broken = breakStaleLock(existing); !broken) {
                // Someone took the lock while we broke the stale one: theirs is live.
                if (broken.error().is(Error::POSIXDomain, EEXIST))
                    return liveHolder();
                return refuse(existing, broken.error());
            }
            m_brokeStaleLock = true;
        }
    }

    // A description this process wrote ahead is linked as it is, unless
    // someone swept it away meanwhile; its lock ID becomes this lock's.
    const auto prepared = takePreparedAhead(m_lockFilePath);
    std::expected<void, Error> created =
        prepared ? linkDescription(prepared->temporary, prepared->info) : std::unexpected(Error());
    QVariantMap info;
    if (prepared && (created || !created.error().is(Error::POSIXDomain, ENOENT))) {
        info = prepared->info;
        if (created)
            m_lockID = info.value(OGLockInfoLockIDKey).toString();
    } else {
        info = currentLockInfo();
        created = createLockFile(info);
    }
    if (!created) {
        if (created.error().is(Error::POSIXDomain, EEXIST))
            return liveHolder();
        OGLog(lcStore(), QStringLiteral("Could not write the lock file %1: %2"), m_lockFilePath,
              created.error().localizedDescription());
        return refuse({}, created.error());
    }
    m_lockDate = info.value(OGLockInfoLockDateKey).toDateTime();
    m_locked = true;
    return true;
}

std::expected<OGLockFile::WrittenDescription, Error>
OGLockFile::writeDescriptionUnflushed(const QVariantMap& info) const
{
    const auto data = PropertyList::toData(info, PropertyList::Format::XML);
    if (!data)
        return std::unexpected(data.error());
    const QByteArray temporary = QFile::encodeName(m_lockFilePath + LeftoverNewInfix + OGUUID::UUIDString());
    const int fd = ::open(temporary.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(Error::posix(errno, m_lockFilePath));
    if (const int error = writeAll(fd, *data)) {
        ::close(fd);
        ::unlink(temporary.constData());
        return std::unexpected(Error::posix(error, m_lockFilePath));
    }
    return WrittenDescription{temporary, fd};
}

std::expected<QByteArray, Error> OGLockFile::writeDescription(const QVariantMap& info) const
{
    const auto written = writeDescriptionUnflushed(info);
    if (!written)
        return std::unexpected(written.error());
    // Flushed before it gets the lock's name: after a power cut the lock is
    // whole or absent, never empty.
    int error = ::fsync(written->fd) != 0 ? errno : 0;
    if (::close(written->fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(written->temporary.constData());
        return std::unexpected(Error::posix(error, m_lockFilePath));
    }
    return written->temporary;
}

std::expected<void, Error> OGLockFile::createLockFile(const QVariantMap& info)
{
    const auto temporary = writeDescription(info);
    if (!temporary)
        return std::unexpected(temporary.error());
    return linkDescription(*temporary, info);
}

std::expected<void, Error> OGLockFile::linkDescription(const QByteArray& temporary, const QVariantMap& info)
{
    auto removeTemporary = qScopeGuard([&] { ::unlink(temporary.constData()); });
    // link() fails with EEXIST when the name is taken, as O_EXCL does.
    if (::link(temporary.constData(), QFile::encodeName(m_lockFilePath).constData()) == 0)
        return {};
    const int error = errno;
    // File systems without hard links: created in place, as before.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
        const auto data = PropertyList::toData(info, PropertyList::Format::XML);
        if (!data)
            return std::unexpected(data.error());
        return createLockFileInPlace(*data);
    }
    return std::unexpected(Error::posix(error, m_lockFilePath));
}

void OGLockFile::prepareAhead(const QString& lockFilePath)
{
    PreparedLocks& locks = preparedLocks();
    OGLockFile lock(lockFilePath);
    {
        const std::lock_guard guard(locks.mutex);
        if (locks.writing.contains(lock.m_lockFilePath) || locks.ready.contains(lock.m_lockFilePath))
            return;
        locks.writing.insert(lock.m_lockFilePath);
    }
    const QVariantMap info = lock.currentLockInfo();
    const auto written = lock.writeDescriptionUnflushed(info);
    {
        const std::lock_guard guard(locks.mutex);
        locks.writing.remove(lock.m_lockFilePath);
        // One that cannot be written is left to tryLock(), which reports why.
        if (written) {
            locks.ready.insert(lock.m_lockFilePath, {written->temporary, info});
            locks.unflushed.append(written->fd);
        }
    }
    locks.settled.notify_all();
}

void OGLockFile::flushPreparedAhead()
{
    PreparedLocks& locks = preparedLocks();
    QList<int> descriptors;
    {
        const std::lock_guard guard(locks.mutex);
        descriptors.swap(locks.unflushed);
    }
    for (const int fd : std::as_const(descriptors)) {
        // Linked or not, the file is the same: a lock linked meanwhile is
        // whole on disk once this returns.
        if (::fsync(fd) != 0)
            OGLog(lcStore(), QStringLiteral("A lock description written ahead could not be flushed: %1"),
                  Error::posix(errno, QString()).localizedDescription());
        ::close(fd);
    }
}

void OGLockFile::discardPreparedAhead()
{
    PreparedLocks& locks = preparedLocks();
    std::unique_lock guard(locks.mutex);
    locks.settled.wait(guard, [&] { return locks.writing.isEmpty(); });
    for (const PreparedLock& prepared : std::as_const(locks.ready))
        ::unlink(prepared.temporary.constData());
    locks.ready.clear();
}

std::expected<void, Error> OGLockFile::createLockFileInPlace(const QByteArray& data)
{
    const QByteArray path = QFile::encodeName(m_lockFilePath);
    const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(Error::posix(errno, m_lockFilePath));
    int error = writeAll(fd, data);
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        // An empty or partial lock would keep everyone out.
        ::unlink(path.constData());
        return std::unexpected(Error::posix(error, m_lockFilePath));
    }
    return {};
}

// Temporary files of a process killed while taking or breaking a lock. One
// a minute old belongs to no process still at work on it.
void OGLockFile::removeLeftovers() const
{
    const QFileInfo lock(m_lockFilePath);
    const QDir folder = lock.dir();
    const QString newPrefix = lock.fileName() + LeftoverNewInfix;
    const QString stalePrefix = lock.fileName() + LeftoverStaleInfix;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if ((name.startsWith(newPrefix) || name.startsWith(stalePrefix))
            && entry.lastModified().toUTC().secsTo(now) > AbandonedAfterSeconds)
            ::unlink(QFile::encodeName(entry.filePath()).constData());
    }
}

std::expected<void, Error> OGLockFile::unlock()
{
    if (!m_locked)
        throw OGException(OGException::GenericException,
                          QStringLiteral("-unlock sent to OGLockFile instance which is not holding a lock."));
    const auto info = readLockInfo(m_lockFilePath);
    if (!info) {
        OGLog(lcStore(), QStringLiteral("Could not read lock file contents. (%1)"), m_lockFilePath);
        m_locked = false;
        m_lockDate = {};
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 256, QStringLiteral("Could not read lock file contents.")));
    }
    if (info->value(OGLockInfoLockIDKey).toString() != m_lockID) {
        // Someone else holds the file now: it is theirs to remove.
        OGLog(lcStore(), QStringLiteral("Error unlocking lock file; another process broke our lock. (%1)"),
              m_lockFilePath);
        m_locked = false;
        m_lockDate = {};
        return std::unexpected(Error::withDescription(
            Error::CocoaDomain, 256, QStringLiteral("Error unlocking lock file; another process broke our lock.")));
    }
    if (::unlink(QFile::encodeName(m_lockFilePath).constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        OGLog(lcStore(), QStringLiteral("Could not remove lock file in -[OGLockFile unlock]. (%1)"), m_lockFilePath);
        return std::unexpected(Error::posix(error, m_lockFilePath));
    }
    m_locked = false;
    m_lockDate = {};
    return {};
}

std::expected<void, Error> OGLockFile::breakLock()
{
    if (m_locked)
        throw OGException(OGException::GenericException,
                          QStringLiteral("-breakLock sent to locked instance of OGLockFile. Use -unlock instead."));
    if (::unlink(QFile::encodeName(m_lockFilePath).constData()) != 0 && errno != ENOENT)
        return std::unexpected(Error::posix(errno, m_lockFilePath));
    return {};
}

std::expected<void, Error> OGLockFile::breakStaleLock(const QVariantMap& staleInfo)
{
    if (m_locked)
        throw OGException(OGException::GenericException,
                          QStringLiteral("-_breakStaleLock sent to locked instance of OGLockFile."));
    const QByteArray path = QFile::encodeName(m_lockFilePath);
    // Two processes may judge the same lock stale at once; removing by name
    // would let the slower one remove the lock the faster one just took. The
    // file is moved aside first and removed only when it is the one judged.
    const QString aside = m_lockFilePath + LeftoverStaleInfix + OGUUID::UUIDString();
    const QByteArray asidePath = QFile::encodeName(aside);
    if (::rename(path.constData(), asidePath.constData()) != 0) {
        if (errno == ENOENT) {
            OGLog(lcStore(), QStringLiteral("WARNING: -_breakStaleLock sent to an instance of OGLockFile which had no "
                                            "corresponding lock on disk."));
            return {};
        }
        return std::unexpected(Error::posix(errno, m_lockFilePath));
    }
    const QVariantMap moved = readLockInfo(aside).value_or(QVariantMap());
    if (moved.value(OGLockInfoLockIDKey) != staleInfo.value(OGLockInfoLockIDKey)) {
        // A fresh lock: put it back unless yet another one took its place.
        if (::link(asidePath.constData(), path.constData()) != 0)
            OGLog(lcStore(), QStringLiteral("A lock taken while breaking a stale one was lost: %1"), m_lockFilePath);
        ::unlink(asidePath.constData());
        return std::unexpected(Error::posix(EEXIST, m_lockFilePath));
    }
    ::unlink(asidePath.constData());
    return {};
}
