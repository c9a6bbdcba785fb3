/*
 * Turns values into keyed archives and back. An archive is a flat table of objects that refer to
 * each other by their index, the UID, with index 0 standing for null. For writing, Encoder walks
 * the value depth first, fills its table and side tables, and hands them to
 * BinaryPropertyListWriter at the end. For reading, unarchive() checks the outer dictionary and
 * Decoder then follows references from the root, decoding an object when it is first reached.
 * Failures travel up as an Error and end the whole run, so no partial result is returned.
 */
#include "platform/core/KeyedArchive.h"

#include "platform/core/BinaryPropertyListWriter.h"
#include "platform/core/PropertyList.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <vector>

// Compares without regard to order but with regard to duplicates: each value must claim a partner
// of its own. {1, 1, 2} and {1, 2, 2} differ, as the second 1 finds its only partner already
// taken.
bool ArchivedSet::operator==(const ArchivedSet& other) const
{
    if (values.size() != other.values.size())
        return false;
    std::vector<bool> matched(size_t(other.values.size()), false);
    for (const QVariant& value : values) {
        bool found = false;
        for (qsizetype i = 0; i < other.values.size() && !found; ++i) {
            // The types are compared first because QVariant's own comparison converts between
            // numbers and would call an integer 1 equal to a real 1.0.
            if (!matched[size_t(i)] && other.values[i].metaType() == value.metaType() && other.values[i] == value) {
                matched[size_t(i)] = true;
                found = true;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

// Entries keep the order in which their keys were first inserted. A key already present gets the
// new value in its old place, which matters because Encoder writes the entries in this order.
void ArchivedDictionary::insert(const QString& key, const QVariant& value)
{
    for (auto& entry : entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    entries.append({key, value});
}

void ArchivedDictionary::remove(const QString& key)
{
    entries.removeIf([&key](const std::pair<QString, QVariant>& entry) { return entry.first == key; });
}

bool ArchivedDictionary::contains(const QString& key) const
{
    return std::any_of(entries.cbegin(), entries.cend(), [&key](const auto& entry) { return entry.first == key; });
}

// A missing key gives an invalid QVariant; contains() tells that apart from a key that holds an
// invalid value.
QVariant ArchivedDictionary::value(const QString& key) const
{
    for (const auto& entry : entries)
        if (entry.first == key)
            return entry.second;
    return {};
}

QStringList ArchivedDictionary::keys() const
{
    QStringList result;
    result.reserve(entries.size());
    for (const auto& entry : entries)
        result.append(entry.first);
    return result;
}

// The map sorts by key, so the order of insertion is lost here.
QVariantMap ArchivedDictionary::toMap() const
{
    QVariantMap map;
    for (const auto& entry : entries)
        map.insert(entry.first, entry.second);
    return map;
}

namespace KeyedArchive {

namespace {

// Object graphs of real archives are shallow; this bounds the recursion of
// both directions well below what the stack allows.
constexpr int MaxDepth = 512;
// Written as $version by Encoder, and the highest version unarchive() accepts.
constexpr qint64 ArchiveVersion = 100000;

// Names fixed by the archive format. Those with "$" belong to the archiver's own structure, those
// with "NS." are fields of the built-in classes. Changing one makes existing archives unreadable.
const QString ArchiverKey = QStringLiteral("$archiver");
const QString VersionKey = QStringLiteral("$version");
const QString TopKey = QStringLiteral("$top");
const QString ObjectsKey = QStringLiteral("$objects");
const QString ClassKey = QStringLiteral("$class");
const QString ClassNameKey = QStringLiteral("$classname");
const QString ClassesKey = QStringLiteral("$classes");
const QString NullObject = QStringLiteral("$null");
const QString ArchiverName = QStringLiteral("NSKeyedArchiver");
const QString RootKey = QStringLiteral("root");
const QString KeysKey = QStringLiteral("NS.keys");
const QString ObjectsFieldKey = QStringLiteral("NS.objects");
const QString StringKey = QStringLiteral("NS.string");
const QString DataKey = QStringLiteral("NS.data");
const QString TimeKey = QStringLiteral("NS.time");
const QString BaseKey = QStringLiteral("NS.base");
const QString RelativeKey = QStringLiteral("NS.relative");

// Every reading failure has the same description for the user; what exactly was wrong goes into
// the failure reason.
Error corrupt(const QString& reason)
{
    return Error::withDescription(
        ErrorDomain, CorruptArchiveError,
        QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."), reason);
}

// The counterpart of corrupt() for values that cannot be archived.
Error invalid(const QString& reason)
{
    return Error::withDescription(
        ErrorDomain, InvalidValueError,
        QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format."), reason);
}

// Asks for exactly this type. canConvert() would be too lenient here, as it lets a number pass for
// a string.
template <typename T> bool holds(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<T>();
}

// Only the two 64-bit types count as integers; a boolean does not.
bool isInteger(const QVariant& value)
{
    return holds<qint64>(value) || holds<quint64>(value);
}

// Keys of our own classes that start with "$" are escaped with one more, as
// the archiver's own keys own that prefix.
QString escapedKey(const QString& key)
{
    return key.startsWith(u'$') ? u'$' + key : key;
}

// Undoes escapedKey() by taking off one "$" where there are two: "$x" is stored as "$$x" and comes
// back as "$x", and "$$x" makes the trip as "$$$x". A key with a single "$" is left as it is.
QString unescapedKey(const QString& key)
{
    return key.startsWith(QStringLiteral("$$")) ? key.mid(1) : key;
}

// Decodes the objects reachable from a reference, each at most once, and shares the result among
// all references to it. Objects that nothing refers to are not looked at, so a malformed one among
// them goes unnoticed. The list of objects is held by reference and must outlive the decoder.
class Decoder
{
public:
    explicit Decoder(const QVariantList& objects)
        : m_objects(objects), m_state(size_t(objects.size()), Unvisited), m_cache(size_t(objects.size()))
    {
    }

    // The strict entry point, for places where only a UID may stand: the root and the members of
    // collections. An inline value is an error here, while inlineOrReference() accepts one.
    std::expected<QVariant, Error> reference(const QVariant& ref, int depth)
    {
        if (!holds<PlistUID>(ref))
            return std::unexpected(corrupt(QStringLiteral("An object reference is not a UID.")));
        return object(ref.value<PlistUID>().value, depth);
    }

private:
    // InProgress marks an object whose members are still being decoded; meeting it again means a
    // cycle.
    enum State : uchar { Unvisited, InProgress, Done };

    std::expected<QVariant, Error> object(quint64 uid, int depth)
    {
        // The range is checked before anything else, as the UID comes from the data and indexes
        // all three tables below.
        if (uid >= quint64(m_objects.size()))
            return std::unexpected(corrupt(QStringLiteral("The reference %1 is out of range.").arg(uid)));
        // Entry 0 is the string "$null". Passed to decode() it would come back as that text
        // instead of a null.
        if (uid == 0)
            return QVariant::fromValue(ArchivedNull{});
        // Depth 512 is still accepted and 513 is not. The check precedes the cache, so it also
        // applies to a reference to an object decoded earlier.
        if (depth > MaxDepth)
            return std::unexpected(corrupt(QStringLiteral("The archive is nested too deeply.")));
        const size_t index = size_t(uid);
        if (m_state[index] == Done)
            return m_cache[index];
        // An array at index 1 that lists UID 1 among its members ends here on the second visit.
        // Without the mark the recursion would run until the depth limit.
        if (m_state[index] == InProgress)
            return std::unexpected(corrupt(QStringLiteral("The object %1 refers back to itself.").arg(uid)));
        m_state[index] = InProgress;
        auto value = decode(m_objects[qsizetype(uid)], depth);
        if (!value)
            return value;
        // Only a success is cached. After a failure the state stays InProgress, which does no harm
        // since the error ends the decoding.
        m_state[index] = Done;
        m_cache[index] = *value;
        return value;
    }

    // Decodes one table entry. Plain values stand for themselves; a dictionary is an object whose
    // $class decides how its fields are read.
    std::expected<QVariant, Error> decode(const QVariant& raw, int depth)
    {
        if (holds<QString>(raw) || holds<bool>(raw) || isInteger(raw) || holds<double>(raw) || holds<QByteArray>(raw)
            || holds<QDateTime>(raw))
            return raw;
        if (!holds<QVariantMap>(raw))
            return std::unexpected(corrupt(QStringLiteral("An entry of $objects is not an object.")));
        const QVariantMap object = raw.toMap();
        const auto classes = classChain(object.value(ClassKey));
        if (!classes)
            return std::unexpected(classes.error());
        // classChain() puts the object's own class first and never returns an empty list. Only
        // this name is compared below, so a subclass of a built-in class is decoded as an
        // ArchivedObject.
        const QString className = classes->first();

        if (className == u"NSDictionary" || className == u"NSMutableDictionary")
            return dictionary(object, depth);
        if (className == u"NSArray" || className == u"NSMutableArray") {
            auto members = list(object, ObjectsFieldKey, depth);
            if (!members)
                return std::unexpected(members.error());
            return QVariant(*members);
        }
        if (className == u"NSSet" || className == u"NSMutableSet") {
            auto members = list(object, ObjectsFieldKey, depth);
            if (!members)
                return std::unexpected(members.error());
            return QVariant::fromValue(ArchivedSet{*members});
        }
        // The text may be inline or behind a reference. field() resolves either, so the type is
        // checked on the result and not on the raw field.
        if (className == u"NSString" || className == u"NSMutableString") {
            auto string = field(object, StringKey, depth);
            if (!string)
                return string;
            if (!holds<QString>(*string))
                return std::unexpected(corrupt(QStringLiteral("A string object holds no string.")));
            return string;
        }
        if (className == u"NSData" || className == u"NSMutableData") {
            auto data = field(object, DataKey, depth);
            if (!data)
                return data;
            if (!holds<QByteArray>(*data))
                return std::unexpected(corrupt(QStringLiteral("A data object holds no data.")));
            return data;
        }
        if (className == u"NSDate")
            return date(object);
        if (className == u"NSURL")
            return url(object, depth);
        if (className == u"NSNull")
            return QVariant::fromValue(ArchivedNull{});

        // Any other class is kept as its class names and decoded fields, with no knowledge of what
        // they mean.
        ArchivedObject archived;
        archived.classes = *classes;
        for (auto it = object.cbegin(); it != object.cend(); ++it) {
            // The class is already in archived.classes; as a field it would be decoded as an
            // object, and class entries have no $class of their own.
            if (it.key() == ClassKey)
                continue;
            auto value = inlineOrReference(it.value(), depth);
            if (!value)
                return value;
            archived.fields.insert(unescapedKey(it.key()), *value);
        }
        return QVariant::fromValue(archived);
    }

    // Returns the class names of an object, its own class first. Class entries do not go through
    // object(), as they are plain dictionaries without a $class; they have a cache of their own
    // because many objects share one.
    std::expected<QStringList, Error> classChain(const QVariant& ref)
    {
        if (!holds<PlistUID>(ref))
            return std::unexpected(corrupt(QStringLiteral("An object has no $class reference.")));
        const quint64 uid = ref.value<PlistUID>().value;
        // Zero is refused too: the null entry cannot be a class.
        if (uid == 0 || uid >= quint64(m_objects.size()))
            return std::unexpected(corrupt(QStringLiteral("The class reference %1 is out of range.").arg(uid)));
        if (const auto cached = m_classes.constFind(uid); cached != m_classes.cend())
            return *cached;
        const QVariant entry = m_objects[qsizetype(uid)];
        if (!holds<QVariantMap>(entry))
            return std::unexpected(corrupt(QStringLiteral("A class entry is not a dictionary.")));
        const QVariantMap map = entry.toMap();
        const QVariant name = map.value(ClassNameKey);
        if (!holds<QString>(name) || name.toString().isEmpty())
            return std::unexpected(corrupt(QStringLiteral("A class entry has no $classname.")));
        QStringList chain;
        const QVariant classes = map.value(ClassesKey);
        // $classes may be absent, in which case the chain is just $classname. If present it must
        // be an array of strings.
        if (classes.isValid()) {
            if (!holds<QVariantList>(classes))
                return std::unexpected(corrupt(QStringLiteral("The $classes of a class entry is not an array.")));
            for (const QVariant& member : classes.toList()) {
                if (!holds<QString>(member))
                    return std::unexpected(
                        corrupt(QStringLiteral("The $classes of a class entry holds a non-string.")));
                chain.append(member.toString());
            }
        }
        // $classname is the class itself; $classes lists it first by convention only.
        if (chain.isEmpty() || chain.first() != name.toString()) {
            // The name is moved to the front, not added twice: $classname "B" with $classes "A",
            // "B" gives "B", "A".
            chain.removeAll(name.toString());
            chain.prepend(name.toString());
        }
        m_classes.insert(uid, chain);
        return chain;
    }

    // A field of an object: a UID refers to an object, anything else is stored inline.
    std::expected<QVariant, Error> inlineOrReference(const QVariant& value, int depth)
    {
        // A reference leads one level down; object() then checks the depth and the range.
        if (holds<PlistUID>(value))
            return object(value.value<PlistUID>().value, depth + 1);
        // Inline arrays and dictionaries nest without passing through object(), so the depth has
        // to be checked here as well.
        if (depth > MaxDepth)
            return std::unexpected(corrupt(QStringLiteral("The archive is nested too deeply.")));
        // The members of an inline array may themselves be references, so each is resolved in
        // turn.
        if (holds<QVariantList>(value)) {
            QVariantList members;
            for (const QVariant& member : value.toList()) {
                auto decoded = inlineOrReference(member, depth + 1);
                if (!decoded)
                    return decoded;
                members.append(*decoded);
            }
            return QVariant(members);
        }
        if (holds<QVariantMap>(value)) {
            QVariantMap members;
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                auto decoded = inlineOrReference(it.value(), depth + 1);
                if (!decoded)
                    return decoded;
                // Keys of an inline dictionary are kept as stored; only the fields of the object
                // itself are unescaped.
                members.insert(it.key(), *decoded);
            }
            return QVariant(members);
        }
        return value;
    }

    // Reads a field the object must have. A missing key shows as an invalid QVariant, which no
    // stored value is.
    std::expected<QVariant, Error> field(const QVariantMap& object, const QString& key, int depth)
    {
        const QVariant value = object.value(key);
        if (!value.isValid())
            return std::unexpected(corrupt(QStringLiteral("An object lacks its \u201c%1\u201d.").arg(key)));
        return inlineOrReference(value, depth);
    }

    // Decodes an array of references in order. The array itself sits inline in its object, and
    // each member counts as one level deeper than the object that holds it.
    std::expected<QVariantList, Error> list(const QVariantMap& object, const QString& key, int depth)
    {
        const QVariant refs = object.value(key);
        if (!holds<QVariantList>(refs))
            return std::unexpected(
                corrupt(QStringLiteral("The \u201c%1\u201d of a collection is not an array.").arg(key)));
        QVariantList members;
        const QVariantList list = refs.toList();
        members.reserve(list.size());
        for (const QVariant& ref : list) {
            auto member = reference(ref, depth + 1);
            if (!member)
                return std::unexpected(member.error());
            members.append(*member);
        }
        return members;
    }

    // Keys and values are two parallel arrays, paired by position: key i belongs to value i.
    // Arrays of different length cannot be paired and are refused.
    std::expected<QVariant, Error> dictionary(const QVariantMap& object, int depth)
    {
        auto keys = list(object, KeysKey, depth);
        if (!keys)
            return std::unexpected(keys.error());
        auto values = list(object, ObjectsFieldKey, depth);
        if (!values)
            return std::unexpected(values.error());
        if (keys->size() != values->size())
            return std::unexpected(corrupt(
                QStringLiteral("A dictionary has %1 keys for %2 values.").arg(keys->size()).arg(values->size())));
        QVariantMap map;
        for (qsizetype i = 0; i < keys->size(); ++i) {
            const QVariant& key = keys->at(i);
            // Number keys are kept by their text; anything else has no string form.
            if (!holds<QString>(key) && !isInteger(key) && !holds<double>(key))
                return std::unexpected(corrupt(QStringLiteral("A dictionary key is not a string.")));
            // The map sorts the entries and keeps one per key. The number 1 and the string "1"
            // both become "1", and the later of the two wins.
            map.insert(key.toString(), values->at(i));
        }
        return QVariant(map);
    }

    // NS.time counts seconds from the reference date. It is a real as Encoder writes it, but an
    // integer is accepted too.
    std::expected<QVariant, Error> date(const QVariantMap& object)
    {
        const QVariant time = object.value(TimeKey);
        if (!holds<double>(time) && !isInteger(time))
            return std::unexpected(corrupt(QStringLiteral("A date has no NS.time.")));
        const auto date = PropertyList::dateFromReferenceSeconds(time.toDouble());
        if (!date)
            return std::unexpected(corrupt(QStringLiteral("A date is out of range.")));
        return QVariant(*date);
    }

    // Reads the URL's string and, if it has a base, resolves the string against it. The result is
    // one absolute URL, so the split into two parts is not kept.
    std::expected<QVariant, Error> url(const QVariantMap& object, int depth)
    {
        auto relative = field(object, RelativeKey, depth);
        if (!relative)
            return relative;
        if (!holds<QString>(*relative))
            return std::unexpected(corrupt(QStringLiteral("A URL has no string.")));
        const QUrl url(relative->toString());
        // No base can show in two ways: the field is absent, or it refers to entry 0 and decodes
        // to ArchivedNull, which is how Encoder writes it.
        const QVariant baseRef = object.value(BaseKey);
        if (!baseRef.isValid())
            return QVariant(url);
        auto base = inlineOrReference(baseRef, depth);
        if (!base)
            return base;
        if (holds<ArchivedNull>(*base))
            return QVariant(url);
        if (!holds<QUrl>(*base))
            return std::unexpected(corrupt(QStringLiteral("The base of a URL is not a URL.")));
        // With a base whose path is "/a/", the string "b/c" gives the path "/a/b/c".
        return QVariant(base->toUrl().resolved(url));
    }

    // The unread table; m_state and m_cache run parallel to it, with one slot per UID.
    const QVariantList& m_objects;
    std::vector<State> m_state;
    std::vector<QVariant> m_cache;
    // Chains of class names by the UID of their class entry.
    QHash<quint64, QStringList> m_classes;
};

// Archives values into a compact table of the archive's objects, then writes
// the table as a binary property list in one pass. The objects are numbered
// as the archiver numbers them: an object before its members (a URL after its
// string), its class entry after them the first time the class is used;
// equal strings are archived once.
class Encoder
{
public:
    // Registers the fixed keys in the order of the constants ClassKeyId to RelativeKeyId, whose
    // values are the positions in m_keys. The two lists must be changed together, or members would
    // be written under the wrong keys.
    Encoder()
    {
        for (const QString& key : {ClassKey, KeysKey, ObjectsFieldKey, TimeKey, BaseKey, RelativeKey})
            keyId(key);
        // Takes UID 0 for the null entry before any value is added.
        m_entries.push_back({0, 0, 0, Kind::NullString});
    }

    // Adds a value and whatever it contains to the table and returns its UID. An error leaves
    // reserved entries unfilled, so the encoder must not be finished after one.
    std::expected<quint32, Error> encode(const QVariant& value, int depth)
    {
        if (depth > MaxDepth)
            return std::unexpected(invalid(QStringLiteral("The value is nested too deeply.")));
        const QMetaType type = value.metaType();
        // An invalid QVariant becomes a reference to the null entry. An ArchivedNull, below, is
        // instead an object of class NSNull; Decoder returns ArchivedNull for both.
        if (!value.isValid())
            return 0;
        if (type == QMetaType::fromType<ArchivedNull>()) {
            const quint32 uid = reserve();
            setObject(uid, {classMember(classEntry({QStringLiteral("NSNull"), QStringLiteral("NSObject")}))});
            return uid;
        }
        // The types are compared exactly before constData() is cast, which makes the casts valid
        // and spares a copy of the container.
        if (type == QMetaType::fromType<ArchivedSet>())
            return collection(
                static_cast<const ArchivedSet*>(value.constData())->values.size(),
                [&](qsizetype i) -> const QVariant& {
                    return static_cast<const ArchivedSet*>(value.constData())->values[i];
                },
                {QStringLiteral("NSSet"), QStringLiteral("NSObject")}, depth);
        if (type == QMetaType::fromType<ArchivedObject>())
            return archivedObject(*static_cast<const ArchivedObject*>(value.constData()), depth);
        if (type == QMetaType::fromType<ArchivedDictionary>())
            return dictionary(value, depth);
        switch (type.id()) {
        case QMetaType::QString:
            return string(*static_cast<const QString*>(value.constData()));
        case QMetaType::QByteArray:
            // Data is not looked up for sharing: equal byte arrays get an entry each, unlike
            // strings.
            m_data.push_back(*static_cast<const QByteArray*>(value.constData()));
            return append({0, quint32(m_data.size() - 1), 0, Kind::Data});
        case QMetaType::QUrl: {
            // The string is added before the URL takes its place, so a new string gets UID n and
            // its URL n + 1. Swapping the two lines would change the numbering.
            const quint32 relative = string(value.toUrl().toString(QUrl::FullyEncoded));
            const quint32 uid = reserve();
            setObject(uid, {classMember(classEntry({QStringLiteral("NSURL"), QStringLiteral("NSObject")})),
                            {0, BaseKeyId, 0, MemberKind::Uid},
                            {relative, RelativeKeyId, 0, MemberKind::Uid}});
            return uid;
        }
        case QMetaType::QDateTime:
        case QMetaType::QDate: {
            const QDateTime date =
                type.id() == QMetaType::QDate ? value.toDate().startOfDay(Qt::UTC) : value.toDateTime();
            if (!date.isValid())
                return std::unexpected(invalid(QStringLiteral("A date is not valid.")));
            const quint32 uid = reserve();
            setObject(uid, {classMember(classEntry({QStringLiteral("NSDate"), QStringLiteral("NSObject")})),
                            {std::bit_cast<quint64>(PropertyList::referenceSecondsFromDate(date)), TimeKeyId, 0,
                             MemberKind::Real}});
            return uid;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return dictionary(value, depth);
        case QMetaType::QVariantList: {
            const auto& list = *static_cast<const QVariantList*>(value.constData());
            return collection(
                list.size(), [&](qsizetype i) -> const QVariant& { return list[i]; },
                {QStringLiteral("NSArray"), QStringLiteral("NSObject")}, depth);
        }
        case QMetaType::QStringList: {
            // The converted list is local, but collection() is done with it before this returns.
            const QVariantList list = value.toList();
            return collection(
                list.size(), [&](qsizetype i) -> const QVariant& { return list[i]; },
                {QStringLiteral("NSArray"), QStringLiteral("NSObject")}, depth);
        }
        default:
            break;
        }
        // A number outside an object's fields is an entry of its own. Each occurrence gets a UID,
        // even if an equal number is already in the table.
        if (auto number = scalar(value)) {
            Entry entry{number->first, 0, 0, Kind::Number};
            entry.number = number->second;
            return append(entry);
        }
        return std::unexpected(
            invalid(QStringLiteral("A value of type %1 cannot be archived.").arg(QString::fromLatin1(type.name()))));
    }

    // An array whose members are made one at a time and dropped once archived.
    std::expected<quint32, Error> list(qsizetype count, const std::function<QVariant(qsizetype)>& member)
    {
        QVariant current;
        return collection(
            count,
            [&](qsizetype i) -> const QVariant& {
                // The member has to stay alive while encode() reads it through the reference. The
                // next call replaces it, so only one member exists at a time.
                current = member(i);
                return current;
            },
            {QStringLiteral("NSArray"), QStringLiteral("NSObject")}, 0);
    }

    // Writes the collected table. The keys go out in sorted order, $archiver, $objects, $top,
    // $version, and each count given to the writer must match the members that follow it.
    std::expected<QByteArray, Error> finish(quint32 root)
    {
        BinaryPropertyListWriter writer;
        writer.beginDictionary(4);
        writer.key(ArchiverKey);
        writer.string(ArchiverName);
        writer.key(ObjectsKey);
        // The position in this array is the UID the references use, so the entries are written in
        // table order and none is skipped.
        writer.beginArray(m_entries.size());
        for (const Entry& entry : m_entries)
            writeEntry(writer, entry);
        writer.end();
        writer.key(TopKey);
        writer.beginDictionary(1);
        writer.key(RootKey);
        writer.uid(root);
        writer.end();
        writer.key(VersionKey);
        writer.integer(ArchiveVersion);
        writer.end();
        auto data = writer.finish();
        // The writer reports here what it could not store, such as a string with a NUL character;
        // encode() does not check for that.
        if (!data)
            return std::unexpected(invalid(data.error()));
        return std::move(*data);
    }

private:
    // Positions in m_keys of the keys the constructor registers first.
    static constexpr quint32 ClassKeyId = 0, KeysKeyId = 1, ObjectsKeyId = 2, TimeKeyId = 3, BaseKeyId = 4,
                             RelativeKeyId = 5;

    // Tells which side table an entry's index points into, or that the value sits in its payload.
    enum class Kind : quint8 { NullString, String, Data, Number, Object, ClassEntry };
    enum class MemberKind : quint8 { Uid, Integer, Unsigned, Real, Bool, UidList };
    enum class NumberKind : quint8 { Integer, Unsigned, Real, Bool };

    // One object of "$objects"; `index` and `count` point into the side tables.
    struct Entry
    {
        // The raw bits of a number; used by Number entries only.
        quint64 payload = 0;
        // A position in m_texts, m_data, m_classLists or m_members, depending on the kind. For
        // Object entries it is the first member, and count says how many follow.
        quint32 index = 0;
        quint32 count = 0;
        Kind kind = Kind::NullString;
        NumberKind number = NumberKind::Integer;
    };
    // One key of an object dictionary: a UID, an inline scalar or a list of UIDs.
    struct Member
    {
        // A UID, the raw bits of an inline number, or for a UidList the position of its first UID
        // in m_uids.
        quint64 payload = 0;
        quint32 key = 0;
        // The length of a UidList; zero for the other kinds.
        quint32 count = 0;
        MemberKind kind = MemberKind::Uid;
    };

    // Numbers and booleans, in the property-list type they are stored as.
    static std::optional<std::pair<quint64, NumberKind>> scalar(const QVariant& value)
    {
        // Each value is packed into 64 bits with its kind beside it, so entries and members need
        // no QVariant. Nothing is returned for a type that is not a number or boolean.
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            return std::pair{quint64(value.toBool()), NumberKind::Bool};
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
            // Negative numbers keep their two's complement bits: -1 becomes the largest quint64
            // and is cast back to -1 when written.
            return std::pair{quint64(value.toLongLong()), NumberKind::Integer};
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar: {
            const quint64 number = value.toULongLong();
            // Unsigned is used only for what does not fit a qint64. An unsigned 5 is therefore
            // stored just like a signed 5, while 2^63 needs the other form.
            return std::pair{number, number > quint64(std::numeric_limits<qint64>::max()) ? NumberKind::Unsigned
                                                                                          : NumberKind::Integer};
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return std::pair{std::bit_cast<quint64>(value.toDouble()), NumberKind::Real};
        default:
            return std::nullopt;
        }
    }

    static MemberKind memberKind(NumberKind kind)
    {
        switch (kind) {
        case NumberKind::Integer:
            return MemberKind::Integer;
        case NumberKind::Unsigned:
            return MemberKind::Unsigned;
        case NumberKind::Real:
            return MemberKind::Real;
        case NumberKind::Bool:
            return MemberKind::Bool;
        }
        return MemberKind::Integer;
    }

    // Reverses the packing done by scalar(); the kind must be the one returned with the payload,
    // as the bits alone do not tell.
    static void writeNumber(BinaryPropertyListWriter& writer, quint64 payload, NumberKind kind)
    {
        switch (kind) {
        case NumberKind::Integer:
            writer.integer(qint64(payload));
            break;
        case NumberKind::Unsigned:
            writer.unsignedInteger(payload);
            break;
        case NumberKind::Real:
            writer.real(std::bit_cast<double>(payload));
            break;
        case NumberKind::Bool:
            writer.boolean(payload != 0);
            break;
        }
    }

    // The index of the new entry is its UID. Entries are never removed or moved, so a UID stays
    // valid once given out.
    quint32 append(const Entry& entry)
    {
        m_entries.push_back(entry);
        return quint32(m_entries.size() - 1);
    }

    // A place for an object whose members follow it.
    quint32 reserve() { return append({0, 0, 0, Kind::Object}); }

    // Fills a reserved object. Its members are appended in one go after everything they refer to
    // has been encoded, so they lie side by side in m_members. Callers list them in key order,
    // with $class first, because they are written as they stand.
    void setObject(quint32 uid, std::initializer_list<Member> members)
    {
        // The entry is found by its UID only now: encoding the members may have moved the vector's
        // storage, and an earlier reference would dangle.
        Entry& entry = m_entries[uid];
        entry.index = quint32(m_members.size());
        entry.count = quint32(members.size());
        m_members.insert(m_members.end(), members);
    }

    static Member classMember(quint32 classUid) { return {classUid, ClassKeyId, 0, MemberKind::Uid}; }

    Member uidList(quint32 key, const std::vector<quint32>& uids)
    {
        // The start is taken before the UIDs are added. With 5 in m_uids and 3 to add, the member
        // gets payload 5 and count 3.
        const Member member{m_uids.size(), key, quint32(uids.size()), MemberKind::UidList};
        m_uids.insert(m_uids.end(), uids.begin(), uids.end());
        return member;
    }

    // Gives each distinct key a small number, so members store four bytes instead of a string.
    quint32 keyId(const QString& key)
    {
        if (const auto found = m_keyIds.constFind(key); found != m_keyIds.cend())
            return *found;
        m_keys.push_back(key);
        const quint32 id = quint32(m_keys.size() - 1);
        m_keyIds.insert(key, id);
        return id;
    }

    // Equal strings share a UID, whether they are values, dictionary keys or the text of a URL.
    // The null entry is not in m_strings, so the text "$null" gets an entry of its own and is read
    // back as text.
    quint32 string(const QString& string)
    {
        if (const auto shared = m_strings.constFind(string); shared != m_strings.cend())
            return *shared;
        m_texts.push_back(string);
        const quint32 uid = append({0, quint32(m_texts.size() - 1), 0, Kind::String});
        m_strings.insert(string, uid);
        return uid;
    }

    // The whole chain is the key for sharing: two objects use the same entry only if all their
    // class names agree in order.
    quint32 classEntry(const QStringList& classes)
    {
        const QString key = classes.join(QChar(u'\n'));
        if (const auto shared = m_classEntries.constFind(key); shared != m_classEntries.cend())
            return *shared;
        m_classLists.push_back(classes);
        const quint32 uid = append({0, quint32(m_classLists.size() - 1), 0, Kind::ClassEntry});
        m_classEntries.insert(key, uid);
        return uid;
    }

    template <typename Generator>
    std::expected<quint32, Error> collection(qsizetype count, Generator&& member, const QStringList& classes, int depth)
    {
        // The object takes its place before its members, as the archiver numbers them.
        const quint32 uid = reserve();
        // UIDs are gathered here and not in m_uids directly, since a nested collection adds its
        // own there while this one is still being encoded.
        std::vector<quint32> refs;
        refs.reserve(size_t(count));
        for (qsizetype i = 0; i < count; ++i) {
            auto ref = encode(member(i), depth + 1);
            if (!ref)
                return ref;
            refs.push_back(*ref);
        }
        // Requested after the members, which gives a new class entry the next free UID. A first
        // array holding just "a" is numbered array 1, "a" 2, class entry 3.
        const quint32 cls = classEntry(classes);
        const auto objects = uidList(ObjectsKeyId, refs);
        setObject(uid, {classMember(cls), objects});
        return uid;
    }

    // Takes an ArchivedDictionary, a QVariantHash or a QVariantMap; encode() passes no other type,
    // and the last branch casts without a check.
    std::expected<quint32, Error> dictionary(const QVariant& value, int depth)
    {
        const quint32 uid = reserve();
        std::vector<quint32> keys;
        std::vector<quint32> refs;
        auto add = [&](const QString& key, const QVariant& member) -> std::optional<Error> {
            // Each key is added just before its value, which fixes the numbering: for {"a": 1,
            // "b": 2} as root the dictionary is 1, then "a" 2, 1 is 3, "b" 4, 2 is 5, and the
            // class entry 6.
            keys.push_back(string(key));
            auto ref = encode(member, depth + 1);
            if (!ref)
                return ref.error();
            refs.push_back(*ref);
            return std::nullopt;
        };
        // The order of the entries follows the container: order of insertion here, the hash's own
        // iteration order in the next branch, sorted by key in the last.
        if (value.metaType() == QMetaType::fromType<ArchivedDictionary>()) {
            for (const auto& [key, member] : static_cast<const ArchivedDictionary*>(value.constData())->entries)
                if (auto failure = add(key, member))
                    return std::unexpected(*failure);
        } else if (value.metaType().id() == QMetaType::QVariantHash) {
            const auto& hash = *static_cast<const QVariantHash*>(value.constData());
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                if (auto failure = add(it.key(), it.value()))
                    return std::unexpected(*failure);
        } else {
            const auto& map = *static_cast<const QVariantMap*>(value.constData());
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                if (auto failure = add(it.key(), it.value()))
                    return std::unexpected(*failure);
        }
        const quint32 cls = classEntry({QStringLiteral("NSDictionary"), QStringLiteral("NSObject")});
        const auto keyList = uidList(KeysKeyId, keys);
        const auto objectList = uidList(ObjectsKeyId, refs);
        setObject(uid, {classMember(cls), keyList, objectList});
        return uid;
    }

    std::expected<quint32, Error> archivedObject(const ArchivedObject& archived, int depth)
    {
        // Decoder refuses an object without a class name, and writeEntry() takes the first name of
        // the list, so there must be one.
        if (archived.classes.isEmpty() || archived.classes.first().isEmpty())
            return std::unexpected(invalid(QStringLiteral("An archived object has no class name.")));
        const quint32 uid = reserve();
        // Members are gathered apart: encoding a field adds the members of its own objects.
        std::vector<Member> members;
        members.reserve(size_t(archived.fields.size()) + 1);
        for (auto it = archived.fields.cbegin(); it != archived.fields.cend(); ++it) {
            // A field named "$class" becomes "$$class" and cannot collide with the class member
            // added below.
            const quint32 key = keyId(escapedKey(it.key()));
            // Numbers and booleans are stored inline, as encodeInteger:forKey: and
            // encodeBool:forKey: store them; everything else is an object.
            if (auto number = scalar(it.value())) {
                members.push_back({number->first, key, 0, memberKind(number->second)});
                continue;
            }
            auto ref = encode(it.value(), depth + 1);
            if (!ref)
                return ref;
            members.push_back({*ref, key, 0, MemberKind::Uid});
        }
        // Added once all fields are encoded, so that a new class entry is numbered after the
        // objects they refer to.
        members.push_back(classMember(classEntry(archived.classes)));
        // Written as a dictionary sorted by key, as the fields' map sorts them.
        std::sort(members.begin(), members.end(),
                  [this](const Member& a, const Member& b) { return m_keys[a.key] < m_keys[b.key]; });
        // Does the work of setObject(), which takes only a fixed list of members. As there, the
        // entry is looked up after the encoding that may have moved it.
        Entry& entry = m_entries[uid];
        entry.index = quint32(m_members.size());
        entry.count = quint32(members.size());
        m_members.insert(m_members.end(), members.begin(), members.end());
        return uid;
    }

    // Writes one entry of $objects. It emits exactly one value per call, a container with its
    // closing end(), so that the array keeps the count announced in finish().
    void writeEntry(BinaryPropertyListWriter& writer, const Entry& entry) const
    {
        switch (entry.kind) {
        case Kind::NullString:
            writer.string(NullObject);
            return;
        case Kind::String:
            writer.string(m_texts[entry.index]);
            return;
        case Kind::Data:
            writer.data(m_data[entry.index]);
            return;
        case Kind::Number:
            writeNumber(writer, entry.payload, entry.number);
            return;
        case Kind::ClassEntry: {
            const QStringList& classes = m_classLists[entry.index];
            // $classes comes before $classname because the keys are written in sorted order.
            writer.beginDictionary(2);
            writer.key(ClassesKey);
            writer.beginArray(quint64(classes.size()));
            for (const QString& name : classes)
                writer.string(name);
            writer.end();
            writer.key(ClassNameKey);
            // The first name of the chain is the class itself, the same rule classChain() applies
            // when reading.
            writer.string(classes.first());
            writer.end();
            return;
        }
        case Kind::Object:
            break;
        }
        writer.beginDictionary(entry.count);
        for (quint32 i = 0; i < entry.count; ++i) {
            const Member& member = m_members[entry.index + i];
            writer.key(m_keys[member.key]);
            switch (member.kind) {
            case MemberKind::Uid:
                // UIDs are kept in a 64-bit payload but were made as quint32, so the cast loses
                // nothing.
                writer.uid(quint32(member.payload));
                break;
            case MemberKind::Integer:
                writer.integer(qint64(member.payload));
                break;
            case MemberKind::Unsigned:
                writer.unsignedInteger(member.payload);
                break;
            case MemberKind::Real:
                writer.real(std::bit_cast<double>(member.payload));
                break;
            case MemberKind::Bool:
                writer.boolean(member.payload != 0);
                break;
            case MemberKind::UidList:
                writer.beginArray(member.count);
                // The list's UIDs lie side by side in m_uids from the payload on, as uidList()
                // left them.
                for (quint32 k = 0; k < member.count; ++k)
                    writer.uid(m_uids[size_t(member.payload) + k]);
                writer.end();
                break;
            }
        }
        writer.end();
    }

    // The table of objects, indexed by UID. The vectors from here to m_keys only grow, so
    // positions in them stay valid while references into them may not.
    std::vector<Entry> m_entries;
    std::vector<Member> m_members;
    std::vector<quint32> m_uids;
    std::vector<QString> m_texts;
    std::vector<QByteArray> m_data;
    std::vector<QStringList> m_classLists;
    std::vector<QString> m_keys;
    // Find what has been added already: a key's number, a string's UID and the UID of a chain of
    // class names.
    QHash<QString, quint32> m_keyIds;
    QHash<QString, quint32> m_strings;
    QHash<QString, quint32> m_classEntries;
};

} // namespace

// The encoder serves this one archive. finish() is reached only after encode() succeeded, so each
// reserved object has been filled.
std::expected<QByteArray, Error> archive(const QVariant& root)
{
    Encoder encoder;
    const auto uid = encoder.encode(root, 0);
    if (!uid)
        return std::unexpected(uid.error());
    return encoder.finish(*uid);
}

// Gives an archive whose root is an array, calling `member` once for each index from 0 up. The
// members need not exist all at once, though what they encode to does stay in memory until the
// end.
std::expected<QByteArray, Error> archiveList(qsizetype count, const std::function<QVariant(qsizetype)>& member)
{
    Encoder encoder;
    const auto uid = encoder.list(count, member);
    if (!uid)
        return std::unexpected(uid.error());
    return encoder.finish(*uid);
}

// Checks the outer structure step by step before anything is decoded, so that Decoder can rely on
// a list that starts with the null entry.
std::expected<QVariant, Error> unarchive(const QByteArray& data)
{
    const auto plist = PropertyList::fromData(data);
    // The property list's own error is kept as the underlying one, and its reason is repeated for
    // the caller.
    if (!plist)
        return std::unexpected(corrupt(plist.error().localizedFailureReason()).withUnderlyingError(plist.error()));
    if (!holds<QVariantMap>(*plist))
        return std::unexpected(corrupt(QStringLiteral("The archive is not a dictionary.")));
    const QVariantMap archive = plist->toMap();

    const QVariant archiver = archive.value(ArchiverKey);
    if (!holds<QString>(archiver) || archiver.toString() != ArchiverName)
        return std::unexpected(corrupt(QStringLiteral("The archive was not written by NSKeyedArchiver.")));
    const QVariant version = archive.value(VersionKey);
    // Versions 1 to 100000 pass. An unsigned value above the qint64 range turns negative in
    // toLongLong() and fails the first comparison.
    if (!isInteger(version) || version.toLongLong() <= 0 || version.toLongLong() > ArchiveVersion)
        return std::unexpected(corrupt(QStringLiteral("The archive has an unknown $version.")));

    const QVariant objects = archive.value(ObjectsKey);
    if (!holds<QVariantList>(objects))
        return std::unexpected(corrupt(QStringLiteral("The archive has no $objects array.")));
    const QVariantList objectList = objects.toList();
    // Decoder reads UID 0 as null without looking at the entry, so it is made certain here that
    // null is what stands there.
    if (objectList.isEmpty() || !holds<QString>(objectList.first()) || objectList.first().toString() != NullObject)
        return std::unexpected(corrupt(QStringLiteral("The $objects of the archive do not start with $null.")));

    const QVariant top = archive.value(TopKey);
    if (!holds<QVariantMap>(top))
        return std::unexpected(corrupt(QStringLiteral("The $top of the archive is not a dictionary.")));
    // Only the object under "root" is read; other keys of $top are ignored.
    const QVariant root = top.toMap().value(RootKey);
    if (!holds<PlistUID>(root))
        return std::unexpected(corrupt(QStringLiteral("The $top of the archive has no root reference.")));

    // objectList is a local that outlives the decoder, which keeps a reference to it.
    Decoder decoder(objectList);
    return decoder.reference(root, 0);
}

} // namespace KeyedArchive
