/*
 * Supplies the behaviour collections share: icons, Drop Dock visibility, item counts, links and
 * scripting; kind() and items() raise until a subclass overrides them. An icon request tries the
 * custom icon stored as customIconData, then the class icon, and decoded and scaled images are
 * cached beside the bytes they came from. Drop Dock visibility is read from a user default that
 * lists hidden uuids; an edit stays on the object until didSave() writes it there. Counting and
 * membership use the collection's fetch request when there is one and a context to run it, and
 * otherwise fall back on items().
 */
#include "model/OGCollection.h"

#include "model/ManagedScriptElementDescriptionExtensions.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <algorithm>
#include <atomic>

using namespace objectstore;

namespace {

// Abstract operations: the programming error names the operation that was not overridden.
[[noreturn]] void raiseSubclassResponsibility(const char* function)
{
    throw OGException(OGManagedObject::SubclassResponsibilityException,
                      QStringLiteral("Error: %1 must be overriden by subclasses.").arg(QString::fromUtf8(function)));
}

// The provider and its generation change together under the mutex; the generation tells
// keptNamedImage() whether an image came from an earlier provider.
struct NamedImages
{
    QMutex mutex;
    OGCollection::NamedImageProvider provider;
    quint64 generation = 0;
};

NamedImages& namedImages()
{
    static NamedImages images;
    return images;
}

// A plain rounded square whose colour follows the name, so that two
// different images never look alike while the real ones are missing.
QImage placeholderImage(const QString& name, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The remainder is a hue in degrees: a hash of 725 gives 5.
    const uint hue = qHash(name) % 360;
    painter.setBrush(QColor::fromHsv(int(hue), 120, 200));
    painter.setPen(Qt::NoPen);
    // An eighth of the width is both margin and corner radius, so a 32-pixel image gets a 24-pixel
    // square with 4-pixel corners.
    const qreal inset = size.width() / 8.0;
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(inset, inset, -inset, -inset), inset, inset);
    return image;
}

// Returns empty bytes when the image cannot be written in the format; setCustomIcon() then stores
// a null value.
QByteArray encodedImage(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return {};
    return data;
}

// The format is detected from the bytes. Unreadable data gives a null image, which callers must
// test for.
QImage decodedImage(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

// The hidden set is registered once per defaults instance (tests swap them).
UserDefaults& dropDockDefaults()
{
    static QMutex mutex;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Held over both the check and the registration, so two threads cannot both find the key
    // absent.
    QMutexLocker locker(&mutex);
    // Asked of the defaults themselves rather than remembered by address: a
    // replaced instance (tests reset them) can be made at the address of the
    // old one, and would then go without the hidden collections.
    if (!defaults.registeredDefaults().contains(OGCollection::DropDockHiddenCollectionsKey)) {
        defaults.registerDefaults({{OGCollection::DropDockHiddenCollectionsKey,
                                    QVariant(OGCollection::defaultDropDockHiddenCollectionUUIDs())}});
    }
    return defaults;
}

} // namespace

// Any other size gives an invalid QSize, which the icon methods answer with a null image.
QSize OGCollection::pixelSizeForIconSize(int size)
{
    switch (size) {
    case SmallIconSize:
        return {16, 16};
    case LargeIconSize:
        return {32, 32};
    default:
        return {};
    }
}

qint32 OGCollection::kind() const
{
    raiseSubclassResponsibility("-[OGCollection kind]");
}

// sortsBefore() puts lower values first, so with these defaults the Library leads, smart and tag
// collections follow, unlisted kinds share 0 and the Trash comes last.
qint32 OGCollection::defaultSortPriorityForKind(qint32 kind)
{
    switch (kind) {
    case LibraryKind:
        return -100;
    case TrashKind:
        return 100;
    case SmartCollectionKind:
        return -90;
    case TagCollectionKind:
        return -80;
    default:
        return 0;
    }
}

// Names decide only between equal priorities. Case is ignored, so "Notes" and "notes" are
// equivalent and neither sorts before the other.
bool OGCollection::sortsBefore(const OGCollection& a, const OGCollection& b)
{
    const qint32 left = a.sortPriority();
    const qint32 right = b.sortPriority();
    if (left != right)
        return left < right;
    return a.name().compare(b.name(), Qt::CaseInsensitive) < 0;
}

void OGCollection::setUuid(const QString& uuid)
{
    OGManagedObject::setUuid(uuid);
    setGuidFromUUID();
}

// Drop Dock ------------------------------------------------------------------

QStringList OGCollection::defaultDropDockHiddenCollectionUUIDs()
{
    // The built-in collections' fixed identifiers, the Library
    // (EB502D55-...) and Flagged Items (7E6F3252-...) left out.
    return {
        QStringLiteral("B137EA07-152A-4A0B-A14E-38308F27C817"), // Trash
        QStringLiteral("E20E4535-2BBB-45FB-9F25-EE23A65590BA"), // Recent Items
        QStringLiteral("1568F5F2-C8F6-42E9-9EEB-7F47E325708D"), // Unsorted Items
        QStringLiteral("B9073F7B-D313-4BEB-A825-FF49DADC3CE3"), // Untagged Items
        QStringLiteral("39B1045E-F2BB-422A-BB46-D082FFAC491F"), // Archives
        QStringLiteral("3F51AADF-0E3C-4B1F-BBC0-D4ED1C3E6C60"), // Bookmarks
        QStringLiteral("0206C403-C8DF-4DFB-83B0-C993797A9702"), // Images
        QStringLiteral("EE9D88AA-FDCE-4599-8466-7BD9D72BF8FF"), // Notes
        QStringLiteral("B9178746-4FF1-4850-9934-BD69D36CF85F"), // Passwords
        QStringLiteral("13A9B4D2-71F8-4915-8F2E-D161DE4ACBF0"), // Serial Numbers
    };
}

// Called for its side effect: fetching the defaults registers the hidden list if it is absent.
void OGCollection::initializeAppearsInDropDockUserDefaults()
{
    dropDockDefaults();
}

// The user default is read through each time rather than copied into a set
// of our own: the helper application writes it too, and UserDefaults already
// follows the file, so the answer is always the one on disk.
bool OGCollection::collectionAppearsInDropDock(const OGCollection& collection)
{
    // The list names what is hidden, so a collection it has never heard of appears.
    const QStringList hidden = dropDockDefaults().stringArrayForKey(DropDockHiddenCollectionsKey);
    return !hidden.contains(collection.uuid());
}

void OGCollection::setCollectionAppearsInDropDock(const OGCollection& collection, bool appears)
{
    UserDefaults& defaults = dropDockDefaults();
    QStringList hidden = defaults.stringArrayForKey(DropDockHiddenCollectionsKey);
    const QString uuid = collection.uuid();
    // An empty string in the list would hide every collection that has no uuid.
    if (uuid.isEmpty())
        return;
    const bool isHidden = hidden.contains(uuid);
    // Nothing is written when the list already agrees: with appears true and the uuid absent, true
    // == !false holds. This also keeps a uuid from being appended twice.
    if (appears == !isHidden)
        return;
    if (appears)
        hidden.removeAll(uuid);
    else
        hidden.append(uuid);
    defaults.setObject(DropDockHiddenCollectionsKey, QVariant(hidden));
}

// Three sources are asked in order: canAppearInDropDock() may refuse outright, then a value set on
// this object counts, and last the user default, whose answer is remembered until awakeFromFetch()
// or willTurnIntoFault() drops it.
bool OGCollection::appearsInDropDock() const
{
    if (!canAppearInDropDock())
        return false;
    const Value edited = primitiveValue(u"appearsInDropDock");
    if (edited.isValid() && !edited.isNull())
        return edited.toBool();
    // Remembered beside the stored values: a primitive write would mark the
    // object changed, and only a real edit may be saved back.
    if (!m_rememberedAppearsInDropDock)
        m_rememberedAppearsInDropDock = collectionAppearsInDropDock(*this);
    return *m_rememberedAppearsInDropDock;
}

void OGCollection::setAppearsInDropDock(bool appears)
{
    // Marks a fresh edit for didSave(); the value alone could not be told from one that an earlier
    // save has already written.
    m_dropDockEditPending = true;
    setValue(u"appearsInDropDock", appears);
}

void OGCollection::didSave()
{
    OGManagedObject::didSave();
    // Tested before the flag, so a pending edit on a deleted collection never reaches the user
    // default.
    if (isDeleted())
        return;
    // Written once per edit: a later save of other changes must not undo
    // what the helper application wrote to the user default meanwhile.
    if (!m_dropDockEditPending)
        return;
    m_dropDockEditPending = false;
    const Value edited = primitiveValue(u"appearsInDropDock");
    if (edited.isValid() && !edited.isNull())
        setCollectionAppearsInDropDock(*this, edited.toBool());
}

// Copies the source's effective answer, whether it came from an edit or the user default. Going
// through the setter makes it an edit here, written under this object's own uuid at its next save.
void OGCollection::didCopyPropertiesFromSourceObject(const OGManagedObject& source)
{
    OGManagedObject::didCopyPropertiesFromSourceObject(source);
    if (const auto* collection = dynamic_cast<const OGCollection*>(&source))
        setAppearsInDropDock(collection->appearsInDropDock());
}

// Icons ----------------------------------------------------------------------

void OGCollection::setNamedImageProvider(NamedImageProvider provider)
{
    NamedImages& images = namedImages();
    QMutexLocker locker(&images.mutex);
    images.provider = std::move(provider);
    // Images kept from the former provider now carry an older number, so keptNamedImage() asks
    // again instead of returning them.
    ++images.generation;
}

quint64 OGCollection::namedImageGeneration()
{
    NamedImages& images = namedImages();
    QMutexLocker locker(&images.mutex);
    return images.generation;
}

QImage OGCollection::keptNamedImage(const QString& name, const QString& smallName, int size)
{
    const QSize pixels = pixelSizeForIconSize(size);
    if (!pixels.isValid())
        return {};
    const bool small = size == SmallIconSize;
    struct Kept
    {
        QImage image;
        quint64 generation = 0;
    };
    static QMutex mutex;
    static QHash<std::pair<QString, bool>, Kept> kept;
    // Held while the provider runs, so a provider must not call keptNamedImage() itself: it would
    // wait for this mutex forever.
    QMutexLocker locker(&mutex);
    // The key holds name and size but not smallName, so a given name must come with the same
    // smallName each time; otherwise the image kept first answers for both.
    Kept& entry = kept[{name, small}];
    // Read before the image is asked for: if the provider is replaced meanwhile, the entry keeps
    // the older number and is fetched again next time.
    const quint64 generation = namedImageGeneration();
    if (entry.image.isNull() || entry.generation != generation) {
        // A placeholder (no provider yet, or asked off the main thread) is
        // not kept: it would stand in for the real icon for the whole run.
        bool provided = false;
        QImage image = namedImage(small ? smallName : name, pixels, &provided);
        if (!provided)
            return image;
        // The deep copy makes the kept pixels independent of those the provider handed out.
        entry = {image.copy(), generation};
    }
    return entry.image;
}

QImage OGCollection::namedImage(const QString& name, const QSize& size, bool* provided)
{
    if (provided)
        *provided = false;
    // Copied out so that the provider runs without the lock and may call namedImageGeneration() or
    // setNamedImageProvider().
    NamedImageProvider provider;
    {
        NamedImages& images = namedImages();
        QMutexLocker locker(&images.mutex);
        provider = images.provider;
    }
    if (provider) {
        QImage image = provider(name, size);
        // A null image counts as no answer: the caller gets the placeholder and provided stays
        // false.
        if (!image.isNull()) {
            if (provided)
                *provided = true;
            return image;
        }
    }
    return placeholderImage(name, size);
}

QImage OGCollection::classIconForSize(int) const
{
    return {};
}

QImage OGCollection::iconForSize(int size) const
{
    const QImage custom = customIconForSize(size);
    if (!custom.isNull())
        return custom;
    return classIconForSize(size);
}

QImage OGCollection::customIcon() const
{
    const QByteArray data = value(u"customIconData").toByteArray();
    if (data.isEmpty()) {
        m_customIcon.reset();
        return {};
    }
    // The cache counts only while its source equals the stored bytes, so data changed by another
    // route than setCustomIcon() is decoded afresh.
    if (m_customIcon && m_customIcon->source == data)
        return m_customIcon->image;
    QImage image = decodedImage(data);
    if (image.isNull())
        OGLog(lcModel(), QStringLiteral("Exception raised while decoding custom icon for Collection ID %1:\n    %2"),
              uuid(), QStringLiteral("the data is not an image (%1 bytes)").arg(data.size()));
    // A failed decode is cached too, as a null image, so the same bad data is not decoded and
    // logged at each request.
    m_customIcon = IconCache{data, image};
    return image;
}

QImage OGCollection::scaledCustomIcon(int size) const
{
    const QSize pixels = pixelSizeForIconSize(size);
    if (!pixels.isValid())
        return {};
    // Anything but SmallIconSize is LargeIconSize here, because the check above has turned other
    // sizes away.
    std::optional<IconCache>& cache = size == SmallIconSize ? m_smallCustomIcon : m_largeCustomIcon;
    const QByteArray data = value(u"customIconData").toByteArray();
    if (data.isEmpty()) {
        cache.reset();
        return {};
    }
    if (cache && cache->source == data)
        return cache->image;
    const QImage full = customIcon();
    // Proportions are kept, so a 512 by 256 icon becomes 32 by 16 at the large size and does not
    // fill the square.
    QImage scaled = full.isNull() ? QImage() : full.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    cache = IconCache{data, scaled};
    return scaled;
}

QImage OGCollection::customIconForSize(int size) const
{
    return scaledCustomIcon(size);
}

void OGCollection::setCustomIcon(const QImage& image)
{
    // The icon shown follows the custom icon.
    willChangeValue(u"icon");
    willChangeValue(u"customIcon");
    if (image.isNull()) {
        m_customIcon.reset();
        setValue(u"customIconData", Value());
    } else {
        QImage stored = image;
        // The longer side comes down to the limit and the other follows: an image twice the limit
        // wide and exactly the limit high is stored at half that height. Smaller images keep their
        // size.
        if (stored.width() > MaximumCustomIconDimension || stored.height() > MaximumCustomIconDimension)
            stored = stored.scaled(MaximumCustomIconDimension, MaximumCustomIconDimension, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
        const QByteArray data = encodedImage(stored, "png");
        // If encoding fails, a null value is stored and the collection goes back to its class
        // icon.
        setValue(u"customIconData", data.isEmpty() ? Value() : Value(data));
        // Filled in advance, so the next customIcon() finds matching bytes and need not decode
        // them. After a failed encoding it finds no data and resets this.
        m_customIcon = IconCache{data, stored};
    }
    dropScaledCustomIcons();
    didChangeValue(u"customIcon");
    didChangeValue(u"icon");
}

void OGCollection::dropScaledCustomIcons() const
{
    m_smallCustomIcon.reset();
    m_largeCustomIcon.reset();
}

std::expected<void, Error> OGCollection::validateCustomIcon(const QVariant& value) const
{
    // An empty value passes, so an icon can be removed even where none may be set. Built-in
    // collections pass too, whatever canEditIcon() says.
    const bool empty = !value.isValid() || value.isNull() || value.toByteArray().isEmpty();
    if (empty || canEditIcon() || isBuiltIn())
        return {};
    return std::unexpected(Error::withDescription(
        Error::CocoaDomain, 1550, QStringLiteral("The collection \"%1\" cannot have a custom icon.").arg(name())));
}

bool OGCollection::validateValue(QStringView key, Value& value, Error* error)
{
    if (!OGManagedObject::validateValue(key, value, error))
        return false;
    // Only customIconData has a rule of its own here. Objects arriving from the cloud skip it, so
    // an icon cannot make them fail this check.
    if (key != u"customIconData" || isIncomingCloudObject())
        return true;
    auto valid = validateCustomIcon(value);
    if (valid)
        return true;
    if (error)
        *error = valid.error();
    return false;
}

// What was remembered may no longer match the fetched values, so it is dropped and worked out
// again on demand. Unlike willTurnIntoFault(), this leaves a pending Drop Dock edit marked.
void OGCollection::awakeFromFetch()
{
    OGManagedObject::awakeFromFetch();
    m_customIcon.reset();
    dropScaledCustomIcons();
    m_rememberedAppearsInDropDock.reset();
}

void OGCollection::willTurnIntoFault()
{
    // A pending edit is given up here, so that a later didSave() does not take it for one still to
    // be written.
    m_dropDockEditPending = false;
    m_rememberedAppearsInDropDock.reset();
    m_customIcon.reset();
    dropScaledCustomIcons();
    OGManagedObject::willTurnIntoFault();
}

void OGCollection::prepareForDeletion()
{
    OGManagedObject::prepareForDeletion();
    // The icon caches need no reset: their readers find the data empty and drop them.
    setValue(u"customIconData", Value());
}

// Items and links ------------------------------------------------------------

ObjectSet OGCollection::items() const
{
    // Counted before the exception, so itemsReadCount() includes calls that fail here.
    noteItemsRead();
    raiseSubclassResponsibility("-[OGCollection items]");
}

namespace {
// One counter serves all collections and is not reset, so reads are measured as a difference: 7
// before and 9 after means two. Being atomic, it needs no lock.
std::atomic<quint64> itemsReads = 0;
}

quint64 OGCollection::itemsReadCount()
{
    return itemsReads.load();
}

void OGCollection::noteItemsRead()
{
    ++itemsReads;
}

// Null while the collection has no context or the context has no coordinator, so callers must
// expect that.
const EntityDescription* OGCollection::itemEntity() const
{
    if (context() && context()->coordinator())
        return context()->coordinator()->model()->entity(u"Item");
    return nullptr;
}

// Requires a context; containsItemWithID() has checked for one before it calls this.
std::expected<QList<ManagedObjectID>, Error> OGCollection::fetchItemIDs(const FetchRequest& request) const
{
    return context()->fetchObjectIDs(request);
}

// Counted without sort or limit, which cannot change how many match: the
// limit then caps the count, as it caps the fetch.
std::expected<qint64, Error> OGCollection::countOfItems() const
{
    const auto request = itemsFetchRequest();
    if (!request || !context())
        return qint64(items().size());
    FetchRequest counting(request->entity, request->predicate);
    auto counted = context()->count(counting);
    if (!counted)
        return counted;
    // The offset comes off before the limit applies, as in a fetch. With offset 30 and limit 50,
    // 120 matches give min(90, 50) = 50, and 20 matches give max(0, -10) = 0. A limit of 0 means
    // none.
    qint64 result = std::max<qint64>(0, *counted - request->fetchOffset);
    if (request->fetchLimit > 0)
        result = std::min<qint64>(result, request->fetchLimit);
    return result;
}

// A count of the one row that is the item and matches. Under a fetch limit
// matching is not enough: the item must be among the first ones in the
// sort order, and those few IDs are fetched to see.
std::expected<bool, Error> OGCollection::containsItemWithID(const ManagedObjectID& itemID) const
{
    const auto request = itemsFetchRequest();
    if (!request || !context()) {
        const ObjectSet all = items();
        return std::any_of(all.cbegin(), all.cend(),
                           [&](const ObjectRef& item) { return item && item->objectID() == itemID; });
    }
    QList<Predicate> conditions;
    // Without a predicate of its own the request takes in the whole entity, and the ID comparison
    // alone decides.
    if (request->predicate)
        conditions.append(*request->predicate);
    conditions.append(Predicate::comparison(Expression::self(), Predicate::Operator::Equal,
                                            Expression::constant(QVariant::fromValue(itemID))));
    auto counted = context()->count(FetchRequest(request->entity, Predicate::andPredicate(conditions)));
    if (!counted)
        return std::unexpected(counted.error());
    // An item that fails the predicate cannot be among the first ones either, which spares the
    // fetch below.
    if (*counted == 0)
        return false;
    if (request->fetchLimit <= 0 && request->fetchOffset <= 0)
        return true;
    // Runs the request with its sort, offset and limit: at limit 25 and no offset, a matching item
    // that sorts 26th is not contained.
    auto first = fetchItemIDs(*request);
    if (!first)
        return std::unexpected(first.error());
    return first->contains(itemID);
}

qsizetype OGCollection::itemCount() const
{
    auto counted = countOfItems();
    if (counted)
        return qsizetype(*counted);
    OGLog(QStringLiteral("Could not count the items of \"%1\": %2"), name(), counted.error().debugDescription());
    // Loading the items costs more but still gives a number. A caller that must learn of the
    // failure uses countOfItems() instead.
    return items().size();
}

// Gives key-value access to properties that methods compute. Reading "itemCount" can run a query,
// and "items" or "kind" raises where a subclass has not overridden the method.
Value OGCollection::valueForUndefinedKey(QStringView key) const
{
    if (key == u"items")
        return QVariant::fromValue(items());
    if (key == u"itemCount")
        return qint64(itemCount());
    if (key == u"icon")
        return icon();
    if (key == u"URIRepresentation")
        return URIRepresentation();
    if (key == u"kind")
        return kind();
    if (key == u"builtIn")
        return isBuiltIn();
    if (key == u"hidden")
        return isHidden();
    if (key == u"sortPriority")
        return sortPriority();
    return OGManagedObject::valueForUndefinedKey(key);
}

QString OGCollection::URIString() const
{
    return QStringLiteral("%1://%2").arg(URIScheme, uuid());
}

QUrl OGCollection::URIRepresentation() const
{
    return QUrl(URIString());
}

// Reverses URIString(), ignoring the case of the scheme and dropping trailing slashes, so "ABC/"
// after the prefix gives "ABC". Another scheme gives an empty string. The remainder is not checked
// to be a uuid.
QString OGCollection::uuidFromURIString(const QString& link)
{
    const QString prefix = URIScheme + QStringLiteral("://");
    if (!link.startsWith(prefix, Qt::CaseInsensitive))
        return {};
    QString rest = link.mid(prefix.size());
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    return rest;
}

// Scripting ------------------------------------------------------------------

int OGCollection::setScriptingName(const QString& name)
{
    // The scripting setters ask for permission first and refuse with an error code, leaving the
    // value as it was.
    if (!canEditName())
        return NotEditableScriptError;
    setName(name);
    return NoScriptError;
}

int OGCollection::setScriptingComments(const QString& comments)
{
    if (!canEditComments())
        return NotEditableScriptError;
    setComments(comments);
    return NoScriptError;
}

QByteArray OGCollection::scriptingIconTIFFRepresentation() const
{
    QImage image = customIcon();
    // A custom icon goes out at its stored size; only the class icon is limited to 32 pixels.
    if (image.isNull())
        image = classIconForSize(LargeIconSize);
    if (image.isNull())
        return {};
    return encodedImage(image, "tiff");
}

int OGCollection::setScriptingIconTIFFRepresentation(const QByteArray& data)
{
    if (!canEditIcon())
        return NotEditableScriptError;
    // Empty data is how a script removes the icon, as opposed to data that cannot be read.
    if (data.isEmpty()) {
        setCustomIcon({});
        return NoScriptError;
    }
    const QImage image = decodedImage(data);
    // Unreadable data is refused rather than taken as "no icon": the user
    // asked for an icon, and silently clearing theirs would lose it.
    if (image.isNull())
        return WrongTypeScriptError;
    // Any format the image reader knows is accepted, not only TIFF, and setCustomIcon() stores it
    // as PNG.
    setCustomIcon(image);
    return NoScriptError;
}

int OGCollection::setScriptingAppearsInDropDock(bool appears)
{
    if (!canEditAppearsInDropDock())
        return NotEditableScriptError;
    // The object answers with the new value at once, but the user default follows only when the
    // object is saved.
    setAppearsInDropDock(appears);
    return NoScriptError;
}

std::shared_ptr<OGManagedScriptContainerDescription> OGCollection::scriptContainerDescription() const
{
    return ManagedScriptElementDescriptionExtensions::collectionScriptContainerDescription();
}
