/*
 * Converts values between QVariant and the types scripts exchange, and between those types on
 * request. Values enter through fromVariant() and leave through toVariant(), both of which walk
 * lists and records recursively; the to…() methods convert a single value and, where a conversion
 * can fail, answer a ScriptError that carries the value and the expected class. Conversions are
 * strict: what would lose meaning or need a guess is refused. Object references also get their bus
 * paths here, and description() gives the shortened text that error messages use.
 */
#include "platform/scripting/ScriptValue.h"

#include "platform/scripting/ScriptError.h"

#include <QUrl>
#include <QUuid>
#include <cmath>
#include <limits>

namespace scripting {

using objectstore::ObjectRef;
using objectstore::ObjectSet;

namespace {

// Counted in UTF-16 units, as QString counts them. It limits both descriptions and the text of
// values that fromVariant() refuses.
constexpr int DescriptionBudget = 300;

ScriptError cannotConvert(const ScriptValue& value, const QString& text, const QString& expected)
{
    return ScriptError(ScriptError::CannotConvert, text, value, expected);
}

} // namespace

// A path already present wins, even when an object is set too. Otherwise the path is built from
// the object's uuid, under the fixed key "items" whatever the object's class; without an object or
// a known uuid the result is empty.
QString ScriptObjectReference::referencePath() const
{
    if (!path.isEmpty() || !object)
        return path;
    const std::optional<objectstore::Value> uuid = object->valueIfKnown(u"uuid");
    return uuid ? itemPath(uuid->toString()) : QString();
}

QString ScriptObjectReference::itemPath(const QString& uuid)
{
    return objectPath(QStringLiteral("items"), uuid);
}

// Also empty for a well-formed object path under another key, so callers need not tell the two
// cases apart.
QString ScriptObjectReference::uuidFromItemPath(QStringView path)
{
    QString key, uuid;
    if (!parseObjectPath(path, &key, &uuid) || key != u"items")
        return {};
    return uuid;
}

// Bus path elements may not contain hyphens, so they become underscores: the key "items" with a
// uuid starting "1b4e28ba-2fa1" gives RootPath + "/items/1b4e28ba_2fa1…". parseObjectPath()
// reverses this. An empty key or uuid gives an empty path, not one with an empty element.
QString ScriptObjectReference::objectPath(const QString& key, const QString& uuid)
{
    if (uuid.isEmpty() || key.isEmpty())
        return {};
    QString element = uuid;
    element.replace(QLatin1Char('-'), QLatin1Char('_'));
    return RootPath + QLatin1Char('/') + key + QLatin1Char('/') + element;
}

// Reads back what objectPath() builds. The output arguments are written only on success, so after
// a false return they hold what the caller put there.
bool ScriptObjectReference::parseObjectPath(QStringView path, QString* key, QString* uuid)
{
    const QString root = RootPath + QLatin1Char('/');
    if (!path.startsWith(root))
        return false;
    const QStringView rest = path.mid(root.size());
    const qsizetype slash = rest.indexOf(u'/');
    // Covers both a missing slash (-1) and an empty key (0).
    if (slash <= 0)
        return false;
    const QStringView kind = rest.left(slash);
    for (QChar c : kind) {
        // isLetterOrNumber() accepts letters of all scripts, so the second test narrows the key to
        // ASCII.
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return false;
    }
    QString found = rest.mid(slash + 1).toString();
    found.replace(QLatin1Char('_'), QLatin1Char('-'));
    // Object path elements hold only [A-Za-z0-9_]; a uuid is all we make.
    if (QUuid::fromString(found).isNull())
        return false;
    *key = kind.toString();
    *uuid = found;
    return true;
}

ScriptValue::ScriptValue(const ObjectRef& object)
{
    // A null object leaves the value as default-constructed, so no reference without object and
    // path arises here.
    if (object)
        m_value = ScriptObjectReference{object, {}};
}

std::expected<QString, ScriptError> ScriptValue::toText() const
{
    switch (type()) {
    case Type::Text:
        return text();
    case Type::Integer:
        return QString::number(integer());
    case Type::Real:
        // 17 significant digits are enough for any double to be read back unchanged, at the price
        // of longer text: 0.1 becomes "0.10000000000000001".
        return QString::number(real(), 'g', 17);
    case Type::Boolean:
        return boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Date:
        return dateText(date());
    default:
        return std::unexpected(
            cannotConvert(*this, QStringLiteral("Can't make the value into text."), QStringLiteral("text")));
    }
}

std::expected<qint64, ScriptError> ScriptValue::toInteger() const
{
    switch (type()) {
    case Type::Integer:
        return integer();
    case Type::Real: {
        // 3.0 becomes 3, while 3.5 is refused rather than rounded. The range is tested before the
        // cast because casting a double that does not fit is undefined behaviour.
        const double value = real();
        // Only whole numbers that fit: -2^63 is exact, 2^63 is not in range.
        if (std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0
            && value < 9223372036854775808.0)
            return qint64(value);
        break;
    }
    case Type::Text: {
        bool ok = false;
        // Surrounding blanks are allowed, so " 42 " gives 42, but "42.0" is refused: text is not
        // read as a real first.
        const qint64 value = text().trimmed().toLongLong(&ok);
        if (ok)
            return value;
        break;
    }
    default:
        break;
    }
    return std::unexpected(
        cannotConvert(*this, QStringLiteral("Can't make the value into an integer."), QStringLiteral("integer")));
}

std::expected<double, ScriptError> ScriptValue::toReal() const
{
    switch (type()) {
    case Type::Real:
        return real();
    case Type::Integer:
        // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
        return double(integer());
    case Type::Text: {
        bool ok = false;
        const double value = text().trimmed().toDouble(&ok);
        if (ok && std::isfinite(value))
            return value;
        break;
    }
    default:
        break;
    }
    return std::unexpected(
        cannotConvert(*this, QStringLiteral("Can't make the value into a real."), QStringLiteral("real")));
}

std::expected<bool, ScriptError> ScriptValue::toBoolean() const
{
    switch (type()) {
    case Type::Boolean:
        return boolean();
    case Type::Integer:
        // Only 0 and 1 count as truth values; 2 is refused instead of being taken as true. Text is
        // matched by word alone, so "1" as text is refused as well.
        if (integer() == 0 || integer() == 1)
            return integer() == 1;
        break;
    case Type::Text: {
        const QString word = text().trimmed().toLower();
        if (word == u"true" || word == u"yes")
            return true;
        if (word == u"false" || word == u"no")
            return false;
        break;
    }
    default:
        break;
    }
    return std::unexpected(
        cannotConvert(*this, QStringLiteral("Can't make the value into a boolean."), QStringLiteral("boolean")));
}

std::expected<QDateTime, ScriptError> ScriptValue::toDate() const
{
    if (type() == Type::Date)
        return date();
    if (type() == Type::Text) {
        const QString given = text().trimmed();
        // A trailing "Z" or an offset such as "+02:00" gives the parsed time a zone of its own;
        // without either, Qt marks it as local time.
        QDateTime parsed = QDateTime::fromString(given, Qt::ISODateWithMs);
        // Without an offset the time would be read in whatever zone the
        // running copy happens to be in, not the caller's.
        if (parsed.isValid() && parsed.timeSpec() != Qt::LocalTime)
            return parsed;
    }
    return std::unexpected(
        cannotConvert(*this, QStringLiteral("Can't make the value into a date (ISO 8601 with its offset from UTC)."),
                      QStringLiteral("date")));
}

std::expected<QByteArray, ScriptError> ScriptValue::toData() const
{
    if (type() == Type::Data)
        return data();
    return std::unexpected(
        cannotConvert(*this, QStringLiteral("Can't make the value into data."), QStringLiteral("data")));
}

// Cannot fail: a single value becomes a list of one and a missing value an empty list, so callers
// can treat one object and several alike.
ScriptList ScriptValue::toList() const
{
    if (type() == Type::List)
        return list();
    if (isMissing())
        return {};
    return {*this};
}

std::expected<ScriptRecord, ScriptError> ScriptValue::toRecord() const
{
    if (type() == Type::Record)
        return record();
    return std::unexpected(
        cannotConvert(*this, QStringLiteral("Can't make the value into a record."), QStringLiteral("record")));
}

std::expected<QString, ScriptError> ScriptValue::toFilePath() const
{
    if (type() == Type::Text) {
        const QString given = text();
        // A plain path is taken literally, so "/a%20b" keeps its percent sign. A NUL is refused
        // because C file functions would end the path there.
        if (given.startsWith(QLatin1Char('/')) && !given.contains(QChar(0)))
            return given;
        const QUrl url(given, QUrl::StrictMode);
        // A file URL that names another host is refused, since its path would be looked up on this
        // machine.
        if (url.isValid() && url.isLocalFile() && (url.host().isEmpty() || url.host() == u"localhost")) {
            const QString path = url.path(QUrl::FullyDecoded);
            if (path.startsWith(QLatin1Char('/')) && !path.contains(QChar(0)))
                return path;
        }
    }
    return std::unexpected(
        cannotConvert(*this, QStringLiteral("Can't make the value into a file (an absolute path or a file: URL)."),
                      QStringLiteral("file")));
}

std::expected<ScriptValue, ScriptError> ScriptValue::fromVariant(const QVariant& value)
{
    return fromVariant(value, 0);
}

// The depth is 0 for the outermost value and grows by one with each list or record around an
// element.
std::expected<ScriptValue, ScriptError> ScriptValue::fromVariant(const QVariant& value, int depth)
{
    if (!value.isValid() || value.isNull()) {
        // A null string or byte array is still text or data.
        if (value.typeId() == QMetaType::QString)
            return ScriptValue(QString());
        if (value.typeId() == QMetaType::QByteArray)
            return ScriptValue(QByteArray());
        // A null date goes on to the switch, where it is refused as invalid instead of passing as
        // a missing value.
        if (value.typeId() != QMetaType::QDateTime)
            return ScriptValue();
    }
    // The refused value has no script form, so the error carries its text, cut to the budget, with
    // its type name in brackets.
    auto refused = [&value](const QString& text) {
        ScriptValue offending(QStringLiteral("%1 (%2)").arg(value.toString().left(DescriptionBudget),
                                                            QString::fromLatin1(value.typeName())));
        return std::unexpected(ScriptError(ScriptError::WrongClass, text, offending));
    };
    // An element at exactly MaximumDepth is still converted; one level deeper ends the conversion.
    if (depth > MaximumDepth)
        return refused(QStringLiteral("The value is nested too deeply."));
    switch (value.typeId()) {
    case QMetaType::QString:
        return ScriptValue(value.toString());
    case QMetaType::QChar:
        return ScriptValue(QString(value.toChar()));
    case QMetaType::QByteArray:
        return ScriptValue(value.toByteArray());
    case QMetaType::Bool:
        return ScriptValue(value.toBool());
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return ScriptValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 number = value.toULongLong();
        // Scripts see signed 64-bit integers. 9223372036854775808, one above the maximum, would
        // turn negative in the cast below.
        if (number > quint64(std::numeric_limits<qint64>::max()))
            return refused(QStringLiteral("The integer is too large."));
        return ScriptValue(qint64(number));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return ScriptValue(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return refused(QStringLiteral("The date is not valid."));
        return ScriptValue(date);
    }
    case QMetaType::QDate: {
        const QDate day = value.toDate();
        if (!day.isValid())
            return refused(QStringLiteral("The date is not valid."));
        // A day without a time becomes midnight UTC, so the result does not depend on the
        // machine's time zone.
        return ScriptValue(day.startOfDay(Qt::UTC));
    }
    case QMetaType::QUrl:
        return ScriptValue(value.toUrl().toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        ScriptList list;
        for (const QVariant& element : value.toList()) {
            // The first element that cannot be converted fails the whole list, and likewise a
            // record below, so a script does not receive a shortened collection.
            auto converted = fromVariant(element, depth + 1);
            if (!converted)
                return std::unexpected(converted.error());
            list.append(*converted);
        }
        return ScriptValue(list);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        ScriptRecord record;
        // A hash is turned into a map too, so both types share one loop and are walked in key
        // order.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            auto converted = fromVariant(it.value(), depth + 1);
            if (!converted)
                return std::unexpected(converted.error());
            record.insert(it.key(), *converted);
        }
        return ScriptValue(record);
    }
    default:
        break;
    }
    // These types get their ids at run time, so they cannot be case labels in the switch above.
    if (value.canConvert<ScriptObjectReference>() && value.typeId() == qMetaTypeId<ScriptObjectReference>())
        return ScriptValue(value.value<ScriptObjectReference>());
    if (value.typeId() == qMetaTypeId<ObjectRef>())
        return ScriptValue(value.value<ObjectRef>());
    if (value.typeId() == qMetaTypeId<ObjectSet>()) {
        ScriptList list;
        for (const ObjectRef& object : value.value<ObjectSet>())
            list.append(ScriptValue(object));
        return ScriptValue(list);
    }
    return refused(QStringLiteral("A value of this type cannot be given to a script."));
}

// The counterpart of fromVariant(): a missing value becomes an invalid QVariant, which
// fromVariant() reads as missing again.
QVariant ScriptValue::toVariant() const
{
    switch (type()) {
    case Type::Missing:
        return {};
    case Type::Text:
        return text();
    case Type::Integer:
        return integer();
    case Type::Real:
        return real();
    case Type::Boolean:
        return boolean();
    case Type::Date:
        return date();
    case Type::Data:
        return data();
    case Type::List: {
        QVariantList result;
        result.reserve(list().size());
        for (const ScriptValue& element : list())
            result.append(element.toVariant());
        return result;
    }
    case Type::Record: {
        QVariantMap result;
        for (auto it = record().cbegin(); it != record().cend(); ++it)
            result.insert(it.key(), it.value().toVariant());
        return result;
    }
    case Type::Object:
        // A reference that holds only an object goes out as the plain object. With a path, the
        // whole reference is kept so the path is not lost.
        if (reference().object && reference().path.isEmpty())
            return QVariant::fromValue(reference().object);
        return QVariant::fromValue(reference());
    }
    return {};
}

QString ScriptValue::dateText(const QDateTime& date)
{
    // Qt writes no offset for a local time. Fixing the offset first puts it in the text, which
    // toDate() needs to read the date back: ten o'clock, two hours ahead of UTC, ends in
    // "T10:00:00.000+02:00".
    const QDateTime withOffset = date.toOffsetFromUtc(date.offsetFromUtc());
    return withOffset.toString(Qt::ISODateWithMs);
}

QString ScriptValue::description() const
{
    return description(DescriptionBudget);
}

QString ScriptValue::description(int budget) const
{
    QString result;
    switch (type()) {
    case Type::Missing:
        result = QStringLiteral("missing value");
        break;
    case Type::Text:
        result = QLatin1Char('"') + text().left(budget) + QLatin1Char('"');
        break;
    case Type::Integer:
    case Type::Real:
    case Type::Boolean:
    case Type::Date:
        // toText() has a result for each of these four types, so the value can be taken without a
        // check.
        result = *toText();
        break;
    case Type::Data:
        result = QStringLiteral("data of %1 bytes").arg(data().size());
        break;
    case Type::List:
    case Type::Record: {
        QStringList parts;
        int left = budget;
        const bool isList = type() == Type::List;
        const qsizetype count = isList ? list().size() : record().size();
        auto recordIt = isList ? ScriptRecord::const_iterator() : record().cbegin();
        // Elements share one budget: with 300, a first part of 100 characters costs 102 with its
        // separator and leaves 198 for the rest. Nested collections receive only what is left, so
        // a large value is not described in full just to be cut afterwards.
        for (qsizetype i = 0; i < count && left > 0; ++i) {
            QString part = isList ? list().at(i).description(left)
                                  : recordIt.key() + QLatin1Char(':') + recordIt.value().description(left);
            if (!isList)
                ++recordIt;
            left -= int(part.size()) + 2;
            parts.append(part);
        }
        // The loop stopped early because the budget ran out; the mark shows that elements were
        // left out.
        if (parts.size() < count)
            parts.append(QStringLiteral("…"));
        result = QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        break;
    }
    case Type::Object: {
        const QString path = reference().referencePath();
        result = path.isEmpty() ? QStringLiteral("an object") : path;
        break;
    }
    }
    // Quotes, braces and record keys are not limited above, so the finished text is cut once more.
    // With the mark it can be one character longer than the budget.
    return result.size() > budget ? result.left(budget) + QStringLiteral("…") : result;
}

} // namespace scripting
