/*
 * Creates library items from a kind and a map of values, for whichever sender asks. Tables of
 * permitted keys, types and sizes drive a check of the values, which finishes before an item is
 * inserted. Making an item then goes through a fixed order: check, open a context, settle the
 * label, obtain the key for a password, insert, apply the values, save, reveal, and for a web
 * archive start the download. Downloads asked for by a link or a service are held back for a
 * question when the page's host is on the local network.
 */
#include "mainwindow/commands/OGMakeItemCommand.h"

#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "foundation/URLExtensions.h"
#include "model/OGBlob.h"
#include "model/OGEncryptionKey.h"
#include "model/OGImageArchive.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGSerialNumber.h"
#include "model/OGTagManager.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "model/PasteboardURL.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Strings.h"
#include "platform/webarchive/LocalNetworkAddress.h"
#include "store/OGPersistentStoreManager.h"

#include <QApplication>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QThread>
#include <QTimer>

using objectstore::ManagedObjectID;

namespace makeitem {
namespace {

// The forms a value may take. TextOrNull also accepts an invalid variant, which for the label
// means that none is wanted.
enum class Type { Text, TextOrNull, Flag, Bytes, TextList };

// One permitted key of a request. The bound counts UTF-16 units for text and bytes for data; for a
// list it is the allowance per name, and a flag ignores it.
struct Key
{
    QString name;
    Type type;
    qsizetype bound;
};

using M = OGMakeItemCommand;

// The request reason of a key asked for when making encrypted items.
constexpr unsigned CreatingEncryptedItemsReason = 2;

// Keys accepted for every kind of item. The check searches this list before the kind's own, so a
// key in both would follow the type and bound given here.
const QList<Key>& commonKeys()
{
    static const QList<Key> keys{{M::NameKey, Type::Text, M::MaximumNameLength},
                                 {M::CommentsKey, Type::Text, M::MaximumCommentsLength},
                                 {M::FlaggedKey, Type::Flag, 0},
                                 {M::LabelObjectIDKey, Type::TextOrNull, M::MaximumFieldLength},
                                 {M::TagNamesKey, Type::TextList, M::MaximumFieldLength}};
    return keys;
}

// Keys that belong to one kind only. The outer table doubles as the list of kinds that can be
// made: a kind without an entry is refused, so a new kind needs one even if its key list is empty.
const QHash<QString, QList<Key>>& ownKeys()
{
    static const QHash<QString, QList<Key>> keys{
        {QStringLiteral("Note"), {{M::AttributedStringKey, Type::Bytes, M::MaximumContentsBytes}}},
        {QStringLiteral("WebBookmark"),
         {{M::URLStringKey, Type::Text, M::MaximumAddressLength}, {M::TrashAfterOpeningKey, Type::Flag, 0}}},
        {QStringLiteral("WebArchive"), {{M::URLStringKey, Type::Text, M::MaximumAddressLength}}},
        {QStringLiteral("ImageArchive"),
         {{M::DataKey, Type::Bytes, M::MaximumContentsBytes}, {M::ImageTypeKey, Type::Text, M::MaximumFieldLength}}},
        {QStringLiteral("Password"),
         {{M::PasswordKey, Type::Text, M::MaximumFieldLength},
          {M::AccountKey, Type::Text, M::MaximumFieldLength},
          {M::LocationKey, Type::Text, M::MaximumFieldLength}}},
        {QStringLiteral("SerialNumber"),
         {{M::SerialNumberKey, Type::Text, M::MaximumFieldLength},
          {M::OwnerNameKey, Type::Text, M::MaximumFieldLength},
          {M::OrganizationKey, Type::Text, M::MaximumFieldLength},
          {M::OwnerEmailKey, Type::Text, M::MaximumFieldLength},
          {M::ActivationKeyKey, Type::Text, M::MaximumFieldLength}}},
    };
    return keys;
}

// A function-local static, so the observer exists from the first use on and is shared by the whole
// process.
M::RefusalObserver& refusalObserver()
{
    static M::RefusalObserver observer;
    return observer;
}

// Builds the error for a rejected request and tells the observer before returning it. Errors
// constructed directly, as in apply and make, do not pass through here, so the observer does not
// hear of those.
Error refusal(M::ErrorCode code, const QString& description, const QString& key = {})
{
    QVariantMap info{{Error::LocalizedDescriptionKey, description}};
    if (!key.isEmpty())
        info.insert(M::KeyErrorKey, key);
    Error error(M::ErrorDomain, code, info);
    if (refusalObserver())
        refusalObserver()(error);
    return error;
}

// Compares the exact stored type and converts nothing: the number 1 is no Flag, and the text
// "true" is none either. A sender has to convert its values beforehand.
bool hasType(const QVariant& value, Type type)
{
    switch (type) {
    case Type::Text:
        return value.metaType() == QMetaType::fromType<QString>();
    case Type::TextOrNull:
        return !value.isValid() || value.metaType() == QMetaType::fromType<QString>();
    case Type::Flag:
        return value.metaType() == QMetaType::fromType<bool>();
    case Type::Bytes:
        return value.metaType() == QMetaType::fromType<QByteArray>();
    case Type::TextList:
        return value.metaType() == QMetaType::fromType<QStringList>();
    }
    return false;
}

// Expects a value that has already passed hasType, because the conversions used here would turn a
// value of another type into something else, often empty, and so within the bound.
bool withinBound(const QVariant& value, const Key& key)
{
    switch (key.type) {
    case Type::Text:
    case Type::TextOrNull:
        return value.toString().size() <= key.bound;
    case Type::Bytes:
        return value.toByteArray().size() <= key.bound;
    case Type::TextList: {
        // Only the sum counts here: with a bound of 10 and room for 100 names, the texts together
        // may hold 1000 units. One overlong name can pass this test and is judged later by
        // validatedTagName.
        qsizetype total = 0;
        for (const QString& text : value.toStringList())
            total += text.size();
        // Room for the most tags, each of a name's length.
        return total <= key.bound * M::MaximumTagNames;
    }
    case Type::Flag:
        return true;
    }
    return false;
}

// The scheme of a URL string as RFC 3986 writes it (a letter, then letters,
// digits, "+", "-" or "."), lower-cased; empty when there is none.
QString schemeOf(const QString& location)
{
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    // Covers both no colon (-1) and a colon in first place (0), neither of which leaves a scheme.
    if (colon <= 0)
        return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const char16_t c = location.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        // Digits and signs are allowed from the second character on: "HTTP:x" gives "http" and
        // "a1+b:x" gives "a1+b", but "1a:x" gives nothing.
        if (!letter && (i == 0 || !other))
            return {};
    }
    return location.left(colon).toLower();
}

// A control character, or an escaped NUL, ends an address early in other
// programs (and hides what follows from the person who reads it).
bool holdsControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return text.contains(QLatin1String("%00"));
}

// Accepts a bookmark without an address, but a given address must name its scheme: "example/page"
// has no colon, so its scheme is empty and it is refused.
std::expected<void, Error> checkBookmarkAddress(const QString& location)
{
    if (location.isEmpty())
        return {};
    // The user opens a bookmark later, trusting it: nothing that runs code,
    // reads local files or drives this application.
    const QString scheme = schemeOf(location);
    const bool ours =
        scheme == u"file" || scheme == u"x-varnoth" || scheme == u"x-varnoth-item" || scheme == u"x-varnoth-collection";
    if (scheme.isEmpty() || ours || !PasteboardURL::isKnownScheme(scheme) || holdsControlCharacter(location))
        return std::unexpected(
            refusal(M::BadBookmarkAddressError,
                    ui::localizedFormat(QStringLiteral("Cannot create a bookmark with location \"%@\""), location),
                    M::URLStringKey));
    return {};
}

// Unlike a bookmark, an archive cannot do without an address. On success the parsed URL is
// returned, though check uses only the verdict.
std::expected<QUrl, Error> checkedPageAddress(const QString& location)
{
    if (location.isEmpty())
        return std::unexpected(refusal(
            M::MissingPageAddressError,
            ui::localizedString(QStringLiteral("A web archive needs the address of its page.")), M::URLStringKey));
    // Only pages of the web: a local file made into an archive would be
    // copied into the library (and on to every synced device).
    const auto url = URLWithString(location, true);
    const QString scheme = url ? url->scheme().toLower() : QString();
    // The order matters: the URL is dereferenced only once it is known to exist, and
    // canInitWithURL sees only http and https addresses.
    if (!url || !url->isValid() || (scheme != u"http" && scheme != u"https") || holdsControlCharacter(location)
        || !OGWebArchive::canInitWithURL(*url))
        return std::unexpected(
            refusal(M::BadPageAddressError,
                    ui::localizedFormat(QStringLiteral("Cannot create a web archive with location \"%@\""), location),
                    M::URLStringKey));
    return *url;
}

// The tag names of the list as the tag field reads typed text.
std::expected<QStringList, Error> tokenizedTagNames(const QStringList& given)
{
    const auto tooMany = [] {
        return refusal(M::TooManyTagsError, ui::localizedString(QStringLiteral("Too many tags (at most 100).")),
                       M::TagNamesKey);
    };
    // Counted before the tag manager normalises each name against the
    // stored tags, so that a long list costs nothing.
    qsizetype count = 0;
    // Blank pieces are not counted: "a, b,,c" splits into four pieces and counts as three names.
    // The count runs across all texts of the list and stops at the first name over the limit.
    for (const QString& text : given)
        for (const QStringView piece : QStringView(text).split(QLatin1Char(',')))
            if (!piece.trimmed().isEmpty() && ++count > M::MaximumTagNames)
                return std::unexpected(tooMany());
    QStringList names;
    for (const QString& text : given)
        names += OGTagManager::sharedManager().tagNamesByTokenizingString(text);
    // The tag manager's own splitting decides the final list, so the limit is applied again to its
    // result.
    if (names.size() > M::MaximumTagNames)
        return std::unexpected(tooMany());
    // One bad name refuses the whole list; no shorter list is returned in its place.
    for (const QString& name : names)
        if (auto valid = OGTagManager::validatedTagName(name); !valid)
            return std::unexpected(refusal(M::BadTagNameError, valid.error().localizedDescription(), M::TagNamesKey));
    return names;
}

// Removes an item that was already saved. It does nothing if the library has closed or the item is
// gone by then.
void deleteItem(const ManagedObjectID& id)
{
    const auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator)
        return;
    // A context of its own, because the answer to the question arrives after the one that made the
    // item has been destroyed.
    OGManagedObjectContext context(coordinator);
    context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    if (auto object = context.existingObjectWithID(id); object && *object) {
        context.deleteObject(*object);
        (void)context.save();
    }
}

// Asks before a page on this computer or the local network is fetched for
// a link or a service: a web page may have handed it over, and browsers
// keep pages from reaching such addresses. Nothing is fetched before the
// answer; a refused archive is deleted, so nothing of it stays.
void askBeforeLocalDownload(const QUrl& url, const ManagedObjectID& id, const QHostAddress& address)
{
    ui::Alert alert(
        ui::localizedString(QStringLiteral("Download a page from your own network?")),
        ui::localizedFormat(QStringLiteral("A link or another program asks Varnoth to keep the page \"%@\", at the "
                                           "address %@ on this computer or your local network. Web pages cannot "
                                           "reach such addresses; download it only if you asked for it."),
                            url.toDisplayString(), address.toString()));
    // Cancel comes first: Return answers it.
    alert.addButton(ui::localizedString(QStringLiteral("Cancel")));
    // The returned number is kept as the button's offset from FirstButtonReturn, which is how the
    // reply is compared below. Adding the buttons in another order would not break that
    // comparison.
    const int download = alert.addButton(ui::localizedString(QStringLiteral("Download")));
    // Asked from the event loop, once the sender has had its answer and the
    // item its reveal: a caller over the bus does not wait for the person,
    // and a window under a sheet refuses to select. A sender may put its
    // reveal off to a timer of its own; this one, started after it, fires
    // after it. (A zero single shot would be a posted event instead, served
    // before any timer.)
    auto* later = new QTimer(qApp);
    later->setSingleShot(true);
    // The timer frees itself after firing. deleteLater waits for the event loop, so the second
    // slot on the same signal still runs.
    QObject::connect(later, &QTimer::timeout, later, &QObject::deleteLater);
    // Everything is captured by value, since this function has returned long before the timer
    // fires. The main window is looked up only then, as it may have come or gone meanwhile.
    QObject::connect(later, &QTimer::timeout, qApp, [alert, url, id, download] {
        OGMainWindowController* mainWindow = OGMainWindowController::sharedMainWindowController();
        ui::beginAlertSheet(alert, mainWindow ? mainWindow->windowForSheets() : nullptr,
                            [url, id, download](const ui::AlertReply& reply) {
                                if (reply.code == ui::Alert::FirstButtonReturn + download) {
                                    // The starter is fetched again at the time of the answer. Any
                                    // reply other than Download takes the other branch and deletes
                                    // the item.
                                    if (const auto starter = OGWebArchive::downloadStarter())
                                        starter(url, id);
                                } else {
                                    deleteItem(id);
                                }
                            });
    });
    later->start(0);
}

// Begins fetching the page of a saved archive. Requests from a link or a service first have their
// host's addresses examined; other origins start at once. Without an installed starter there is
// neither a download nor a question.
void startDownload(const QUrl& url, const ManagedObjectID& id, M::Origin origin)
{
    const auto starter = OGWebArchive::downloadStarter();
    if (!starter)
        return;
    if (origin != M::Origin::Link && origin != M::Origin::Service) {
        starter(url, id);
        return;
    }
    // One local address among several is enough to ask: with two public addresses followed by a
    // local one, the loop passes the first two and asks about the third. Returning right after
    // asking keeps the download from starting before the answer.
    const auto decide = [url, id](const QList<QHostAddress>& addresses) {
        for (const QHostAddress& address : addresses) {
            if (isLocalNetworkAddress(address)) {
                askBeforeLocalDownload(url, id, address);
                return;
            }
        }
        if (const auto start = OGWebArchive::downloadStarter())
            start(url, id);
    };
    QString host = url.host();
    // QHostAddress reads an IPv6 literal without its brackets. For a host of 10 characters, mid(1,
    // 8) keeps the 8 between them.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // A host written as a numeric address needs no lookup and is decided before this function
    // returns.
    if (QHostAddress literal; literal.setAddress(host)) {
        decide({literal});
        return;
    }
    // The name is resolved without holding up the caller; the page waits for it.
    QHostInfo::lookupHost(host, qApp, [decide](const QHostInfo& info) { decide(info.addresses()); });
}

// What became of the label a request names. Deleted is kept apart from Foreign because a caller
// may choose to go on without a label that has been deleted, whereas a foreign one is refused in
// either case.
enum class LabelState {
    None,    // no label asked for
    Exists,  // a label of this library
    Deleted, // the ID of a label of this library, which is gone
    Foreign, // anything else: no ID, another library's, another entity's
};

LabelState labelOf(const OGItemProperties& properties, objectstore::ManagedObjectContext& context)
{
    const QVariant label = properties.values.value(M::LabelObjectIDKey);
    // A missing key, a null value and an empty text all mean that no label was asked for.
    if (!label.isValid() || label.toString().isEmpty())
        return LabelState::None;
    const QUrl uri(label.toString(), QUrl::StrictMode);
    const auto id = uri.isValid() && context.coordinator() ? context.coordinator()->objectIDForURI(uri) : std::nullopt;
    // The entity is compared before anything is fetched, so an ID of another kind of object is
    // Foreign whether or not that object still exists.
    if (!id || !id->entity() || id->entity()->name() != OGLabel::EntityName)
        return LabelState::Foreign;
    const auto object = context.existingObjectWithID(*id);
    if (object && std::dynamic_pointer_cast<OGLabel>(*object))
        return LabelState::Exists;
    // A failed lookup of a label's ID counts as Deleted; a lookup that succeeds without yielding a
    // label counts as Foreign.
    return object ? LabelState::Foreign : LabelState::Deleted;
}

} // namespace
} // namespace makeitem

using namespace makeitem;

// Replaces the previous observer. An empty function switches the reports off, as refusal tests for
// one before calling.
void OGMakeItemCommand::setRefusalObserver(RefusalObserver observer)
{
    refusalObserver() = std::move(observer);
}

bool OGMakeItemCommand::isItemEntity(const QString& entityName)
{
    return ownKeys().contains(entityName);
}

// Judges a request by itself, without an object context: first the kind, then each key with its
// type and size, then the address, tags and note contents. The first failure is returned. The
// later steps rely on the loop having established the types and bounds of what they convert.
std::expected<void, Error> OGMakeItemCommand::check(const OGItemProperties& properties)
{
    const auto own = ownKeys().constFind(properties.entityName);
    if (own == ownKeys().constEnd())
        return std::unexpected(refusal(
            UnknownKindError, ui::localizedFormat(QStringLiteral("Varnoth cannot create an item with kind: \"%@\""),
                                                  properties.entityName)));
    for (auto it = properties.values.constBegin(); it != properties.values.constEnd(); ++it) {
        const QString& name = it.key();
        const auto matches = [&name](const Key& candidate) { return candidate.name == name; };
        // The iterator moves to the kind's own list only when the common one has no match, and
        // each end is tested against its own list. After both tests it points at a valid entry.
        auto found = std::find_if(commonKeys().cbegin(), commonKeys().cend(), matches);
        if (found == commonKeys().cend()) {
            found = std::find_if(own->cbegin(), own->cend(), matches);
            if (found == own->cend())
                return std::unexpected(
                    refusal(UnknownKeyError,
                            ui::localizedFormat(QStringLiteral("Key \"%@\" not valid for kind \"%@\""), name,
                                                properties.entityName),
                            name));
        }
        if (!hasType(it.value(), found->type))
            return std::unexpected(
                refusal(WrongTypeError,
                        ui::localizedFormat(QStringLiteral("The value of \"%@\" is of another type."), name), name));
        if (!withinBound(it.value(), *found))
            return std::unexpected(refusal(
                TooLongError, ui::localizedFormat(QStringLiteral("The value of \"%@\" is too long."), name), name));
    }
    // A missing address reads as empty text, which passes for a bookmark and is refused for a web
    // archive.
    const QString location = properties.values.value(URLStringKey).toString();
    if (properties.entityName == u"WebBookmark") {
        if (auto checked = checkBookmarkAddress(location); !checked)
            return checked;
    } else if (properties.entityName == u"WebArchive") {
        if (auto checked = checkedPageAddress(location); !checked)
            return std::unexpected(checked.error());
    }
    if (properties.values.contains(TagNamesKey)) {
        if (auto names = tokenizedTagNames(properties.values.value(TagNamesKey).toStringList()); !names)
            return std::unexpected(names.error());
    }
    // The contents are decoded here only to learn whether they can be read; apply decodes them
    // again to set the text.
    if (properties.values.contains(AttributedStringKey)
        && !RtfdPackage::readFlatData(properties.values.value(AttributedStringKey).toByteArray()))
        return std::unexpected(refusal(UnreadableContentsError,
                                       ui::localizedString(QStringLiteral("The text of the note cannot be read.")),
                                       AttributedStringKey));
    return {};
}

// Adds to the plain check what only the store can tell: whether the label exists.
std::expected<void, Error> OGMakeItemCommand::check(const OGItemProperties& properties,
                                                    objectstore::ManagedObjectContext& context,
                                                    DeletedLabel deletedLabel)
{
    if (auto checked = check(properties); !checked)
        return checked;
    switch (labelOf(properties, context)) {
    case LabelState::None:
    case LabelState::Exists:
        return {};
    case LabelState::Deleted:
        // Passing with Drop changes nothing in the request. The caller still has to remove the
        // label key before applying the values, as make does.
        if (deletedLabel == DeletedLabel::Drop)
            return {};
        break;
    case LabelState::Foreign:
        break;
    }
    return std::unexpected(
        refusal(NoSuchLabelError, ui::localizedString(QStringLiteral("The label does not exist.")), LabelObjectIDKey));
}

// Copies the values to the item's setters, expecting a request that check has accepted. A failure
// returns at once and leaves the values already set in place, so the caller must not save the item
// then; make returns without saving.
std::expected<void, Error> OGMakeItemCommand::apply(const OGItemProperties& properties, OGItem& item)
{
    for (auto it = properties.values.constBegin(); it != properties.values.constEnd(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        if (key == NameKey) {
            item.setName(value.toString());
        } else if (key == CommentsKey) {
            item.setComments(value.toString());
        } else if (key == FlaggedKey) {
            item.setFlagged(value.toBool());
        } else if (key == LabelObjectIDKey) {
            const QString uri = value.toString();
            // Empty text becomes a null variant, not an empty URL, so that no label is set.
            item.setLabelObjectID(uri.isEmpty() ? QVariant() : QVariant(QUrl(uri)));
        } else if (key == TagNamesKey) {
            auto names = tokenizedTagNames(value.toStringList());
            if (!names)
                return std::unexpected(names.error());
            // An empty list skips the setter and leaves the item's tags as they are.
            if (!names->isEmpty())
                if (auto set = item.setTagNames(*names); !set)
                    return std::unexpected(set.error());
        } else if (key == URLStringKey) {
            // The one key serves two kinds, and the item's class decides whether it becomes a
            // bookmark's address or an archive's source.
            if (auto bookmark = dynamic_cast<OGWebBookmark*>(&item))
                bookmark->setURLString(value.toString());
            else if (auto archive = dynamic_cast<OGWebArchive*>(&item))
                archive->setSourceURLString(value.toString());
        } else if (key == TrashAfterOpeningKey) {
            if (auto bookmark = dynamic_cast<OGWebBookmark*>(&item))
                bookmark->setTrashAfterOpening(value.toBool());
        } else if (key == AttributedStringKey) {
            auto note = dynamic_cast<OGNote*>(&item);
            const auto document = RtfdPackage::readFlatData(value.toByteArray());
            if (!note || !document)
                return std::unexpected(Error(ErrorDomain, UnreadableContentsError));
            if (auto set = note->setAttributedStringValue(document->text); !set)
                return std::unexpected(set.error());
        } else if (key == DataKey) {
            auto archive = dynamic_cast<OGImageArchive*>(&item);
            if (!archive || !archive->blob())
                return std::unexpected(Error(ErrorDomain, UnreadableContentsError));
            archive->blob()->setData(value.toByteArray());
        } else if (key == ImageTypeKey) {
            if (auto archive = dynamic_cast<OGImageArchive*>(&item))
                archive->setImageType(value.toString());
        } else if (key == PasswordKey) {
            auto password = dynamic_cast<OGPassword*>(&item);
            if (!password)
                return std::unexpected(Error(ErrorDomain, UnknownKeyError));
            if (auto set = password->setPassword(value.toString()); !set)
                return std::unexpected(set.error());
        } else if (key == AccountKey || key == LocationKey) {
            auto password = dynamic_cast<OGPassword*>(&item);
            if (!password)
                return std::unexpected(Error(ErrorDomain, UnknownKeyError));
            if (key == AccountKey)
                password->setAccount(value.toString());
            else
                password->setLocation(value.toString());
        } else if (auto serial = dynamic_cast<OGSerialNumber*>(&item)) {
            if (key == SerialNumberKey)
                serial->setSerialNumber(value.toString());
            else if (key == OwnerNameKey)
                serial->setOwnerName(value.toString());
            else if (key == OrganizationKey)
                serial->setOrganization(value.toString());
            else if (key == OwnerEmailKey)
                serial->setOwnerEmail(value.toString());
            else if (key == ActivationKeyKey)
                serial->setActivationKey(value.toString());
        }
    }
    return {};
}

// Creates, saves and shows one item, returning its ID. It must run on the application's main
// thread. The ID comes back without waiting for the page of a web archive, whose download or
// question follows later.
std::expected<ManagedObjectID, Error> OGMakeItemCommand::make(const OGItemProperties& properties,
                                                              const Options& options)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Judged before the library is touched, so a bad request is refused with its own error even
    // when no library is open.
    if (auto checked = check(properties); !checked)
        return std::unexpected(checked.error());
    const auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator)
        return std::unexpected(Error::withDescription(ErrorDomain, LibraryNotOpenError,
                                                      ui::localizedString(QStringLiteral("The library is not open."))));
    OGManagedObjectContext context(coordinator);
    // The label and tags may have been saved by another context meanwhile:
    // the store's version of them wins, as everywhere else.
    context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    if (auto checked = check(properties, context, options.deletedLabel); !checked)
        return std::unexpected(checked.error());
    // The label asked for went meanwhile: the item comes without it.
    OGItemProperties kept = properties;
    // With any choice but Drop, a deleted label has already been refused above. A label that
    // disappears between the two lookups is dropped here as well.
    if (labelOf(properties, context) == LabelState::Deleted)
        kept.values.remove(LabelObjectIDKey);

    // A password needs the encryption key, which is obtained before the insertion so that a
    // cancelled panel leaves no item behind. The first request passes false for its third
    // argument; only if that is not enough does the window come forward and the second request
    // pass true. Without a key the result is the cancelled error.
    if (properties.entityName == OGPassword::EntityName) {
        const auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(context, true);
        bool allowed = key && OGShouldAllowUserInteraction(key, CreatingEncryptedItemsReason, false, true);
        if (key && !allowed) {
            // The password panel opens in the application, which comes forward for it.
            if (OGMainWindowController* mainWindow = OGMainWindowController::sharedMainWindowController())
                mainWindow->showWindow();
            allowed = bool(OGShouldAllowUserInteraction(key, CreatingEncryptedItemsReason, true, true));
        }
        if (!allowed)
            return std::unexpected(Error::withDescription(ErrorDomain, CancelledError,
                                                          ui::localizedString(QStringLiteral("User canceled."))));
    }

    auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(properties.entityName));
    if (!item)
        return std::unexpected(Error::withDescription(ErrorDomain, LibraryNotOpenError,
                                                      ui::localizedString(QStringLiteral("The library is not open."))));
    if (auto applied = apply(kept, *item); !applied)
        return std::unexpected(applied.error());
    // Saving comes before the reveal and the download, because both are given only the ID and
    // others find the item through the store, as deleteItem does with a context of its own.
    if (auto saved = context.save(); !saved)
        return std::unexpected(saved.error());

    const ManagedObjectID id = item->objectID();
    // Revealed before a question about its page can hold the window.
    if (options.reveal) {
        options.reveal(id);
    } else if (OGMainWindowController* mainWindow = OGMainWindowController::sharedMainWindowController()) {
        mainWindow->revealItemsWithObjectIDs({id});
        mainWindow->showWindow();
    }
    if (properties.entityName == u"WebArchive") {
        // Parsed with the same call as in the check. The original request serves here, since the
        // copy differs from it at most in the label.
        if (const auto url = URLWithString(properties.values.value(URLStringKey).toString(), true))
            startDownload(*url, id, options.origin);
    }
    return id;
}

OGCommand::Outcome OGMakeItemCommand::perform(OGItemsSelectionContext& context, const QVariant& argument)
{
    if (!argument.canConvert<OGItemProperties>())
        return Outcome::Refused;
    Options options;
    // Holding the context by reference is enough, because make calls this before it returns and
    // does not pass it on to the download.
    options.reveal = [&context](const ManagedObjectID& id) { context.revealItems({id}); };
    // The error itself is not passed on, only the outcome; refusals raised by the check have
    // reached the observer by then.
    return make(argument.value<OGItemProperties>(), options) ? Outcome::Done : Outcome::Refused;
}
