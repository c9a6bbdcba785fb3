/*
 * Answers questions about processes, programs, start times and volumes from kill(), /proc, stat()
 * and statfs(), through one shared object. A process question that fails gives Unknown or an empty
 * optional, and describeVolume() gives an error, so a caller can tell a missing answer from a
 * negative one. current() makes the system's object on first use and setCurrent() swaps it, both
 * under one mutex; the questions themselves keep nothing between calls.
 */
#include "store/OGLockFileFacts.h"

#include "foundation/SystemInformation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <csignal>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QMutex factsMutex;
std::shared_ptr<const OGLockFileFacts> currentFacts;

// File-system types that live on another machine (statfs f_type).
bool isNetworkFileSystem(long type)
{
    // Compared unsigned because some values, such as 0xFF534D42, have bit 31 set and would be
    // negative in a signed long of 32 bits.
    switch (static_cast<unsigned long>(type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case CODA_SUPER_MAGIC:
    case 0x6B414653UL: // AFS (kAFS)
    case AFS_SUPER_MAGIC:
    case 0x0BD00BD0UL: // Lustre
    case 0x00C36400UL: // Ceph
    case 0x47504653UL: // GPFS
    case 0x01021997UL: // 9p (v9fs)
        return true;
    default:
        return false;
    }
}

// FUSE carries sshfs and other remote mounts; the mount table names them.
bool isNetworkFuseMount(const QString& path)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    // Links are resolved first, since the mount table holds real mount points and the test below
    // compares plain text.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QString bestPoint;
    QString bestType;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue;
        QString point = QString::fromUtf8(fields[1]).replace(QStringLiteral("\\040"), QStringLiteral(" "));
        // The added slash keeps /mnt/ab from counting as inside /mnt/a.
        const bool inside =
            canonical == point || point == QStringLiteral("/") || canonical.startsWith(point + QLatin1Char('/'));
        // The longest enclosing mount point wins: for /home/x, "/home" beats "/". On equal length
        // the later line wins, because a later mount on the same point hides the earlier one.
        if (inside && point.size() >= bestPoint.size()) {
            bestPoint = point;
            bestType = QString::fromUtf8(fields[2]);
        }
    }
    static const QStringList remote = {QStringLiteral("fuse.sshfs"),     QStringLiteral("fuse.rclone"),
                                       QStringLiteral("fuse.s3fs"),      QStringLiteral("fuse.gcsfuse"),
                                       QStringLiteral("fuse.davfs"),     QStringLiteral("davfs"),
                                       QStringLiteral("fuse.glusterfs"), QStringLiteral("glusterfs")};
    return remote.contains(bestType);
}

} // namespace

std::optional<QString> OGLockFileFacts::machineIdentifier() const
{
    return OGUniqueMachineIdentifier();
}

pid_t OGLockFileFacts::currentProcessIdentifier() const
{
    return ::getpid();
}

OGLockFileFacts::ProcessState OGLockFileFacts::probeProcess(pid_t pid) const
{
    // To kill(), zero and negative numbers mean process groups, so the answer would not be about
    // one process.
    if (pid <= 0)
        return ProcessState::Unknown;
    if (::kill(pid, 0) == 0)
        return ProcessState::Exists;
    if (errno == ESRCH)
        return ProcessState::NoSuchProcess;
    if (errno == EPERM)
        return ProcessState::Exists;
    return ProcessState::Unknown;
}

std::optional<QString> OGLockFileFacts::programOfProcess(pid_t pid) const
{
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (link.isEmpty())
        return std::nullopt;
    // A program replaced on disk while running (an update) still is that program.
    static const QString deleted = QStringLiteral(" (deleted)");
    return link.endsWith(deleted) ? link.chopped(deleted.size()) : link;
}

std::optional<QDateTime> OGLockFileFacts::startTimeOfProcess(pid_t pid) const
{
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!statFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = statFile.readAll();
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skipping ") " makes the state the first element: in "42 (a b) S 1 ..." fields[0] is "S", and
    // the start tick is fields[19].
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Field 22 of the whole line is the 20th after the name (state is the 3rd field).
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields[19].toULongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return std::nullopt;

    QFile procStat(QStringLiteral("/proc/stat"));
    if (!procStat.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : procStat.readAll().split('\n')) {
        if (line.startsWith("btime ")) {
            const qlonglong bootTime = line.mid(6).trimmed().toLongLong(&ok);
            if (!ok)
                return std::nullopt;
            // Ticks count from boot. With a boot time of 1000 s, 250 ticks and 100 ticks per
            // second this gives 1000000 + 2500 = 1002500 ms. The boot time has whole seconds, so
            // the result is no more exact than that.
            const qint64 msecs = bootTime * 1000 + qint64(ticks) * 1000 / ticksPerSecond;
            return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        }
    }
    return std::nullopt;
}

std::expected<OGLockFileFacts::Volume, Error> OGLockFileFacts::describeVolume(const QString& path) const
{
    // The lock file may not exist yet: its folder is on the same volume.
    QString existing = path;
    // Climbs to the nearest folder that exists: /data/a/lock becomes /data when /data/a is
    // missing. A path that is its own parent ends the climb with an empty string, which is
    // reported as an error below.
    while (!existing.isEmpty() && !QFileInfo::exists(existing))
        existing = QFileInfo(existing).path() == existing ? QString() : QFileInfo(existing).path();
    struct stat st
    {
    };
    struct statfs fs
    {
    };
    const QByteArray native = QFile::encodeName(existing);
    if (existing.isEmpty() || ::stat(native.constData(), &st) != 0 || ::statfs(native.constData(), &fs) != 0)
        return std::unexpected(Error(QStringLiteral("NSOSStatusErrorDomain"), -43, {{Error::FilePathKey, path}}));

    Volume volume;
    volume.networkVolume = isNetworkFileSystem(fs.f_type) || isNetworkFuseMount(existing);
    const QDir byUUID(QStringLiteral("/dev/disk/by-uuid"));
    for (const QString& name : byUUID.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat device
        {
        };
        // st_rdev is the device a node stands for, st_dev the device a file lies on; stat()
        // follows the links in this folder to the nodes. A file system without a block device,
        // such as tmpfs, matches none and leaves the identifier empty.
        if (::stat(QFile::encodeName(byUUID.filePath(name)).constData(), &device) == 0 && S_ISBLK(device.st_mode)
            && device.st_rdev == st.st_dev) {
            volume.identifier = name.toUpper();
            break;
        }
    }
    return volume;
}

std::optional<QString> OGLockFileFacts::dropboxPath() const
{
    return OGDropboxPath();
}

std::shared_ptr<const OGLockFileFacts> OGLockFileFacts::current()
{
    QMutexLocker locker(&factsMutex);
    if (!currentFacts)
        currentFacts = std::make_shared<OGLockFileFacts>();
    return currentFacts;
}

void OGLockFileFacts::setCurrent(std::shared_ptr<const OGLockFileFacts> facts)
{
    QMutexLocker locker(&factsMutex);
    // A caller that already took the old facts from current() keeps them alive through its own
    // shared pointer.
    currentFacts = std::move(facts);
}
