/*
 * Carries out URLs of the application's own schemes: it reveals a collection, opens an item or
 * creates one from the URL's parameters. performDefaultImplementation takes the URL from the
 * command's argument and gives it to openLocation, which checks the length and picks the action by
 * prefix. For creation, propertySetOf has parseURLParameters split the query, settles aliases and
 * the kind, and builds the property set that createItem hands to OGMakeItemCommand. Failures
 * travel back as ScriptError values until performDefaultImplementation turns them into the
 * command's failure.
 */
#include "shell/scripting/OGOpenLocationCommand.h"

#include "shell/OGApplicationController.h"

#include "foundation/URLExtensions.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGMakeItemCommand.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGSerialNumber.h"
#include "model/OGTagManager.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "model/PasteboardURL.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Strings.h"
#include "store/OGPersistentStoreManager.h"

#include <QVariant>

using objectstore::FetchRequest;
using objectstore::ManagedObjectID;
using objectstore::ObjectRef;
using objectstore::Predicate;
using scripting::ScriptError;
using scripting::ScriptValue;

// The helpers live in a namespace of their own: the sources of a library
// may be compiled together, and names such as NameKey are common.
namespace openlocation {
namespace {

const QLatin1StringView CollectionScheme("x-varnoth-collection://");
const QLatin1StringView CollectionPath("x-varnoth://Collection/");
const QLatin1StringView ItemScheme("x-varnoth-item://");
const QLatin1StringView ItemPath("x-varnoth://Item/");
const QLatin1StringView VarnothScheme("x-varnoth://");
const QLatin1StringView CreateItem("CreateItem?");
const QLatin1StringView CreateItemSlash("CreateItem/?");

// Kinds and keys are compared exactly, so "bookmark" is refused, while the prefixes above match in
// either case.
const QString BookmarkKind = QStringLiteral("Bookmark");
const QString WebArchiveKind = QStringLiteral("WebArchive");
const QString SerialNumberKind = QStringLiteral("SerialNumber");

const QString KindKey = QStringLiteral("kind");
const QString NameKey = QStringLiteral("name");
const QString CommentsKey = QStringLiteral("comments");
const QString FlaggedKey = QStringLiteral("flagged");
const QString TagNamesKey = QStringLiteral("tagNames");
const QString TagsKey = QStringLiteral("tags");
const QString URLStringKey = QStringLiteral("URLString");
const QString LocationKey = QStringLiteral("location");
const QString TrashAfterOpeningKey = QStringLiteral("trashAfterOpening");
const QString SerialNumberKey = QStringLiteral("serialNumber");
const QString OwnerNameKey = QStringLiteral("ownerName");
const QString OwnerEmailKey = QStringLiteral("ownerEmail");
const QString OrganizationKey = QStringLiteral("organization");
const QString ActivationKeyKey = QStringLiteral("activationKey");

ScriptError failure(const QString& text)
{
    return ScriptError(ScriptError::OperationFailed, text);
}

// String literals select this overload, even without arguments, and are looked up as localizable
// formats. Text that is already a QString goes to the other overload and is used as it stands.
template <typename... Arguments> ScriptError failure(const char* key, const Arguments&... arguments)
{
    return failure(ui::localizedFormat(QString::fromUtf8(key), arguments...));
}

ScriptError notUnderstood(const QString& url)
{
    return failure("Varnoth does not understand URLs of the form: \"%@\"", url);
}

// Prefixes of our schemes in ASCII letters of either case only: the
// Unicode case folding of a general comparison would let other letters
// stand for them.
bool hasPrefix(QStringView text, QLatin1StringView prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        const char p = prefix.at(i).toLatin1();
        const char pLower = p >= 'A' && p <= 'Z' ? char(p + 32) : p;
        if (lower != char16_t(pLower))
            return false;
    }
    return true;
}

// The identifier after a link's prefix: without one trailing "/", upper-cased.
QString identifierAfter(const QString& url, qsizetype prefixLength)
{
    QString identifier = url.mid(prefixLength);
    if (identifier.endsWith(QLatin1Char('/')))
        identifier.chop(1);
    return identifier.toUpper();
}

qsizetype utf8Length(const QString& text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // A surrogate pair is two QChars but one character of four bytes, so the low half is
            // skipped. An unpaired surrogate falls to the last case and counts three.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF, no stray or missing continuation bytes.
bool isWellFormedUTF8(const QByteArray& bytes)
{
    // Unsigned, because a plain char may be negative and would then pass the test for ASCII below.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int following = 0;
        // These bounds are for the second byte only, where the special cases show: E0 80 is
        // overlong, ED A0 would start a surrogate, and F4 90 would lie above U+10FFFF. Later bytes
        // use 80 to BF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            following = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            following = 2;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            following = 3;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            // Reached by C0 and C1, whose sequences could only be overlong, by continuation bytes
            // in first place, and by F5 to FF.
            return false;
        }
        if (i + following >= n)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= following; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += following + 1;
    }
    return true;
}

// One decoding of the text's escapes: the runs of ASCII characters are
// turned into bytes (escapes decoded, malformed ones kept) and each run's
// bytes decoded; characters outside ASCII stay as they are. Nullopt when a
// run is no UTF-8 and `utf8` is set.
std::optional<QString> decodedEscapes(const QString& text, bool utf8)
{
    QString result;
    result.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text.at(i).unicode() >= 0x80) {
            result += text.at(i++);
            continue;
        }
        // The run is gathered before decoding because one character may span several escapes:
        // %C3%A9 has to reach the decoder as two bytes to become "é".
        QByteArray bytes;
        while (i < n && text.at(i).unicode() < 0x80) {
            const QChar c = text.at(i);
            // Both digits must be present and valid, otherwise the "%" is kept as it stands, as in
            // "100%" or "%zz". What an escape yields is not scanned again, so "%2541" gives "%41".
            if (c == QLatin1Char('%') && i + 2 < n && hexDigit(text.at(i + 1)) >= 0 && hexDigit(text.at(i + 2)) >= 0) {
                bytes += char(hexDigit(text.at(i + 1)) * 16 + hexDigit(text.at(i + 2)));
                i += 3;
            } else {
                bytes += char(c.unicode());
                ++i;
            }
        }
        if (utf8) {
            // One bad run gives up the whole text, not just that run, so a value is never decoded
            // partly one way and partly the other.
            if (!isWellFormedUTF8(bytes))
                return std::nullopt;
            result += QString::fromUtf8(bytes);
        } else {
            result += QString::fromLatin1(bytes);
        }
    }
    return result;
}

// The keys each kind takes once "location" and "tags" have become
// "URLString" and "tagNames".
bool isValidKey(const QString& kind, const QString& key)
{
    if (key == NameKey || key == CommentsKey || key == FlaggedKey || key == TagNamesKey)
        return true;
    if (kind == BookmarkKind)
        return key == URLStringKey || key == TrashAfterOpeningKey;
    if (kind == WebArchiveKind)
        return key == URLStringKey;
    // Reached for serial numbers only, since propertySetOf has refused other kinds before it asks.
    return key == SerialNumberKey || key == OwnerNameKey || key == OwnerEmailKey || key == OrganizationKey
           || key == ActivationKeyKey;
}

// The URL's pairs as the new-item command's property set; every check of
// the values is the command's.
std::expected<OGItemProperties, ScriptError> propertySetOf(const QString& url)
{
    QString rest = url.mid(VarnothScheme.size());
    // The form with a slash is rewritten to the one without, so "CreateItem/?kind=Bookmark" goes
    // on as "CreateItem?kind=Bookmark".
    if (hasPrefix(rest, CreateItemSlash))
        rest = QString(CreateItem) + rest.mid(CreateItemSlash.size());
    if (!hasPrefix(rest, CreateItem))
        return std::unexpected(notUnderstood(url));

    OGOpenLocationCommand::Parameters parameters =
        OGOpenLocationCommand::parseURLParameters(rest.mid(CreateItem.size()));
    // "location" beats "URLString" wherever the two stand in the URL. Taking the old key before
    // inserting puts the new pair at the end; a plain insert would leave it in the old key's
    // place.
    if (parameters.contains(LocationKey)) {
        const QString location = parameters.take(LocationKey);
        parameters.take(URLStringKey);
        parameters.insert(URLStringKey, location);
    }
    // Both tag keys are read as a typed tag list, "tags" winning.
    if (parameters.contains(TagsKey)) {
        const QString tags = parameters.take(TagsKey);
        parameters.take(TagNamesKey);
        parameters.insert(TagNamesKey, tags);
    }

    if (!parameters.contains(KindKey))
        return std::unexpected(failure("Varnoth cannot create an item with kind: \"%@\"", QStringLiteral("(null)")));
    // Taken out rather than just read, because isValidKey does not accept "kind" and the loop
    // below would refuse it.
    const QString kind = parameters.take(KindKey);
    OGItemProperties set;
    if (kind == BookmarkKind)
        set.entityName = QStringLiteral("WebBookmark");
    else if (kind == WebArchiveKind)
        set.entityName = QStringLiteral("WebArchive");
    else if (kind == SerialNumberKind)
        set.entityName = QStringLiteral("SerialNumber");
    else
        return std::unexpected(failure("Varnoth cannot create an item with kind: \"%@\"", kind));

    for (const auto& [key, value] : parameters.pairs()) {
        // The first invalid key refuses the whole URL, so no item is made from the part that was
        // understood.
        if (!isValidKey(kind, key))
            return std::unexpected(failure("Key \"%@\" not valid for kind \"%@\"", key, kind));
        // Flags become booleans, and the tag text goes in as a single list entry, so "a, b" is not
        // split here. An empty address is left out as if it had not been given, whereas other
        // texts are stored even when empty.
        if (key == FlaggedKey || key == TrashAfterOpeningKey)
            set.values.insert(key, OGOpenLocationCommand::booleanValue(value));
        else if (key == TagNamesKey)
            set.values.insert(key, QStringList{value});
        else if (key != URLStringKey || !value.isEmpty())
            set.values.insert(key, value);
    }
    return set;
}

ScriptError failureOf(const Error& error)
{
    // The command's wording is replaced for a missing page address, so that the message names the
    // parameter as it is written in the URL.
    if (error.domain() == OGMakeItemCommand::ErrorDomain && error.code() == OGMakeItemCommand::MissingPageAddressError)
        return failure("\"location\" is a required parameter when creating web archives.");
    return failure(error.localizedDescription());
}

std::expected<void, ScriptError> createItem(const QString& url)
{
    OGApplicationController* controller = OGApplicationController::sharedController();
    // Checked before the URL is read, so with no library open even a malformed URL reports the
    // closed library.
    if (!controller || !controller->managedObjectContext())
        return std::unexpected(failure("The library is not open."));
    const auto set = propertySetOf(url);
    if (!set)
        return std::unexpected(set.error());
    OGMakeItemCommand::Options options;
    options.origin = OGMakeItemCommand::Origin::Link;
    if (auto made = OGMakeItemCommand::make(*set, options); !made)
        return std::unexpected(failureOf(made.error()));
    return {};
}

std::expected<void, ScriptError> revealCollection(const QString& identifier)
{
    const auto notFound = [&identifier] {
        return std::unexpected(failure("Varnoth could not find the collection whose ID is \"%@\".", identifier));
    };
    OGApplicationController* controller = OGApplicationController::sharedController();
    objectstore::ManagedObjectContext* context = controller ? controller->managedObjectContext() : nullptr;
    // The coordinator supplies the model in which the entity is looked up, so it is needed before
    // the request can be built.
    if (!context || !context->coordinator() || identifier.isEmpty())
        return notFound();
    // The identifier arrives upper-cased from identifierAfter and is passed as an argument of the
    // predicate, not spliced into its format text.
    FetchRequest request(context->coordinator()->model()->entity(OGCollection::EntityName),
                         Predicate::fromFormat(QStringLiteral("uuid == %@"), {identifier}));
    if (!request.entity)
        return notFound();
    request.fetchLimit = 1;
    const auto found = context->fetchObjectIDs(request);
    if (!found || found->isEmpty())
        return notFound();
    if (OGMainWindowController* mainWindow = OGMainWindowController::sharedMainWindowController()) {
        mainWindow->revealCollectionsWithObjectIDs({found->first()});
        mainWindow->showWindow();
    }
    return {};
}

std::expected<void, ScriptError> openItem(const QString& identifier)
{
    OGApplicationController* controller = OGApplicationController::sharedController();
    if (!controller || !controller->openItemWithUUID(identifier))
        return std::unexpected(failure("Varnoth could not open the item whose ID is \"%@\".", identifier));
    return {};
}

} // namespace
} // namespace openlocation

// Parameters -------------------------------------------------------------------

void OGOpenLocationCommand::Parameters::insert(const QString& key, const QString& value)
{
    // A repeated key overwrites the value but keeps its first place: "a=1&b=2&a=3" leaves a=3
    // before b=2.
    if (const auto found = m_index.constFind(key); found != m_index.constEnd()) {
        m_pairs[*found].second = value;
        return;
    }
    m_index.insert(key, m_pairs.size());
    m_pairs.append({key, value});
}

QString OGOpenLocationCommand::Parameters::value(const QString& key) const
{
    const auto found = m_index.constFind(key);
    return found == m_index.constEnd() ? QString() : m_pairs.at(*found).second;
}

QString OGOpenLocationCommand::Parameters::take(const QString& key)
{
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return {};
    const qsizetype slot = *found;
    m_index.erase(found);
    // The slot stays (empty) so that the other keys keep their places.
    m_pairs[slot].first.clear();
    return std::exchange(m_pairs[slot].second, QString());
}

QStringList OGOpenLocationCommand::Parameters::keys() const
{
    QStringList keys;
    // An empty key marks a slot freed by take. The parser never inserts an empty key, so no pair
    // it read is hidden by this test.
    for (const auto& [key, value] : m_pairs) {
        if (!key.isEmpty())
            keys.append(key);
    }
    return keys;
}

QList<std::pair<QString, QString>> OGOpenLocationCommand::Parameters::pairs() const
{
    QList<std::pair<QString, QString>> held;
    for (const auto& pair : m_pairs) {
        if (!pair.first.isEmpty())
            held.append(pair);
    }
    return held;
}

// Reading ----------------------------------------------------------------------

OGOpenLocationCommand::Parameters OGOpenLocationCommand::parseURLParameters(const QString& text)
{
    // Splitting comes before unescaping, so an escaped "%26" stays inside its value instead of
    // ending it. Keys are taken as written, without unescaping.
    Parameters parameters;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto isSeparator = [&text](qsizetype at) {
        return text.at(at) == QLatin1Char('&') || text.at(at) == QLatin1Char('=');
    };
    while (i < n) {
        // No key can start on a separator ("&&", a leading "="): step over it.
        if (isSeparator(i)) {
            ++i;
            continue;
        }
        const qsizetype keyStart = i;
        while (i < n && !isSeparator(i))
            ++i;
        const QString key = text.mid(keyStart, i - keyStart);
        QString value;
        if (i < n && text.at(i) == QLatin1Char('&')) {
            ++i;
        } else {
            if (i < n) // the "="
                ++i;
            const qsizetype valueStart = i;
            // Only "&" ends a value, so in "name=a=b&flagged" the name is "a=b" and flagged is
            // empty.
            while (i < n && text.at(i) != QLatin1Char('&'))
                ++i;
            // Trimming follows unescaping, so spaces written as %20 at either end go too.
            value = unescapedValue(text.mid(valueStart, i - valueStart)).trimmed();
            if (i < n)
                ++i;
        }
        parameters.insert(key, value);
    }
    return parameters;
}

QString OGOpenLocationCommand::unescapedValue(const QString& text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    if (auto utf8 = openlocation::decodedEscapes(text, true))
        return *utf8;
    // The dereference holds because decoding as Latin-1 has no failing path. "%E9" lands here: a
    // lone E9 byte is not UTF-8, and Latin-1 reads it as "é".
    return *openlocation::decodedEscapes(text, false);
}

bool OGOpenLocationCommand::booleanValue(const QString& text)
{
    // The first character that is not a space decides: "yes", "True" and "1" are true; "no", "0",
    // "01" and blank text are false.
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        const char16_t u = c.unicode();
        return u == u'Y' || u == u'y' || u == u'T' || u == u't' || (u >= u'1' && u <= u'9');
    }
    return false;
}

// The command -----------------------------------------------------------------

std::expected<void, ScriptError> OGOpenLocationCommand::openLocation(const QString& url)
{
    using namespace openlocation;
    // No character takes fewer UTF-8 bytes than it has UTF-16 units, so the cheap size test can
    // refuse long text before the bytes are counted.
    if (url.size() > MaximumURLBytes || utf8Length(url) > MaximumURLBytes)
        return std::unexpected(failure("The URL is too long."));
    if (hasPrefix(url, CollectionScheme))
        return revealCollection(identifierAfter(url, CollectionScheme.size()));
    if (hasPrefix(url, CollectionPath))
        return revealCollection(identifierAfter(url, CollectionPath.size()));
    if (hasPrefix(url, ItemScheme))
        return openItem(identifierAfter(url, ItemScheme.size()));
    if (hasPrefix(url, ItemPath))
        return openItem(identifierAfter(url, ItemPath.size()));
    // This prefix also begins the "Collection/" and "Item/" forms, so it has to be tested after
    // them.
    if (hasPrefix(url, VarnothScheme))
        return createItem(url);
    return std::unexpected(notUnderstood(url));
}

ScriptValue OGOpenLocationCommand::performDefaultImplementation()
{
    const ScriptValue& given = argument(0);
    // A missing argument leaves the URL empty; openLocation then matches no prefix and reports it
    // as not understood, whereas an argument of another type is refused here.
    QString url;
    if (given.type() == ScriptValue::Type::Text)
        url = given.text();
    else if (!given.isMissing())
        return scripting::failWith(
            *this, ScriptError(ScriptError::CannotConvert, QStringLiteral("The URL must be text."), given));
    if (auto opened = openLocation(url); !opened)
        return scripting::failWith(*this, opened.error());
    return {};
}
