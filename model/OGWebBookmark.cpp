/*
 * Creates bookmarks from a pasteboard URL, opens them in the browser and exports them as a
 * labelled text file or a clipping file. exportsAsText makes the choice between the two formats,
 * and exportFileType, exportToFile and exportFilesData all ask it, so that extension and content
 * agree. Clipping output goes through OGClippingFileServices, fed by clippingFlavours. Opening
 * uses the installed opener if there is one and xdg-open otherwise, then records the visit outside
 * the undo history.
 */
#include "model/OGWebBookmark.h"

#include "model/LabelledTextExport.h"
#include "model/OGClippingFileServices.h"
#include "model/PasteboardURL.h"

#include "foundation/URLExtensions.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStringEncoder>
#include <mutex>

namespace {

QMutex openerLock;
OGWebBookmark::URLOpener installedOpener;

bool openWithDesktop(const QUrl& url)
{
    // True means that xdg-open was started, not that a page was shown. The URL goes as a single
    // argument with no shell between, so characters such as & need no quoting.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

bool isMacRomanRepresentable(const QString& text)
{
    QStringEncoder encoder("macintosh");
    // Where Qt has no converter of this name, every text counts as not representable.
    if (!encoder.isValid())
        return false;
    // The encoder works lazily: the conversion to QByteArray is what runs it. Without this
    // variable hasError() would have nothing to report.
    const QByteArray encoded = encoder.encode(text);
    return !encoder.hasError();
}

} // namespace

void OGWebBookmark::registerDefaults()
{
    static std::once_flag registered;
    // exportsAsText calls this at every query, so the registration itself must run just once,
    // whichever thread comes first.
    std::call_once(registered, [] {
        UserDefaults::standardUserDefaults().registerDefaults({{ExportBookmarksAsTextKey, false}});
    });
}

QString OGWebBookmark::kindString() const
{
    return QCoreApplication::translate("OGItem", "Bookmark");
}

QStringList OGWebBookmark::pasteboardTypes()
{
    return {PasteboardURL::URLType, QStringLiteral("text/plain")};
}

void OGWebBookmark::setURLString(const QString& URLString)
{
    if (shouldStampDateModified())
        touchDateModified();
    // A null string clears the value; an empty one is stored as a string.
    setValue(u"URLString", URLString.isNull() ? QVariant() : QVariant(URLString));
}

void OGWebBookmark::setTrashAfterOpening(bool trash)
{
    if (shouldStampDateModified())
        touchDateModified();
    setValue(u"trashAfterOpening", trash);
}

bool OGWebBookmark::canInitWithPasteboard(const QMimeData* mimeData)
{
    const auto url = PasteboardURL::URLFromPasteboard(mimeData, PasteboardURL::AllowStringURLs);
    // The same test as in insertNewWebBookmarkWithPasteboard. Keep the two alike, or a pasteboard
    // accepted here would yield no bookmark there.
    return url && !url->isLocalFile();
}

std::shared_ptr<OGWebBookmark>
OGWebBookmark::insertNewWebBookmarkWithPasteboard(const QMimeData* mimeData, objectstore::ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    QString title;
    const auto url = PasteboardURL::URLFromPasteboard(mimeData, PasteboardURL::AllowStringURLs, &title);
    if (!url || url->isLocalFile())
        return nullptr;
    auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(context->insertNewObject(QStringLiteral("WebBookmark")));
    if (!bookmark)
        return nullptr;
    const QString absolute = url->toString(QUrl::FullyEncoded);
    // The name falls back on the fully encoded address, so a bookmark without a title still has a
    // readable one. Nothing is saved here; that is left to the caller.
    bookmark->setName(title.isEmpty() ? absolute : title);
    bookmark->setURLString(absolute);
    return bookmark;
}

void OGWebBookmark::setURLOpener(URLOpener opener)
{
    QMutexLocker locker(&openerLock);
    installedOpener = std::move(opener);
}

bool OGWebBookmark::openInDefaultBrowser()
{
    const auto url = URLWithString(URLString(), true);
    if (!url || !url->isValid())
        return false;
    URLOpener opener;
    {
        QMutexLocker locker(&openerLock);
        // Copied under the lock and run outside it, so that the opener may itself call
        // setURLOpener without a deadlock.
        opener = installedOpener;
    }
    // On failure the count, the date and the trash state stay as they were.
    if (!(opener ? opener(*url) : openWithDesktop(*url)))
        return false;

    // Opening is not an edit the user would want to undo.
    if (auto* ctx = context()) {
        // Processes the edits made so far while undo registration is still on; otherwise they
        // would be handled with it off and could miss their undo.
        ctx->processPendingChanges();
        ctx->disableUndoRegistration();
    }
    setOpenedCount(value(u"openedCount").toLongLong() + 1);
    setLastOpenedDate(QDateTime::currentDateTimeUtc());
    if (auto* ctx = context()) {
        // The count and date must be processed before registration comes back on, or they would be
        // registered after all. Each disable is matched by one enable.
        ctx->processPendingChanges();
        ctx->enableUndoRegistration();
    }
    // Done with undo registration on again, so unlike the visit record this move can be undone.
    if (trashAfterOpening())
        setInTrash(true);
    return true;
}

std::optional<AttributedString> OGWebBookmark::attributedStringValue() const
{
    const QString itemName = name();
    // Only a null name gives nullopt. A bookmark with a name but no usable URL still gives its
    // name, as text without a link.
    if (itemName.isNull())
        return std::nullopt;
    TextAttributes attributes;
    if (const auto url = URLWithString(URLString(), true); url && url->isValid() && !URLString().isEmpty())
        attributes.link = url->toString(QUrl::FullyEncoded);
    return AttributedString(itemName, attributes);
}

bool OGWebBookmark::exportsAsText() const
{
    // The default must be registered before it is read.
    registerDefaults();
    return UserDefaults::standardUserDefaults().boolForKey(ExportBookmarksAsTextKey)
           || !OGClippingFileServices::current().isInstalled();
}

QString OGWebBookmark::exportFileType() const
{
    if (exportsAsText())
        return QStringLiteral("txt");
    QString scheme = QStringLiteral("http");
    if (!URLString().isEmpty()) {
        if (const auto url = URLWithString(URLString(), true); url && !url->scheme().isEmpty())
            scheme = url->scheme();
    }
    return OGClippingFileServices::current().preferredClippingFileExtensionForURLScheme(scheme);
}

std::expected<void, Error> OGWebBookmark::exportToFile(const QString& path)
{
    return exportsAsText() ? exportToTextFile(path) : exportToClippingFile(path);
}

std::expected<void, Error> OGWebBookmark::exportToTextFile(const QString& path) const
{
    const auto label = [](const char* text) { return QCoreApplication::translate("OGWebBookmark", text); };
    return writeLabelledTextFile(path, {
                                           {label("Name"), name()},
                                           {label("Location"), URLString()},
                                           {label("Comments"), comments()},
                                       });
}

std::expected<std::optional<OGItem::ExportData>, Error> OGWebBookmark::exportFilesData(const QString& path)
{
    const OGClippingFileServices services = OGClippingFileServices::current();
    // nullopt means that there is no in-memory form: text export is written by exportToFile, and
    // the clipping services may lack a fileData function. An error is returned only when fileData
    // itself fails.
    if (exportsAsText() || !services.fileData)
        return std::nullopt;
    const auto data = services.fileData(clippingFlavours(), path);
    if (!data)
        return std::unexpected(exportWriteError(path, data.error()));
    return ExportData{data->first, data->second};
}

Error OGWebBookmark::exportWriteError(const QString& path, const Error& failure) const
{
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey,
                QCoreApplication::translate("OGItem", "The file \"%1\" could not be written.").arg(path));
    info.insert(Error::FilePathKey, path);
    // The writer's own reason stays with it, for the log and the details.
    return Error(Error::CocoaDomain, 512, info).withUnderlyingError(failure);
}

QMap<quint32, QByteArray> OGWebBookmark::clippingFlavours() const
{
    // Keyed by four-character type code. A null URL or name leaves its flavours out, so a bookmark
    // with neither gives an empty map, while an empty but non-null string still gets an entry.
    QMap<quint32, QByteArray> flavours;
    const QString urlString = URLString();
    if (!urlString.isNull()) {
        flavours.insert(OGFourCharCode("url "), urlString.toUtf8());
        if (isMacRomanRepresentable(urlString))
            flavours.insert(OGFourCharCode("TEXT"), urlString.toUtf8());
    }
    if (!name().isNull())
        flavours.insert(OGFourCharCode("urln"), name().toUtf8());
    return flavours;
}

std::expected<void, Error> OGWebBookmark::exportToClippingFile(const QString& path) const
{
    // exportToFile comes here only after exportsAsText has found the clipping services installed;
    // any other caller must check that first.
    const auto written = OGClippingFileServices::current().writeData(clippingFlavours(), path);
    if (written)
        return {};
    return std::unexpected(exportWriteError(path, written.error()));
}
