#pragma once

#include "platform/core/Error.h"
#include "platform/zip/ZipWriter.h"

#include <QString>
#include <expected>
#include <memory>

// A zip file holding one folder and the items directly inside it: how device
// sync sends a note's rich-text package to the companion as a single file.
// The archive is written once, by addFolder(), and can delete its file when
// it goes away.
class OGZipArchive
{
public:
    // A new zip file at `path`, replacing any file there; null when no file
    // can be created.
    static std::unique_ptr<OGZipArchive> archiveWithPath(const QString& path);
    ~OGZipArchive();
    OGZipArchive(const OGZipArchive&) = delete;
    OGZipArchive& operator=(const OGZipArchive&) = delete;

    // Adds the folder (symbolic links in its path resolved) as the top entry
    // and the items directly inside it, hidden ones left out, in name order;
    // a subfolder gets its own entry but not its contents. Closes the archive.
    // Fails, after closing, at the first item that cannot be added.
    std::expected<void, Error> addFolder(const QString& folderPath);
    // One entry named `archivePath` for the item at `path`: a folder stored
    // (its name gets a closing "/"), a file deflated, with the item's date.
    std::expected<void, Error> addPathToZip(const QString& path, const QString& archivePath);
    // YES when the archive was already closed or closes without error.
    bool closeZipFile();

    QString zipArchivePath() const { return m_zipArchivePath; }
    void setZipArchivePath(const QString& path) { m_zipArchivePath = path; }
    bool disposeFileOnRelease() const { return m_disposeFileOnRelease; }
    void setDisposeFileOnRelease(bool dispose) { m_disposeFileOnRelease = dispose; }

private:
    explicit OGZipArchive(const QString& path);

    ZipWriter m_zipFile;
    QString m_zipArchivePath;
    bool m_disposeFileOnRelease = false;
};
