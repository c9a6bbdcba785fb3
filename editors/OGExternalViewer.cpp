/*
 * Sends exported files to the desktop's default applications and provides the folders those files
 * are written to. Opening pairs items with files by index, groups the files by viewer id and
 * launches each viewer with its group. Folder creation hands out a fresh subfolder of one
 * per-process folder, whose path is kept in a static string shared by creation, lookup and
 * removal. The first successful creation also hooks removal to the application's quit signal.
 */
#include "editors/OGExternalViewer.h"

#include "foundation/OGLog.h"
#include "model/OGItem.h"
#include "platform/ipc/InstanceLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>

namespace {

QString& exportsFolder()
{
    static QString folder;
    return folder;
}

// A folder of ours that nobody else may enter: made 0700, and refused when
// it turns out to be a link, another user's or open to others.
std::expected<QString, Error> privateFolderIn(const QString& parent)
{
    if (parent.isEmpty() || !QDir::isAbsolutePath(parent) || !QDir().mkpath(parent))
        return std::unexpected(Error::posix(ENOENT, parent));
    const QString folder =
        QDir(parent).filePath(QStringLiteral("varnoth-external-viewer-%1").arg(QCoreApplication::applicationPid()));
    // EEXIST is let through because an earlier call, or an earlier process with the same id, may
    // have made the folder. mkdir leaves an existing folder's mode alone, so the check below
    // decides whether it can be used.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(Error::posix(errno, folder));
    if (auto safe = ipc::InstanceLocation::checkPrivateFolder(folder); !safe)
        return std::unexpected(safe.error());
    return folder;
}

std::expected<QString, Error> makeExportsFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A runtime folder that is unset or fails the check is passed over without a log line; only a
    // failure to make our folder inside it is logged. Both cases fall back to the cache location.
    if (!runtime.isEmpty() && ipc::InstanceLocation::checkPrivateFolder(runtime)) {
        if (auto folder = privateFolderIn(runtime))
            return folder;
        else
            OGLog(QStringLiteral("Not exporting for the viewer under XDG_RUNTIME_DIR: %1"),
                  folder.error().debugDescription());
    }
    return privateFolderIn(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

} // namespace

std::optional<desktop::DesktopApplication> OGExternalViewerForItem(const OGItem& item)
{
    // Asked afresh each time: the desktop's own index is kept in memory and
    // follows changes of the user's defaults while the program runs.
    return desktop::defaultApplicationForContentType(item.externalViewerContentType());
}

bool OGOpenFilesWithExternalViewers(const QList<std::shared_ptr<OGItem>>& items, const QList<QUrl>& files)
{
    Q_ASSERT(items.size() == files.size());
    bool allOpened = items.size() == files.size();
    QList<QString> order;
    QHash<QString, QList<QUrl>> filesByViewer;
    // Lists of unequal length still open their common part in builds without asserts, but the
    // result is then false.
    for (qsizetype i = 0; i < items.size() && i < files.size(); ++i) {
        const auto viewer = items.at(i) ? OGExternalViewerForItem(*items.at(i)) : std::nullopt;
        if (!viewer) {
            allOpened = false;
            continue;
        }
        // The hash has no defined order, so first appearances are recorded separately: viewers A,
        // B, A start A with files 0 and 2, then B with file 1.
        if (!filesByViewer.contains(viewer->id))
            order.append(viewer->id);
        filesByViewer[viewer->id].append(files.at(i));
    }
    for (const QString& viewer : std::as_const(order))
        if (!desktop::launchApplication(viewer, filesByViewer.value(viewer)))
            allOpened = false;
    return allOpened;
}

std::expected<QString, Error> OGMakeExternalViewerExportFolder()
{
    if (exportsFolder().isEmpty() || !QFileInfo::exists(exportsFolder())) {
        auto folder = makeExportsFolder();
        if (!folder)
            return std::unexpected(folder.error());
        // Read before the path is assigned: a folder made again after it vanished must not connect
        // the quit handler twice.
        const bool first = exportsFolder().isEmpty();
        exportsFolder() = *folder;
        if (first && QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                             &OGRemoveExternalViewerExports);
    }
    QTemporaryDir exportFolder(QDir(exportsFolder()).filePath(QStringLiteral("export-XXXXXX")));
    if (!exportFolder.isValid())
        return std::unexpected(Error::posix(EACCES, exportsFolder()));
    // Otherwise the local object's destructor would delete the folder on return.
    exportFolder.setAutoRemove(false);
    return exportFolder.path();
}

QString OGExternalViewerExportsFolder()
{
    return exportsFolder();
}

void OGRemoveExternalViewerExports()
{
    // An empty path would make QDir mean the current directory. The path is kept after removal,
    // and a later export finds the folder missing and makes it again.
    if (!exportsFolder().isEmpty())
        QDir(exportsFolder()).removeRecursively();
}
