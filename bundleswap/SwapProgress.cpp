#include "bundleswap/SwapProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bundleswap {

namespace swapprogress {

constexpr qint64 MaximumSize = 16 * 1024;

QString failure(const QString& what, const QString& path)
{
    return QStringLiteral("%1 “%2” (%3).").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace swapprogress

using namespace swapprogress;

bool syncFolder(const QString& folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

QString SwapProgress::pathBeside(const QString& dstPath)
{
    const QFileInfo destination(dstPath);
    return QDir(destination.path())
        .filePath(QLatin1Char('.') + destination.fileName() + QStringLiteral(".bundleswap-progress"));
}

QString SwapProgress::stagingPathBeside(const QString& dstPath)
{
    const QFileInfo destination(dstPath);
    return QDir(destination.path())
        .filePath(QLatin1Char('.') + destination.fileName() + QStringLiteral(".bundleswap-new"));
}

QString SwapProgress::identity(const QString& path)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino));
}

std::expected<std::optional<SwapProgress>, QString> SwapProgress::read(const QString& dstPath)
{
    const QString path = pathBeside(dstPath);
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return std::optional<SwapProgress>();
        return std::unexpected(failure(QStringLiteral("The record of an interrupted update cannot be read:"), path));
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::unexpected(failure(QStringLiteral("The record of an interrupted update cannot be read:"), path));
    }
    const QByteArray text = file.read(MaximumSize + 1);
    const QJsonObject record = QJsonDocument::fromJson(text).object();
    SwapProgress progress;
    progress.step = record.value(QStringLiteral("step")).toString();
    const QString mode = record.value(QStringLiteral("mode")).toString();
    progress.mode = mode == QLatin1String("copy") ? Mode::Copy : Mode::Rename;
    progress.srcPath = record.value(QStringLiteral("srcPath")).toString();
    progress.newCopy = record.value(QStringLiteral("newCopy")).toString();
    progress.oldCopy = record.value(QStringLiteral("oldCopy")).toString();
    static const QStringList steps{QStringLiteral("stage"), QStringLiteral("swap"), QStringLiteral("trash"),
                                   QStringLiteral("remove-source")};
    if (text.size() > MaximumSize || !steps.contains(progress.step)
        || (mode != QLatin1String("copy") && mode != QLatin1String("rename"))
        || !QDir::isAbsolutePath(progress.srcPath))
        return std::unexpected(
            QStringLiteral("The record of an interrupted update “%1” is damaged. Look at the folders beside it, "
                           "then remove it.")
                .arg(path));
    return progress;
}

std::expected<void, QString> SwapProgress::write(const QString& dstPath) const
{
    const QString path = pathBeside(dstPath);
    const QString partial = path + QStringLiteral(".partial");
    const QJsonObject record{
        {QStringLiteral("step"), step},
        {QStringLiteral("mode"), mode == Mode::Copy ? QStringLiteral("copy") : QStringLiteral("rename")},
        {QStringLiteral("srcPath"), srcPath},
        {QStringLiteral("newCopy"), newCopy},
        {QStringLiteral("oldCopy"), oldCopy}};
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const QByteArray partialName = QFile::encodeName(partial);
    const int descriptor = ::open(partialName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::unexpected(failure(QStringLiteral("The update's progress cannot be recorded in"), partial));
    bool written = ::write(descriptor, text.constData(), size_t(text.size())) == text.size();
    written = ::fsync(descriptor) == 0 && written;
    ::close(descriptor);
    if (!written || ::rename(partialName.constData(), QFile::encodeName(path).constData()) != 0) {
        const auto error = failure(QStringLiteral("The update's progress cannot be recorded in"), path);
        ::unlink(partialName.constData());
        return std::unexpected(error);
    }
    if (!syncFolder(QFileInfo(path).path()))
        return std::unexpected(
            failure(QStringLiteral("The update's progress cannot be flushed to the disk in"), QFileInfo(path).path()));
    return {};
}

std::expected<void, QString> SwapProgress::remove(const QString& dstPath)
{
    const QString path = pathBeside(dstPath);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return std::unexpected(failure(QStringLiteral("The record of the update cannot be removed:"), path));
    syncFolder(QFileInfo(path).path());
    return {};
}

} // namespace bundleswap
