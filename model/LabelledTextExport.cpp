#include "model/LabelledTextExport.h"

#include "foundation/FileManagerExtensions.h"
#include "model/ModelLogging.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Error writeFailure(const QString& path, const QString& reason)
{
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey,
                QCoreApplication::translate("OGItem", "The file \"%1\" could not be written.").arg(path));
    info.insert(Error::LocalizedFailureReasonKey, reason);
    info.insert(Error::FilePathKey, path);
    return Error(Error::CocoaDomain, 512, info);
}

QString reasonForErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Written beside its place under a hidden name, then renamed over it: nobody
// sees half a file, and an old file stays whole until the new one is
// complete. Not forced to the disk first: these are copies made for the user
// (exports), and a flush per file made an export of thousands of items many
// times slower than writing them. Plain system calls, as an export writes
// thousands of these: the hidden name is unique to the process by a counter
// (and the create refuses a name already there), and the date is set on the
// open file rather than looked up by its path again.
std::expected<QString, Error> writePartialFile(const QString& path, const QByteArray& data, const QDateTime& modified,
                                               WrittenFileAccess access)
{
    const mode_t mode = access == WrittenFileAccess::OwnerOnly ? 0600 : 0666;
    static std::atomic<quint64> counter{0};
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray folder = encoded.left(slash + 1);
    // A long name is shortened: the hidden name must stay within the limit.
    const QByteArray name = encoded.mid(slash + 1).left(160);
    QByteArray partial;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        partial = folder + '.' + name + '.' + QByteArray::number(qint64(::getpid())) + '-'
                  + QByteArray::number(counter.fetch_add(1, std::memory_order_relaxed)) + ".partial";
        fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            return std::unexpected(writeFailure(path, reasonForErrno(errno)));
    }
    const char* bytes = data.constData();
    qsizetype left = data.size();
    int failure = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        bytes += written;
        left -= written;
    }
    if (!failure && modified.isValid()) {
        const auto times = modificationTimesKeepingAccess(modified);
        if (::futimens(fd, times.data()) != 0) {
            qCWarning(lcModel).noquote()
                << QStringLiteral("Error when setting attributes for %1: %2").arg(path, reasonForErrno(errno));
        }
    }
    if (::close(fd) != 0 && !failure && errno != EINTR)
        failure = errno;
    if (failure) {
        ::unlink(partial.constData());
        return std::unexpected(writeFailure(path, reasonForErrno(failure)));
    }
    return QFile::decodeName(partial);
}

std::expected<void, Error> commitPartialFile(const QString& partial, const QString& path)
{
    const QByteArray from = QFile::encodeName(partial);
    if (std::rename(from.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = reasonForErrno(errno);
        ::unlink(from.constData());
        return std::unexpected(writeFailure(path, reason));
    }
    return {};
}

void discardPartialFile(const QString& partial)
{
    ::unlink(QFile::encodeName(partial).constData());
}

std::expected<void, Error> writeDataAtomically(const QString& path, const QByteArray& data, const QDateTime& modified,
                                               WrittenFileAccess access)
{
    auto partial = writePartialFile(path, data, modified, access);
    if (!partial)
        return std::unexpected(partial.error());
    return commitPartialFile(*partial, path);
}

std::expected<void, Error> writeLabelledTextFile(const QString& path, const QList<QPair<QString, QString>>& lines)
{
    QString text;
    for (const auto& [label, value] : lines)
        text += QStringLiteral("%1: %2\n").arg(label, value);
    return writeDataAtomically(path, text.toUtf8());
}
