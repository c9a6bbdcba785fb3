/*
 * Writes a folder and its direct items into one zip file through a ZipWriter opened by
 * archiveWithPath(). addFolder() does the whole job and then closes the file; the destructor
 * closes it if needed and may delete it.
 */
#include "interchange/OGZipArchive.h"

#include "interchange/InterchangeLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>

OGZipArchive::OGZipArchive(const QString& path) : m_zipArchivePath(path) {}

std::unique_ptr<OGZipArchive> OGZipArchive::archiveWithPath(const QString& path)
{
    std::unique_ptr<OGZipArchive> archive(new OGZipArchive(path));
    // A failed open removes nothing, since disposal is still off when the archive is destroyed
    // here.
    if (!archive->m_zipFile.open(path))
        return nullptr;
    return archive;
}

OGZipArchive::~OGZipArchive()
{
    // Closed before the removal, so that the writer is finished with the file when it is deleted.
    closeZipFile();
    if (m_disposeFileOnRelease && !m_zipArchivePath.isEmpty())
        QFile::remove(m_zipArchivePath);
}

bool OGZipArchive::closeZipFile()
{
    return m_zipFile.close().has_value();
}

std::expected<void, Error> OGZipArchive::addPathToZip(const QString& path, const QString& archivePath)
{
    return m_zipFile.addPath(path, archivePath);
}

std::expected<void, Error> OGZipArchive::addFolder(const QString& folderPath)
{
    // The canonical path is empty when the folder does not exist, hence the ENOENT below instead
    // of errno.
    const QString folder = QFileInfo(folderPath).canonicalFilePath();
    // QDir hides why a listing fails; opening the folder tells.
    DIR* handle = folder.isEmpty() ? nullptr : ::opendir(QFile::encodeName(folder).constData());
    if (!handle) {
        const Error error = Error::posix(folder.isEmpty() ? ENOENT : errno, folderPath);
        qCWarning(lcInterchange).noquote()
            << QStringLiteral("Error preparing folder %1 for transport: %2")
                   .arg(folder.isEmpty() ? folderPath : folder, error.debugDescription());
        return std::unexpected(error);
    }
    ::closedir(handle);

    const QString top = QFileInfo(folder).fileName();
    if (auto added = addPathToZip(folder, top); !added)
        return added;
    const QFileInfoList items =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Starts as success, so an empty folder gives a valid result.
    std::expected<void, Error> result;
    for (const QFileInfo& item : items) {
        result = addPathToZip(item.filePath(), top + u'/' + item.fileName());
        if (!result)
            break;
    }
    // The close stands first in the test so that it also runs after a failed item, whose error is
    // then kept.
    if (!closeZipFile() && result)
        result = std::unexpected(
            Error::withDescription(Error::CocoaDomain, 512, QStringLiteral("The archive could not be written.")));
    return result;
}
