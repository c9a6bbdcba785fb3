/*
 * Decides whether a drag can be dropped on a collection and turns its content into library items.
 * acceptDrop tries local files first and hands them to a later turn of the event loop; URL lists
 * and single pieces of content are handled at once. Each path opens an undoable block, creates the
 * items, assigns them to the target collection and closes the block, which leaves a single undo
 * step or none. A block that has been opened must be closed on every path, because undo
 * registration is off in between.
 */
#include "interchange/OGItemDropHandler.h"

#include "foundation/URLExtensions.h"
#include "interchange/InterchangeLogging.h"
#include "interchange/OGFileImporter.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGImageArchive.h"
#include "model/OGInterfaceServices.h"
#include "model/OGItem.h"
#include "model/OGNote.h"
#include "model/OGTagCollection.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImagePasteboard.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QTimer>

using namespace objectstore;

namespace {

// Texts are looked up under the context "OGItemDropHandler", so translations must be filed under
// that name. Qt returns the source text when it finds none.
QString localized(const char* text)
{
    return QCoreApplication::translate("OGItemDropHandler", text);
}

// Reads the IDs as they are at the moment of the call: an item not yet saved gives a temporary ID,
// so callers that need permanent ones call this after saving.
QList<ManagedObjectID> objectIDsOf(const QList<std::shared_ptr<OGItem>>& items)
{
    QList<ManagedObjectID> ids;
    for (const auto& item : items)
        ids.append(item->objectID());
    return ids;
}

} // namespace

// The context is borrowed, not owned. With a null context acceptDrop refuses every drop.
OGItemDropHandler::OGItemDropHandler(ManagedObjectContext* context, bool allowsUndo)
    : m_context(context), m_allowsUndo(allowsUndo)
{
}

OGItemDropHandler::~OGItemDropHandler() = default;

QStringList OGItemDropHandler::draggedTypes()
{
    // Built once, on the first call, and shared afterwards. The order of the appends is the order
    // of preference, and addOnce keeps the first position of a type that several kinds offer.
    static const QStringList types = [] {
        QStringList list{WebURLsWithTitlesPasteboard::URIListType};
        const auto addOnce = [&list](const QString& type) {
            if (!list.contains(type))
                list.append(type);
        };
        for (const QString& imageType : ImageCodecs::shared().readableTypes())
            for (const QString& format : ImagePasteboard::formatsForType(imageType))
                addOnce(format);
        addOnce(WebURLsWithTitlesPasteboard::Type);
        addOnce(WebURLsWithTitlesPasteboard::MozillaURLType);
        for (const QStringList& kindTypes :
             {OGNote::pasteboardTypes(), OGWebArchive::pasteboardTypes(), OGWebBookmark::pasteboardTypes()})
            for (const QString& type : kindTypes)
                addOnce(type);
        return list;
    }();
    return types;
}

bool OGItemDropHandler::prefersWebArchives()
{
    // Any stored value other than 2 means that bookmarks are preferred.
    return UserDefaults::standardUserDefaults().integerForKey(PreferredURLBehaviorKey)
           == PreferredURLBehaviorWebArchives;
}

bool OGItemDropHandler::reversesURLPreference(const DraggingInfo& info) const
{
    return info.modifiers.testFlag(Qt::ControlModifier);
}

std::optional<QStringList> OGItemDropHandler::filenamesFromPasteboard(const QMimeData* mimeData)
{
    // Tested before urls() is called, so a null pointer or a drag without a file list ends here.
    if (!mimeData || !mimeData->hasFormat(WebURLsWithTitlesPasteboard::URIListType))
        return std::nullopt;
    // QMimeData reads the list as RFC 2483 has it: CRLF (or LF) lines,
    // comments, percent-encoded names.
    const QList<QUrl> urls = mimeData->urls();
    QStringList paths;
    // One entry that is not a local file rejects the whole list: two files and one web address
    // give no paths at all, and the drop is then treated as URLs or other content.
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return std::nullopt;
        paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

bool OGItemDropHandler::canAcceptDropForProposedCollections(const QList<ObjectRef>& collections)
{
    if (collections.size() != 1)
        return false;
    // The cast also turns a null reference into a refusal, so kind() is called on a real
    // collection only.
    const auto collection = std::dynamic_pointer_cast<OGCollection>(collections.first());
    if (!collection)
        return false;
    switch (collection->kind()) {
    case OGCollection::LibraryKind:
    case OGCollection::TagCollectionKind:
    case OGCollection::FolderCollectionKind:
        return true;
    // Of the smart collections only Flagged Items can take a drop, since setting the flag is what
    // puts an item there.
    case OGCollection::SmartCollectionKind:
        return OGItemDropHandlerContextInfo::shouldFlagCreatedItemsForCollectionsArray(collections);
    default:
        return false;
    }
}

bool OGItemDropHandler::canAcceptDrop(const DraggingInfo& info, const QList<ObjectRef>& proposedCollections) const
{
    return canAcceptDropForProposedCollections(proposedCollections) && canAcceptDrop(info);
}

bool OGItemDropHandler::canAcceptDrop(const DraggingInfo& info) const
{
    const QMimeData* mimeData = info.mimeData;
    if (!mimeData)
        return false;
    // Files the importer cannot take do not end the test: the same drag may still be accepted for
    // other content it carries. acceptDrop falls through in the same way.
    if (const auto paths = filenamesFromPasteboard(mimeData))
        if (OGFileImporter::sharedFileImporter().canImportFiles(*paths))
            return true;
    return OGImageArchive::canInitWithPasteboard(mimeData) || WebURLsWithTitlesPasteboard::isOffered(mimeData)
           || OGWebArchive::canInitWithPasteboard(mimeData) || OGWebBookmark::canInitWithPasteboard(mimeData)
           || OGNote::canInitWithPasteboard(*mimeData);
}

bool OGItemDropHandler::acceptDrop(const DraggingInfo& info, const QList<ObjectRef>& collections)
{
    if (!m_context || !canAcceptDrop(info, collections))
        return false;
    const QMimeData* mimeData = info.mimeData;

    // Files: imported once the drag session has ended, so that a long import
    // never holds the file manager's drag.
    if (const auto paths = filenamesFromPasteboard(mimeData)) {
        if (OGFileImporter::sharedFileImporter().canImportFiles(*paths)) {
            // The target, the file URLs and the Ctrl state are gathered now, because neither the
            // drag's mime data nor its modifiers are consulted when the import runs.
            OGItemDropHandlerContextInfo contextInfo =
                OGItemDropHandlerContextInfo::dropContextInfoWithCollections(collections);
            for (const QString& path : *paths)
                contextInfo.filenames.append(QUrl::fromLocalFile(path));
            contextInfo.URLPreferenceTemporarilyReversed = reversesURLPreference(info);
            // The information is captured by value, as it must outlive this call. The guard is the
            // timer's context object: once the handler and its guard are destroyed, Qt drops the
            // pending call, so the captured this is not used afterwards.
            QTimer::singleShot(0, &m_scheduleGuard, [this, contextInfo] { delayedHandleFilenamesDrop(contextInfo); });
            // True means that the import has been scheduled, not that it has succeeded; the
            // outcome goes to the completion function.
            return true;
        }
    }

    // Pasteboard content, images first (a browser's dragged picture also
    // carries its URL), then URL lists.
    if (!OGImageArchive::canInitWithPasteboard(mimeData) && WebURLsWithTitlesPasteboard::isOffered(mimeData))
        return acceptWebURLsWithTitlesDrop(info, collections);

    bool webArchivePossible =
        OGWebArchive::canInitWithPasteboard(mimeData) && !OGWebArchive::prefersBookmarkForPasteboard(mimeData);
    bool bookmarkPossible = OGWebBookmark::canInitWithPasteboard(mimeData);
    // Only content that could become either kind needs the preference. The inequality acts as an
    // exclusive or: with web archives preferred and Ctrl held, true != true gives false, so a
    // bookmark is made.
    if (webArchivePossible && bookmarkPossible) {
        const bool archives = prefersWebArchives() != reversesURLPreference(info);
        webArchivePossible = archives;
        bookmarkPossible = !archives;
    }

    beginUndoableBlock();
    std::shared_ptr<OGItem> item;
    // Each kind is tried only while no item exists, so one drop makes at most one item, and a
    // failed attempt passes the content on to the next kind.
    if (OGImageArchive::canInitWithPasteboard(mimeData))
        item = OGImageArchive::insertNewImageArchiveWithPasteboard(mimeData, m_context);
    if (!item && webArchivePossible)
        item = OGWebArchive::insertNewWebArchiveWithPasteboard(mimeData, m_context);
    if (!item && bookmarkPossible)
        item = OGWebBookmark::insertNewWebBookmarkWithPasteboard(mimeData, m_context);
    if (!item && OGNote::canInitWithPasteboard(*mimeData))
        item = OGNote::insertNewNoteWithPasteboard(*mimeData, m_context);
    if (item)
        finishAcceptingDropForItems({item}, OGItemDropHandlerContextInfo::dropContextInfoWithCollections(collections));
    // The block is closed even when nothing was made; the empty ID list then turns undo
    // registration back on without adding a step.
    endUndoableBlockWithActionName(localized("Create Item"),
                                   item ? QList<ManagedObjectID>{item->objectID()} : QList<ManagedObjectID>{});
    return item != nullptr;
}

void OGItemDropHandler::delayedHandleFilenamesDrop(const OGItemDropHandlerContextInfo& info)
{
    OGFileImporter& importer = OGFileImporter::sharedFileImporter();
    beginUndoableBlock();
    // The importer is shared by the application, so the reversal is set just for this import and
    // cleared again below, before any error is presented or the completion runs.
    importer.setURLHandlingPreferenceIsTemporarilyReversed(info.URLPreferenceTemporarilyReversed);
    QList<ManagedObjectID> importedIDs;
    Error importError;
    const bool imported = importer.importFiles(info.filenames, m_context, &importedIDs, &importError);

    // The files that were imported go where they were dropped even when
    // others failed: the error names those, and the user should not have
    // to look for the rest in the Library.
    std::optional<Error> fetchError;
    QList<std::shared_ptr<OGItem>> items;
    if (!importedIDs.isEmpty()) {
        QVariantList ids;
        for (const ManagedObjectID& id : importedIDs)
            ids.append(QVariant::fromValue(id));
        // The importer reports IDs only, so the items are fetched by those IDs to be assigned to
        // the target.
        FetchRequest request(m_context->coordinator()->model()->entity(u"Item"),
                             Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(ids)}));
        if (auto fetched = m_context->fetchObjects(request)) {
            for (const ObjectRef& object : *fetched)
                if (auto item = std::dynamic_pointer_cast<OGItem>(object))
                    items.append(item);
            finishAcceptingDropForItems(items, info);
        } else {
            fetchError = fetched.error();
        }
    }
    importer.setURLHandlingPreferenceIsTemporarilyReversed(false);
    // Takes the imported IDs rather than the fetched items, so the files can still be undone when
    // the fetch has failed.
    endUndoableBlockWithActionName(localized("Import Files"), importedIDs);

    // At most one error is shown, the import's before the fetch's. The completion hears true only
    // when both went well.
    if (!imported && !importError.isNull())
        OGInterfaceServices::presentError(importError);
    else if (fetchError)
        OGInterfaceServices::presentError(*fetchError);
    if (m_fileDropCompletion)
        m_fileDropCompletion(imported && !fetchError);
}

bool OGItemDropHandler::acceptWebURLsWithTitlesDrop(const DraggingInfo& info, const QList<ObjectRef>& collections)
{
    const bool makesWebArchives = prefersWebArchives() != reversesURLPreference(info);
    // Read before the block is opened, so an unreadable list can return without leaving undo
    // registration off.
    const auto list = WebURLsWithTitlesPasteboard::read(info.mimeData);
    if (!list)
        return false;

    beginUndoableBlock();
    QList<std::shared_ptr<OGItem>> items;
    QList<std::shared_ptr<OGWebArchive>> webArchives;
    // Titles are matched to URLs by position. With three URLs and two titles, value(2) gives an
    // empty string instead of reading past the end, and the third item is named by its URL.
    for (qsizetype i = 0; i < list->URLStrings.size(); ++i) {
        const QString& URLString = list->URLStrings.at(i);
        // A list with fewer titles than URLs names the rest by their URL.
        const QString title = list->titles.value(i).isEmpty() ? URLString : list->titles.at(i);
        const auto url = URLWithString(URLString, true);
        if (makesWebArchives && url && OGWebArchive::canInitWithURL(*url)) {
            auto archive =
                std::dynamic_pointer_cast<OGWebArchive>(m_context->insertNewObject(QStringLiteral("WebArchive")));
            archive->setName(title);
            archive->setSourceURLString(URLString);
            webArchives.append(archive);
            items.append(archive);
        } else {
            // Bookmarks also take the strings that cannot be parsed as a URL or made into a web
            // archive, so every entry of the list yields an item, whatever the preference.
            auto bookmark =
                std::dynamic_pointer_cast<OGWebBookmark>(m_context->insertNewObject(QStringLiteral("WebBookmark")));
            bookmark->setName(title);
            bookmark->setURLString(URLString);
            items.append(bookmark);
        }
    }
    finishAcceptingDropForItems(items, OGItemDropHandlerContextInfo::dropContextInfoWithCollections(collections));

    // The downloads name the archives by their IDs, which must be permanent.
    std::optional<Error> saveError;
    if (!webArchives.isEmpty()) {
        // Saved after names and targets are set, so one save stores them all. A drop of bookmarks
        // alone skips this and leaves saving to the end of the block.
        if (auto saved = m_context->save(); !saved)
            saveError = saved.error();
    }
    endUndoableBlockWithActionName(localized("Create Items"), objectIDsOf(items));

    if (saveError) {
        qCWarning(lcInterchange).noquote() << SaveErrorLogFormat.arg(saveError->localizedDescription());
        // The archives would stay empty without a word: say why.
        OGInterfaceServices::presentError(*saveError);
        // The items exist in the context even though the save failed, so the drop counts as taken,
        // but no download is started for them.
        return true;
    }
    // Downloads begin after the block is closed. Without an installed starter the archives are
    // created but nothing is fetched here.
    if (const auto starter = OGWebArchive::downloadStarter())
        for (const auto& archive : webArchives)
            if (const auto url = URLWithString(archive->sourceURLString(), true))
                starter(*url, archive->objectID());
    return true;
}

void OGItemDropHandler::finishAcceptingDropForItems(const QList<std::shared_ptr<OGItem>>& items,
                                                    const OGItemDropHandlerContextInfo& info)
{
    // A drop on the Library sets none of the three targets, so its items are left as they were
    // created.
    for (const auto& item : items) {
        if (info.targetFolderCollection)
            item->addFolderCollectionsObject(info.targetFolderCollection);
        if (info.targetTagCollection)
            item->addTags(info.targetTagCollection->tags());
        if (info.shouldFlagCreatedItems)
            item->setValue(u"flagged", true);
    }
}

void OGItemDropHandler::beginUndoableBlock()
{
    // The drop's changes are kept out of the undo history while they are
    // made: saves in between would cut them into several steps. With undo
    // allowed, the block ends with one step of its own.
    m_context->processPendingChanges();
    m_context->disableUndoRegistration();
}

void OGItemDropHandler::endUndoableBlockWithActionName(const QString& actionName, const QList<ManagedObjectID>& created)
{
    // Processed while registration is still off, so the drop's individual changes stay out of the
    // undo history.
    m_context->processPendingChanges();
    UndoManager* undoManager = m_context->undoManager();
    if (!m_allowsUndo || !undoManager || created.isEmpty()) {
        m_context->enableUndoRegistration();
        return;
    }
    // Undo deletes what the drop made, and the context records those
    // deletions for redo; it records nothing for objects never saved, which
    // would vanish for good. So the new items are saved first.
    QList<ManagedObjectID> saved = created;
    if (std::any_of(created.begin(), created.end(), [](const ManagedObjectID& id) { return id.isTemporary(); })) {
        QList<ObjectRef> objects;
        // The objects are looked up before the save, while their temporary IDs are still valid.
        // Afterwards each object is asked for its new permanent ID, and these replace the old
        // list.
        for (const ManagedObjectID& id : created)
            if (auto object = m_context->existingObjectWithID(id); object && *object)
                objects.append(*object);
        // A failed save was the drop's to report (the URL drop saves its
        // archives itself); undo still works, only redo cannot bring back.
        if (auto done = m_context->save(); done) {
            saved.clear();
            for (const ObjectRef& object : std::as_const(objects))
                saved.append(object->objectID());
        } else {
            qCWarning(lcInterchange).noquote() << SaveErrorLogFormat.arg(done.error().localizedDescription());
        }
    }
    // Turned back on after the save but before registerUndo, so the save adds nothing to the
    // history and the one step below is recorded.
    m_context->enableUndoRegistration();
    ManagedObjectContext* context = m_context;
    undoManager->beginGroup();
    // Captures the context and the IDs, not the handler, because the step may outlive it. Items
    // are looked up again when the undo runs, and those already gone are skipped.
    undoManager->registerUndo([context, created = saved] {
        for (const ManagedObjectID& id : created)
            if (auto object = context->existingObjectWithID(id); object && *object)
                context->deleteObject(*object);
    });
    undoManager->endGroup();
    undoManager->setActionName(actionName);
}
