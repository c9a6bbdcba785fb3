/*
 * Makes library items from data that a service request or the clipboard hands over, and shows the
 * new items in the main window. Images and notes are inserted and saved in a short-lived context
 * of their own, while URLs go through the new-item command. Open Contents sorts each entry by its
 * MIME type and passes it to the matching service. Successful items are queued by ID, and a
 * zero-length timer reveals those of one event loop turn together. A failure comes back as text to
 * show, not as an exception. Items are made on the main thread.
 */
#include "shell/OGServiceProvider.h"

#include "shell/ShellLogging.h"

#include "foundation/URLExtensions.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGMakeItemCommand.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "model/PasteboardURL.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImagePasteboard.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageType.h"
#include "platform/imaging/ImagingError.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/richtext/RtfReader.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "store/OGPersistentStoreManager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <functional>

using objectstore::ManagedObjectID;
using objectstore::ObjectRef;

namespace {

const QString ServicesStringsTable = QStringLiteral("OGServiceProvider");

// These sentences double as keys into the strings table; failureText turns them into the user's
// language when a failure is returned.
const QString ImportImageFailure = QStringLiteral("The Import Image service could not create new image");
const QString ImportTextFailure = QStringLiteral("The Import Text service could not create new note");
const QString ImportURLFailure = QStringLiteral("The Import URL service could not create a new item.");
const QString BookmarkFailure = QStringLiteral("The New Varnoth Bookmark service could not create a new item.");
const QString WebArchiveFailure = QStringLiteral("The New Varnoth Web Archive service could not create a new item.");
const QString NoHandlerFailure = QStringLiteral("No service handler found for data in event.");
// The placeholder is filled in after translation, so a translated text has to keep it.
const QString TooManyContents = QStringLiteral("Too many contents (at most %d).");

const QString PlainTextType = QStringLiteral("text/plain");
const QString RTFType = QStringLiteral("text/rtf");
const QString PNGType = QStringLiteral("image/png");

// The image types Open Contents takes, matched exactly (no conformance).
const QSet<QString>& openContentsImageTypes()
{
    static const QSet<QString> types = {
        QStringLiteral("com.adobe.photoshop-image"),
        QStringLiteral("com.apple.icns"),
        QStringLiteral("com.apple.macpaint-image"),
        QStringLiteral("com.apple.pict"),
        QStringLiteral("com.apple.quicktime-image"),
        QStringLiteral("com.compuserve.gif"),
        QStringLiteral("com.ilm.openexr-image"),
        QStringLiteral("com.kodak.flashpix-image"),
        QStringLiteral("com.microsoft.bmp"),
        QStringLiteral("com.microsoft.cur"),
        QStringLiteral("com.microsoft.ico"),
        QStringLiteral("com.sgi.sgi-image"),
        QStringLiteral("com.truevision.tga-image"),
        QStringLiteral("public.jpeg-2000"),
        QStringLiteral("public.jpeg"),
        QStringLiteral("public.png"),
        QStringLiteral("public.radiance"),
        QStringLiteral("public.tiff"),
        QStringLiteral("public.xbitmap-image"),
    };
    return types;
}

// The MIME type without its parameters, in lower case.
QString baseMIMEType(const QString& mimeType)
{
    // "Text/RTF; charset=utf-8", for example, becomes "text/rtf", which can then be compared
    // directly with the constants above.
    return mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// RTF goes by two MIME names; both are accepted here, so callers can settle on RTFType afterwards.
bool isRTFType(const QString& mimeType)
{
    const QString base = baseMIMEType(mimeType);
    return base == RTFType || base == u"application/rtf";
}

// The text of a text entry: RTF as its plain string; none when RTF cannot be read.
std::optional<QString> plainTextOfContent(const OGServiceProvider::Content& content)
{
    if (isRTFType(content.mimeType)) {
        auto document = RtfReader::read(content.data);
        if (!document)
            return std::nullopt;
        return document->text.string();
    }
    // Read as UTF-8 whatever charset the MIME type names, since the parameters are not looked at.
    return QString::fromUtf8(content.data);
}

QString failureText(const QString& key)
{
    return ui::localizedString(key, ServicesStringsTable);
}

using Inserter = std::function<ObjectRef(const QMimeData& pasteboard, objectstore::ManagedObjectContext* context)>;

} // namespace

// Created on first use and not deleted, so no destructor runs at exit. Its timer belongs to the
// thread that makes the first call.
OGServiceProvider& OGServiceProvider::sharedServiceProvider()
{
    static OGServiceProvider* provider = new OGServiceProvider;
    return *provider;
}

// A single-shot timer of zero length fires once control is back in the event loop, after the work
// that queued the items has finished.
OGServiceProvider::OGServiceProvider()
{
    m_revealTimer.setSingleShot(true);
    m_revealTimer.setInterval(0);
    connect(&m_revealTimer, &QTimer::timeout, this, &OGServiceProvider::revealQueuedItemsInMainWindow);
}

namespace {

// Makes one item in a context of its own and saves it: the item's ID, or
// the failure's text after a beep.
std::expected<ManagedObjectID, QString> makeItem(const QMimeData& pasteboard, const Inserter& insert,
                                                 const QString& failureKey)
{
    // Checked in debug builds: the services work on the main thread.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    const auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator) {
        ui::beep();
        return std::unexpected(failureText(failureKey));
    }
    // The context lives only for this call, so an item that fails to save goes away with it and
    // leaves nothing pending in the main window's context.
    OGManagedObjectContext context(coordinator);
    context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    ObjectRef item = insert(pasteboard, &context);
    if (!item) {
        ui::beep();
        return std::unexpected(failureText(failureKey));
    }
    if (auto saved = context.save(); !saved) {
        qCWarning(lcShell).noquote() << "a service could not save its item:" << saved.error().localizedDescription();
        ui::beep();
        return std::unexpected(saved.error().localizedDescription());
    }
    // The ID is taken after the save because enqueueItemForRevealInMainWindow throws on a
    // temporary one. It is returned by value, as the item's context ends here.
    return item->objectID();
}

// A null result tells makeItem that the pasteboard held nothing usable; makeItem then beeps and
// picks the message.
ObjectRef insertNote(const QMimeData& pasteboard, objectstore::ManagedObjectContext* context)
{
    if (!OGNote::canInitWithPasteboard(pasteboard))
        return nullptr;
    return OGNote::insertNewNoteWithPasteboard(pasteboard, context);
}

// The type is settled first, and the bytes are then read and checked as that type. A null result
// makes makeItem report the failure.
ObjectRef insertImage(const QMimeData& pasteboard, objectstore::ManagedObjectContext* context)
{
    const QString type = OGImageArchive::availableImageTypeFromPasteboard(&pasteboard);
    if (type.isEmpty())
        return nullptr;
    // The reader keeps the bytes as they come: bytes that do not read as
    // the image they claim to be make no item. A type no codec here decodes
    // is kept as it is.
    const auto properties = ImageSource::properties(ImagePasteboard::imageData(&pasteboard, type), type);
    if (!properties && properties.error().code() != ImagingError::NoReaderError)
        return nullptr;
    return OGImageArchive::insertNewImageArchiveWithPasteboard(&pasteboard, context);
}

// A bookmark or a web archive of the pasteboard's URL, made by the new-item
// command, which checks it as it checks every sender's.
std::expected<ManagedObjectID, QString> makeOfURL(const QMimeData& pasteboard, const QString& entityName,
                                                  const QString& failureKey)
{
    QString title;
    const auto url = PasteboardURL::URLFromPasteboard(&pasteboard, PasteboardURL::AllowStringURLs, &title);
    // Local files are turned away here even when the pasteboard's URL is otherwise readable.
    if (!url || url->isLocalFile()) {
        ui::beep();
        return std::unexpected(failureText(failureKey));
    }
    // The address is stored fully encoded, so a space in its path becomes %20.
    const QString address = url->toString(QUrl::FullyEncoded);
    OGItemProperties set{entityName, {{OGMakeItemCommand::URLStringKey, address}}};
    // The pasteboard's title is used when there is one. Without it a bookmark is named by its
    // address, while a web archive is passed on with no name set.
    if (!title.isEmpty())
        set.values.insert(OGMakeItemCommand::NameKey, title);
    else if (entityName == u"WebBookmark")
        set.values.insert(OGMakeItemCommand::NameKey, address);
    OGMakeItemCommand::Options options;
    options.origin = OGServiceProvider::sharedServiceProvider().isServingUser() ? OGMakeItemCommand::Origin::User
                                                                                : OGMakeItemCommand::Origin::Service;
    // The command reveals the item through this callback, so the callers of makeOfURL do not queue
    // it themselves as the image and note services do.
    options.reveal = [](const ManagedObjectID& id) {
        OGServiceProvider::sharedServiceProvider().enqueueItemForRevealInMainWindow(id);
    };
    auto made = OGMakeItemCommand::make(set, options);
    if (!made) {
        qCWarning(lcShell).noquote() << "a service could not make its item:" << made.error().localizedDescription();
        ui::beep();
        // An error from the command's own domain is replaced by the calling service's message;
        // errors from elsewhere keep their own description.
        if (made.error().domain() == OGMakeItemCommand::ErrorDomain)
            return std::unexpected(failureText(failureKey));
        return std::unexpected(made.error().localizedDescription());
    }
    return *made;
}

} // namespace

// The ID is queued only on success; a failure is returned unchanged, makeItem having already
// beeped.
OGServiceProvider::Result OGServiceProvider::performImportImageService(const QMimeData& pasteboard)
{
    auto made = makeItem(pasteboard, insertImage, ImportImageFailure);
    if (made)
        enqueueItemForRevealInMainWindow(*made);
    return made;
}

OGServiceProvider::Result OGServiceProvider::performImportTextService(const QMimeData& pasteboard)
{
    return performImportTextAsNoteService(pasteboard);
}

OGServiceProvider::Result OGServiceProvider::performImportTextAsNoteService(const QMimeData& pasteboard)
{
    auto made = makeItem(pasteboard, insertNote, ImportTextFailure);
    if (made)
        enqueueItemForRevealInMainWindow(*made);
    return made;
}

// Asks both item classes whether they can read the pasteboard. If both can, the user's default
// decides, and any value other than PreferWebArchive gives a bookmark. If just one can, the
// default is not consulted; if neither can, the service fails.
OGServiceProvider::Result OGServiceProvider::performImportURLService(const QMimeData& pasteboard)
{
    const bool archive = OGWebArchive::canInitWithPasteboard(&pasteboard);
    const bool bookmark = OGWebBookmark::canInitWithPasteboard(&pasteboard);
    QString entityName;
    if (archive && bookmark)
        entityName = UserDefaults::standardUserDefaults().integerForKey(PreferredURLBehaviorKey) == PreferWebArchive
                         ? QStringLiteral("WebArchive")
                         : QStringLiteral("WebBookmark");
    else if (archive)
        entityName = QStringLiteral("WebArchive");
    else if (bookmark)
        entityName = QStringLiteral("WebBookmark");
    if (entityName.isEmpty()) {
        ui::beep();
        return std::unexpected(failureText(ImportURLFailure));
    }
    return makeOfURL(pasteboard, entityName, ImportURLFailure);
}

// The kind of item is fixed, so neither the user's default nor canInitWithPasteboard is asked;
// makeOfURL does the checking.
OGServiceProvider::Result OGServiceProvider::performImportTextAsBookmark(const QMimeData& pasteboard)
{
    return makeOfURL(pasteboard, QStringLiteral("WebBookmark"), BookmarkFailure);
}

OGServiceProvider::Result OGServiceProvider::performImportTextAsWebArchiveService(const QMimeData& pasteboard)
{
    return makeOfURL(pasteboard, QStringLiteral("WebArchive"), WebArchiveFailure);
}

// Open Contents ---------------------------------------------------------------

bool OGServiceProvider::isOpenContentsTextType(const QString& mimeType)
{
    // Only plain text and RTF count as text: "text/html" does not, and an entry of that type is
    // refused.
    return baseMIMEType(mimeType) == PlainTextType || isRTFType(mimeType);
}

// Two conditions have to hold: the type is in the list above, and Qt has a reader for it here. A
// Photoshop image is in the list but is still refused where no installed image plug-in reads it.
bool OGServiceProvider::isOpenContentsImageType(const QString& mimeType)
{
    const QString base = baseMIMEType(mimeType);
    if (!openContentsImageTypes().contains(ImageType::typeForMIMEType(base)))
        return false;
    // Qt's list is fetched once and kept, so image plug-ins added later in the run are not
    // noticed.
    static const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    return readable.contains(base.toLatin1());
}

// The whole text has to read as one valid URL with a known scheme. Empty text, unreadable RTF and
// file URLs all answer false, and handleOpenContents then treats the entry as a note.
bool OGServiceProvider::canExtractURLFromContent(const Content& content)
{
    if (!isOpenContentsTextType(content.mimeType))
        return false;
    const std::optional<QString> text = plainTextOfContent(content);
    if (!text || text->isEmpty())
        return false;
    const auto url = URLWithString(*text, true);
    if (!url || !url->isValid())
        return false;
    const QString scheme = url->scheme().toLower();
    return !scheme.isEmpty() && scheme != u"file" && PasteboardURL::isKnownScheme(scheme);
}

// Too many entries refuse the whole request before anything is made. After that entries are
// handled in order, and items already made stay made when a later one fails. With a text, an
// unsupported type and an image, the text becomes an item, the second entry ends the loop, and the
// image is not tried.
OGServiceProvider::OpenContentsResult OGServiceProvider::handleOpenContents(const QList<Content>& contents)
{
    OpenContentsResult result;
    if (contents.size() > MaximumContentCount) {
        result.failure = ui::formatString(failureText(TooManyContents), {QVariant(qint64(MaximumContentCount))});
        return result;
    }
    m_handlingOpenContents = true;
    // The guard clears the flag on each way out, including an exception from queuing an item.
    const auto handled = qScopeGuard([this] { m_handlingOpenContents = false; });
    for (const Content& content : contents) {
        Result made;
        if (isOpenContentsTextType(content.mimeType)) {
            const bool rtf = isRTFType(content.mimeType);
            QMimeData pasteboard;
            // The data is filed under the plain type name, so "application/rtf" is offered as
            // "text/rtf" and a charset parameter is dropped.
            pasteboard.setData(rtf ? RTFType : PlainTextType, content.data);
            // The URL readers take a URL from plain text: an RTF entry's URL
            // is handed over as its plain string. Text that only begins like
            // a URL (more lines after it) and that neither a bookmark nor a
            // web archive can read is a note.
            bool toURLService = false;
            if (canExtractURLFromContent(content)) {
                // This adds the plain string beside the RTF already on the pasteboard.
                if (rtf)
                    pasteboard.setText(plainTextOfContent(content).value_or(QString()));
                toURLService = OGWebBookmark::canInitWithPasteboard(&pasteboard)
                               || OGWebArchive::canInitWithPasteboard(&pasteboard);
                if (rtf && !toURLService) {
                    // No URL item can be made after all, so the plain string added above is taken
                    // off again and the note is made from the RTF alone.
                    pasteboard.clear();
                    pasteboard.setData(RTFType, content.data);
                }
            }
            made = toURLService ? performImportURLService(pasteboard) : performImportTextService(pasteboard);
        } else if (isOpenContentsImageType(content.mimeType)) {
            QMimeData pasteboard;
            // The parameters are dropped here too, so the image is offered under the same base
            // type that was checked.
            pasteboard.setData(baseMIMEType(content.mimeType), content.data);
            made = performImportImageService(pasteboard);
        } else {
            // Stops at the first entry no service takes, unlike a service that fails, after which
            // the loop goes on.
            result.failure = failureText(NoHandlerFailure);
            break;
        }
        // There is room for one failure text, so a later failure replaces an earlier one. The
        // result can hold both made items and a failure.
        if (made)
            result.made.append(*made);
        else
            result.failure = made.error();
    }
    return result;
}

// Gives at most one entry. Encoded images come first, then Qt's own image, then text, and RTF
// last; a clipboard with both plain text and RTF therefore gives the plain text.
QList<OGServiceProvider::Content> OGServiceProvider::contentsOfPasteboard(const QMimeData& pasteboard)
{
    // The clipboard's own order decides among its images.
    for (const QString& format : pasteboard.formats()) {
        if (!isOpenContentsImageType(format))
            continue;
        // A format that is announced but delivers no bytes is passed over, and the next one gets
        // its turn.
        if (QByteArray data = pasteboard.data(format); !data.isEmpty())
            return {Content{baseMIMEType(format), data}};
    }
    // An image the clipboard offers only as Qt's own image, as PNG.
    if (pasteboard.hasImage()) {
        const QImage image = pasteboard.imageData().value<QImage>();
        QByteArray png;
        QBuffer buffer(&png);
        // If the image is null or cannot be written as PNG, the search goes on to the text below.
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return {Content{PNGType, png}};
    }
    if (pasteboard.hasText())
        return {Content{PlainTextType, pasteboard.text().toUtf8()}};
    // Either RTF name is returned as RTFType, so callers see a single one.
    for (const QString& format : {RTFType, QStringLiteral("application/rtf")})
        if (pasteboard.hasFormat(format))
            return {Content{RTFType, pasteboard.data(format)}};
    return {};
}

// Revealing -------------------------------------------------------------------

void OGServiceProvider::enqueueItemForRevealInMainWindow(const ManagedObjectID& objectID)
{
    // A temporary ID stands for an object not yet saved, which the main window's context could not
    // look up; queuing one is a programming error, hence the exception.
    if (objectID.isTemporary())
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("Cannot pass object with temporary id to "
                                         "-conditionallyEnqueueItemForRevealInMainWindow."));
    m_itemsToRevealQueue.append(objectID);
    // Put off to the next turn: the items of this one are revealed together.
    m_revealTimer.start();
}

// May also be called directly, so the timer is stopped first to avoid a second, empty run. The
// queue is emptied before anything is revealed, and an item queued meanwhile waits for the next
// turn.
void OGServiceProvider::revealQueuedItemsInMainWindow()
{
    m_revealTimer.stop();
    const QList<ManagedObjectID> items = std::exchange(m_itemsToRevealQueue, {});
    if (items.isEmpty())
        return;
    // Counts the runs that had items, whether or not a window was there to show them.
    ++m_revealCount;
    // Without a main window the items are not revealed later: they have already left the queue.
    OGMainWindowController* controller = OGMainWindowController::sharedMainWindowController();
    if (!controller)
        return;
    // A reveal refused (a sheet is up) still brings the window forward.
    if (!controller->revealItemsWithObjectIDs(items))
        controller->showWindow();
}
