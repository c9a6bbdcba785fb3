/*
 * Evaluates predicate operators and sort order on loosely typed values. normalised first reduces a
 * value to a few forms (qint64, double, string, bytes, URL, ID, list), and classOf then sorts
 * these into classes that equal and order branch on. compare maps each operator to equal, order, a
 * string test or a registered function. Operands should be normalised beforehand, since compare
 * does not do it: a plain int or bool falls into the class Other and no longer equals the same
 * number held as a qint64. The one piece of kept state is a regular expression cache per thread.
 */
#include "platform/objectstore/Comparison.h"

#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/CustomComparison.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/EntityName.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QCache>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace objectstore::Comparison {

namespace {

// The order of the enumerators matters: order() ranks values of different classes by it, so nil
// sorts first and numbers come before strings.
enum class Class { Null, Number, String, Bytes, ID, Url, Other };

// Knows numbers just as qint64 and double, the two numeric types normalised produces.
Class classOf(const Value& value)
{
    if (!value.isValid() || value.isNull())
        return Class::Null;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Double:
        return Class::Number;
    case QMetaType::QString:
        return Class::String;
    case QMetaType::QByteArray:
        return Class::Bytes;
    case QMetaType::QUrl:
        return Class::Url;
    default:
        // The ID's type number is assigned at run time, so it cannot be a case label.
        if (value.typeId() == qMetaTypeId<ManagedObjectID>())
            return Class::ID;
        return Class::Other;
    }
}

int compareNumbers(const Value& a, const Value& b)
{
    // Two integers are compared as such, because a double is exact just up to 2^53:
    // 9007199254740993 and 9007199254740992 would come out equal. A mixed pair is compared as
    // doubles, so 1 equals 1.0.
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Code point order, which is also the order of SQLite's BINARY collation on UTF-8.
int compareCodePoints(const QString& a, const QString& b)
{
    // QString's own comparison goes by UTF-16 units and would put U+1F600, which starts with the
    // unit D83D, before U+FF5E. As code points it comes after, as in SQLite.
    const auto ua = a.toUcs4(), ub = b.toUcs4();
    const qsizetype n = std::min(ua.size(), ub.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (ua[i] != ub[i])
            return ua[i] < ub[i] ? -1 : 1;
    }
    // With a common prefix the shorter string comes first: "ab" before "abc".
    return ua.size() < ub.size() ? -1 : (ua.size() > ub.size() ? 1 : 0);
}

// Expects a URL or an object ID; equal checks the classes before calling it.
QString uriOf(const Value& value)
{
    if (value.typeId() == QMetaType::QUrl)
        return value.toUrl().toString();
    return value.value<ManagedObjectID>().uri().toString();
}

// Returns a pointer the cache owns. Use it at once and do not keep it: a later call on the same
// thread may evict the entry and delete the expression.
const QRegularExpression* cachedRegex(const QString& pattern, int options)
{
    // One cache per thread needs no lock. Each entry has the default cost of 1, so it holds up to
    // 64 expressions.
    thread_local QCache<QString, QRegularExpression> cache(64);
    // The options are part of the key because the same pattern compiles differently with and
    // without case sensitivity.
    const QString key = QString::number(options) + u':' + pattern;
    if (auto found = cache.object(key))
        return found;
    // Anchored, so the pattern must match the whole subject: "b" does not match "abc". An invalid
    // pattern is cached as well, which is why compare asks isValid().
    auto* regex =
        new QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                               (options & Predicate::CaseInsensitive) ? QRegularExpression::CaseInsensitiveOption
                                                                      : QRegularExpression::NoPatternOption);
    cache.insert(key, regex);
    return regex;
}

// Matches s from si against p from pi, where '*' stands for any run of characters, even an empty
// one, '?' for exactly one, and a backslash makes the next character literal. It recurses just at
// a '*'.
bool likeAt(const QList<uint>& s, qsizetype si, const QList<uint>& p, qsizetype pi)
{
    while (pi < p.size()) {
        const uint c = p[pi];
        if (c == '*') {
            // A run of stars means the same as one star; skipping it avoids a nested round of
            // recursion for each.
            while (pi < p.size() && p[pi] == '*')
                ++pi;
            if (pi == p.size())
                return true;
            // Tries each place where the star's run could end. For "*b" on "ab", k = 0 fails on
            // 'a' and k = 1 matches.
            for (qsizetype k = si; k <= s.size(); ++k) {
                if (likeAt(s, k, p, pi))
                    return true;
            }
            return false;
        }
        if (si >= s.size())
            return false;
        if (c == '?') {
            ++si;
            ++pi;
            continue;
        }
        uint literal = c;
        // Steps onto the escaped character, so that "\*" matches a star itself. A backslash at the
        // very end of the pattern stands for itself.
        if (c == '\\' && pi + 1 < p.size())
            literal = p[++pi];
        if (s[si] != literal)
            return false;
        ++si;
        ++pi;
    }
    // The pattern is used up, so the subject must be too: "a" does not match "ab".
    return si == s.size();
}

} // namespace

// Gives values of different origin a common form, so that an object compares with an ID, a bool
// with a number and a date with stored seconds. Types it does not know come back unchanged.
Value normalised(const Value& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return qint64(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QDateTime:
        // The same seconds since 2001 as in the tables, so a date compares as a number with a
        // stored one.
        return AttributeValues::dateToStored(value.toDateTime());
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        return value;
    default:
        break;
    }
    if (value.typeId() == qMetaTypeId<ObjectRef>()) {
        const ObjectRef object = value.value<ObjectRef>();
        // An empty reference becomes nil, so it equals a missing value.
        return object ? QVariant::fromValue(object->objectID()) : Value();
    }
    if (value.typeId() == qMetaTypeId<const EntityDescription*>()) {
        auto entity = value.value<const EntityDescription*>();
        return entity ? QVariant::fromValue(EntityName{entity->name()}) : Value();
    }
    // Elements are normalised in turn, nested lists included, because equal and compare look at
    // them without doing so.
    if (auto collection = asCollection(value)) {
        QVariantList result;
        result.reserve(collection->size());
        for (const QVariant& element : *collection)
            result.append(normalised(element));
        return result;
    }
    return value;
}

// Copies any of the supported containers into a QVariantList. An empty container gives an empty
// list, whereas nullopt means that the value is no collection. Elements keep their type; an
// ObjectRef becomes an ID just in normalised.
std::optional<QVariantList> asCollection(const Value& value)
{
    const int type = value.typeId();
    if (type == QMetaType::QVariantList)
        return value.toList();
    if (type == QMetaType::QStringList) {
        QVariantList list;
        for (const QString& s : value.toStringList())
            list.append(s);
        return list;
    }
    if (type == qMetaTypeId<ObjectSet>()) {
        QVariantList list;
        for (const ObjectRef& object : value.value<ObjectSet>())
            list.append(QVariant::fromValue(object));
        return list;
    }
    if (type == qMetaTypeId<QList<ObjectRef>>()) {
        QVariantList list;
        for (const ObjectRef& object : value.value<QList<ObjectRef>>())
            list.append(QVariant::fromValue(object));
        return list;
    }
    if (type == qMetaTypeId<QList<ManagedObjectID>>()) {
        QVariantList list;
        for (const ManagedObjectID& id : value.value<QList<ManagedObjectID>>())
            list.append(QVariant::fromValue(id));
        return list;
    }
    if (type == qMetaTypeId<QSet<ManagedObjectID>>()) {
        QVariantList list;
        for (const ManagedObjectID& id : value.value<QSet<ManagedObjectID>>())
            list.append(QVariant::fromValue(id));
        return list;
    }
    if (type == qMetaTypeId<QSet<QString>>()) {
        QVariantList list;
        for (const QString& s : value.value<QSet<QString>>())
            list.append(s);
        return list;
    }
    return std::nullopt;
}

bool isCollection(const Value& value)
{
    return asCollection(value).has_value();
}

QString fold(const QString& text, int options)
{
    // Without either option the text is not even brought to one Unicode form, so a composed and a
    // decomposed "é" stay different.
    if (!(options & (Predicate::CaseInsensitive | Predicate::DiacriticInsensitive)))
        return text;
    QString result = text;
    if (options & Predicate::DiacriticInsensitive) {
        // Decomposing splits "É" into "E" and a combining accent, the loop drops the accent, and
        // case folding below may then make it "e".
        const QString decomposed = result.normalized(QString::NormalizationForm_D);
        result.clear();
        result.reserve(decomposed.size());
        for (QChar c : decomposed) {
            const auto category = c.category();
            if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing)
                result.append(c);
        }
        // Puts together again what was split but not dropped, such as Hangul syllables.
        result = result.normalized(QString::NormalizationForm_C);
    }
    if (options & Predicate::CaseInsensitive)
        result = result.toCaseFolded();
    return result;
}

// Works on code points, so '?' takes a whole emoji and not half a surrogate pair. It does no
// folding; compare folds both sides first.
bool likeMatch(const QString& subject, const QString& pattern)
{
    return likeAt(subject.toUcs4(), 0, pattern.toUcs4(), 0);
}

bool equal(const Value& lhs, const Value& rhs, int options)
{
    const Class a = classOf(lhs), b = classOf(rhs);
    // Nil equals nil and nothing else, neither 0 nor an empty string.
    if (a == Class::Null || b == Class::Null)
        return a == b;
    if (a == Class::Number && b == Class::Number)
        return compareNumbers(lhs, rhs) == 0;
    if (a == Class::String && b == Class::String)
        return fold(lhs.toString(), options) == fold(rhs.toString(), options);
    // An ID also equals a URL that spells its URI. Two IDs are compared directly, without building
    // strings.
    if ((a == Class::ID || a == Class::Url) && (b == Class::ID || b == Class::Url)) {
        if (a == Class::ID && b == Class::ID)
            return lhs.value<ManagedObjectID>() == rhs.value<ManagedObjectID>();
        return uriOf(lhs) == uriOf(rhs);
    }
    // No conversion between the remaining classes: the string "1" does not equal the number 1.
    if (a != b)
        return false;
    // Lists are compared position by position through equal, so that the options reach strings
    // inside them; QVariant's own == would ignore the options.
    if (lhs.typeId() == QMetaType::QVariantList && rhs.typeId() == QMetaType::QVariantList) {
        const QVariantList x = lhs.toList(), y = rhs.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!equal(x[i], y[i], options))
                return false;
        }
        return true;
    }
    return lhs == rhs;
}

// Returns -1, 0 or 1 for sorting, also across classes. 0 does not always mean equal: two URLs, or
// two values of the class Other, tie here whatever they hold.
int order(const Value& lhs, const Value& rhs, int options)
{
    const Class a = classOf(lhs), b = classOf(rhs);
    if (a != b) {
        auto rank = [](Class c) { return int(c); };
        return rank(a) < rank(b) ? -1 : 1;
    }
    switch (a) {
    case Class::Null:
        return 0;
    case Class::Number:
        return compareNumbers(lhs, rhs);
    case Class::String:
        return compareCodePoints(fold(lhs.toString(), options), fold(rhs.toString(), options));
    case Class::Bytes: {
        // Compares the common length as unsigned bytes; if that ties, the shorter array comes
        // first.
        const int c = std::memcmp(lhs.toByteArray().constData(), rhs.toByteArray().constData(),
                                  size_t(std::min(lhs.toByteArray().size(), rhs.toByteArray().size())));
        if (c != 0)
            return c < 0 ? -1 : 1;
        return lhs.toByteArray().size() < rhs.toByteArray().size()
                   ? -1
                   : (lhs.toByteArray().size() > rhs.toByteArray().size() ? 1 : 0);
    }
    case Class::ID: {
        const qint64 x = lhs.value<ManagedObjectID>().key(), y = rhs.value<ManagedObjectID>().key();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
        return 0;
    }
}

// Operands that do not suit an operator make it false instead of raising an error. NotEqual is the
// exact opposite of Equal, so it is true for nil against 5.
bool compare(Predicate::Operator op, int options, const Value& lhs, const Value& rhs, const QString& selector)
{
    using Op = Predicate::Operator;
    switch (op) {
    case Op::Equal:
        return equal(lhs, rhs, options);
    case Op::NotEqual:
        return !equal(lhs, rhs, options);
    case Op::Less:
    case Op::LessOrEqual:
    case Op::Greater:
    case Op::GreaterOrEqual: {
        const Class a = classOf(lhs), b = classOf(rhs);
        // Ordering is defined between numbers and between strings only.
        if (a != b || (a != Class::Number && a != Class::String))
            return false;
        const int c = order(lhs, rhs, options);
        if (op == Op::Less)
            return c < 0;
        if (op == Op::LessOrEqual)
            return c <= 0;
        if (op == Op::Greater)
            return c > 0;
        return c >= 0;
    }
    case Op::BeginsWith:
    case Op::EndsWith:
    case Op::Like:
    case Op::Matches: {
        if (classOf(lhs) != Class::String || classOf(rhs) != Class::String)
            return false;
        if (op == Op::Matches) {
            // Just accents are folded here. Case is left to the expression's own option, since
            // folding the pattern would turn "\D" into "\d" and reverse its meaning.
            const QString subject = fold(lhs.toString(), options & Predicate::DiacriticInsensitive);
            const QString pattern = fold(rhs.toString(), options & Predicate::DiacriticInsensitive);
            const QRegularExpression* regex = cachedRegex(pattern, options);
            return regex->isValid() && regex->match(subject).hasMatch();
        }
        // Both sides are folded alike, so the tests below can be exact.
        const QString s = fold(lhs.toString(), options), t = fold(rhs.toString(), options);
        if (op == Op::BeginsWith)
            return s.startsWith(t);
        if (op == Op::EndsWith)
            return s.endsWith(t);
        return likeMatch(s, t);
    }
    case Op::Contains: {
        // A collection on the left is searched for an equal element; two strings are tested for a
        // substring instead.
        if (auto collection = asCollection(lhs)) {
            for (const QVariant& element : *collection) {
                if (equal(element, rhs, options))
                    return true;
            }
            return false;
        }
        if (classOf(lhs) != Class::String || classOf(rhs) != Class::String)
            return false;
        return fold(lhs.toString(), options).contains(fold(rhs.toString(), options));
    }
    case Op::In: {
        // Contains with the sides swapped: the right side is the collection or the longer string.
        if (auto collection = asCollection(rhs)) {
            for (const QVariant& element : *collection) {
                if (equal(lhs, element, options))
                    return true;
            }
            return false;
        }
        if (classOf(lhs) == Class::String && classOf(rhs) == Class::String)
            return fold(rhs.toString(), options).contains(fold(lhs.toString(), options));
        return false;
    }
    case Op::Between: {
        // Needs exactly a lower and an upper bound, in that order, and both are included: 3 lies
        // between 1 and 3. With the bounds swapped, as in 5 and 1, no number passes.
        auto bounds = asCollection(rhs);
        if (!bounds || bounds->size() != 2)
            return false;
        return compare(Op::GreaterOrEqual, options, lhs, bounds->at(0))
               && compare(Op::LessOrEqual, options, lhs, bounds->at(1));
    }
    case Op::Custom: {
        // The function gets the operands as they are and no options, so any folding is up to it.
        // An unknown selector gives false.
        auto function = CustomComparison::find(selector);
        return function && (*function)(lhs, rhs);
    }
    }
    return false;
}

} // namespace objectstore::Comparison
