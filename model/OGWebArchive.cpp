/*
 * Creates web archive items from a pasteboard URL, hands their page downloads to an installed
 * starter and exports the stored page. The URL tests defer to WebArchiveURLPolicy, and the
 * pasteboard variants first extract the URL. Insertion runs in order: check the URL, insert, name,
 * save, then start the download with the item's ID. The starter is shared by the whole process and
 * guarded by a mutex.
 */
#include "model/OGWebArchive.h"

#include "model/ArchiveExport.h"
#include "model/LabelledTextExport.h"
#include "model/OGInterfaceServices.h"
#include "model/OGWebArchiveBlob.h"
#include "model/PasteboardURL.h"

#include "platform/webarchive/WebArchiveURLPolicy.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex starterLock;
OGWebArchive::DownloadStarter installedStarter;
} // namespace

QString OGWebArchive::kindString() const
{
    return QCoreApplication::translate("OGItem", "Web Archive");
}

QStringList OGWebArchive::pasteboardTypes()
{
    return {PasteboardURL::URLType, QStringLiteral("text/plain")};
}

void OGWebArchive::setSourceURLString(const QString& sourceURLString)
{
    // The setter itself stamps the modification date, when stamping is on. A null string is stored
    // as no value, while an empty one is stored as a string.
    if (shouldStampDateModified())
        touchDateModified();
    setValue(u"sourceURLString", sourceURLString.isNull() ? QVariant() : QVariant(sourceURLString));
}

std::shared_ptr<OGWebArchiveBlob> OGWebArchive::webArchiveBlob() const
{
    // Null when the item has no blob or its blob is of another class; webArchive() then answers
    // nullopt.
    return std::dynamic_pointer_cast<OGWebArchiveBlob>(blob());
}

std::optional<WebArchive> OGWebArchive::webArchive() const
{
    const auto archiveBlob = webArchiveBlob();
    return archiveBlob ? archiveBlob->webArchive() : std::nullopt;
}

bool OGWebArchive::canInitWithURL(const QUrl& url)
{
    return WebArchiveURLPolicy::canInitWithURL(url);
}

bool OGWebArchive::prefersBookmarkForURL(const QUrl& url)
{
    return WebArchiveURLPolicy::prefersBookmarkForURL(url);
}

bool OGWebArchive::canInitWithPasteboard(const QMimeData* mimeData)
{
    const auto url = PasteboardURL::URLFromPasteboard(mimeData, PasteboardURL::AllowStringURLs);
    return url && canInitWithURL(*url);
}

bool OGWebArchive::prefersBookmarkForPasteboard(const QMimeData* mimeData)
{
    const auto url = PasteboardURL::URLFromPasteboard(mimeData, PasteboardURL::AllowStringURLs);
    // False also when the URL cannot become an archive at all, so false alone does not mean that
    // an archive is possible.
    return url && canInitWithURL(*url) && prefersBookmarkForURL(*url);
}

void OGWebArchive::setDownloadStarter(DownloadStarter starter)
{
    QMutexLocker locker(&starterLock);
    installedStarter = std::move(starter);
}

OGWebArchive::DownloadStarter OGWebArchive::downloadStarter()
{
    QMutexLocker locker(&starterLock);
    // Returns a copy, which the caller can run after the lock is released.
    return installedStarter;
}

std::shared_ptr<OGWebArchive>
OGWebArchive::insertNewWebArchiveWithPasteboard(const QMimeData* mimeData, objectstore::ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    QString title;
    const auto url = PasteboardURL::URLFromPasteboard(mimeData, PasteboardURL::AllowStringURLs, &title);
    if (!url || !canInitWithURL(*url))
        return nullptr;
    auto archive = std::dynamic_pointer_cast<OGWebArchive>(context->insertNewObject(QStringLiteral("WebArchive")));
    if (!archive)
        return nullptr;
    // Without a title the name is left as the insertion made it.
    if (!title.isEmpty())
        archive->setName(title);
    // The download refers to the item by its ID, which must be permanent.
    if (auto saved = context->save(); !saved) {
        OGInterfaceServices::presentError(saved.error());
        // The item stays in the context, but no download starts for it.
        return archive;
    }
    DownloadStarter starter;
    {
        // Only the copy is made under the lock. The mutex is not recursive, so a starter that
        // called setDownloadStarter from inside it would deadlock.
        QMutexLocker locker(&starterLock);
        starter = installedStarter;
    }
    if (starter)
        starter(*url, archive->objectID());
    return archive;
}

std::expected<void, Error> OGWebArchive::exportToFile(const QString& path)
{
    auto bytes = exportFileData(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    // The first dereference opens the expected, the second the optional. exportFileData here fills
    // the optional on every success; an override that answered nullopt would break this line.
    return writeDataAtomically(path, **bytes);
}

std::expected<std::optional<QByteArray>, Error> OGWebArchive::exportFileData(const QString&)
{
    auto content = blobContentForExport(*this);
    if (!content)
        return std::unexpected(content.error());
    QByteArray bytes = *content;
    if (bytes.isEmpty()) {
        auto empty = WebArchive::emptyArchive().data();
        if (!empty)
            return std::unexpected(empty.error());
        bytes = *empty;
    }
    return std::optional<QByteArray>(std::move(bytes));
}
