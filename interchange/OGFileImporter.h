#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace objectstore {
class ManagedObjectContext;
class ManagedObject;
} // namespace objectstore

class OGItem;
class OGWebArchive;

// Turns files on disk into new items: PDF files into PDF archives, images and
// picture clippings into image archives, web archive files into web
// archives, text clippings and text files (RTF, RTFD, plain text, HTML,
// Markdown) into notes, and URL clippings into bookmarks or web archives
// whose pages are downloaded once the import is saved. It names the items,
// copies comments and file dates, shows a progress panel that can cancel,
// saves, and reports every file that failed by its path.
//
// One shared object, used on the main thread by drops, the import commands
// and the open-files handler. Symbolic links are imported as their targets.
class OGFileImporter
{
public:
    // Errors of an import: one file (3000, with Error::FilePathKey) or several
    // (3001, with the per-file errors under ErrorsKey as a QVariantList of Error).
    static inline const QString ErrorDomain = QStringLiteral("OGErrorDomain");
    static constexpr qint64 FileCouldNotBeImportedError = 3000;
    static constexpr qint64 MultipleFilesCouldNotBeImportedError = 3001;
    static inline const QString ErrorsKey = QStringLiteral("errors");

    // Preferences (registration defaults in parentheses).
    static inline const QString ReadFinderCommentsKey = QStringLiteral("OGFileImporterReadFinderComments"); // NO
    static inline const QString LogImportErrorsKey = QStringLiteral("OGFileImporterLogImportErrors");       // YES
    static inline const QString UsePDFTitleForItemNameKey =
        QStringLiteral("OGFileImporterUsePDFTitleForItemName"); // NO
    static inline const QString PreserveFileSystemDateAttributesKey =
        QStringLiteral("OGFileImporterPreserveFileSystemDateAttributes"); // YES
    // The rules resource of the same name, when it reads as an array.
    static inline const QString ExtensionFilterRulesKey = QStringLiteral("OGFileImporterExtensionFilterRules");
    // 2 makes URL clippings web archives; anything else makes them bookmarks.
    static inline const QString PreferredURLBehaviorKey = QStringLiteral("OGPreferredURLBehavior");
    static constexpr qint64 PreferredURLBehaviorWebArchive = 2;

    // How many files, and how many bytes of them, one save takes at most;
    // larger imports are saved in batches (never file by file).
    static constexpr int FilesPerSave = 500;
    static constexpr qint64 BytesPerSave = qint64(256) * 1024 * 1024;
    // Other limits for tests and benchmarks; 0 restores a default.
    static void setSaveBatchLimits(int files, qint64 bytes);

    static OGFileImporter& sharedFileImporter();
    // Drops the shared importer (the next call makes a new one); for tests.
    static void resetSharedFileImporter();

    // Text types the rich-text readers take, PDF, the readable image types,
    // web archives, text and URL clippings; no duplicates, in no fixed order.
    QStringList readableTypes();

    bool canImportFile(const QString& path);
    // False as soon as one file has no type.
    bool canImportFiles(const QStringList& paths);
    // Entries are type identifiers, HFS type strings ("'TEXT'") or file name
    // extensions; the empty list is importable.
    bool canImportType(const QString& type);
    bool canImportTypes(const QStringList& types);

    // Imports the files (file URLs) in order into `context`, or into a context
    // of its own on the store manager's library when none is given. True when
    // every file became an item and the saves succeeded. Otherwise false with
    // `error` (when given) set to: the save's error when a save failed; error
    // 3000 or 3001 naming the failed files; no error (null) after a cancel
    // before any file failed. `importedObjectIDs` receives the permanent IDs
    // of the new items in import order, the saved ones only.
    bool importFiles(const QList<QUrl>& fileURLs, QList<objectstore::ManagedObjectID>* importedObjectIDs = nullptr,
                     Error* error = nullptr);
    bool importFiles(const QList<QUrl>& fileURLs, objectstore::ManagedObjectContext* context,
                     QList<objectstore::ManagedObjectID>* importedObjectIDs = nullptr, Error* error = nullptr);

    // The open panel's filter: folders that are no packages (to navigate
    // into), and importable files.
    bool panelShouldShowFilename(const QString& path);

    // While set, URL clippings take the opposite of the preferred URL
    // behaviour; the drop handler sets it around one import.
    bool URLHandlingPreferenceIsTemporarilyReversed() const { return m_URLHandlingReversed; }
    void setURLHandlingPreferenceIsTemporarilyReversed(bool reversed) { m_URLHandlingReversed = reversed; }

    // The largest file taken, in bytes: larger files are refused before they
    // are read, as the store could not save them in one value. Settable for tests.
    static qint64 maximumFileSize();
    static void setMaximumFileSize(qint64 bytes);

    // Called with each file's path before it is imported; what it throws
    // counts that file as failed. Tests use it to fail one file on purpose.
    using FileWillImportHook = std::function<void(const QString& path)>;
    static void setFileWillImportHook(FileWillImportHook hook);

    ~OGFileImporter();

private:
    OGFileImporter();
    friend struct std::default_delete<OGFileImporter>;

    std::shared_ptr<OGItem> importFile(const QString& path, objectstore::ManagedObjectContext* context,
                                       QString* failure);
    std::shared_ptr<OGItem> importPDFFile(const QString& path, const QString& type,
                                          objectstore::ManagedObjectContext* context, QString* failure);
    std::shared_ptr<OGItem> importImageFile(const QString& path, const QString& type,
                                            objectstore::ManagedObjectContext* context, QString* failure);
    std::shared_ptr<OGItem> importWebArchiveFile(const QString& path, objectstore::ManagedObjectContext* context,
                                                 QString* failure);
    std::shared_ptr<OGItem> importClippingFile(const QString& path, const QString& type,
                                               objectstore::ManagedObjectContext* context, QString* failure);
    std::shared_ptr<OGItem> importTextFile(const QString& path, const QString& type,
                                           objectstore::ManagedObjectContext* context, QString* failure);

    bool typeConformsToType(const QString& type, const QString& wanted) const;
    bool typeConformsToAnyType(const QString& type, const QStringList& wanted) const;
    QString itemNameForFileSystemPath(const QString& path) const;
    bool shouldFilterPathExtensionForImportedFile(const QString& path) const;
    bool usesWebArchivesForURLClippings() const;

    std::optional<QStringList> m_readableTypes;
    // The path the current file was given by, which names its item.
    QString m_namePath;
    bool m_URLHandlingReversed = false;
    // Web archives of the batch not yet saved, and those saved whose pages
    // are fetched at the end of the import.
    QList<std::shared_ptr<OGWebArchive>> m_webArchivesPendingSave;
    QList<std::shared_ptr<OGWebArchive>> m_webArchivesPendingDownload;
};
