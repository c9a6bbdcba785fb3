/*
 * Keeps the record that lets a later run finish an interrupted swap, and tells whether that record
 * matches what is on the disk. write replaces it through a partial file, a flush and a rename;
 * read lets only a well-formed one through; fits compares its recorded identities with the folders
 * found now; remove deletes it. The record and the staging folder get their names from dstPath, so
 * every call about one update must use the same dstPath.
 */
#include "bundleswap/SwapProgress.h"

#include "bundleswap/ProgramCopy.h"
#include "bundleswap/SwapArguments.h"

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

// Whether `copy` holds the program file of `source`: a copy keeps its size
// and its time of change. True when the source has none left to compare (its
// removal was under way).
bool sameProgram(const QString& source, const QString& copy)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    const QString program = QDir(source).filePath(ProgramCopy::ExecutablePath);
    if (::lstat(QFile::encodeName(program).constData(), &first) != 0)
        return true;
    // Here a missing file means false: the copy must have a program file. The times are compared
    // to the nanosecond, so copying has to preserve them in full.
    return ::lstat(QFile::encodeName(QDir(copy).filePath(ProgramCopy::ExecutablePath)).constData(), &second) == 0
           && first.st_size == second.st_size && first.st_mtim.tv_sec == second.st_mtim.tv_sec
           && first.st_mtim.tv_nsec == second.st_mtim.tv_nsec;
}

} // namespace swapprogress

using namespace swapprogress;

// Flushing a file covers its contents, not its name. The name lies in the folder, which needs an
// fsync of its own before a rename or removal is sure to outlast a power cut.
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

// For /opt/varnoth this is /opt/.varnoth.bundleswap-new: in the same parent folder, so that
// trading places with the installed copy changes names within one folder.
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
    // lstat does not follow links, so a link put in a folder's place has its own identity and does
    // not pass for the folder it points to. Device 2049 and inode 77 give "2049:77".
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino));
}

std::expected<std::optional<SwapProgress>, QString> SwapProgress::read(const QString& dstPath)
{
    const QString path = pathBeside(dstPath);
    // O_NOFOLLOW makes the open fail when the record's name is a link, so no other file is read in
    // its place.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        // No record is a normal result, not an error: the expected holds an empty optional.
        if (errno == ENOENT)
            return std::optional<SwapProgress>();
        return std::unexpected(failure(QStringLiteral("The record of an interrupted update cannot be read:"), path));
    }
    QFile file;
    // Once open succeeds, the QFile owns the descriptor and closes it; until then it has to be
    // closed by hand.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::unexpected(failure(QStringLiteral("The record of an interrupted update cannot be read:"), path));
    }
    // One byte more than allowed, to tell a file that is too long from one of exactly the largest
    // size.
    const QByteArray text = file.read(MaximumSize + 1);
    // Text that is not a JSON object gives an empty object. Its strings then read as empty, and
    // the check of the step below refuses it.
    const QJsonObject record = QJsonDocument::fromJson(text).object();
    SwapProgress progress;
    progress.step = record.value(QStringLiteral("step")).toString();
    const QString mode = record.value(QStringLiteral("mode")).toString();
    progress.mode = mode == QLatin1String("copy") ? Mode::Copy : Mode::Rename;
    progress.srcPath = record.value(QStringLiteral("srcPath")).toString();
    progress.srcCopy = record.value(QStringLiteral("srcCopy")).toString();
    progress.newCopy = record.value(QStringLiteral("newCopy")).toString();
    progress.oldCopy = record.value(QStringLiteral("oldCopy")).toString();
    static const QStringList steps{QStringLiteral("stage"), QStringLiteral("swap"), QStringLiteral("trash"),
                                   QStringLiteral("remove-source")};
    // The identities are not checked here: which of them must be set depends on the step, and fits
    // decides that.
    if (text.size() > MaximumSize || !steps.contains(progress.step)
        || (mode != QLatin1String("copy") && mode != QLatin1String("rename"))
        || !QDir::isAbsolutePath(progress.srcPath))
        return std::unexpected(damagedMessage(dstPath));
    return progress;
}

QString SwapProgress::damagedMessage(const QString& dstPath)
{
    return QStringLiteral("The record of an interrupted update “%1” is damaged. Look at the folders beside it, "
                          "then remove it.")
        .arg(pathBeside(dstPath));
}

std::expected<void, QString> SwapProgress::fits(const SwapArguments& arguments, const QString& homeFolder) const
{
    using Refusal = std::unexpected<QString>;
    // Compares text, so arguments.srcPath must already have been made absolute and clean by
    // checkPaths.
    if (QDir::cleanPath(srcPath) != arguments.srcPath)
        return Refusal(QStringLiteral("it is the record of another update, of “%1”").arg(srcPath.left(1024)));
    // checkPaths rewrites the paths it is given, so it gets a copy.
    SwapArguments recorded = arguments;
    recorded.srcPath = srcPath;
    if (auto paths = checkPaths(recorded, homeFolder); !paths)
        return Refusal(paths.error());

    const QString& destination = arguments.dstPath;
    const QString source = identity(srcPath);
    const QString staged = identity(stagingPathBeside(destination));
    const QString installed = identity(destination);
    // A rename record must hold newCopy equal to srcCopy from "stage" on. A copy record may leave
    // newCopy empty at that step, as the new folder need not exist yet.
    const bool copied = mode == Mode::Copy;
    if (srcCopy.isEmpty())
        return Refusal(QStringLiteral("it does not say which folder the new copy was"));
    // The folder at srcPath now is another one than the run began with.
    if (!source.isEmpty() && source != srcCopy)
        return Refusal(QStringLiteral("“%1” is no longer the folder it names").arg(srcPath));
    // A move keeps the folder's identity; a copy makes a new folder.
    if (copied ? newCopy == srcCopy : newCopy != srcCopy)
        return Refusal(QStringLiteral("its new copy is not the one it was made from"));
    if (!copied && step == QLatin1String("remove-source"))
        return Refusal(QStringLiteral("a moved copy leaves no source to remove"));

    bool swapped = false;
    if (step == QLatin1String("stage")) {
        // A rename may have been stopped before or after the move, so the folder may be at either
        // place. A copy must still have its source.
        if (copied ? source.isEmpty() : (source != srcCopy && staged != srcCopy))
            return Refusal(QStringLiteral("the new copy is neither at “%1” nor staged").arg(srcPath));
    } else if (step == QLatin1String("swap")) {
        if (newCopy.isEmpty() || oldCopy.isEmpty() || newCopy == oldCopy)
            return Refusal(QStringLiteral("it does not name both copies"));
        // The folders tell whether the swap happened. With newCopy 1:20 and oldCopy 1:10, an
        // installed 1:20 means it did; otherwise 1:20 must be staged and 1:10 installed.
        swapped = installed == newCopy;
        if (!swapped && (staged != newCopy || installed != oldCopy))
            return Refusal(QStringLiteral("the copies are not where it says"));
    } else {
        // "trash" and "remove-source" both come after the swap.
        swapped = true;
        if (newCopy.isEmpty() || installed != newCopy)
            return Refusal(QStringLiteral("“%1” is not the new copy it names").arg(destination));
    }
    // A copy whose source is still there is a copy of it.
    if (swapped && copied && !source.isEmpty() && !sameProgram(srcPath, destination))
        return Refusal(QStringLiteral("“%1” is not a copy of “%2”").arg(destination, srcPath));
    return {};
}

std::expected<void, QString> SwapProgress::write(const QString& dstPath) const
{
    const QString path = pathBeside(dstPath);
    const QString partial = path + QStringLiteral(".partial");
    const QJsonObject record{
        {QStringLiteral("step"), step},
        {QStringLiteral("mode"), mode == Mode::Copy ? QStringLiteral("copy") : QStringLiteral("rename")},
        {QStringLiteral("srcPath"), srcPath},
        {QStringLiteral("srcCopy"), srcCopy},
        {QStringLiteral("newCopy"), newCopy},
        {QStringLiteral("oldCopy"), oldCopy}};
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const QByteArray partialName = QFile::encodeName(partial);
    // O_TRUNC clears what a stopped run may have left in the partial file. Mode 0600 lets only the
    // owner read a newly made one.
    const int descriptor = ::open(partialName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::unexpected(failure(QStringLiteral("The update's progress cannot be recorded in"), partial));
    // A short write counts as a failure.
    bool written = ::write(descriptor, text.constData(), size_t(text.size())) == text.size();
    // The flush must come before the rename, or a power cut could leave the record's name on
    // incomplete contents.
    written = ::fsync(descriptor) == 0 && written;
    ::close(descriptor);
    if (!written || ::rename(partialName.constData(), QFile::encodeName(path).constData()) != 0) {
        // Built before the unlink, which may change errno.
        const auto error = failure(QStringLiteral("The update's progress cannot be recorded in"), path);
        ::unlink(partialName.constData());
        return std::unexpected(error);
    }
    // The new record is already in place here, even when this returns an error.
    if (!syncFolder(QFileInfo(path).path()))
        return std::unexpected(
            failure(QStringLiteral("The update's progress cannot be flushed to the disk in"), QFileInfo(path).path()));
    return {};
}

std::expected<void, QString> SwapProgress::remove(const QString& dstPath)
{
    const QString path = pathBeside(dstPath);
    // A record that is already gone counts as removed.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return std::unexpected(failure(QStringLiteral("The record of the update cannot be removed:"), path));
    syncFolder(QFileInfo(path).path());
    return {};
}

} // namespace bundleswap
