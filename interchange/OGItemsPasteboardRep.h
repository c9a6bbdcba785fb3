#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Value.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class OGItem;
class OGItemsMimeData;
class QMimeData;

// The private pasteboard type of items copied or dragged in this program.
inline const QString OGItemsPboardType = QStringLiteral("OGItemsPboardType");

// Items (and the collections they were dragged from) on a pasteboard: an XML
// property list of their identifiers under OGItemsPboardType, read back in
// any context, plus what other programs can take of them (text, rich text,
// URL lists, PDF, images), produced only when asked for.
//
// The identifier lists: "itemsByUUID" and "collectionsByUUID" always;
// "itemsByObjectID" and "collectionsByObjectID" (object-ID URIs) only while
// none of their objects has a temporary ID, which has no lasting URI. Object
// IDs are preferred when reading back.
class OGItemsPasteboardRep
{
public:
    // The formats the items are offered under, grouped by what they carry.
    // Text: UTF-8, under both names programs ask for.
    static inline const QString StringType = QStringLiteral("text/plain");
    static inline const QString UTF8StringType = QStringLiteral("text/plain;charset=utf-8");
    // Rich text: the flat RTFD notes read, and RTF and HTML for other programs.
    static const QString RTFDType;
    static inline const QString RTFType = QStringLiteral("text/rtf");
    static inline const QString HTMLType = QStringLiteral("text/html");
    // One URL and its name in the classic flavours.
    static const QString URLType;
    static const QString URLNameType;
    static inline const QString PDFType = QStringLiteral("application/pdf");
    static inline const QString TIFFType = QStringLiteral("image/tiff");
    static inline const QString PNGType = QStringLiteral("image/png");

    enum Disposition : int { NoneDisposition = 0, SomeDisposition = 1, AllDisposition = 2 };

    static std::unique_ptr<OGItemsPasteboardRep>
    pasteboardRepWithItems(const QList<objectstore::ObjectRef>& items,
                           const QList<objectstore::ObjectRef>& collections);
    // Null when the pasteboard does not offer the type or holds no
    // dictionary under it; lists of the wrong shape inside it are ignored.
    static std::unique_ptr<OGItemsPasteboardRep> pasteboardRepWithPasteboard(const QMimeData* pasteboard);

    explicit OGItemsPasteboardRep(QVariantMap propertyList) : m_propertyList(std::move(propertyList)) {}

    const QVariantMap& propertyList() const { return m_propertyList; }
    QByteArray propertyListData() const;

    QList<std::shared_ptr<OGItem>> itemsInManagedObjectContext(objectstore::ManagedObjectContext* context) const;
    QList<objectstore::ObjectRef> collectionsInManagedObjectContext(objectstore::ManagedObjectContext* context) const;
    QSet<qint32> itemKindsInManagedObjectContext(objectstore::ManagedObjectContext* context) const;
    Disposition flaggedDispositionInManagedObjectContext(objectstore::ManagedObjectContext* context) const;
    Disposition trashDispositionInManagedObjectContext(objectstore::ManagedObjectContext* context) const;

    // The pasteboard formats, in the order they are offered.
    QStringList writablePasteboardTypesInManagedObjectContext(objectstore::ManagedObjectContext* context) const;
    // Declares the formats on `pasteboard` (the converter producing them on
    // request) and sets the property list. Always true.
    bool writeToPasteboard(OGItemsMimeData& pasteboard, objectstore::ManagedObjectContext* context) const;
    // The bytes of one promised format; none when it does not apply to the items.
    std::optional<QByteArray> dataForType(const QString& type, objectstore::ManagedObjectContext* context) const;

    // "items" resolves items, "collections" folder collections only; null
    // for any other key or when the fetch fails.
    std::optional<QList<objectstore::ObjectRef>>
    resolvedObjectsForKey(const QString& key, objectstore::ManagedObjectContext* context) const;
    // `objects` in the order of `desiredSortOrder`, by their value at `sortKeyPath`
    // ("objectID" or an attribute); values without an object are skipped.
    static QList<objectstore::ObjectRef> sortedObjects(const QList<objectstore::ObjectRef>& objects,
                                                       const QString& sortKeyPath,
                                                       const QVariantList& desiredSortOrder);

    // The kinds whose items may be copied as text and rich text (notes).
    static const QSet<qint32>& copyAsStringItemKinds();

private:
    Disposition dispositionForKey(QStringView key, objectstore::ManagedObjectContext* context) const;

    QVariantMap m_propertyList;
};
