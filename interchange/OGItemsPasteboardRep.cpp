/*
 * Carries items across a pasteboard as identifiers instead of contents. pasteboardRepWithItems
 * turns objects into a property list of uuids and object-ID URIs, writeToPasteboard sets that list
 * and declares the other formats, and pasteboardRepWithPasteboard reads the list back. The objects
 * are found again in the caller's context by resolvedObjectsForKey, on which the kind,
 * disposition, format and data methods build; nothing found is kept, so each call resolves anew.
 * dataForType then makes one requested format from the resolved items, with the free helpers doing
 * the text, URL and image work.
 */
#include "interchange/OGItemsPasteboardRep.h"

#include "interchange/OGItemsMimeData.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGNote.h"
#include "model/OGWebBookmark.h"
#include "model/PasteboardURL.h"
#include "platform/core/PropertyList.h"
#include "platform/imaging/ImageConversion.h"
#include "platform/imaging/ImageDestination.h"
#include "platform/imaging/ImageType.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/richtext/HtmlWriter.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"

#include <QHash>
#include <QMimeData>

using namespace objectstore;

const QString OGItemsPasteboardRep::RTFDType = OGNote::RTFDPasteboardType;
const QString OGItemsPasteboardRep::URLType = PasteboardURL::URLType;
const QString OGItemsPasteboardRep::URLNameType = PasteboardURL::URLNameType;

namespace {

// Writer and reader build their keys from these same parts, so a changed string makes lists
// already on a pasteboard unreadable.
const QString itemsKey = QStringLiteral("items");
const QString collectionsKey = QStringLiteral("collections");
const QString byUUIDSuffix = QStringLiteral("ByUUID");
const QString byObjectIDSuffix = QStringLiteral("ByObjectID");

// The uuid list always; the object-ID list until the first object that has
// no lasting ID.
void addIdentifierLists(QVariantMap& plist, const QString& key, const QList<ObjectRef>& objects)
{
    QVariantList uuids;
    QVariantList uris;
    bool keepsURIs = true;
    for (const ObjectRef& object : objects) {
        if (!object)
            continue;
        uuids.append(object->value(u"uuid").toString());
        if (!keepsURIs)
            continue;
        if (object->objectID().isTemporary())
            keepsURIs = false;
        else
            uris.append(object->objectID().uri().toString());
    }
    plist.insert(key + byUUIDSuffix, uuids);
    // One temporary ID drops the whole URI list, even the URIs gathered before it: with three
    // objects of which the second is temporary, three uuids and no URI list are stored. A partial
    // list would be preferred on reading and lose objects.
    if (keepsURIs)
        plist.insert(key + byObjectIDSuffix, uris);
}

// A list of strings from the property list; entries of another type are
// left out, so a hand-made or damaged list resolves what it can.
QStringList stringsForKey(const QVariantMap& plist, const QString& key)
{
    QStringList strings;
    const QVariant value = plist.value(key);
    // A missing key gives an invalid variant and also ends here, as an empty list.
    if (value.metaType() != QMetaType::fromType<QVariantList>())
        return strings;
    for (const QVariant& entry : value.toList())
        if (entry.metaType() == QMetaType::fromType<QString>())
            strings.append(entry.toString());
    return strings;
}

// The text by which a fetched value and a listed one are matched. Object IDs go through their URI,
// other values through toString, and both sides must use this function to meet.
QString sortKey(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<ManagedObjectID>())
        return value.value<ManagedObjectID>().uri().toString();
    return value.toString();
}

// Items that are neither notes nor bookmarks add nothing. Empty strings are dropped before
// joining, so "a", "" and "b" give one separator, not two.
QString joinedStrings(const QList<std::shared_ptr<OGItem>>& items, const QString& separator)
{
    QStringList strings;
    for (const auto& item : items) {
        QString string;
        if (auto note = std::dynamic_pointer_cast<OGNote>(item))
            string = note->stringValue();
        else if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item))
            string = bookmark->stringValue();
        if (!string.isEmpty())
            strings.append(string);
    }
    return strings.join(separator);
}

// Gives none, not an empty text, when no item has any rich text, so the caller can refuse the
// format.
std::optional<AttributedString> joinedAttributedStrings(const QList<std::shared_ptr<OGItem>>& items)
{
    AttributedString joined;
    bool any = false;
    for (const auto& item : items) {
        std::optional<AttributedString> text;
        if (auto note = std::dynamic_pointer_cast<OGNote>(item))
            text = note->attributedStringValue();
        else if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item))
            text = bookmark->attributedStringValue();
        if (!text || text->isEmpty())
            continue;
        // The separator goes in front of each kept text but the first, so skipped items leave no
        // blank lines at either end.
        if (any)
            joined.append(AttributedString(QStringLiteral("\n\n")));
        joined.append(*text);
        any = true;
    }
    if (!any)
        return std::nullopt;
    return joined;
}

// The URL strings and names of the items that have both, in item order.
WebURLsWithTitlesPasteboard::List URLsWithTitles(const QList<std::shared_ptr<OGItem>>& items)
{
    WebURLsWithTitlesPasteboard::List list;
    for (const auto& item : items) {
        auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item);
        // The two lists are parallel: a URL and its title are added together or not at all.
        if (!bookmark || bookmark->URLString().isEmpty() || bookmark->name().isEmpty())
            continue;
        list.URLStrings.append(bookmark->URLString());
        list.titles.append(bookmark->name());
    }
    return list;
}

// Only the last item counts. If it is not a bookmark the result is empty, even when earlier items
// have URLs.
QString lastURLString(const QList<std::shared_ptr<OGItem>>& items)
{
    auto bookmark = items.isEmpty() ? nullptr : std::dynamic_pointer_cast<OGWebBookmark>(items.last());
    return bookmark ? bookmark->URLString() : QString();
}

// Turns empty bytes into "no data", so that a format without content is refused instead of served
// empty.
std::optional<QByteArray> nonEmpty(QByteArray data)
{
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

// The first page of a PDF as an image at its own size, the picture other
// programs paste for a PDF.
std::optional<QByteArray> pdfImageData(const QByteArray& pdf, const QString& imageType)
{
    auto document = PDFDocument::fromData(pdf);
    if (!document || (*document)->pageCount() < 1)
        return std::nullopt;
    const auto size = (*document)->pageSize(0);
    if (!size)
        return std::nullopt;
    // Keeps each side at least one pixel: a page 0.4 wide and 200 high rounds to 0 by 200 and is
    // drawn at 1 by 200.
    const auto image = (*document)->imageOfPage(0, size->toSize().expandedTo(QSize(1, 1)));
    if (!image)
        return std::nullopt;
    auto data = ImageDestination::encode(*image, imageType);
    if (!data)
        return std::nullopt;
    return nonEmpty(*data);
}

std::optional<QByteArray> convertedImageData(const QByteArray& bytes, const QString& sourceType,
                                             const QString& targetType)
{
    if (bytes.isEmpty())
        return std::nullopt;
    ImageConversion::Result result = ImageConversion::convert(bytes, sourceType, targetType);
    // The result names the type it really has. Any other type than the requested one is refused,
    // so bytes do not go out under the wrong format.
    if (result.type.compare(targetType, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return nonEmpty(result.data);
}

} // namespace

const QSet<qint32>& OGItemsPasteboardRep::copyAsStringItemKinds()
{
    static const QSet<qint32> kinds{OGItem::NoteKind};
    return kinds;
}

std::unique_ptr<OGItemsPasteboardRep> OGItemsPasteboardRep::pasteboardRepWithItems(const QList<ObjectRef>& items,
                                                                                   const QList<ObjectRef>& collections)
{
    QVariantMap plist;
    addIdentifierLists(plist, itemsKey, items);
    addIdentifierLists(plist, collectionsKey, collections);
    return std::make_unique<OGItemsPasteboardRep>(std::move(plist));
}

std::unique_ptr<OGItemsPasteboardRep> OGItemsPasteboardRep::pasteboardRepWithPasteboard(const QMimeData* pasteboard)
{
    if (!pasteboard || !pasteboard->hasFormat(OGItemsPboardType))
        return nullptr;
    const auto plist = PropertyList::fromData(pasteboard->data(OGItemsPboardType));
    // Only the outer dictionary is checked here; the lists inside are checked by stringsForKey
    // when they are resolved.
    if (!plist || plist->metaType() != QMetaType::fromType<QVariantMap>())
        return nullptr;
    return std::make_unique<OGItemsPasteboardRep>(plist->toMap());
}

QByteArray OGItemsPasteboardRep::propertyListData() const
{
    return PropertyList::toData(m_propertyList, PropertyList::Format::XML).value_or(QByteArray());
}

// None means the lookup could not be made (no context or coordinator, unknown key or entity,
// failed fetch), while an empty list means that no identifier was usable or no object was found.
// The result may be shorter than the stored list.
std::optional<QList<ObjectRef>> OGItemsPasteboardRep::resolvedObjectsForKey(const QString& key,
                                                                            ManagedObjectContext* context) const
{
    if (!context || !context->coordinator())
        return std::nullopt;
    QString entityName;
    if (key == itemsKey)
        entityName = QStringLiteral("Item");
    else if (key == collectionsKey)
        entityName = OGFolderCollection::EntityName;
    else
        return std::nullopt;
    const auto& coordinator = context->coordinator();
    const EntityDescription* entity = coordinator->model()->entity(entityName);
    if (!entity)
        return std::nullopt;

    // Holds object IDs or uuid strings, depending on the branch below, in stored order. It serves
    // as predicate argument, fetch limit and sort order.
    QVariantList wanted;
    FetchRequest request(entity);
    QString sortKeyPath;
    // The presence of the URI list decides, not its content: if it is there but empty or
    // unresolvable, the uuids are not tried.
    if (m_propertyList.contains(key + byObjectIDSuffix)) {
        for (const QString& uri : stringsForKey(m_propertyList, key + byObjectIDSuffix))
            if (const auto id = coordinator->objectIDForURI(QUrl(uri)))
                wanted.append(QVariant::fromValue(*id));
        // Wrapping the list in a QVariant passes it as the single argument for the one placeholder
        // instead of spreading its entries over several.
        request.predicate = Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(wanted)});
        sortKeyPath = QStringLiteral("objectID");
    } else {
        for (const QString& uuid : stringsForKey(m_propertyList, key + byUUIDSuffix))
            wanted.append(uuid);
        request.predicate = wanted.size() == 1
                                ? Predicate::fromFormat(QStringLiteral("uuid == %@"), {wanted.first()})
                                : Predicate::fromFormat(QStringLiteral("uuid IN %@"), {QVariant(wanted)});
        sortKeyPath = QStringLiteral("uuid");
    }
    if (wanted.isEmpty())
        return QList<ObjectRef>();
    request.fetchLimit = int(wanted.size());
    auto fetched = context->fetchObjects(request);
    if (!fetched)
        return std::nullopt;
    // The request sets no order, so the stored order is restored here.
    return sortedObjects(*fetched, sortKeyPath, wanted);
}

// Indexes the objects by value, then walks the desired order: objects B, A with the order A, C, B
// give A, B. A value listed twice yields its object twice, an object whose value is not listed is
// dropped, and of two objects with the same value the later one wins.
QList<ObjectRef> OGItemsPasteboardRep::sortedObjects(const QList<ObjectRef>& objects, const QString& sortKeyPath,
                                                     const QVariantList& desiredSortOrder)
{
    QHash<QString, ObjectRef> byValue;
    for (const ObjectRef& object : objects) {
        if (!object)
            continue;
        // The object ID is asked from the object itself, since it is not one of its attributes.
        const QVariant value = sortKeyPath == QLatin1String("objectID") ? QVariant::fromValue(object->objectID())
                                                                        : object->valueForKeyPath(sortKeyPath);
        byValue.insert(sortKey(value), object);
    }
    QList<ObjectRef> sorted;
    for (const QVariant& value : desiredSortOrder)
        if (const ObjectRef object = byValue.value(sortKey(value)))
            sorted.append(object);
    return sorted;
}

// Objects that are not OGItem are left out. A failed lookup also gives an empty list, so callers
// cannot tell it from having no items.
QList<std::shared_ptr<OGItem>> OGItemsPasteboardRep::itemsInManagedObjectContext(ManagedObjectContext* context) const
{
    QList<std::shared_ptr<OGItem>> items;
    if (const auto objects = resolvedObjectsForKey(itemsKey, context))
        for (const ObjectRef& object : *objects)
            if (auto item = std::dynamic_pointer_cast<OGItem>(object))
                items.append(item);
    return items;
}

QList<ObjectRef> OGItemsPasteboardRep::collectionsInManagedObjectContext(ManagedObjectContext* context) const
{
    return resolvedObjectsForKey(collectionsKey, context).value_or(QList<ObjectRef>());
}

QSet<qint32> OGItemsPasteboardRep::itemKindsInManagedObjectContext(ManagedObjectContext* context) const
{
    QSet<qint32> kinds;
    for (const auto& item : itemsInManagedObjectContext(context))
        kinds.insert(item->kind());
    return kinds;
}

OGItemsPasteboardRep::Disposition OGItemsPasteboardRep::dispositionForKey(QStringView key,
                                                                          ManagedObjectContext* context) const
{
    const auto items = itemsInManagedObjectContext(context);
    qsizetype set = 0;
    for (const auto& item : items)
        if (item->value(key).toBool())
            ++set;
    // This test must come first: without items both counts are 0, and the comparison below would
    // answer AllDisposition. Two set items out of three give SomeDisposition.
    if (set == 0)
        return NoneDisposition;
    return set == items.size() ? AllDisposition : SomeDisposition;
}

OGItemsPasteboardRep::Disposition
OGItemsPasteboardRep::flaggedDispositionInManagedObjectContext(ManagedObjectContext* context) const
{
    return dispositionForKey(u"flagged", context);
}

OGItemsPasteboardRep::Disposition
OGItemsPasteboardRep::trashDispositionInManagedObjectContext(ManagedObjectContext* context) const
{
    return dispositionForKey(u"inTrash", context);
}

QStringList OGItemsPasteboardRep::writablePasteboardTypesInManagedObjectContext(ManagedObjectContext* context) const
{
    const auto items = itemsInManagedObjectContext(context);
    QSet<qint32> kinds;
    for (const auto& item : items)
        kinds.insert(item->kind());

    QStringList types{OGItemsPboardType};
    // Equality of the sets means that every item is a bookmark; one note among them removes the
    // URL formats.
    if (kinds == QSet<qint32>{OGItem::WebBookmarkKind})
        types << WebURLsWithTitlesPasteboard::Type << WebURLsWithTitlesPasteboard::MozillaURLType
              << WebURLsWithTitlesPasteboard::URIListType << URLType << UTF8StringType << StringType << URLNameType;
    // This is a subset test, so a note together with a bookmark fails it. An empty set passes, and
    // dataForType answers plain text for no items with empty bytes.
    if (copyAsStringItemKinds().contains(kinds))
        types << RTFDType << RTFType << HTMLType << UTF8StringType << StringType;
    // Picture formats carry one item's content, so they are offered for a single item only.
    if (items.size() == 1) {
        if (kinds == QSet<qint32>{OGItem::PDFArchiveKind})
            types << PDFType << TIFFType << PNGType;
        else if (kinds == QSet<qint32>{OGItem::ImageArchiveKind})
            types << TIFFType << PNGType;
    }
    return types;
}

bool OGItemsPasteboardRep::writeToPasteboard(OGItemsMimeData& pasteboard, ManagedObjectContext* context) const
{
    pasteboard.declareTypes(writablePasteboardTypesInManagedObjectContext(context));
    // The type is both declared and set. OGItemsMimeData serves set data directly, which lets the
    // converter read this list while producing the other formats.
    pasteboard.setData(OGItemsPboardType, propertyListData());
    return true;
}

// Goes by what the items can give, not by the offered list: rich text is also made from bookmarks,
// though they are not offered under it. Where only one item fits the format, the last one is
// taken.
std::optional<QByteArray> OGItemsPasteboardRep::dataForType(const QString& type, ManagedObjectContext* context) const
{
    // Answered before any lookup, so this type needs no context.
    if (type == OGItemsPboardType)
        return propertyListData();
    const auto items = itemsInManagedObjectContext(context);
    // Past this point only the plain text branch can see an empty list; the later calls of
    // items.last() depend on that.
    if (items.isEmpty() && type != StringType && type != UTF8StringType)
        return std::nullopt;
    QSet<qint32> kinds;
    for (const auto& item : items)
        kinds.insert(item->kind());
    const bool onlyBookmarks = kinds == QSet<qint32>{OGItem::WebBookmarkKind};

    if (type == StringType || type == UTF8StringType) {
        // Bookmarks alone go one to a line; any other selection gets a blank line between its
        // items.
        const QString separator = onlyBookmarks ? QStringLiteral("\n") : QStringLiteral("\n\n");
        return joinedStrings(items, separator).toUtf8();
    }
    if (type == RTFDType || type == RTFType || type == HTMLType) {
        const auto text = joinedAttributedStrings(items);
        if (!text)
            return std::nullopt;
        if (type == RTFDType)
            return RtfdPackage::flatData(*text);
        if (type == RTFType)
            return RtfWriter::rtf(*text);
        return HtmlWriter::html(*text);
    }
    if (type == WebURLsWithTitlesPasteboard::Type || type == WebURLsWithTitlesPasteboard::MozillaURLType) {
        const auto list = URLsWithTitles(items);
        if (list.URLStrings.isEmpty())
            return std::nullopt;
        return type == WebURLsWithTitlesPasteboard::Type ? WebURLsWithTitlesPasteboard::propertyListData(list)
                                                         : WebURLsWithTitlesPasteboard::mozillaURLData(list);
    }
    if (type == WebURLsWithTitlesPasteboard::URIListType) {
        // Unlike URLsWithTitles, this keeps bookmarks without a name, as a URI list has no place
        // for titles.
        QStringList URLStrings;
        for (const auto& item : items)
            if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item);
                bookmark && !bookmark->URLString().isEmpty())
                URLStrings.append(bookmark->URLString());
        return nonEmpty(WebURLsWithTitlesPasteboard::URIListData(URLStrings));
    }
    if (type == URLType)
        return nonEmpty(lastURLString(items).toUtf8());
    // Takes the same item as lastURLString, so the name belongs to the URL served under URLType.
    if (type == URLNameType)
        return items.last()->name().toUtf8();

    const auto& last = items.last();
    const auto blobItem = std::dynamic_pointer_cast<OGBlobBasedItem>(last);
    const auto blob = blobItem ? blobItem->blob() : nullptr;
    const QByteArray blobData = blob ? blob->data() : QByteArray();
    // The stored PDF goes out unchanged; an item of another kind or an empty blob gives none.
    if (type == PDFType)
        return last->kind() == OGItem::PDFArchiveKind ? nonEmpty(blobData) : std::nullopt;
    if (type == TIFFType || type == PNGType) {
        const QString imageType = type == TIFFType ? ImageType::TIFF : ImageType::PNG;
        if (last->kind() == OGItem::PDFArchiveKind)
            return pdfImageData(blobData, imageType);
        // The stored bytes are converted from the type recorded on the item.
        if (last->kind() == OGItem::ImageArchiveKind)
            return convertedImageData(blobData, last->value(u"imageType").toString(), imageType);
    }
    return std::nullopt;
}
